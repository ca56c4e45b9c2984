/*
 * Paints a contact list's rows in its tree, fades their pictures and handles drops on them.
 * WirePresentation hangs the handlers on FTree and takes a reference on the shared pictures;
 * UnwirePresentation undoes both. A new picture enters through SetPicture, which sets FadeStep and
 * starts the timer; AnimationStep advances the step and invalidates the row, and the repaint
 * blends the picture in through PaintFade. A drag inside the tree is judged by CanDropInside and
 * done by DropInside, while one from elsewhere passes through CollectDropUsers and DropUsers.
 */
#include "client/ContactTree.h"

#include <algorithm>
#include <exception>

#include "SDK/gui/ColorFunctions.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "platform/ui/graphics.h"

// Each line break character becomes one space, so "Sales\r\nEast" keeps two spaces in the middle.
// A name made of nothing but breaks comes out empty, and DropUsers then creates no group for it.
std::string ContactGroupNameFrom(const std::string& name)
{
    std::string s = name;
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return std::string(TrimBlanks(s));
}

// ---------------------------------------------------------------- wiring

void TBaseContactList::WirePresentation()
{
    // Pictures come from the process-wide registry; the tree shows its list.
    AddRefRecourceImages();
    // Remembers that a reference was taken, so UnwirePresentation gives it back once and a second
    // call does nothing about it.
    FImagesHeld = true;
    FTree->SetImages(GetResImageList());
    if (auto* s = dynamic_cast<TVirtualStringTree*>(FTree)) {
        s->OnPaintText = TVTPaintText(this, &TBaseContactList::TreePaintText);
        s->OnShortenString = TVTShortenStringEvent(this, &TBaseContactList::TreeShortenString);
    }
    FTree->OnBeforeCellPaint = TVTCellPaintEvent(this, &TBaseContactList::TreeBeforeCellPaint);
    FTree->OnAfterCellPaint = TVTCellPaintEvent(this, &TBaseContactList::TreeAfterCellPaint);
    FTree->OnDragOver = TDragOverEvent(this, &TBaseContactList::TreeDragOver);
    FTree->OnDragDrop = TDragDropEvent(this, &TBaseContactList::TreeDragDrop);
    FTree->SetDragMode(dmAutomatic);
}

void TBaseContactList::UnwirePresentation()
{
    // The timer goes first, so no tick can start a fade step while the handlers are being taken
    // off.
    FAnimationTimer.reset();
    FFadeBitmap.reset();
    if (auto* s = dynamic_cast<TVirtualStringTree*>(FTree)) {
        s->OnPaintText = nullptr;
        s->OnShortenString = nullptr;
    }
    FTree->OnBeforeCellPaint = nullptr;
    FTree->OnAfterCellPaint = nullptr;
    FTree->OnDragOver = nullptr;
    FTree->OnDragDrop = nullptr;
    FTree->SetDragMode(dmManual);
    if (FImagesHeld) {
        // The tree's list is cleared only if it is still the shared one, and before the reference
        // is released, so the tree does not keep a list that may go away with it.
        if (FTree->Images() == GetResImageList())
            FTree->SetImages(nullptr);
        FImagesHeld = false;
        RemoveRefRecourceImages();
    }
}

// ---------------------------------------------------------------- pictures

int TBaseContactList::GetUserImage(TBaseUser* user)
{
    // -1 means no picture. The typing pencil replaces the status picture only while the user is
    // online.
    if (!user || !user->Element)
        return -1;
    if (IsOnline(user) && IsTyping(user))
        return GetResImageIndex(kPencilStrip, 0);
    return GetResImageIndex(user->Element->GetStatusImageKey(), GetStatus(user));
}

int TBaseContactList::GetGroupImage(const TBaseGroup* group) const
{
    if (!group)
        return -1;
    // State 0 means all members have status 0 or there are none, 1 that some have status 2, and 2
    // that one has any other status, which ends the search. The strip holds a collapsed and an
    // expanded frame per state: statuses 0, 2, 0 in a collapsed group give frame 2, and state 2
    // expanded gives 5.
    int state = 0;
    for (const TBaseUser* m : group->Members) {
        int status = GetStatus(m);
        if (status != 0 && status != 2) {
            state = 2;
            break;
        }
        if (status != 0)
            state = 1;
    }
    return GetResImageIndex(kGroupStateStrip, 2 * state + (group->Expanded ? 1 : 0));
}

int TBaseContactList::FadeOpacity(int step)
{
    // Scales the step to 0..255, rounded to nearest by adding half the divisor. With a count of
    // 10, step 5 would give (2550 + 10) / 20 = 128; step 0 gives 0 and the last step 255.
    step = std::clamp(step, 0, kContactFadeSteps);
    return (step * 255 * 2 + kContactFadeSteps) / (2 * kContactFadeSteps);
}

void TBaseContactList::SetPicture(TBaseUser* user, int image)
{
    if (!user)
        return;
    if (image == user->Image) {
        user->ChangedFlag = false;
        return;
    }
    // The old picture is kept because the tree goes on painting it under the fade. If another fade
    // is still running, its target becomes the old picture and the steps start over at 1, as 0
    // means no fade.
    user->PreviousImage = user->Image;
    user->Image = image;
    // Without a tree, or for a user not up to date, the picture changes at once. The timer is made
    // at the first fade and enabled again by later ones.
    if (user->IsUpToDate() && FTree) {
        user->FadeStep = 1;
        if (!FAnimationTimer) {
            FAnimationTimer = std::make_unique<TTimer>(nullptr);
            FAnimationTimer->SetInterval(kContactFadeIntervalMs);
            FAnimationTimer->SetOnTimer(TNotifyEvent(this, &TBaseContactList::AnimationTimer));
        }
        FAnimationTimer->SetEnabled(true);
    }
    if (FTree && user->Node)
        FTree->InvalidateNode(user->Node);
}

bool TBaseContactList::AnimationRunning() const
{
    return FAnimationTimer && FAnimationTimer->Enabled();
}

void TBaseContactList::AnimationTimer(TObject*)
{
    AnimationStep();
}

void TBaseContactList::AnimationStep()
{
    // A tick that comes while the previous one still runs (a repaint that
    // pumps events) is dropped.
    if (FAnimationActivity > 0)
        return;
    // Decrements in the destructor, so the counter is restored even if a repaint throws; otherwise
    // all later ticks would be dropped.
    struct Activity {
        int& n;
        explicit Activity(int& v) : n(v) { ++n; }
        ~Activity() { --n; }
    } activity(FAnimationActivity);
    bool animated = false;
    if (FTree)
        FTree->BeginUpdate();
    // Finished users are collected and handled after the loop, so their nodes are not updated
    // while FUsers is being walked.
    std::vector<TBaseUser*> ended;
    for (const auto& u : FUsers) {
        if (!u->Parent || u->FadeStep <= 0)
            continue;
        ++u->FadeStep;
        if (u->FadeStep < kContactFadeSteps) {
            animated = true;
        } else {
            u->FadeStep = 0;
            ended.push_back(u.get());
        }
        if (FTree && u->Node)
            FTree->InvalidateNode(u->Node);
    }
    // A user kept only for its fade (offline while offline users are
    // hidden) leaves the tree now.
    for (TBaseUser* u : ended)
        if (u->Node && !ShouldShow(u))
            u->UpdateNode();
    if (FTree)
        FTree->EndUpdate();
    // With nobody fading the timer stops and the off-screen picture is freed. SetPicture and
    // PaintFade bring them back when needed.
    if (!animated) {
        if (FAnimationTimer)
            FAnimationTimer->SetEnabled(false);
        FFadeBitmap.reset();
    }
}

// Over the previous picture the tree painted, the new one at the fade's
// opacity, through an off-screen picture filled with the row's background.
void TBaseContactList::PaintFade(TCanvas* canvas, TBaseUser* user, PVirtualNode node, TColumnIndex column)
{
    if (user->FadeStep <= 0 || user->Image < 0 || user->PreviousImage < 0)
        return;
    if (FInformerPhase && user->InformerImage >= 0)
        return;  // the informer picture shows instead
    TImageList* images = FTree->Images();
    if (!images)
        return;
    TRect r = FTree->CellLayout(node, column).Image;
    if (r.IsEmpty())
        return;
    try {
        const int w = images->Width(), h = images->Height();
        // One bitmap serves all rows and is resized only when the image size changes. It is filled
        // completely each time, so another row's picture cannot show through the transparent parts
        // of this one.
        if (!FFadeBitmap) {
            FFadeBitmap = std::make_unique<TBitmap>();
            FFadeBitmap->SetPixelFormat(pf32bit);
        }
        if (FFadeBitmap->Width() != w || FFadeBitmap->Height() != h)
            FFadeBitmap->SetSize(w, h);
        TCanvas* bc = FFadeBitmap->Canvas();
        bc->Brush->Style = bsSolid;
        bc->Brush->Color = ColorToRGB(GetBackColor(user, FTree->Color()));
        bc->FillRect(Rect(0, 0, w, h));
        images->Draw(bc, 0, 0, user->Image);
        canvas->AlphaBlend(Rect(r.Left, r.Top, r.Left + w, r.Top + h), FFadeBitmap.get(), Rect(0, 0, w, h),
                           FadeOpacity(user->FadeStep), false);
    } catch (const std::exception&) {
        // A picture that cannot be blended ends this user's fade.
        user->FadeStep = 0;
    }
}

// ---------------------------------------------------------------- rows

void TBaseContactList::TreePaintText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex,
                                     TVTTextType type)
{
    TBaseContact* c = ContactOf(node);
    if (auto* g = dynamic_cast<TBaseGroup*>(c)) {
        if (type == ttStatic) {
            canvas->Font->SetStyle({});
            canvas->Font->SetColor(clGrayText);
            return;
        }
        TFontStyles style;
        // The style bits are independent and may be combined. A FontColor of 0 means none was
        // chosen and leaves the tree's colour; on a selected row the chosen colour is adapted to
        // the highlight, or to clBtnFace when the tree lacks focus.
        if (g->Style.FontStyle & kContactStyleBold)
            style << fsBold;
        if (g->Style.FontStyle & kContactStyleItalic)
            style << fsItalic;
        if (g->Style.FontStyle & kContactStyleUnderline)
            style << fsUnderline;
        if (g->Style.FontStyle & kContactStyleStrikeOut)
            style << fsStrikeOut;
        canvas->Font->SetStyle(style);
        if (g->Style.FontColor != 0) {
            TColor color = g->Style.FontColor;
            if (tree->Selected(node))
                color = GetReadableColor(tree->Focused() ? clHighlight : clBtnFace, color);
            canvas->Font->SetColor(color);
        }
        return;
    }
    if (auto* u = dynamic_cast<TBaseUser*>(c); u && node != tree->FocusedNode())
        canvas->Font->SetColor(GetStatus(u) == 2 ? kContactOfflineUserColor : kContactUserColor);
}

void TBaseContactList::TreeBeforeCellPaint(TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex,
                                           TRect cell)
{
    // clNone is passed as the fallback so that a row without its own colour can be recognised.
    // PaintFade passes the tree's colour instead, because it needs a real one to fill with.
    TColor back = GetBackColor(ContactOf(node), clNone);
    if (back == clNone)
        return;  // the tree's own background
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = back;
    canvas->FillRect(cell);
}

void TBaseContactList::TreeAfterCellPaint(TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node,
                                          TColumnIndex column, TRect)
{
    if (auto* u = dynamic_cast<TBaseUser*>(ContactOf(node)))
        PaintFade(canvas, u, node, column);
}

void TBaseContactList::TreeShortenString(TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex,
                                         const std::string& text, int, std::string& result, bool& done)
{
    // Names stay whole (cut at the cell's edge) unless shortening is on.
    if (!FShortenNames) {
        result = text;
        done = true;
    }
}

// ---------------------------------------------------------------- drag and drop

bool TBaseContactList::CanDropInside(const TBaseContact* dragged, const TBaseContact* target) const
{
    // A user may be dropped on a group or on another user, which stands for that user's group; the
    // present group is refused, as nothing would change.
    if (!dragged || !target || dragged == target)
        return false;
    if (dynamic_cast<const TBaseUser*>(dragged)) {
        const auto* to = dynamic_cast<const TBaseGroup*>(target);
        if (!to)
            to = target->Parent;
        // Group 1 takes no drops: it only gathers users who wrote to us.
        return to && !to->IsOutside() && to != dragged->Parent;
    }
    // A group goes only onto a group, not onto a user. The outside group may itself be dragged,
    // which DropInside treats as moving its members.
    if (dynamic_cast<const TBaseGroup*>(dragged)) {
        const auto* to = dynamic_cast<const TBaseGroup*>(target);
        return to && !to->IsOutside();
    }
    return false;
}

void TBaseContactList::DropInside(TBaseContact* dragged, TBaseContact* target)
{
    if (!CanDropInside(dragged, target))
        return;
    if (auto* user = dynamic_cast<TBaseUser*>(dragged)) {
        auto* to = dynamic_cast<TBaseGroup*>(target);
        MoveToGroup(user, to ? to : target->Parent);
        return;
    }
    auto* from = static_cast<TBaseGroup*>(dragged);
    auto* to = static_cast<TBaseGroup*>(target);
    if (from->IsOutside()) {
        // Everyone of group 1 joins the target group.
        BeginUpdate();
        // Works on a copy, because MoveToGroup takes users out of from->Members while the loop
        // runs.
        std::vector<TBaseUser*> members = from->Members;
        for (TBaseUser* m : members)
            MoveToGroup(m, to);
        EndUpdate();
        return;
    }
    std::swap(from->Order, to->Order);
    auto at = [&](const TBaseGroup* g) {
        return std::find_if(FGroups.begin(), FGroups.end(), [&](const auto& p) { return p.get() == g; }) -
               FGroups.begin();
    };
    // Both positions are taken before the erase. In A, B, C, D, dragging A onto C gives B, C, A,
    // D, and dragging C onto A gives C, A, B, D: a group moved down lands after its target, one
    // moved up before it. toIndex stays valid, being at most the end of the shortened list.
    auto fromIndex = at(from), toIndex = at(to);
    std::unique_ptr<TBaseGroup> moving = std::move(FGroups[size_t(fromIndex)]);
    FGroups.erase(FGroups.begin() + fromIndex);
    FGroups.insert(FGroups.begin() + toIndex, std::move(moving));
    FGroupIndexDirty = true;
    Resort(nullptr);
    Modified();
}

bool TBaseContactList::CollectDropUsers(TObject* source, std::vector<TUserElement*>& users, TBaseElement*& folder)
{
    users.clear();
    folder = nullptr;
    TExActionList* actions = ExActionList();
    if (!actions || !source)
        return false;
    TDragBaseObj* made = nullptr;
    actions->Subscribers()->DetectDragObj(this, source, made);
    // Takes ownership at once, so the detected object is freed on each return below.
    std::unique_ptr<TDragBaseObj> obj(made);
    if (!obj)
        return false;
    TBaseElement* main = obj->GetMainElement();
    auto* mainUser = dynamic_cast<TUserElement*>(main);
    if (mainUser && CanAddToOutsideGroup(mainUser)) {
        users.push_back(mainUser);
        // The folder is reported only if the user's parent is part of the drag as well; a user
        // dragged alone brings no group name along.
        TBaseElement* parent = mainUser->GetParent();
        if (parent && obj->IndexOf(parent) >= 0)
            folder = parent;
    } else if (main && obj->CountInCatalogs({kUsersCatalogNumber}) == 0) {
        // A folder (an organisation, a section): the users below it.
        TElements below{main};
        if (TBaseCatalogClient* client = FUsersCatalog ? FUsersCatalog->Client() : nullptr)
            client->ExpandToCatalog(kUsersCatalogNumber, below);
        else
            below.clear();
        for (TBaseElement* e : below) {
            auto* ue = dynamic_cast<TUserElement*>(e);
            if (ue && CanAddToOutsideGroup(ue) && std::find(users.begin(), users.end(), ue) == users.end())
                users.push_back(ue);
        }
        folder = main;
    }
    return !users.empty();
}

void TBaseContactList::DropUsers(const std::vector<TUserElement*>& users, TBaseElement* folder,
                                 TBaseContact* target)
{
    if (users.empty())
        return;
    TBaseGroup* group = dynamic_cast<TBaseGroup*>(target);
    // A drop on a user means that user's group, if the group has a node in the tree. The outside
    // group is then discarded. What remains is a group named after the folder, found or created
    // while groups are shown, and finally the staff group.
    if (!group && target && target->Parent && target->Parent->Node)
        group = target->Parent;
    if (group && group->IsOutside())
        group = nullptr;
    if (!group && folder && FShowGroups) {
        std::string name = ContactGroupNameFrom(folder->GetName());
        if (!name.empty()) {
            group = FindGroupByName(name);
            if (!group)
                group = FindOrCreateGroup(name, 0);
        }
    }
    if (!group)
        group = GetStaffGroup();
    BeginUpdate();
    for (TUserElement* ue : users) {
        // Users already in the list are moved, not added a second time.
        if (TBaseUser* u = FindListUser(ue->ID()))
            MoveToGroup(u, group);
        else
            AddUser(ue->ID(), {}, group, {});
    }
    EndUpdate();
}

void TBaseContactList::TreeDragOver(TObject*, TObject* source, int, int, TDragState state, bool& accept)
{
    accept = false;
    if (state == dsDragLeave || !FTree)
        return;
    TBaseContact* target = ContactOf(FTree->DropTargetNode());
    // Inside the tree the dragged contact is the selected one. For other sources the users are
    // gathered anew at each move and again at the drop, so nothing is kept between the calls.
    if (source == FTree) {
        accept = CanDropInside(GetSelected(), target);
        return;
    }
    std::vector<TUserElement*> users;
    TBaseElement* folder = nullptr;
    accept = CollectDropUsers(source, users, folder);
}

void TBaseContactList::TreeDragDrop(TObject*, TObject* source, int, int)
{
    if (!FTree)
        return;
    TBaseContact* target = ContactOf(FTree->DropTargetNode());
    if (source == FTree) {
        DropInside(GetSelected(), target);
        return;
    }
    std::vector<TUserElement*> users;
    TBaseElement* folder = nullptr;
    if (CollectDropUsers(source, users, folder))
        DropUsers(users, folder, target);
}
