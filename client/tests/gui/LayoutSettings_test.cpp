// Window, panel, column and custom-colour layouts kept in the profile:
// round trips, a window stored on a monitor that is gone, off-screen and
// oversized rectangles, a maximized window's restored rectangle, the
// default places of windows never stored, and column sets that changed.

#include "client/LayoutSettings.h"

#include <memory>
#include <string>
#include <vector>

#include "SDK/UnitIniFile.h"
#include "SDK/gui/Dialogs.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/colordlg.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/vtree/VirtualTrees.h"

namespace {

// Right and Bottom are exclusive edges, so this area is 1920 by 1040.
const TRect kPrimary{0, 0, 1920, 1040};
// This one starts at x = 1920, exactly where kPrimary ends, and is 1280 by 1024. A rectangle can
// therefore straddle both areas without a gap, and the two differ in height.
const TRect kSecond{1920, 0, 3200, 1024};

// Gives each test an ini file in a temporary folder of its own. Most tests pass that file and a
// made-up list of monitor areas to StoreOrRestoreObjectSettingsIn, so their results do not depend
// on the real screen. The last test goes through the process-wide profile instead.
class LayoutSettingsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Ini = std::make_unique<TIniFileEx>(Dir.File("profile.ini"));
    }
    // The placement callback, the settings callback and the profile are process-wide, so whatever
    // a test registered has to be removed here or it would reach the next test.
    void TearDown() override
    {
        SetMainWindowDefaultPlacement(nullptr);
        SetObjectSettingsProc(nullptr);
        FreeProfileIni();
        UiTest::TearDown();
    }
    // The form has no owner, so the returned pointer alone frees it. It starts at (5, 5), which
    // differs from the stored positions used below, so a restore that did nothing is noticed.
    std::unique_ptr<TForm> NewForm(const std::string& Name, int W = 320, int H = 240)
    {
        auto F = std::make_unique<TForm>(nullptr);
        F->SetName(Name);
        F->SetBounds(5, 5, W, H);
        return F;
    }
    // The profile holds a position and a size, not two corners. Differences are written as they
    // come: {100, 100, 95, 400} gives Width=-5 and Height=300, which is how the damaged row below
    // is made.
    void WriteRect(const std::string& Section, TRect R)
    {
        Ini->WriteInteger(Section, "Left", R.Left);
        Ini->WriteInteger(Section, "Top", R.Top);
        Ini->WriteInteger(Section, "Width", R.Right - R.Left);
        Ini->WriteInteger(Section, "Height", R.Bottom - R.Top);
    }
    // Turns position and size back into edges, so that a result compares directly with the
    // rectangles in the tables.
    static TRect BoundsOf(TControl* C) { return TRect{C->Left(), C->Top(), C->Left() + C->Width(), C->Top() + C->Height()}; }

    // Declared before Ini, so it is destroyed after it: the folder still exists while the ini
    // object goes away.
    TTempDir Dir{"layout"};
    std::unique_ptr<TIniFileEx> Ini;
};

TEST_F(LayoutSettingsTest, FormRoundTripUsesTheComponentName)
{
    auto F = NewForm(kMainWindowName);
    F->SetBounds(130, 140, 350, 420);
    // An empty section name makes the component's own name the section.
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, F.get(), "", true, {kPrimary}));
    EXPECT_EQ(Ini->ReadString(kMainWindowName, "Left", ""), "130");
    EXPECT_EQ(Ini->ReadString(kMainWindowName, "Top", ""), "140");
    EXPECT_EQ(Ini->ReadString(kMainWindowName, "Width", ""), "350");
    EXPECT_EQ(Ini->ReadString(kMainWindowName, "Height", ""), "420");
    // The key is spelled this way in the profile. Code that reads or writes it has to keep the
    // spelling, or stored windows lose their state.
    EXPECT_EQ(Ini->ReadString(kMainWindowName, "maximazed", ""), "0");

    auto G = NewForm("Other");
    // A section name that is given wins over the component's name: the form is called Other but
    // takes the main window's place. The edges are 130 + 350 = 480 and 140 + 420 = 560.
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, G.get(), kMainWindowName, false, {kPrimary}));
    EXPECT_EQ(BoundsOf(G.get()), (TRect{130, 140, 480, 560}));
    EXPECT_EQ(G->WindowState(), wsNormal);
}

// Where a stored rectangle reopens, by the monitors present now.
TEST_F(LayoutSettingsTest, RestoredInsideAPresentMonitor)
{
    // A 400 by 300 window whose monitor is gone is centred: (1920 - 400) / 2 = 760 and (1040 -
    // 300) / 2 = 370. One that still overlaps a monitor is only pushed inside it, keeping its
    // size: over the bottom right corner it goes to 1920 - 400 = 1520 and 1040 - 300 = 740.
    struct Row {
        const char* Name;
        TRect Stored;                // left, top, right, bottom
        // The monitor with the larger share of the window wins. From 1800 to 2400, 120 pixels lie
        // on the first and 480 on the second, so the window moves right to 1920.
        std::vector<TRect> Areas;
        // A size is cut only where it exceeds the area: 2500 by 1500 becomes 1920 by 1040, while
        // 400 by 2000 on the second monitor loses height alone. One damaged dimension discards
        // both, so the valid stored height of 300 gives way to the form's 240 and the bottom is
        // 100 + 240 = 340.
        TRect Expected;
    } Rows[] = {
        {"inside", {100, 100, 500, 400}, {kPrimary}, {100, 100, 500, 400}},
        {"on the second monitor, present", {2500, 200, 2900, 500}, {kPrimary, kSecond}, {2500, 200, 2900, 500}},
        // The second monitor is gone: centred on the first.
        {"on the second monitor, gone", {2500, 200, 2900, 500}, {kPrimary}, {760, 370, 1160, 670}},
        {"far off to the left and up", {-5000, -3000, -4600, -2700}, {kPrimary}, {760, 370, 1160, 670}},
        {"partly off to the left", {-150, 50, 250, 350}, {kPrimary}, {0, 50, 400, 350}},
        {"over the bottom right corner", {1800, 900, 2200, 1200}, {kPrimary}, {1520, 740, 1920, 1040}},
        {"mostly on the second monitor", {1800, 100, 2400, 400}, {kPrimary, kSecond}, {1920, 100, 2520, 400}},
        {"larger than the screen", {10, 10, 2510, 1510}, {kPrimary}, {0, 0, 1920, 1040}},
        {"taller than the second monitor", {2000, 0, 2400, 2000}, {kPrimary, kSecond}, {2000, 0, 2400, 1024}},
        // A damaged size keeps the form's own (320 x 240).
        {"negative width", {100, 100, 95, 400}, {kPrimary}, {100, 100, 420, 340}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Rows share one section, so it is emptied first and holds just the four keys of the
        // current row.
        Ini->EraseSection("Win");
        WriteRect("Win", R.Stored);
        // A new form for each row brings back the 320 by 240 size that the damaged row falls back
        // to.
        auto F = NewForm("Win");
        ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, F.get(), "", false, R.Areas));
        EXPECT_EQ(BoundsOf(F.get()), R.Expected);
    }
}

// A single stored key is enough for the window to count as stored, so it is not centred like a new
// one. Each absent key falls back by itself: Top stays 30, and the edges are 300 + 320 = 620 and
// 30 + 240 = 270.
TEST_F(LayoutSettingsTest, MissingKeysKeepTheFormsOwnValues)
{
    Ini->WriteInteger("Win", "Left", 300);
    auto F = NewForm("Win", 320, 240);
    F->SetBounds(20, 30, 320, 240);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, F.get(), "", false, {kPrimary}));
    EXPECT_EQ(BoundsOf(F.get()), (TRect{300, 30, 620, 270}));
}

// A maximized window stores its normal rectangle; restored, it opens
// maximized and un-maximizes to that rectangle.
TEST_F(LayoutSettingsTest, MaximizedWindowKeepsItsRestoredRectangle)
{
    auto F = NewForm("Big");
    F->SetBounds(40, 50, 300, 200);
    F->Show();
    // Events run between showing and maximizing, so the window is up with its normal rectangle
    // before its state changes.
    uitest::ProcessEvents(10);
    F->SetWindowState(wsMaximized);
    uitest::ProcessEvents(10);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, F.get(), "", true));
    EXPECT_EQ(Ini->ReadString("Big", "maximazed", ""), "1");
    EXPECT_EQ(Ini->ReadInteger("Big", "Width", 0), 300);
    EXPECT_EQ(Ini->ReadInteger("Big", "Height", 0), 200);
    // The position is taken from what was stored and not compared with 40 and 50, so the test
    // holds wherever the platform really put the window.
    const int Left = Ini->ReadInteger("Big", "Left", -1);
    const int Top = Ini->ReadInteger("Big", "Top", -1);

    auto G = NewForm("Big");
    G->Show();
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, G.get(), "", false, {kPrimary}));
    uitest::ProcessEvents(10);
    EXPECT_EQ(G->WindowState(), wsMaximized);
    // Leaving the maximized state is what reveals the normal rectangle that the restore set
    // underneath it.
    G->SetWindowState(wsNormal);
    uitest::ProcessEvents(10);
    EXPECT_EQ(BoundsOf(G.get()), (TRect{Left, Top, Left + 300, Top + 200}));
}

// Never stored: the main window takes its own default place, any other
// window keeps its size, centred on the monitor under the mouse.
TEST_F(LayoutSettingsTest, WindowsNeverStoredTakeTheirDefaultPlace)
{
    int MainCalls = 0;
    // The callback holds a reference to the local counter, so it must not outlive this test;
    // TearDown removes it.
    SetMainWindowDefaultPlacement([&](TCustomForm* F) {
        ++MainCalls;
        F->SetBounds(7, 8, 250, 600);
    });
    auto Main = NewForm(kMainWindowName);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Main.get(), "", false, {kPrimary}));
    EXPECT_EQ(MainCalls, 1);
    EXPECT_EQ(BoundsOf(Main.get()), (TRect{7, 8, 257, 608}));

    auto Other = NewForm("Other", 300, 200);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Other.get(), "", false, {kPrimary}));
    // The count is still 1: the callback serves the main window's name and no other.
    EXPECT_EQ(MainCalls, 1);
    // The expected place comes from the real monitor under the mouse, not from the kPrimary passed
    // in. Half of the spare width and height goes before the window, rounded by integer division.
    const TRect Area = GetCursorMonitorWorkArea();
    ASSERT_FALSE(Area.IsEmpty());
    EXPECT_EQ(Other->Width(), 300);
    EXPECT_EQ(Other->Height(), 200);
    EXPECT_EQ(Other->Left(), Area.Left + (Area.Width() - 300) / 2);
    EXPECT_EQ(Other->Top(), Area.Top + (Area.Height() - 200) / 2);
    EXPECT_FALSE(Ini->SectionExists("Other")) << "restoring writes nothing";
}

// A panel keeps its size but not its position. Q stays at (9, 9) and takes 150 by 40, so its edges
// become 159 and 49. A section that does not exist still returns true and leaves the panel as it
// was.
TEST_F(LayoutSettingsTest, PanelSize)
{
    TPanel P(nullptr);
    P.SetName("pnlInfo");
    P.SetBounds(3, 4, 150, 40);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &P, "", true));
    EXPECT_EQ(Ini->ReadInteger("pnlInfo", "Width", 0), 150);
    EXPECT_EQ(Ini->ReadInteger("pnlInfo", "Height", 0), 40);
    TPanel Q(nullptr);
    Q.SetBounds(9, 9, 10, 10);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &Q, "pnlInfo", false));
    EXPECT_EQ(BoundsOf(&Q), (TRect{9, 9, 159, 49}));
    TPanel R(nullptr);
    R.SetBounds(0, 0, 70, 80);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &R, "nothing", false));
    EXPECT_EQ(BoundsOf(&R), (TRect{0, 0, 70, 80}));
}

std::unique_ptr<TVirtualStringTree> NewTree(int Columns)
{
    auto T = std::make_unique<TVirtualStringTree>(nullptr);
    for (int I = 0; I < Columns; ++I) {
        TVirtualTreeColumn* C = T->Header()->Columns()->Add();
        // Widths of 50, 51, 52 and so on make every column different, so values restored to the
        // wrong column show up.
        C->SetWidth(50 + I);
        C->SetText(std::string("c").append(std::to_string(I)));
    }
    return T;
}

// The defaulted comparison covers all three members and lets whole vectors of columns be compared
// at once.
struct TColumnState {
    int Width;
    unsigned Position;
    bool Visible;
    bool operator==(const TColumnState&) const = default;
};

// Entries follow the column index, not the order on screen; the place on screen is in Position.
std::vector<TColumnState> StateOf(TVirtualStringTree* T)
{
    std::vector<TColumnState> S;
    TVirtualTreeColumns* Cs = T->Header()->Columns();
    for (int I = 0; I < Cs->Count(); ++I)
        S.push_back({Cs->Items(I)->Width(), Cs->Items(I)->Position(), Cs->Items(I)->Visible()});
    return S;
}

TEST_F(LayoutSettingsTest, TreeColumnsRestoredOnlyForTheSameColumnSet)
{
    auto T = NewTree(3);
    TVirtualTreeColumns* Cs = T->Header()->Columns();
    Cs->Items(0)->SetWidth(80);
    Cs->Items(1)->SetWidth(120);
    Cs->Items(2)->SetWidth(60);
    Cs->Items(2)->SetPosition(0);
    // Takes coVisible out of the option set and leaves the other options alone.
    Cs->Items(1)->SetOptions(Cs->Items(1)->Options() - TVTColumnOptions{coVisible});
    // Moving column 2 to the front can shift the others, so the expected state is read from the
    // tree after all changes.
    const std::vector<TColumnState> Stored = StateOf(T.get());
    ASSERT_EQ(Stored[2].Position, 0u);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, T.get(), "Tree", true));
    EXPECT_EQ(Ini->ReadInteger("Tree", "ColCount", 0), 3);
    // The number at the end of a key is the column's index, so it stays with the column when the
    // column is moved.
    EXPECT_EQ(Ini->ReadInteger("Tree", "ColumnW1", 0), 120);
    EXPECT_EQ(Ini->ReadString("Tree", "ColumnV1", ""), "0");
    EXPECT_EQ(Ini->ReadInteger("Tree", "ColumnP2", -1), 0);

    auto Same = NewTree(3);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Same.get(), "Tree", false));
    EXPECT_EQ(StateOf(Same.get()), Stored);

    // A view that gained a column keeps its design-time columns.
    auto Grown = NewTree(4);
    // Taken before the restore, as the values to be kept. Four columns against a stored count of 3
    // means nothing is applied, not even to the first three, yet the call returns true.
    const std::vector<TColumnState> Design = StateOf(Grown.get());
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Grown.get(), "Tree", false));
    EXPECT_EQ(StateOf(Grown.get()), Design);

    // Nothing stored: nothing changes; a stored count with no column keys
    // keeps every column's own values.
    auto Fresh = NewTree(2);
    const std::vector<TColumnState> Own = StateOf(Fresh.get());
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Fresh.get(), "NoTree", false));
    EXPECT_EQ(StateOf(Fresh.get()), Own);
    // The count matches the tree, so the restore gets past that check and has to fall back column
    // by column.
    Ini->WriteInteger("Bare", "ColCount", 2);
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, Fresh.get(), "Bare", false));
    EXPECT_EQ(StateOf(Fresh.get()), Own);
}

TEST_F(LayoutSettingsTest, ColourDialogCustomColours)
{
    TColorDialog D(nullptr);
    D.CustomColors.Add("ColorA=FFFFFF");
    D.CustomColors.Add("ColorB=00FF00");
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &D, "", true));
    // The entries are joined with a colon into one value. The dialog has no name here, so a fixed
    // section takes its place.
    EXPECT_EQ(Ini->ReadString(kColorDialogSection, "CustomColors", ""), "ColorA=FFFFFF:ColorB=00FF00");
    TColorDialog E(nullptr);
    // This entry must be gone afterwards: restoring replaces the list and does not add to it.
    E.CustomColors.Add("old");
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &E, "", false));
    ASSERT_EQ(E.CustomColors.Count(), 2);
    EXPECT_EQ(E.CustomColors[0], "ColorA=FFFFFF");
    EXPECT_EQ(E.CustomColors[1], "ColorB=00FF00");
    // Nothing stored: no custom colours.
    ASSERT_TRUE(StoreOrRestoreObjectSettingsIn(*Ini, &E, "none", false));
    // Unlike panels and trees, which keep their own values, the dialog's list is emptied when
    // nothing is stored.
    EXPECT_EQ(E.CustomColors.Count(), 0);
}

// Through the profile: registered once, it serves StoreObjectSettings and
// ReStoreObjectSettings; a class it does not know makes them fail.
TEST_F(LayoutSettingsTest, ProfileOperationsReachTheCallback)
{
    // Neither a form, a panel, a tree nor a colour dialog, so the callback has no way to store it.
    TComponent Plain(nullptr);
    auto F = NewForm("Dlg");
    F->SetBounds(60, 70, 200, 150);
    EXPECT_FALSE(StoreOrRestoreObjectSettings(F.get(), "", true)) << "no profile before the first user";

    SetProfileIniPath(Dir.File("user.ini"));
    RegisterLayoutSettings();
    std::vector<std::string> Log;
    // The hook refers to the local Log and TearDown does not clear it, so it is removed below
    // before Log goes out of scope.
    SetIniFileExLogHook([&](const std::string& Text) { Log.push_back(Text); });
    {
        // The inner scope releases the profile before the file is read back on its own.
        TProfileIniRef Profile;
        EXPECT_TRUE(Profile->StoreObjectSettings(F.get(), ""));
        EXPECT_FALSE(Profile->StoreObjectSettings(&Plain, "plain"));
        auto G = NewForm("Dlg");
        EXPECT_TRUE(Profile->ReStoreObjectSettings(G.get(), ""));
        EXPECT_EQ(G->Left(), 60);
        EXPECT_EQ(G->Width(), 200);
    }
    SetIniFileExLogHook(nullptr);
    // Three operations ran and one failed, so exactly one line is expected, from the attempt to
    // store Plain.
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].rfind("StoreObjectSettings_err: ", 0), 0u) << Log[0];
    // A separate reader opens the file itself, which proves that the values reached the disk and
    // not just the profile object.
    TIniFile Written(Dir.File("user.ini"));
    EXPECT_EQ(Written.ReadInteger("Dlg", "Top", 0), 70);
}

}  // namespace
