/*
 * Checks the ownership tree of TComponent, its free notifications and the comparable callbacks of
 * TEvent. Two helper components make the effects visible: one writes its name to a log when
 * destroyed, the other holds a reference that a notification must clear. Most components are
 * created with new and left to their owner, so deleting or leaving the scope of the root is part
 * of what is tested. The event tests call handlers on plain objects and read the state they
 * changed.
 */
#include "platform/core/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records its own destruction in a shared log, so tests can see who was
// freed and in which order.
class TLogged : public TComponent {
public:
    // The base has already joined the owner when SetName runs. If the name is refused, the
    // exception leaves this constructor, the base is undone and takes the component off the
    // owner's list, and nothing is logged because ~TLogged does not run.
    TLogged(TComponent* owner, std::string name, std::vector<std::string>* log)
        : TComponent(owner), FLog(log)
    {
        SetName(name);
    }
    // Name() still works here because the base is destroyed after this body. The log must outlive
    // every component, so tests declare it before a root on the stack.
    ~TLogged() override { FLog->push_back(Name()); }

private:
    std::vector<std::string>* FLog;
};

// Keeps a pointer to another component and drops it when told it is freed.
class THolder : public TComponent {
public:
    using TComponent::TComponent;
    // ReplaceComponentRef updates Target and moves the free notification from the old component to
    // the new one. True means the reference changed.
    bool Hold(TComponent* c) { return ReplaceComponentRef(Target, c); }
    void Notification(TComponent* c, TOperation op) override
    {
        TComponent::Notification(c, op);
        // Word can also come about a component other than the held one, so the pointer is compared
        // before it is cleared.
        if (op == opRemove && c == Target)
            Target = nullptr;
        if (op == opRemove)
            ++Removed;
    }
    TComponent* Target = nullptr;
    // Counts every removal heard of, whether or not it was the held component.
    int Removed = 0;
};

TEST(Component, OwnerFreesChildrenLastFirst)
{
    std::vector<std::string> log;
    auto* root = new TLogged(nullptr, "root", &log);
    auto* a = new TLogged(root, "a", &log);
    // The pointer is not kept: the owner frees the component.
    new TLogged(a, "a1", &log);
    new TLogged(root, "b", &log);
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->Components(0), a);
    // An index outside 0..count-1 answers nullptr and does not throw.
    EXPECT_EQ(root->Components(-1), nullptr);
    EXPECT_EQ(root->Components(2), nullptr);
    EXPECT_EQ(a->Owner(), root);
    delete root;
    // A component's own destructor body runs before its base frees the
    // owned ones; siblings go last first.
    EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "a", "a1"}));
}

TEST(Component, ChildFreedFirstLeavesOwnerList)
{
    std::vector<std::string> log;
    TLogged root(nullptr, "root", &log);
    auto* a = new TLogged(&root, "a", &log);
    auto* b = new TLogged(&root, "b", &log);
    delete a;
    // Deleting "a" must take it off the root's list, or the root would free it again at the end of
    // the test. "b" moves from index 1 to 0.
    ASSERT_EQ(root.ComponentCount(), 1);
    EXPECT_EQ(root.Components(0), b);
    EXPECT_EQ(b->ComponentIndex(), 0);
}

TEST(Component, FindComponentAndNames)
{
    std::vector<std::string> log;
    TLogged root(nullptr, "root", &log);
    new TLogged(&root, "Edit1", &log);
    // A nameless component is present so that a search for "" has something it could wrongly
    // match.
    new TLogged(&root, "", &log);
    struct Row {
        const char* name;
        const char* find;
        bool found;
    } rows[] = {
        {"empty finds nothing", "", false},
        {"exact", "Edit1", true},
        {"other case", "EDIT1", true},
        {"prefix only", "Edit", false},
        {"absent", "Edit2", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TComponent* c = root.FindComponent(r.find);
        EXPECT_EQ(c != nullptr, r.found);
        if (c) {
            EXPECT_EQ(c->Name(), "Edit1");
        }
    }
    // The clash is found without regard to case. The count of 2 below shows that the half-built
    // component did not stay with the owner.
    EXPECT_THROW(new TLogged(&root, "edit1", &log), EComponentError);
    EXPECT_EQ(root.ComponentCount(), 2);
}

TEST(Component, FreeNotificationClearsHolderPointer)
{
    // An unowned target can reach the holder only through the free notification, while a sibling
    // shares its owner. The last row uses an unowned target, so once the notification is removed
    // nothing else can tell the holder.
    struct Row {
        const char* name;
        bool sameOwner;
        bool removeFirst;
    } rows[] = {
        {"unowned target", false, false},
        {"sibling target", true, false},
        {"notification removed", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TComponent form;
        auto* holder = new THolder(&form);
        auto* target = new TComponent(r.sameOwner ? &form : nullptr);
        holder->Hold(target);
        holder->Hold(target);  // twice has the effect of once
        if (r.removeFirst)
            target->RemoveFreeNotification(holder);
        delete target;
        if (r.removeFirst) {
            EXPECT_EQ(holder->Target, target);  // it was not told
            EXPECT_EQ(holder->Removed, 0);
            // No notification cleared the pointer, so the test does it before the form frees the
            // holder at the end of the row.
            holder->Target = nullptr;
        } else {
            EXPECT_EQ(holder->Target, nullptr);
            EXPECT_GE(holder->Removed, 1);
        }
    }
}

TEST(Component, ReplacedReferenceNoLongerNotifies)
{
    // The holder has no owner, so its count moves only through free notifications and can be
    // checked exactly.
    THolder holder;
    auto* first = new TComponent;
    auto* second = new TComponent;
    EXPECT_TRUE(holder.Hold(first));
    EXPECT_FALSE(holder.Hold(first));  // already held
    EXPECT_TRUE(holder.Hold(second));
    delete first;  // released by the replacement: no word to the holder
    EXPECT_EQ(holder.Removed, 0);
    EXPECT_EQ(holder.Target, second);
    delete second;
    EXPECT_EQ(holder.Target, nullptr);
    EXPECT_EQ(holder.Removed, 1);
    EXPECT_FALSE(holder.Hold(nullptr));  // nothing held, nothing to change
}

TEST(Component, HolderFreedBeforeTargetLeavesNoDanglingEntry)
{
    // Declared outside the inner block so that it is destroyed after the holder.
    TComponent target;
    {
        THolder holder;
        holder.Hold(&target);
    }
    // Freeing the target must not call the freed holder (ASan would see it).
}

TEST(Component, InsertMovesBetweenOwners)
{
    TComponent a, b;
    auto* c = new TComponent(&a);
    // The component must leave "a" on the way, otherwise both owners would free it.
    b.InsertComponent(c);
    EXPECT_EQ(a.ComponentCount(), 0);
    EXPECT_EQ(b.ComponentCount(), 1);
    EXPECT_EQ(c->Owner(), &b);
    b.RemoveComponent(c);
    EXPECT_EQ(c->Owner(), nullptr);
    // RemoveComponent only ends the ownership, so the component is now the test's to free.
    delete c;
}

class TCounter {
public:
    void Add(int n) { Sum += n; }
    void Sub(int n) { Sum -= n; }
    int Sum = 0;
};

TEST(Event, CompareCallAndAssigned)
{
    TCounter x, y;
    using E = TEvent<int>;
    E none;
    // ax and ax2 are built separately from the same object and method, so their equality must come
    // from what they hold.
    E ax(&x, &TCounter::Add), ax2(&x, &TCounter::Add), sx(&x, &TCounter::Sub),
        ay(&y, &TCounter::Add);
    // The unary plus turns the lambda into a plain function pointer; the bound object arrives as
    // its first argument.
    E fx(&x, +[](TCounter* c, int n) { c->Sum += 10 * n; });
    struct Row {
        const char* name;
        const E& a;
        const E& b;
        bool equal;
    } rows[] = {
        {"unassigned pair", none, none, true},
        {"unassigned vs assigned", none, ax, false},
        {"same object and method", ax, ax2, true},
        {"other method", ax, sx, false},
        {"other object", ax, ay, false},
        {"free function vs method", ax, fx, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.a == r.b, r.equal);
    }
    EXPECT_FALSE(none.Assigned());
    none(5);  // does nothing
    ASSERT_TRUE(ax.Assigned());
    ax(3);
    sx(1);
    fx(2);
    // 3 added, 1 subtracted and 10 * 2 added make 22.
    EXPECT_EQ(x.Sum, 22);
    EXPECT_EQ(y.Sum, 0);

    std::vector<E> handlers{ax, sx, ay};
    // The event to remove is built anew: std::erase finds the stored one with ==, which is how a
    // handler can be taken out without keeping the original.
    std::erase(handlers, E(&x, &TCounter::Sub));
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_TRUE(handlers[1] == ay);
}

TEST(Event, ReferenceArgumentsReachTheHandler)
{
    struct TForm {
        void CloseQuery(TObject*, bool& canClose) { canClose = allow; }
        bool allow = false;
    } form;
    TEvent<TObject*, bool&> e(&form, &TForm::CloseQuery);
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allow" : "refuse");
        form.allow = allow;
        // Starts as the opposite of the expected answer, so the check passes only if the handler
        // wrote through the reference.
        bool canClose = !allow;
        e(nullptr, canClose);
        EXPECT_EQ(canClose, allow);
    }
}

}  // namespace
