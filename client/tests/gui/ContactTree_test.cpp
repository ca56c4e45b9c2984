// The contact tree as it is painted and handled: pictures of users and
// groups, the fade from the previous presence picture (pixels probed at
// chosen steps), the blink of unread-message pictures, fonts, colours and
// counts of rows, sorting, drag and drop inside the tree and from another
// control, and a screenshot of a tree with groups, counts, offline and
// typing rows.

#include <cmath>

#include "client/ContactTree.h"
#include "client/ExActions.h"
#include "controls/TrayInformers.h"
#include "platform/ui/stdctrls.h"
#include "client/tests/gui/ContactTreeFixture.h"

namespace {

using contacttree::ContactTreeTest;

// Group 5 lists users 7 and 8, and group 6 lists user 9. The tests look rows up by these ids and
// expect user 9 to be in "Work" already, so a change here reaches most of the tests below.
const std::string kFriends = "DATE=1;RCV=1;VER=2;\r\n[ID=5;FSTL=bi;]Friends\r\n7=\r\n8=\r\n[ID=6;]Work\r\n9=\r\n";

// The picture of an image-list index as 32-bit pixels.
QImage Picture(int index)
{
    // Both pictures of a comparison come in one format with an alpha byte, so MostDifferentPixel
    // can test opacity and compare channels directly.
    return GetResImageList()->Image(index).convertToFormat(QImage::Format_ARGB32);
}

// A pixel of the picture where both pictures are opaque and differ most.
QPoint MostDifferentPixel(const QImage& a, const QImage& b)
{
    // Stays (-1, -1) when no pixel is opaque in both pictures. Callers assert x >= 0 before they
    // probe the screen with it.
    QPoint best(-1, -1);
    // Starts below zero so that a difference of 0 still counts: two identical opaque pictures give
    // their first opaque pixel, not (-1, -1).
    int bestDiff = -1;
    // The bounds are those of the first picture, so the second must be at least as large.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A translucent pixel would be mixed with the row's background on screen, and its
            // colour could not be worked out from the two pictures alone.
            if (qAlpha(p) != 255 || qAlpha(q) != 255)
                continue;
            // The sum of the three channel distances, from 0 to 765. Pure red against pure blue
            // gives 255 + 0 + 255 = 510.
            int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            if (d > bestDiff) {
                bestDiff = d;
                best = QPoint(x, y);
            }
        }
    return best;
}

int Channel(TColor c, int shift)
{
    // A TColor keeps red in the low byte, the reverse of QRgb: shift 0 is red, 8 green and 16
    // blue. For 0x00F0E0D0 they are 0xD0, 0xE0 and 0xF0.
    return int((c >> shift) & 0xFF);
}

TEST_F(ContactTreeTest, PicturesOfUsersAndGroups)
{
    Load(kFriends);
    TBaseUser* ivan = List->FindUser(7);
    struct Row {
        const char* name;
        int status;
        bool typing;
        std::string strip;
        int frame;
    };
    // Each row sets both the status and the typing flag, so no row relies on the one before. The
    // last row shows that the flag alone is not enough: with status 2 the status picture wins over
    // the pencil.
    const Row rows[] = {
        {"unknown", 0, false, "LINE_STATUSES", 0},
        {"online", 1, false, "LINE_STATUSES", 1},
        {"offline", 2, false, "LINE_STATUSES", 2},
        {"away", 3, false, "LINE_STATUSES", 3},
        {"online and typing: the pencil", 1, true, "PENCIL_INSTATUS", 0},
        {"away and typing: the pencil", 3, true, "PENCIL_INSTATUS", 0},
        {"offline with a stale typing flag: the status", 2, true, "LINE_STATUSES", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        User(7)->SetStatus(r.status);
        TBaseContactList::SetTyping(ivan, r.typing);
        // GetUserImage works the picture out on request, while ivan->Image is what the tree has
        // stored. Checking both shows that a change of status or typing updates the stored index
        // without a reload.
        EXPECT_EQ(List->GetUserImage(ivan), GetResImageIndex(r.strip, r.frame));
        EXPECT_EQ(ivan->Image, GetResImageIndex(r.strip, r.frame)) << "the tree follows the catalogue";
        // Guards the two checks above: if a picture were missing and every lookup gave the same
        // negative index, they would still pass.
        EXPECT_GE(ivan->Image, 0);
    }

    struct GroupRow {
        const char* name;
        int ivan, petr;
        bool expanded;
        int frame;
    };
    // Odd frames are expanded and even ones collapsed. The pair follows the best presence among
    // the members: 0 and 1 when nobody is known, 3 when someone is known but offline, 4 and 5 when
    // someone is online. One member online is enough, as in the row with statuses 2 and 4, which
    // gives 5.
    const GroupRow groups[] = {
        {"nobody known", 0, 0, true, 1},
        {"known but offline", 2, 0, true, 3},
        {"one online", 2, 4, true, 5},
        {"one online, collapsed", 1, 2, false, 4},
        {"nobody known, collapsed", 0, 0, false, 0},
    };
    TBaseGroup* friends = List->FindGroup(5);
    for (const GroupRow& r : groups) {
        SCOPED_TRACE(r.name);
        User(7)->SetStatus(r.ivan);
        User(8)->SetStatus(r.petr);
        List->SetExpanded(friends, r.expanded);
        EXPECT_EQ(List->GetGroupImage(friends), GetResImageIndex("BTN_EXPAND_COLLAPS", r.frame));
        bool ghosted = false;
        // No row expects -5, so a handler that leaves the index untouched fails the check.
        int index = -5;
        // The tree's own event is called directly, which asks the question painting asks without
        // showing the form.
        Tree->OnGetImageIndex(Tree, friends->Node, ikNormal, 0, ghosted, index);
        EXPECT_EQ(index, GetResImageIndex("BTN_EXPAND_COLLAPS", r.frame)) << "what the tree draws";
    }
}

// A presence change of a shown user fades the new picture in over 15 steps;
// the pixels of the picture are the blend of the two at step / 15.
TEST_F(ContactTreeTest, FadeBlendsTheNewPictureOverThePrevious)
{
    // Set before the list is loaded, so the later change to 2 is the one presence change that
    // happens while the row is on screen.
    User(7)->SetStatus(1);
    Load(kFriends);
    ShowForm();
    TBaseUser* ivan = List->FindUser(7);
    ASSERT_NE(ivan->Node, nullptr);
    int before = ivan->Image;
    User(7)->SetStatus(2);
    int after = ivan->Image;
    ASSERT_NE(before, after);
    // The change itself starts the fade: the old index is kept as PreviousImage and the step is 1
    // at once, before any timer tick.
    EXPECT_EQ(ivan->PreviousImage, before);
    EXPECT_EQ(ivan->FadeStep, 1);
    EXPECT_TRUE(List->AnimationRunning());

    QImage a = Picture(before), b = Picture(after);
    QPoint p = MostDifferentPixel(a, b);
    ASSERT_GE(p.x(), 0);
    // The picture's rectangle inside the row. Adding the probed pixel's offset to its corner gives
    // the place to read in the screenshot.
    TRect imageRect = Tree->CellLayout(ivan->Node, 0).Image;
    // The steps must ascend because AnimationStep only moves the fade forward. 1 is the first
    // blended step and 14 the last one before the fade ends.
    for (int step : {1, 7, 14}) {
        SCOPED_TRACE(step);
        // The fade is moved by hand to reach an exact step. If it is already past that step the
        // loop does nothing and the assertion below reports it.
        while (ivan->FadeStep < step)
            List->AnimationStep();
        ASSERT_EQ(ivan->FadeStep, step);
        QImage shot = Shot();
        TColor got = uitest::PixelAt(shot, imageRect.Left + p.x(), imageRect.Top + p.y());
        // Opacity runs to 255, so this is the share of the new picture. At step 7 it is 119 / 255,
        // about 0.467, and a channel going from 200 to 50 is expected at 200 * 0.533 + 50 * 0.467
        // = 130.
        double alpha = TBaseContactList::FadeOpacity(step) / 255.0;
        QRgb from = a.pixel(p), to = b.pixel(p);
        int want[3] = {int(std::lround(qRed(from) * (1 - alpha) + qRed(to) * alpha)),
                       int(std::lround(qGreen(from) * (1 - alpha) + qGreen(to) * alpha)),
                       int(std::lround(qBlue(from) * (1 - alpha) + qBlue(to) * alpha))};
        // The tolerance of 3 leaves room for rounding in the blend, which need not match the
        // floating-point sum above.
        EXPECT_NEAR(Channel(got, 0), want[0], 3);
        EXPECT_NEAR(Channel(got, 8), want[1], 3);
        EXPECT_NEAR(Channel(got, 16), want[2], 3);
        EXPECT_NE(List->FadeBitmap(), nullptr);
    }
    // 7 * 255 / 15 = 119 exactly, so the check does not depend on the direction of rounding.
    EXPECT_EQ(TBaseContactList::FadeOpacity(7), 119);
    List->AnimationStep();
    EXPECT_EQ(ivan->FadeStep, 0) << "step 15 ends the fade";
    EXPECT_FALSE(List->AnimationRunning());
    EXPECT_EQ(List->FadeBitmap(), nullptr) << "the off-screen picture is freed";
    QImage shot = Shot();
    QRgb to = b.pixel(p);
    // Compared without tolerance: once the fade is over the new picture is drawn unblended, so the
    // opaque pixel must match exactly.
    EXPECT_EQ(uitest::PixelAt(shot, imageRect.Left + p.x(), imageRect.Top + p.y()),
              RGB(qRed(to), qGreen(to), qBlue(to)));

    // The timer drives the same steps.
    User(7)->SetStatus(1);
    // AnimationStep is not called here. The wait ends as soon as the step is back at 0, and 6000
    // is only the upper limit.
    EXPECT_TRUE(uitest::WaitFor([&] { return ivan->FadeStep == 0; }, 6000));
    EXPECT_FALSE(List->AnimationRunning());
}

// Hidden offline users stay while their picture fades out, and while they
// have an unread message; a user not shown gets no fade.
TEST_F(ContactTreeTest, HiddenOfflineUsersStayWhileFadingOrUnread)
{
    // Both users are online before offline ones are hidden, so both start with a row in the tree.
    User(7)->SetStatus(1);
    User(8)->SetStatus(1);
    Load(kFriends);
    List->SetHideOffline(true);
    ShowForm();
    TBaseUser* ivan = List->FindUser(7);
    User(7)->SetStatus(2);
    EXPECT_NE(ivan->Node, nullptr) << "kept while its picture fades";
    // The fade starts at step 1, so 13 calls bring it to 14, the last step at which the row must
    // still exist. The next call reaches 15, ends the fade and removes the row.
    for (int i = 0; i < 13; ++i)
        List->AnimationStep();
    EXPECT_NE(ivan->Node, nullptr);
    List->AnimationStep();
    EXPECT_EQ(ivan->Node, nullptr) << "hidden when the fade ends";

    // A change while it stays hidden is not animated.
    User(7)->SetStatus(0);
    // Status 0 is hidden just like status 2, so moving between the two must neither create a row
    // nor start a fade.
    EXPECT_EQ(ivan->Node, nullptr);
    EXPECT_EQ(ivan->FadeStep, 0);
    EXPECT_FALSE(List->AnimationRunning());
    // Back online it shows at once and fades in.
    User(7)->SetStatus(1);
    // The row has to exist before its picture can fade, so both are checked straight after the
    // change, with no step in between.
    EXPECT_NE(ivan->Node, nullptr);
    EXPECT_EQ(ivan->FadeStep, 1);
    while (List->AnimationRunning())
        List->AnimationStep();

    // An unread message keeps an offline user.
    TBaseUser* petr = List->FindUser(8);
    // The unread picture is set while the user is still online, so it is already in force when the
    // status turns offline.
    List->SetInformerImage(petr, GetResImageIndex("IPM_INFORMERS", 0));
    User(8)->SetStatus(2);
    // The fade is run to its end first. Otherwise the row could still be there because of the fade
    // and the check would prove nothing about the unread message.
    while (List->AnimationRunning())
        List->AnimationStep();
    EXPECT_NE(petr->Node, nullptr);
    // An index of -1 takes the unread picture away. The row must go at that moment, without
    // waiting for another status change.
    List->SetInformerImage(petr, -1);
    EXPECT_EQ(petr->Node, nullptr);
}

// The tray's blink phase shows and hides the unread-message picture.
TEST_F(ContactTreeTest, InformerPictureBlinksWithTheTray)
{
    User(7)->SetStatus(1);
    Load(kFriends);
    ShowForm();
    TBaseUser* ivan = List->FindUser(7);
    int informer = GetResImageIndex("IPM_INFORMERS", 0);
    List->SetInformerImage(ivan, informer);
    // ivan->Image still gives the status picture after the unread one was set, so the two indexes
    // are held apart and the blink can switch between them.
    QImage status = Picture(ivan->Image), mail = Picture(informer);
    QPoint p = MostDifferentPixel(status, mail);
    ASSERT_GE(p.x(), 0);
    TRect r = Tree->CellLayout(ivan->Node, 0).Image;
    struct Row {
        bool phase;
        QImage* picture;
    };
    // The third row repeats the first to show that the unread picture comes back after a phase
    // without it.
    const Row rows[] = {{true, &mail}, {false, &status}, {true, &mail}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.phase);
        ASSERT_NE(Informers(), nullptr);
        // The handler is called directly, so the test sets the phase itself and does not wait for
        // a blink timer.
        Informers()->OnSenderBlink(nullptr, row.phase);
        QRgb want = row.picture->pixel(p);
        EXPECT_EQ(uitest::PixelAt(Shot(), r.Left + p.x(), r.Top + p.y()), RGB(qRed(want), qGreen(want), qBlue(want)));
    }
}

TEST_F(ContactTreeTest, SortOrder)
{
    Users->AddElement(12, "Baker Tom", 0, "<name>Baker Tom</name>");
    Users->FindElement(11)->SetName("adams Jan");
    // The name is changed both on the element and in its content, so the two agree wherever it is
    // read from. The small first letter is what tests the comparison without case: by byte value
    // "a" (97) would come after "B" (66).
    dynamic_cast<TUserElement*>(Users->FindElement(11))->LoadContent("<name>adams Jan</name>");
    struct Row {
        const char* name;
        bool byStatus;
        std::vector<std::string> members;
    };
    const Row rows[] = {
        {"by status: online first, then unknown and offline, each by name",
         true,
         {W("Кузнецов Олег"), W("Петров Пётр"), "adams Jan", "Baker Tom", W("Иванов Иван"), W("Сидоров Сидор")}},
        {"by name only, ASCII letters without case",
         false,
         {"adams Jan", "Baker Tom", W("Иванов Иван"), W("Кузнецов Олег"), W("Петров Пётр"), W("Сидоров Сидор")}},
    };
    // Statuses 1 and 3 count as online, so users 8 and 10 lead when sorting by status. Statuses 0
    // and 2 form one class: 11, 12, 7 and 9 follow purely by name although their statuses are 2,
    // 0, 2 and 0.
    const std::pair<int, int> statuses[] = {{7, 2}, {8, 1}, {9, 0}, {10, 3}, {11, 2}, {12, 0}};
    for (auto [id, status] : statuses)
        User(id)->SetStatus(status);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The list is emptied and loaded again for each row, so the order comes from the option
        // set here and not from what the previous row left.
        List->Clear();
        List->SetSortByStatus(r.byStatus);
        // The groups stand as 1, 6, 5 in the text, with B before A, so sorting groups by name
        // would show up as an error.
        Load("DATE=1;RCV=1;VER=2;\r\n[ID=1;]" + W("Вне Контактов") +
             "\r\n[ID=6;]B\r\n[ID=5;]A\r\n12=\r\n7=\r\n8=\r\n9=\r\n10=\r\n11=\r\n");
        List->FindOrAddUser(14, true);  // group 1 shows once it has a member
        std::vector<std::string> top, members;
        for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNextSibling(n))
            top.push_back(Tree->Text(n, 0));
        EXPECT_EQ(top, (std::vector<std::string>{"B", "A", W("Вне Контактов")})) << "list order, group 1 last";
        for (PVirtualNode n : List->FindGroup(5)->Node->Children)
            members.push_back(Tree->Text(n, 0));
        EXPECT_EQ(members, r.members);
    }
    // A status change re-sorts the group.
    User(9)->SetStatus(1);
    EXPECT_EQ(Tree->Text(List->FindGroup(5)->Node->Children[0], 0), "adams Jan") << "sort by status is off";
    // Setting the option alone must re-sort the rows already in the tree; nothing is loaded again.
    List->SetSortByStatus(true);
    EXPECT_EQ(Tree->Text(List->FindGroup(5)->Node->Children[0], 0), W("Кузнецов Олег"));
    // Users 8, 9 and 10 are now online and fill places 0 to 2 by name. User 9 has moved up from
    // the end of the whole list to the end of that class.
    EXPECT_EQ(Tree->Text(List->FindGroup(5)->Node->Children[2], 0), W("Сидоров Сидор"));
}

// Drops inside the tree, through the drag steps the tree gets from the drag
// manager at the target row.
TEST_F(ContactTreeTest, DragAndDropInsideTheTree)
{
    const std::string file = "DATE=1;RCV=1;VER=2;\r\n[ID=1;]" + W("Вне Контактов") +
                             "\r\n10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n";
    struct Row {
        const char* name;
        // Id 0 means that this half of the pair is not used, here and in the target below.
        int draggedGroup, draggedUser;  // one of them
        int targetGroup, targetUser;    // one of them
        bool accepted;
        std::string text;  // the list after the drop (without the header)
    };
    const std::string g1 = "[ID=1;]" + W("Вне Контактов") + "\r\n";
    // A refused row repeats the starting text, so it also proves that nothing moved. For an
    // accepted one, groups in the order 1, 5, 6, 3 with 3 dropped onto 5 become 1, 3, 5, 6: the
    // dragged group goes in before its target. Moved users are added at the end of the receiving
    // group.
    const Row rows[] = {
        {"a group onto group 1 is refused", 5, 0, 1, 0, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a group onto a group takes its place", 3, 0, 5, 0, true, g1 + "10=\r\n11=\r\n[ID=3;]C\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n"},
        {"group 1 onto a group moves its members", 1, 0, 6, 0, true, g1 + "[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n10=\r\n11=\r\n[ID=3;]C\r\n"},
        {"a group onto itself is refused", 5, 0, 5, 0, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a user onto another group", 0, 7, 6, 0, true, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n8=\r\n[ID=6;]B\r\n9=\r\n7=\r\n[ID=3;]C\r\n"},
        {"a user onto a user of another group", 0, 10, 0, 8, true, g1 + "11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n10=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a user onto its own group is refused", 0, 7, 5, 0, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a user onto a user of its own group is refused", 0, 7, 0, 8, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a user onto group 1 is refused", 0, 7, 1, 0, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
        {"a group onto a user is refused", 6, 0, 0, 7, false, g1 + "10=\r\n11=\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n[ID=3;]C\r\n"},
    };
    ShowForm();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An accepted drop changes the list, so every row starts again from the same text.
        List->Clear();
        Load(file);
        // Rows of collapsed groups have no place on screen, and users are both dragged and dropped
        // on here.
        Tree->FullExpand();
        uitest::ProcessEvents();
        // The cast gives both branches of the conditional one type; pointers to a group and to a
        // user do not convert to each other.
        TBaseContact* dragged = r.draggedGroup ? static_cast<TBaseContact*>(List->FindGroup(r.draggedGroup))
                                               : List->FindUser(r.draggedUser);
        TBaseContact* target = r.targetGroup ? static_cast<TBaseContact*>(List->FindGroup(r.targetGroup))
                                             : List->FindUser(r.targetUser);
        ASSERT_NE(dragged->Node, nullptr);
        ASSERT_NE(target->Node, nullptr);
        Tree->ClearSelection();
        // DragOver names only the tree as the source, not a row. Focus and selection are what tell
        // it which contact is being dragged.
        Tree->SetFocusedNode(dragged->Node);
        Tree->SetSelected(dragged->Node, true);
        TRect row = Tree->GetDisplayRect(target->Node, 0, false);
        TPoint off = Tree->ViewportOffset();
        // The middle of the row's height keeps the point clear of its neighbours, and the viewport
        // offset turns the row's rectangle into the coordinates the drag steps take.
        int x = row.Left + 40 + off.X, y = row.Top + row.Height() / 2 + off.Y;
        // Starts as the opposite of the expected answer, so a handler that never writes it fails.
        bool accept = !r.accepted;
        Tree->DragOver(Tree, x, y, dsDragMove, accept);
        // The row under the cursor is recorded as the target even when the drop is refused.
        EXPECT_EQ(Tree->DropTargetNode(), target->Node);
        EXPECT_EQ(accept, r.accepted);
        if (accept)
            Tree->DragDrop(Tree, x, y);
        std::string text = List->GetListText(false);
        // The first line, the header with DATE, RCV and VER, is cut off before comparing.
        EXPECT_EQ(text.substr(text.find("\r\n") + 2), r.text);
    }
    // The swapped groups keep their new order in the tree too.
    List->Clear();
    Load(file);
    List->DropInside(List->FindGroup(3), List->FindGroup(5));
    std::vector<std::string> groups;
    for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNextSibling(n))
        groups.push_back(Tree->Text(n, 0));
    // Group 1 is first in the text but last in the tree, so this order differs from that of the
    // saved list.
    EXPECT_EQ(groups, (std::vector<std::string>{"C", "A", "B", W("Вне Контактов")}));
}

// The same drops made with the mouse: the tree starts the drag itself.
TEST_F(ContactTreeTest, MouseDragOfAGroup)
{
    const std::string file = "DATE=1;RCV=1;VER=2;\r\n[ID=1;]" + W("Вне Контактов") +
                             "\r\n10=\r\n[ID=5;]A\r\n7=\r\n[ID=6;]B\r\n9=\r\n";
    Load(file);
    ShowForm();
    Tree->FullExpand();
    uitest::ProcessEvents(20);
    QWidget* w = uitest::MouseWidget(Tree);
    auto drag = [&](TBaseContact* from, TBaseContact* to) {
        TRect a = Tree->GetDisplayRect(from->Node, 0, true), b = Tree->GetDisplayRect(to->Node, 0, true);
        QPoint start(a.Left + 8, (a.Top + a.Bottom) / 2), end(b.Left + 8, (b.Top + b.Bottom) / 2);
        // The real cursor moves along with every event, so code that reads the cursor position and
        // code that reads the event see the same point.
        QCursor::setPos(w->mapToGlobal(start));
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, start);
        // A short move of 8 pixels first lets the drag begin, and the second one carries it to the
        // target row.
        for (QPoint p : {start + QPoint(0, 8), end}) {
            QPoint global = w->mapToGlobal(p);
            QCursor::setPos(global);
            // A move has no button of its own, so NoButton is given as the cause and LeftButton as
            // held. Without the held button it would be plain hovering.
            QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(global), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, end);
        uitest::ProcessEvents();
    };
    drag(List->FindGroup(5), List->FindGroup(1));
    // Compared with the header included: a refused drop must not touch its fields either.
    EXPECT_EQ(List->GetListText(false), file) << "group 1 takes no group";
    // A refused drag must also end with the release, or the next drag would begin while this one
    // was still active.
    EXPECT_FALSE(Tree->Dragging());
    drag(List->FindGroup(1), List->FindGroup(6));
    EXPECT_TRUE(List->FindGroup(1)->Members.empty()) << "group 1's members moved";
    EXPECT_EQ(List->FindUser(10)->Parent, List->FindGroup(6));
}

// Users dragged from another view: the drag object the shared action list
// gives for that control decides which users and which folder.
TEST_F(ContactTreeTest, DropsFromAnotherControl)
{
    TBaseCatalog* sections = Catalog.GetOrCreateCatalog(10);
    TBaseElement* dept = sections->AddElement(1, W("Бухгалтерия"), 0, "");
    User(9)->AddParent(dept, true);
    User(10)->AddParent(dept, true);
    // User 13 belongs to the section but is marked hidden, and user 9 is already in group 6.
    // Dropping the whole section can therefore add only user 10.
    Users->AddElement(13, "Hidden", 0, "<hide>1</hide>")->AddParent(dept, false);
    Load(kFriends);
    ShowForm();
    auto* source = new TPanel(Form);  // the other view
    TExActionList* actions = AcquireExActionList(nullptr);
    struct Detector {
        TObject* control;
        std::vector<TBaseElement*> elements;
        TBaseElement* main = nullptr;
        void Detect(TObject*, TObject* c, TDragBaseObj*& obj, bool& handled)
        {
            // Answers only for its own control, and leaves alone a question that another
            // subscriber has already answered.
            if (c != control || handled)
                return;
            // The object is handed over through the reference; the detector keeps no pointer to
            // it.
            obj = new TDragBaseObj(c);
            for (TBaseElement* e : elements)
                obj->AddElement(e);
            if (main)
                obj->SetMainElement(main);
            handled = true;
        }
    } detector{source, {}, nullptr};
    // Detector is not a TObject, so a separate owner stands for the subscription and is used again
    // to remove it.
    TObject owner;
    actions->Subscribers()->Subscribe(&owner, TDetectDragObjEvent(&detector, &Detector::Detect), nullptr);

    struct Row {
        const char* name;
        std::vector<TBaseElement*> elements;
        TBaseElement* main;
        int targetGroup;  // 0: no row under the cursor
        bool accepted;
        std::vector<int> users;
        std::string group;
    };
    // With no group under the cursor the carried elements decide the folder: a section among them
    // gives its name, a user alone goes to the staff group. A group row under the cursor takes
    // precedence over both.
    const Row rows[] = {
        {"a user with its section: the group named like the section", {dept, User(10)}, User(10), 0, true, {10},
         W("Бухгалтерия")},
        {"a user alone: the staff group", {User(10)}, User(10), 0, true, {10}, W("Сотрудники")},
        {"a user onto a group row: that group", {User(10)}, User(10), 6, true, {10}, "Work"},
        {"a section: its visible users not yet grouped", {dept}, dept, 0, true, {10}, W("Бухгалтерия")},
        {"a user already grouped is refused", {User(8)}, User(8), 6, false, {}, ""},
        {"nothing carried", {}, nullptr, 6, false, {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        List->Clear();
        Load(kFriends);
        Tree->FullExpand();
        uitest::ProcessEvents();
        detector.elements = r.elements;
        detector.main = r.main;
        // Five pixels above the bottom edge lies below the last row of this short list, so no
        // group is hit.
        int x = 40, y = Tree->ClientHeight() - 5;  // below the rows
        if (r.targetGroup) {
            TRect row = Tree->GetDisplayRect(List->FindGroup(r.targetGroup)->Node, 0, false);
            y = row.Top + row.Height() / 2;
        }
        TPoint off = Tree->ViewportOffset();
        bool accept = !r.accepted;
        Tree->DragOver(source, x + off.X, y + off.Y, dsDragMove, accept);
        EXPECT_EQ(accept, r.accepted);
        if (!accept)
            continue;
        Tree->DragDrop(source, x + off.X, y + off.Y);
        for (int id : r.users) {
            TBaseUser* u = List->FindUser(id);
            ASSERT_NE(u, nullptr);
            ASSERT_NE(u->Parent, nullptr);
            EXPECT_EQ(u->Parent->Name, r.group);
        }
        EXPECT_EQ(List->FindUser(13), nullptr) << "a hidden user is never added";
        // User 9 is in the carried section too, so this shows that dropping a section does not
        // pull in people who already have a group.
        EXPECT_EQ(List->FindUser(9)->Parent->Name, "Work") << "a grouped user stays in its group";
    }
    // Must come before the detector and the owner leave scope, because the shared list would
    // otherwise still hold pointers to them.
    actions->Subscribers()->Unsubscribe(&owner);
    ReleaseExActionList(nullptr);
}

// Fonts and colours of rows, the counts, backgrounds, and the typing and
// offline rows, probed and saved.
TEST_F(ContactTreeTest, RowsAsPainted)
{
    User(7)->SetStatus(1);
    User(8)->SetStatus(2);
    User(9)->SetStatus(3);
    User(10)->SetStatus(1);
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n11=\r\n[ID=5;FSTL=bi;]Друзья\r\n7=\r\n8=\r\n10=\r\n"
           "[ID=6;FCLR=clRed;BGCLR=clYellow;CBGCLR=$00F0E0D0;]Работа\r\n9=\r\n"));
    TBaseContactList::SetTyping(List->FindUser(10), true);
    ShowForm();
    // Online members first, then all members: users 7 and 10 are online and 8 is not, giving 2 of
    // 3. In the other group user 9 is away, which counts as online.
    EXPECT_EQ(Tree->StaticText(List->FindGroup(5)->Node, 0), "(2,3)");
    EXPECT_EQ(Tree->StaticText(List->FindGroup(6)->Node, 0), "(1,1)");
    EXPECT_EQ(List->FindUser(10)->Image, GetResImageIndex("PENCIL_INSTATUS", 0));

    // One picture serves every probe below, so it is taken after the last change of state.
    QImage shot = Shot();
    uitest::SaveScreenshot(uitest::Render(Form), "contact_tree_rows");
    // Counts the matching pixels in the row's text rectangle. A count is used because the exact
    // place of a glyph depends on the font.
    auto rowPixels = [&](TBaseContact* c, auto&& pred) {
        TRect r = Tree->GetDisplayRect(c->Node, 0, true);
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (pred(uitest::PixelAt(shot, x, y)))
                    ++n;
        return n;
    };
    // Each channel must be within the tolerance by itself. Smoothed text has few pixels of the
    // pure colour, so an exact match would be fragile.
    auto near = [](TColor c, TColor want, int tol) {
        return std::abs(Channel(c, 0) - Channel(want, 0)) <= tol && std::abs(Channel(c, 8) - Channel(want, 8)) <= tol &&
               std::abs(Channel(c, 16) - Channel(want, 16)) <= tol;
    };
    // The offline user's text is dark grey, never black; the online one's black.
    EXPECT_GT(rowPixels(List->FindUser(8), [&](TColor c) { return near(c, kContactOfflineUserColor, 6); }), 5);
    // The tolerance is wider here than for the grey above, so nearly black pixels count as a
    // failure too.
    EXPECT_EQ(rowPixels(List->FindUser(8), [&](TColor c) { return near(c, clBlack, 20); }), 0);
    EXPECT_GT(rowPixels(List->FindUser(7), [&](TColor c) { return near(c, clBlack, 6); }), 5);
    // The red group name on its yellow row; its members on their own colour.
    TBaseGroup* work = List->FindGroup(6);
    // Smoothing red text on yellow changes only the green channel, from 0 towards 255, so this
    // counts pixels with at most 30 of green.
    EXPECT_GT(rowPixels(work, [&](TColor c) { return near(c, clRed, 30); }), 5);
    TRect wr = Tree->GetDisplayRect(work->Node, 0, false);
    // Three pixels from the right edge and two from the top is clear of the short name, so the
    // pixel shows background only.
    EXPECT_EQ(uitest::PixelAt(shot, wr.Right - 3, wr.Top + 2), clYellow);
    TRect mr = Tree->GetDisplayRect(List->FindUser(9)->Node, 0, false);
    // The colour comes from CBGCLR of the group, not from the user, and has the same byte order in
    // the text as in a TColor.
    EXPECT_EQ(uitest::PixelAt(shot, mr.Right - 3, mr.Top + 2), TColor(0x00F0E0D0));
    // Default rows keep the tree's background.
    TRect fr = Tree->GetDisplayRect(List->FindUser(7)->Node, 0, false);
    // clWindow stands for a system colour, so it must be resolved to real channels before it can
    // equal a painted pixel.
    EXPECT_EQ(uitest::PixelAt(shot, fr.Right - 3, fr.Top + 2), ColorToRGB(clWindow));
}

TEST(ContactGroupName, OutsideNamesKeepToOneLine)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // CR and LF each become one blank and only the ends are trimmed. In the second row the blank
    // after "Dept" plus the two from the line break leave three in the middle; they are not
    // merged.
    const Row rows[] = {{"Dept", "Dept"}, {"  Dept \r\nSub\n", "Dept   Sub"}, {"\r\n", ""}, {"", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ContactGroupNameFrom(r.in), r.out);
    }
}

TEST_F(ContactTreeTest, NamesShortenedOnlyWhenAsked)
{
    Load(kFriends);
    std::string text = "a long name", result;
    bool done = false;
    // No canvas is passed: giving back the whole text needs no measuring, whatever the width of 10
    // would allow.
    Tree->OnShortenString(Tree, nullptr, List->FindUser(7)->Node, 0, text, 10, result, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(result, text) << "whole, cut at the cell's edge";
    List->SetShortenNames(true);
    // Both outputs are cleared so that the first call's answer cannot be taken for the second's.
    done = false;
    result.clear();
    Tree->OnShortenString(Tree, nullptr, List->FindUser(7)->Node, 0, text, 10, result, done);
    EXPECT_FALSE(done) << "the tree's own ellipsis";
}

}  // namespace
