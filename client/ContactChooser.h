#pragma once
// The contact chooser: the contact list shown as a check-box tree in
// another tree view, one node per group that has members and one checkable
// node per member. Callers attach it (the tree is filled and follows each
// change of the list), let the user check users and read the checked user
// elements after CollectChecked.
//
// Ownership: the chooser owns neither the list nor the tree; each node owns
// its TFilterContact, freed with the node. GUI thread only.

#include <vector>

#include "client/ContactList.h"

class TUserElement;

// What a chooser node stands for.
class TFilterContact : public TObject {
public:
    TFilterContact(TBaseContact* contact, PVirtualNode node) : Contact(contact), Node(node) {}
    TBaseContact* Contact;
    PVirtualNode Node;
    TCheckState CheckState = csUncheckedNormal;
};

class TBaseContactsFilter : public TObject, public TContactListChooser {
public:
    // Wires the tree's events and options (check boxes, one auto-sized
    // column). Neither argument is owned.
    TBaseContactsFilter(TBaseContactList* list, TVirtualStringTree* tree);
    ~TBaseContactsFilter() override;
    TBaseContactsFilter(const TBaseContactsFilter&) = delete;
    TBaseContactsFilter& operator=(const TBaseContactsFilter&) = delete;

    // Fills the tree and follows the list's changes; Detach clears the tree
    // and stops following.
    void Attach();
    void Detach();
    bool Attached() const { return FAttached; }
    // Rebuilds the checked elements from the checked user nodes.
    void CollectChecked();
    // The checked users (set before Attach to check them at the start).
    std::vector<TUserElement*> CheckedElements;

    // Clears and builds the tree again, keeping the checks.
    void Fill();
    TVirtualStringTree* Tree() const { return FTree; }
    TFilterContact* FilterOf(PVirtualNode node) const;

    // The list changed: the tree is built again.
    void ContactListChanged() override;

private:
    void TreeFreeNode(TBaseVirtualTree* tree, PVirtualNode node);
    void TreeInitNode(TBaseVirtualTree* tree, PVirtualNode parent, PVirtualNode node,
                      TVirtualNodeInitStates& states);
    void TreeGetText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, TVTTextType type,
                     std::string& text);
    void TreePaintText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                       TVTTextType type);
    void TreeCompare(TBaseVirtualTree* tree, PVirtualNode a, PVirtualNode b, TColumnIndex column, int& result);
    void TreeMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void TreeClick(TObject* sender);
    void TreeDblClick(TObject* sender);
    void TreeChecked(TBaseVirtualTree* tree, PVirtualNode node);
    std::string NodeText(PVirtualNode node) const;

    TBaseContactList* FList;
    TVirtualStringTree* FTree;
    bool FAttached = false;
    bool FFilled = false;   // the tree holds a fill whose checks count
    THitInfo FDownHit;      // where the last single press landed
};
