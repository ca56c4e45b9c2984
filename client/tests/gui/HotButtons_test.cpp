// The hot bar offscreen: the main window's buttons in order, a hidden
// button closing its gap (positions and pixels), layout updates, alert
// pictures and hints, menu captions, the buttons' element actions and
// hooks, the shared menu filled anew for each button, and screenshots.

#include "client/HotButtons.h"

#include <string>
#include <vector>

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "client/ExActions.h"
#include "client/Sounds.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// Runs the buttons' element actions and records them.
class TActionsFeature : public TObject {
public:
    explicit TActionsFeature(TExActionList* List)
    {
        for (const char* Name : {"actOpenTasks", "actRunOrdalisMain", "actRunKvironUrl", "actRunMyPublicFolder"})
            List->RegisterAction(Name, true);
        List->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TActionsFeature::Handle));
    }
    ~TActionsFeature() override
    {
        if (ExActionList())
            ExActionList()->Subscribers()->Unsubscribe(this);
    }
    void Handle(TExAction* Action, TComponent*, TDragBaseObj*, bool Execute, bool& Handled)
    {
        Handled = true;
        if (Execute)
            Ran.push_back(Action->Name());
        else
            Action->SetEnabled(true);
    }
    std::vector<std::string> Ran;
};

class HotButtonsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        List = AcquireExActionList(nullptr);
        Feature = std::make_unique<TActionsFeature>(List);
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 240, 60);
        Form->SetColor(clWindow);
        Panel = new TBrdPanel(Form);
        Panel->SetParent(Form);
        Panel->SetAlign(alBottom);
        Panel->SetHeight(27);
        Hooks.PortalAvailable = [this] { return Portal; };
        Hooks.PublicFoldersAvailable = [this] { return Folders; };
        Hooks.CountMarked = [this] { return Marked; };
        Hooks.OpenForums = [this] { Ran.push_back("forums"); };
        Hooks.ShowNotepad = [this] { Ran.push_back("notes"); };
        Hooks.OpenAllMarked = [this] { Ran.push_back("marks"); };
        Hooks.ToggleSounds = [this] { Ran.push_back("sounds"); };
        Hooks.FillMenu = [this](uint8_t Kind) {
            Bar->AddMenuItem("", "kind " + std::to_string(Kind), nullptr, nullptr, -1);
            Bar->AddMenuSeparator(nullptr);
        };
        Bar = new THotBar(Form);
        Bar->OnHotButton = THotButtonEvent(this, &HotButtonsTest::HotButton);
        Bar->CreateButtons(Panel);
        Form->Show();
        uitest::ProcessEvents(10);
    }
    void TearDown() override
    {
        delete Form;
        EXPECT_EQ(HotBar(), nullptr) << "the bar goes with its window";
        Feature.reset();
        ReleaseExActionList(nullptr);
        UiTest::TearDown();
    }
    void HotButton(THotButtonInfo* Info, int Action)
    {
        Events.push_back({Info->Kind(), Action});
        RunHotButton(Info, Action, Hooks);
    }
    // Kinds of the visible buttons, left to right, and their lefts.
    std::vector<int> VisibleKinds(std::vector<int>* Lefts = nullptr) const
    {
        std::vector<std::pair<int, int>> Shown;
        for (int I = 0; I < Bar->ButtonCount(); ++I) {
            THotButtonInfo* Info = Bar->Buttons(I);
            if (Info->Button() && Info->Button()->Visible())
                Shown.push_back({Info->Button()->Left(), Info->Kind()});
        }
        std::sort(Shown.begin(), Shown.end());
        std::vector<int> Kinds;
        for (auto& S : Shown) {
            Kinds.push_back(S.second);
            if (Lefts)
                Lefts->push_back(S.first);
        }
        return Kinds;
    }
    QImage ButtonPixels(uint8_t Kind)
    {
        TWTSpeedButton* B = Bar->FindButton(Kind)->Button();
        return uitest::Render(Panel).copy(B->Left(), B->Top(), B->Width(), B->Height());
    }

    TExActionList* List = nullptr;
    std::unique_ptr<TActionsFeature> Feature;
    TForm* Form = nullptr;
    TBrdPanel* Panel = nullptr;
    THotBar* Bar = nullptr;
    THotButtonHooks Hooks;
    bool Portal = true;
    bool Folders = true;
    int Marked = 0;
    std::vector<std::pair<int, int>> Events;
    std::vector<std::string> Ran;
};

TEST_F(HotButtonsTest, MainWindowButtonsInOrderWithoutGaps)
{
    EXPECT_EQ(HotBar(), Bar);
    ASSERT_EQ(Bar->ButtonCount(), 7);
    const std::vector<int> Created = {kHotMarks, kHotTasks, kHotForums, kHotPortal, kHotBusinessWeb,
                                      kHotSharedFolder, kHotNotes};
    for (int I = 0; I < 7; ++I)
        EXPECT_EQ(Bar->Buttons(I)->Kind(), Created[size_t(I)]);
    // Each got its refresh before it was shown.
    std::vector<std::pair<int, int>> Refreshes;
    for (int K : Created)
        Refreshes.push_back({K, kHotActionRefresh});
    EXPECT_EQ(Events, Refreshes);

    // The business web service starts hidden; the rest sit side by side.
    std::vector<int> Lefts;
    EXPECT_EQ(VisibleKinds(&Lefts),
              (std::vector<int>{kHotMarks, kHotTasks, kHotForums, kHotPortal, kHotSharedFolder, kHotNotes}));
    for (size_t I = 0; I < Lefts.size(); ++I)
        EXPECT_EQ(Lefts[I], 1 + int(I) * kHotButtonWidth) << I;
    TWTSpeedButton* B = Bar->FindButton(kHotTasks)->Button();
    EXPECT_EQ(B->Top(), kHotButtonTop);
    EXPECT_EQ(B->Height(), Panel->ClientHeight() - kHotButtonTop);
    EXPECT_EQ(B->Hint(), W("Открыть задачи"));
    EXPECT_EQ(Bar->Width(), 6 * kHotButtonWidth + 2 * (Panel->BorderWidth() + Panel->BevelWidth()));
    EXPECT_EQ(Bar->FindButton(kHotHelp), nullptr);
    EXPECT_EQ(Bar->CreateButton(15), nullptr) << "unknown kind";
    EXPECT_EQ(Bar->CreateButton(0), nullptr) << "unknown kind";
}

// Hiding a button moves the ones after it left by its width: their
// pictures are drawn at the new place, and the freed slot at the end shows
// the panel only. Showing it again puts everything back.
TEST_F(HotButtonsTest, HiddenButtonClosesItsGap)
{
    const QImage ForumsBefore = ButtonPixels(kHotForums);
    const QImage SharedBefore = ButtonPixels(kHotSharedFolder);
    const int WidthBefore = Bar->Width();
    std::vector<int> Before;
    VisibleKinds(&Before);
    const int LastSlot = Before.back();

    SetHotButtonVisible(kHotTasks, false);
    uitest::ProcessEvents(10);
    std::vector<int> Lefts;
    EXPECT_EQ(VisibleKinds(&Lefts),
              (std::vector<int>{kHotMarks, kHotForums, kHotPortal, kHotSharedFolder, kHotNotes}));
    for (size_t I = 0; I < Lefts.size(); ++I)
        EXPECT_EQ(Lefts[I], 1 + int(I) * kHotButtonWidth) << I;
    EXPECT_EQ(Bar->Width(), WidthBefore - kHotButtonWidth);
    // Same pictures, one slot further left.
    EXPECT_EQ(Bar->FindButton(kHotForums)->Button()->Left(), 1 + kHotButtonWidth);
    EXPECT_EQ(ButtonPixels(kHotForums), ForumsBefore);
    EXPECT_EQ(ButtonPixels(kHotSharedFolder), SharedBefore);
    // The forums button's old slot now holds the next button: the forum
    // picture is not drawn there any more.
    const QImage Shot = uitest::Render(Panel);
    EXPECT_NE(Shot.copy(1 + 2 * kHotButtonWidth, kHotButtonTop, kHotButtonWidth, 20), ForumsBefore.copy(0, 0, kHotButtonWidth, 20));
    // The last slot is plain panel.
    const TColor Face = uitest::PixelAt(Shot, LastSlot + kHotButtonWidth / 2, 3);
    for (int X = LastSlot + 2; X < LastSlot + kHotButtonWidth - 2; ++X)
        for (int Y = kHotButtonTop + 1; Y < Panel->Height() - 2; ++Y)
            ASSERT_EQ(uitest::PixelAt(Shot, X, Y), Face) << X << "," << Y;

    SetHotButtonVisible(kHotTasks, true);
    std::vector<int> Again;
    VisibleKinds(&Again);
    EXPECT_EQ(Again, Before);
    EXPECT_EQ(ButtonPixels(kHotForums), ForumsBefore);
}

// Either side may go first: a bar freed before its panel leaves buttons
// that click into nothing; a panel freed first leaves infos without
// buttons, and the process-wide calls still work on them.
TEST_F(HotButtonsTest, BarAndPanelFreedInEitherOrder)
{
    THotBar Orphan(nullptr);
    EXPECT_EQ(Orphan.CreateButton(kHotTasks), nullptr) << "no panel yet";
    auto* Second = new TBrdPanel(Form);
    Second->SetParent(Form);
    Second->SetAlign(alTop);
    Second->SetHeight(27);
    Orphan.CreateButtons(Second);
    EXPECT_EQ(HotBar(), &Orphan);
    delete Second;
    for (int I = 0; I < Orphan.ButtonCount(); ++I)
        EXPECT_EQ(Orphan.Buttons(I)->Button(), nullptr);
    SetHotButtonActive(kHotForums, true);
    SetHotButtonVisible(kHotForums, false);
    EXPECT_TRUE(Orphan.FindButton(kHotForums)->Active());
    EXPECT_EQ(Orphan.Width(), 0);

    {
        THotBar Early(nullptr);
        auto* Third = new TBrdPanel(Form);
        Third->SetParent(Form);
        Early.CreateButtons(Third);
    }
    EXPECT_EQ(HotBar(), nullptr) << "the bar made last was the process's";
    TControl* Last = Form->Controls(Form->ControlCount() - 1);
    auto* ThirdPanel = dynamic_cast<TBrdPanel*>(Last);
    ASSERT_NE(ThirdPanel, nullptr);
    ASSERT_GT(ThirdPanel->ControlCount(), 0);
    auto* B = dynamic_cast<TWTSpeedButton*>(ThirdPanel->Controls(1));
    ASSERT_NE(B, nullptr);
    const size_t Before = Events.size();
    B->Click();
    EXPECT_EQ(Events.size(), Before);
}

TEST_F(HotButtonsTest, LayoutUpdatesNest)
{
    const int ForumsLeft = Bar->FindButton(kHotForums)->Button()->Left();
    Bar->BeginLayoutUpdate();
    Bar->BeginLayoutUpdate();
    Bar->FindButton(kHotMarks)->SetVisible(false);
    Bar->EndLayoutUpdate();
    EXPECT_EQ(Bar->FindButton(kHotForums)->Button()->Left(), ForumsLeft) << "inner end lays nothing out";
    Bar->EndLayoutUpdate();
    EXPECT_EQ(Bar->FindButton(kHotForums)->Button()->Left(), ForumsLeft - kHotButtonWidth);
    EXPECT_EQ(Bar->FindButton(kHotTasks)->Button()->Left(), 1);
}

// The refreshes of the main window: portal and shared folder follow their
// configuration, the marks button its count (frame 2 x count, active hint).
TEST_F(HotButtonsTest, RefreshShowsAlertsAndAvailability)
{
    THotButtonInfo* Marks = Bar->FindButton(kHotMarks);
    EXPECT_FALSE(Marks->Active());
    EXPECT_EQ(Marks->Button()->Hint(), W("Нет событий с пометками"));
    EXPECT_EQ(Marks->Button()->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 0));

    // Frame 2 x count while the strip has it; more marks show the strip's
    // last mark picture, never a frame past the strip.
    ASSERT_EQ(GetResImageFrames("BTN_ATTENTION_ON"), 8);
    for (auto [marks, frame] : {std::pair{1, 2}, {2, 4}, {3, 6}, {5, 6}, {40, 6}}) {
        Marked = marks;
        UpdateHotButton(kHotMarks);
        EXPECT_TRUE(Marks->Active()) << marks;
        EXPECT_EQ(Marks->Button()->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", frame)) << marks;
        EXPECT_EQ(Marks->Button()->Hint(), W("Открыть события с пометками"));
    }
    Marked = 0;
    UpdateHotButton(kHotMarks);
    EXPECT_FALSE(Marks->Active());
    EXPECT_EQ(Marks->Button()->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 0));
    EXPECT_EQ(Marks->Button()->Hint(), W("Нет событий с пометками"));

    Portal = false;
    Folders = false;
    UpdateHotButton(kHotPortal);
    UpdateHotButton(kHotSharedFolder);
    EXPECT_EQ(VisibleKinds(), (std::vector<int>{kHotMarks, kHotTasks, kHotForums, kHotNotes}));

    // Alerts of other subsystems: the forums' second picture, the tasks'
    // overlay; a kind that was never created is left alone.
    SetHotButtonActive(kHotForums, true);
    EXPECT_EQ(Bar->FindButton(kHotForums)->Button()->ImageIndex(), GetResImageIndex("FORUM_IMG_EX", 1));
    SetHotButtonActive(kHotTasks, true);
    EXPECT_EQ(Bar->FindButton(kHotTasks)->Button()->OverlayImageIndex(), GetResImageIndex("MARK_UNDER", 6));
    SetHotButtonActive(kHotTasks, false);
    EXPECT_EQ(Bar->FindButton(kHotTasks)->Button()->OverlayImageIndex(), -1);
    SetHotButtonActive(kHotHideOffline, true);
    SetHotButtonVisible(kHotHideOffline, false);
    UpdateHotButton(kHotHideOffline);
    EXPECT_EQ(Bar->FindButton(kHotHideOffline), nullptr);
}

// Clicks run the element actions for tasks, portal, business web service
// and shared folder, the hooks for forums and notes.
TEST_F(HotButtonsTest, ClicksRunTheButtonsActions)
{
    SetHotButtonVisible(kHotBusinessWeb, true);
    struct Row {
        uint8_t Kind;
        const char* Action;  // element action run, or hook
    } Rows[] = {
        {kHotTasks, "actOpenTasks"},       {kHotPortal, "actRunOrdalisMain"},
        {kHotBusinessWeb, "actRunKvironUrl"}, {kHotSharedFolder, "actRunMyPublicFolder"},
        {kHotForums, "forums"},            {kHotNotes, "notes"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Action);
        Feature->Ran.clear();
        Ran.clear();
        TWTSpeedButton* B = Bar->FindButton(R.Kind)->Button();
        uitest::Click(B, TPoint{B->Width() / 2, B->Height() / 2});
        uitest::ProcessEvents(5);
        const std::vector<std::string>& Got = HotButtonActionName(R.Kind).empty() ? Ran : Feature->Ran;
        EXPECT_EQ(Got, std::vector<std::string>{R.Action});
        EXPECT_EQ(Events.back(), (std::pair<int, int>{R.Kind, kHotActionClick}));
    }
    // Kinds the main window does not create are run by the same handler.
    THotButtonInfo* Sounds = Bar->CreateButton(kHotSounds);
    ASSERT_NE(Sounds, nullptr);
    Ran.clear();
    Bar->Click(Sounds->Button());
    EXPECT_EQ(Ran, std::vector<std::string>{"sounds"});
    Bar->Click(Panel);  // not a button: nothing
    EXPECT_EQ(Ran.size(), 1u);
}

// The sound switch marks the sound button while the sounds are off.
TEST_F(HotButtonsTest, SoundSwitchMarksTheSoundButton)
{
    THotButtonInfo* Sounds = Bar->CreateButton(kHotSounds);
    ASSERT_NE(Sounds, nullptr);
    uint32_t Options = kOptSounds;
    SetSoundsOn(false, Options, nullptr);
    EXPECT_TRUE(Sounds->Active());
    EXPECT_EQ(Sounds->Button()->ImageIndex(), GetResImageIndex("BTN_HOT_COMMANDS", 5));
    SetSoundsOn(true, Options, nullptr);
    EXPECT_FALSE(Sounds->Active());
    EXPECT_EQ(Sounds->Button()->ImageIndex(), GetResImageIndex("BTN_HOT_COMMANDS", 4));
}

TEST_F(HotButtonsTest, MenuCaptionsAreCutAt64)
{
    struct Row {
        size_t Length;
        bool Cut;
    } Rows[] = {{0, false}, {1, false}, {63, false}, {64, true}, {200, true}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Length);
        std::string Caption;
        for (size_t I = 0; I < R.Length; ++I)
            Caption += W("Ж")[0] + char(I % 3);
        TExMenuItem* Item = Bar->AddMenuItem("", Caption, nullptr, nullptr, 3);
        ASSERT_NE(Item, nullptr);
        if (R.Cut) {
            EXPECT_EQ(Item->Caption(), Caption.substr(0, 60) + "...");
            EXPECT_EQ(Item->Hint(), Caption);
        } else {
            EXPECT_EQ(Item->Caption(), Caption);
            EXPECT_EQ(Item->Hint(), "");
        }
        EXPECT_EQ(Item->ImageIndex(), 3);
        EXPECT_EQ(Item->Owner(), Bar->Menu());
    }
    // Named items under a parent; a separator has no picture.
    TExMenuItem* Parent = Bar->AddMenuItem("miParent", "Parent", nullptr, nullptr, 1);
    TExMenuItem* Child = Bar->AddMenuItem("miChild", "Child", Parent, nullptr, 2);
    TExMenuItem* Sep = Bar->AddMenuSeparator(Parent);
    EXPECT_EQ(Parent->Name(), "miParent");
    ASSERT_EQ(Parent->Count(), 2);
    EXPECT_EQ(Parent->Items(0), Child);
    EXPECT_EQ(Sep->Caption(), "-");
    EXPECT_EQ(Sep->ImageIndex(), -1);
}

// The shared menu is emptied and filled by the button that opened it; the
// buttons that offer it on a right click have it as their popup menu.
TEST_F(HotButtonsTest, MenuFilledAnewForEachButton)
{
    for (uint8_t Kind : {kHotMarks, kHotTasks, kHotForums, kHotSharedFolder, kHotNotes})
        EXPECT_EQ(Bar->FindButton(Kind)->Button()->PopupMenu(), Bar->Menu()) << int(Kind);
    EXPECT_EQ(Bar->FindButton(kHotPortal)->Button()->PopupMenu(), nullptr);
    EXPECT_EQ(Bar->FindButton(kHotMarks)->Button()->DropDownMenu(), Bar->Menu());

    for (uint8_t Kind : {kHotForums, kHotForums, kHotTasks}) {
        Bar->Menu()->SetPopupComponent(Bar->FindButton(Kind)->Button());
        Bar->Menu()->OnPopup(Bar->Menu());
        TMenuItem* Items = Bar->Menu()->Items();
        ASSERT_EQ(Items->Count(), 2) << "emptied before each fill";
        EXPECT_EQ(Items->Items(0)->Caption(), "kind " + std::to_string(Kind));
        EXPECT_EQ(Events.back(), (std::pair<int, int>{Kind, kHotActionFillMenu}));
    }
}

// A subsystem on the application bus: answers the count of marked items,
// opens them, and puts one marked item into the marks menu.
class TMarksOwner : public TObject {
public:
    TMarksOwner()
    {
        Listener = new TKYVEvents(nullptr);
        Listener->SetOnBusMessage(TBusMessageEvent(this, &TMarksOwner::OnBus));
    }
    ~TMarksOwner() override { delete Listener; }
    void OnBus(TObject*, TMessage& M)
    {
        if (M.Msg == RM_GET_COUNT_ATTANTION_ON)
            M.Result = Count;
        else if (M.Msg == RM_GO_ALL_ATTANTION_ON)
            Opened.push_back(int(M.WParam));
        else if (M.Msg == RM_UPDATE_HOTBTN_POPUP_MENU) {
            Filled.push_back(int(M.WParam));
            TMenuItem* Folder = HotBar()->AttentionFolder(kMarkAttention);
            if (Folder)
                HotBar()->AddMenuItem("", W("Сообщение от Иванова"), Folder, nullptr, -1);
        }
    }
    TKYVEvents* Listener;
    int Count = 0;
    std::vector<int> Opened;
    std::vector<int> Filled;
};

// Without hooks the marks go over the application bus; each menu fill is
// announced there with the button's kind, and of the two mark folders only
// the one that got items shows.
TEST_F(HotButtonsTest, MarksAndMenusOverTheBus)
{
    TMarksOwner Marks;
    Hooks.CountMarked = nullptr;
    Hooks.OpenAllMarked = nullptr;
    Hooks.FillMenu = nullptr;
    THotButtonInfo* Info = Bar->FindButton(kHotMarks);

    Marks.Count = 3;
    UpdateHotButton(kHotMarks);
    EXPECT_TRUE(Info->Active());
    EXPECT_EQ(Info->Button()->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 6));
    RunHotButton(Info, kHotActionClick, Hooks);
    EXPECT_EQ(Marks.Opened, std::vector<int>{0});

    TExPopupMenu* Menu = Bar->Menu();
    Menu->SetPopupComponent(Info->Button());
    Menu->OnPopup(Menu);
    EXPECT_EQ(Marks.Filled, std::vector<int>{kHotMarks});
    ASSERT_EQ(Menu->Items()->Count(), 2);
    TMenuItem* Attention = Menu->Items()->Items(0);
    TMenuItem* Important = Menu->Items()->Items(1);
    EXPECT_EQ(Attention->Caption(), W("Пометки"));
    EXPECT_EQ(Important->Caption(), W("Важные"));
    EXPECT_TRUE(Attention->Visible());
    EXPECT_EQ(Attention->Count(), 1);
    EXPECT_FALSE(Important->Visible()) << "no important items";

    // Another button's menu has no mark folders.
    Menu->SetPopupComponent(Bar->FindButton(kHotSharedFolder)->Button());
    Menu->OnPopup(Menu);
    EXPECT_EQ(Marks.Filled, (std::vector<int>{kHotMarks, kHotSharedFolder}));
    EXPECT_EQ(Bar->AttentionFolder(kMarkAttention), nullptr);
    EXPECT_EQ(Menu->Items()->Count(), 0);
}

TEST_F(HotButtonsTest, Screenshots)
{
    Form->SetBounds(0, 0, 200, 60);
    SetHotButtonVisible(kHotBusinessWeb, true);
    Marked = 2;
    UpdateHotButton(kHotMarks);
    uitest::ProcessEvents(10);
    // Shown three times the size, so the 16-pixel pictures can be judged.
    QImage Normal = uitest::Render(Form);
    uitest::SaveScreenshot(Normal.scaled(Form->Width() * 3, Form->Height() * 3), "hot_bar");
    const QImage Shared = ButtonPixels(kHotSharedFolder);
    const int SharedLeft = Bar->FindButton(kHotSharedFolder)->Button()->Left();
    SetHotButtonVisible(kHotForums, false);
    uitest::ProcessEvents(10);
    QImage Hidden = uitest::Render(Form);
    uitest::SaveScreenshot(Hidden.scaled(Form->Width() * 3, Form->Height() * 3), "hot_bar_hidden_forums");
    // The window shows the shared-folder picture one slot further left.
    const int Y = Panel->Top() + kHotButtonTop;
    const int H = Panel->ClientHeight() - kHotButtonTop;
    EXPECT_EQ(Hidden.copy(SharedLeft - kHotButtonWidth, Y, kHotButtonWidth, H), Shared);
    EXPECT_EQ(Normal.copy(SharedLeft, Y, kHotButtonWidth, H), Shared);
}

}  // namespace
