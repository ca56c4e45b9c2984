#pragma once
// Functions the client's tree and list views share: finding and selecting
// nodes, checking many nodes at once, remembering which nodes were expanded
// and which was focused across a rebuild of a tree (TExpandStorage), and
// saving a tree's column order, widths and visibility in the profile ini.
// Beside them the two conversions between an enumeration value and its
// name that the column layout uses; an enumeration is given by its table
// of value names (TEnumType), declared by the window that owns the tree.
//
// Nodes are taken to carry one object pointer as their data. GUI thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/inifile.h"
#include "platform/vtree/VirtualTrees.h"

// ---------------------------------------------------------------- enumerations

// The names of an enumeration's values, value 0 first. A table marked as
// no enumeration stands for a type of another kind.
struct TEnumType {
    std::vector<std::string> Names;
    bool IsEnumeration = true;
};

// The ordinal of the value with exactly this name (case-sensitive, blanks
// included); -1 for an empty or blank name, no type, a type that is no
// enumeration, or an unknown name.
int StrToEnum(const std::string& Name, const TEnumType* Type);
int StrToEnumDef(const std::string& Name, const TEnumType* Type, int Default);
// The value's name; empty for no enumeration or a value out of range.
std::string EnumToStr(const TEnumType* Type, int Value);

// ---------------------------------------------------------------- nodes

// Looks among the siblings of Start (forward when Start's index is lower
// than Index, else backward) for the node at Index. Without Start, from the
// first top-level node when Index is at most half the top-level count,
// else from the last top-level node.
PVirtualNode FindNodeByIndex(TBaseVirtualTree* Tree, uint32_t Index, PVirtualNode Start = nullptr);
// A string tree shows its root lines exactly when some node has children.
void UpdateTreeShowRoot(TBaseVirtualTree* Tree);
// The node's object; nullptr without a node, with another data size, or on
// any error.
TObject* GetNodeObject(TBaseVirtualTree* Tree, PVirtualNode Node);
// Clears the selection, focuses the node and, when there is one, selects it.
void SelectTreeNode(TBaseVirtualTree* Tree, PVirtualNode Node);
// Selects the node after the focused one (outside its branch), else the
// one before it; used before the focused node is deleted.
void SelectNeighbourOfFocused(TBaseVirtualTree* Tree);
// Whether the tree has a node with a check box and every such node is
// checked; setting checks or unchecks every such node in one update.
bool AreAllRootsChecked(TBaseVirtualTree* Tree);
void SetAllRootsChecked(TBaseVirtualTree* Tree, bool Checked);
// The same for the direct children of a node.
bool AreAllChildrenChecked(TBaseVirtualTree* Tree, PVirtualNode Node);
void SetAllChildrenChecked(TBaseVirtualTree* Tree, PVirtualNode Node, bool Checked);

// ---------------------------------------------------------------- expanded nodes

// What identifies a node's content across rebuilds of a tree (the
// catalogue tree: the catalogue element), from the node's object.
using TExpandKeyFunc = std::function<intptr_t(TObject*)>;

class TExpandStorageElement {
public:
    explicit TExpandStorageElement(intptr_t AKey) : Key(AKey) {}
    intptr_t Key;
    // Elements of the expanded children, made on first use.
    std::unique_ptr<std::vector<std::unique_ptr<TExpandStorageElement>>> Children;
    TExpandStorageElement* AddChild(intptr_t AKey);
};

// One save before a tree is rebuilt, one restore after.
class TExpandStorage {
public:
    TExpandStorage(TBaseVirtualTree* Tree, TExpandKeyFunc KeyFunc);
    // Remembers the focused node's path and every expanded node.
    void Save();
    // Expands the remembered nodes again and focuses and selects the node
    // of the path (as far as it is found).
    void Restore();

    const std::vector<intptr_t>& FocusPath() const { return FFocusPath; }
    const std::vector<std::unique_ptr<TExpandStorageElement>>& Expanded() const { return FExpanded; }

private:
    bool KeyOf(PVirtualNode Node, intptr_t& Key);
    void SaveChildren(PVirtualNode Node, TExpandStorageElement* Element);
    void RestoreChildren(PVirtualNode Parent, const std::vector<std::unique_ptr<TExpandStorageElement>>& Elements);

    TBaseVirtualTree* FTree;
    TExpandKeyFunc FKeyFunc;
    std::vector<std::unique_ptr<TExpandStorageElement>> FExpanded;
    std::vector<intptr_t> FFocusPath;
};

// ---------------------------------------------------------------- column layout

// Writes "<Name>_pos", "<Name>_width" and "<Name>_visibility" in section
// Name: the columns in display order, ";"-joined (names of the enumeration
// values of their indexes, widths, -1/0 for visible/hidden). Without a type
// the "_pos" key is written empty. True when written; nothing is written
// without a tree or ini, or with a type that is no enumeration.
bool SaveTreeColumns(TBaseVirtualTree* Tree, const TEnumType* Type, TIniFile* Ini, const std::string& Name);
// Reads the three keys back and applies widths, visibility and (with a
// type and names) positions. A value that cannot be read ends the restoring
// with what was applied so far. False only when reading the ini failed.
bool LoadTreeColumns(TBaseVirtualTree* Tree, const TEnumType* Type, TIniFile* Ini, const std::string& Name);
