#pragma once
// TObject, TComponent and comparable method pointers (TEvent).
//
// A TComponent may have an owner; the owner frees the components it owns
// when it is freed. Any component can ask to be told when another one is
// freed (FreeNotification); the freed component then calls
// Notification(it, opRemove) on every such holder, so holders can drop their
// pointers before they dangle. All of this runs on one thread (the GUI
// thread for forms and controls); nothing here locks.

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/format.h"

// Root of the client's class tree; only gives a virtual destructor so an
// object can be freed through a TObject pointer (list items, Sender).
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

// A component could not be named or inserted.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    // The new component is inserted into AOwner's list when AOwner is given;
    // the owner then frees it.
    explicit TComponent(TComponent* AOwner = nullptr);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    // Tells every holder of a free notification (opRemove), frees the owned
    // components (last first) and leaves the owner's list.
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // The i-th owned component; nullptr for an index out of range.
    TComponent* Components(int i) const;
    // Position in the owner's list, -1 without owner.
    int ComponentIndex() const;

    const std::string& Name() const { return FName; }
    // Raises EComponentError when a sibling (another component of the same
    // owner) already has this name, compared case-insensitively.
    void SetName(const std::string& AName);
    // The owned component with this name (case-insensitive), or nullptr. An
    // empty name finds nothing.
    TComponent* FindComponent(std::string_view AName) const;

    // Takes AComponent over from its current owner (if any) and owns it.
    void InsertComponent(TComponent* AComponent);
    // Gives AComponent up: it has no owner afterwards and is not freed here.
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component now, last first. A descendant whose
    // components use its own members calls this at the top of its destructor.
    void DestroyComponents();

    // Registers a two-way free notification: when AComponent is freed this
    // component's Notification(AComponent, opRemove) is called, and the other
    // way round. Registering twice has the effect of once.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Points a reference field of this component at another component (or
    // nullptr), keeping free notification in step: the old one is released,
    // the new one will tell this component when it is freed. False when the
    // field held that component already.
    template <class T>
    bool ReplaceComponentRef(T*& AField, T* AValue)
    {
        if (AField == AValue)
            return false;
        if (AField)
            RemoveFreeNotification(AField);
        AField = AValue;
        if (AField)
            FreeNotification(AField);
        return true;
    }

    // True from the start of the destructor on.
    bool Destroying() const { return FDestroying; }

    // Called with opRemove when a component this one asked about (or one of
    // its own components, or a sibling leaving the owner) is freed, and with
    // opInsert when a component is inserted into this one. The base version
    // passes the notification on to the owned components; overrides call it.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    void Insert(TComponent* AComponent);
    void Remove(TComponent* AComponent);
    void DropNotify(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;    // owned, in insertion order
    std::vector<TComponent*> FFreeNotifies;  // told (and telling) on free
    bool FDestroying = false;
};

// A method pointer: an object and a function to call on it, comparable by
// (object, function) so a handler can be found and removed from a list by
// value, as with the VCL's TMethod.
//
//   TEvent<TObject*> e(this, &TForm1::ButtonClick);    // member function
//   TEvent<int> f(this, +[](TForm1* self, int n) {...}); // free function
//
// Calling an unassigned event does nothing.
template <class... A>
class TEvent {
public:
    TEvent() = default;
    TEvent(std::nullptr_t) {}

    template <class C>
    TEvent(C* obj, void (C::*method)(A...))
    {
        static_assert(sizeof(method) <= sizeof(FCode), "member pointer too large");
        if (!obj || !method)
            return;
        FObj = obj;
        std::memcpy(FCode, &method, sizeof(method));
        FCall = &CallMember<C>;
    }

    template <class C>
    TEvent(C* obj, void (*fn)(C*, A...))
    {
        if (!fn)
            return;
        FObj = obj;
        auto raw = reinterpret_cast<void (*)()>(fn);
        std::memcpy(FCode, &raw, sizeof(raw));
        FCall = &CallFree<C>;
    }

    bool Assigned() const { return FCall != nullptr; }
    explicit operator bool() const { return Assigned(); }
    void* Data() const { return FObj; }

    template <class... B>
    void operator()(B&&... args) const
    {
        if (FCall)
            FCall(FObj, FCode, std::forward<B>(args)...);
    }

    friend bool operator==(const TEvent& a, const TEvent& b)
    {
        return a.FObj == b.FObj && a.FCall == b.FCall &&
               std::memcmp(a.FCode, b.FCode, sizeof(a.FCode)) == 0;
    }

private:
    using Caller = void (*)(void*, const unsigned char*, A...);

    template <class C>
    static void CallMember(void* obj, const unsigned char* code, A... args)
    {
        void (C::*method)(A...);
        std::memcpy(&method, code, sizeof(method));
        (static_cast<C*>(obj)->*method)(std::forward<A>(args)...);
    }

    template <class C>
    static void CallFree(void* obj, const unsigned char* code, A... args)
    {
        void (*raw)();
        std::memcpy(&raw, code, sizeof(raw));
        reinterpret_cast<void (*)(C*, A...)>(raw)(static_cast<C*>(obj),
                                                  std::forward<A>(args)...);
    }

    void* FObj = nullptr;
    Caller FCall = nullptr;
    alignas(void*) unsigned char FCode[2 * sizeof(void*)] = {};
};

using TNotifyEvent = TEvent<TObject*>;
