/*
 * Keeps components in an owner tree and cross-links them for free notification, so pointers to a
 * component can be dropped before it goes. Insert and Remove keep the owner's list and the child's
 * FOwner in step; the public calls add name checks and Notification around them. Destruction runs
 * in a fixed order: linked components are told, owned components are freed, then the owner's list
 * is left.
 */
#include "platform/core/object.h"

#include <algorithm>

#include "platform/core/stringlist.h"

TComponent::TComponent(TComponent* AOwner)
{
    // FName is still empty here, so the owner's duplicate-name check cannot raise.
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Set before the calls below, so a handler can ask Destroying().
    FDestroying = true;
    // Tell every holder first, while our owned components still exist, so a
    // holder can also let go of pointers into them.
    while (!FFreeNotifies.empty()) {
        // The entry is popped before the call, so the loop advances even when the handler changes
        // this list.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->DropNotify(this);
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    // FOwner is already null when the owner's DestroyComponents is deleting us.
    if (FOwner)
        FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int i) const
{
    if (i < 0 || i >= ComponentCount())
        return nullptr;
    return FComponents[static_cast<size_t>(i)];
}

int TComponent::ComponentIndex() const
{
    if (!FOwner)
        return -1;
    auto& list = FOwner->FComponents;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetName(const std::string& AName)
{
    if (FOwner && !AName.empty()) {
        TComponent* other = FOwner->FindComponent(AName);
        // Finding itself is allowed, so "ok" can be renamed to "OK".
        if (other && other != this)
            throw EComponentError("A component named " + AName + " already exists");
    }
    FName = AName;
}

TComponent* TComponent::FindComponent(std::string_view AName) const
{
    if (AName.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (Cp1251SameText(c->FName, AName))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent == this)
        return;
    // Checked before leaving the old owner, so a refusal changes nothing.
    if (!AComponent->FName.empty() && FindComponent(AComponent->FName))
        throw EComponentError("A component named " + AComponent->FName + " already exists");
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    Insert(AComponent);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner != this)
        return;
    // Tell ourselves and through us the siblings, so none keeps a pointer to
    // a component that is leaving.
    Notification(AComponent, opRemove);
    Remove(AComponent);
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // Unlinked before the delete, so the child's destructor does not call back into
        // RemoveComponent.
        Remove(c);
        delete c;
    }
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this)
        return;
    // Both sides are checked separately, so a link present on one side only is completed.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    auto& theirs = AComponent->FFreeNotifies;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end())
        theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent)
        return;
    DropNotify(AComponent);
    AComponent->DropNotify(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove)
        DropNotify(AComponent);
    // Pass on to the owned components; one of them may free others while
    // handling it, so recheck the count each step.
    for (size_t i = FComponents.size(); i > 0; --i) {
        // With three children, if the last one's handler leaves only one, index 1 is skipped and
        // index 0 is still told.
        if (i - 1 < FComponents.size() && FComponents[i - 1] != AComponent)
            FComponents[i - 1]->Notification(AComponent, Operation);
    }
}

void TComponent::Insert(TComponent* AComponent)
{
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it != FComponents.end())
        FComponents.erase(it);
    AComponent->FOwner = nullptr;
}

void TComponent::DropNotify(TComponent* AComponent)
{
    // Compares addresses only; an absent entry is no error.
    auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
    if (it != FFreeNotifies.end())
        FFreeNotifies.erase(it);
}
