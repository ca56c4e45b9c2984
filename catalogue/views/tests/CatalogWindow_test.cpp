// The directory window offscreen: the trees and the card of a user drawn by
// its template, the live message, the four refusals of "Добавить в
// контакты" and the group chooser with the new users only, presence
// answers (one for an element no longer shown is ignored), the link
// commands from the bus, and deleting a phone contact from its tag.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

#include "catalogue/views/tests/directory_fixture.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/ElementCard.h"
#include "catalogue/views/PublicFolders.h"
#include "platform/core/inifile.h"
#include "client/FormGetFolder.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTButton.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTSplitButton.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/extctrls.h"
#include "richformat/HtmlView.h"
#include "session/Jobs.h"

namespace {

using dirtest::DirectoryTest;

// Writes the low byte first whatever the host's byte order: 24 becomes the bytes 18 00 00 00 in
// hex.
void PutLe32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One record of a stored-objects answer: size, server id, number, user,
// type code, time, status, then the data.
std::string StoredRecord(uint32_t user, uint32_t type, uint32_t time, const std::string& data)
{
    std::string r;
    // The size counts the six words and the data but not its own four bytes. For "AWAY" it is 24 +
    // 4 = 28, and the whole record takes 32 bytes.
    PutLe32(r, 24 + static_cast<uint32_t>(data.size()));
    for (uint32_t w : {1u, 7u, user, type, time, 0u})
        PutLe32(r, w);
    return r + data;
}

bool SetOwnCommentForTest(dirtest::TCommentStore& store, int id, int catalog, const std::string& text)
{
    return store.Comments->SetOwnComment(static_cast<uint32_t>(id), static_cast<uint32_t>(catalog), 0, text);
}

// AddToContacts does not hand back the chooser it opens, so it is searched for among the open
// forms. A null result is how the tests prove that a refusal opened none.
TFormGetFolder* OpenChooser()
{
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TFormGetFolder*>(Screen->Forms(i)))
            return f;
    return nullptr;
}

TEST_F(DirectoryTest, TreeAndCardOfAUserWithLiveMessage)
{
    auto* petrov = dynamic_cast<TUserElement*>(User(1002));
    // The message is dated ten minutes back and carries bold marks in square brackets, so the
    // window has both a time and formatting to show.
    const std::string live = "<dategmt>" + std::to_string(time(nullptr) - 600) + "</dategmt><livemsg>" +
                             W("На совещании до [b]15:00[/b]") + "</livemsg>";
    petrov->SetLiveMessage(&live);
    TFormCatalogue* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Справочник"));
    EXPECT_GT(f->DirTree->Tree()->RootNodeCount(), 0u);
    EXPECT_NE(f->DirTree->FindCatalogButton(kCatSections), nullptr) << "departments always have a button";
    EXPECT_NE(f->DirTree->FindCatalogButton(kCatOrgs), nullptr) << "organisations are there to show";
    // Nothing is selected yet, and the card is an empty page rather than an empty string.
    EXPECT_EQ(f->CardHtml(), "<html><body></body></html>");

    Viewer->ShowUser(1002);
    uitest::ProcessEvents(20);
    // One call has to bring the card, the tree's selection and the title to the same element;
    // comparing pointers shows it is the model's own object and no copy.
    EXPECT_EQ(f->Shown(), petrov);
    EXPECT_EQ(f->DirTree->SelectedElement(), petrov);
    EXPECT_EQ(f->bTitle->Caption(), W("Петров Пётр"));
    const std::string& card = f->CardHtml();
    // Each piece is looked for on its own, so the test does not depend on how the template
    // arranges them.
    for (const char* piece : {"Аналитик", "Северный Банк", "Аналитический отдел", "4512", "petrov@sever.example"})
        EXPECT_NE(card.find(W(piece)), std::string::npos) << piece << "\n" << cp1251_to_utf8(card);
    EXPECT_TRUE(f->pnLive->Visible());
    EXPECT_TRUE(f->bStatus->Visible() && f->bStatus->Enabled());
    EXPECT_TRUE(f->bAddToList->Visible());
    // The button stays visible but disabled for somebody already listed, whereas the buttons that
    // do not suit the element at all are hidden.
    EXPECT_FALSE(f->bAddToList->Enabled()) << "already in the contact list";
    EXPECT_FALSE(f->bEdit->Visible());
    EXPECT_FALSE(f->bSendMsg->Visible());
    // The visible buttons sit in a row, 4 pixels apart.
    EXPECT_EQ(f->bAddToList->Left(), f->bStatus->Left() + f->bStatus->Width() + 4);
    uitest::SaveScreenshot(ShotOf(f), "directory_window_card");

    // A phone contact: its card, with the phone book's buttons.
    TBaseElement* taxi = Contacts->FindElement(1501);
    ASSERT_NE(taxi, nullptr);
    // Switching from a user to a phone contact must also undo the user's state: the status button
    // and the live message panel go, and Edit and Delete appear.
    Viewer->ShowElement(kCatPhoneContacts, 1501, "24:1501");
    uitest::ProcessEvents(20);
    EXPECT_EQ(f->Shown(), taxi);
    EXPECT_EQ(f->PhoneTree->SelectedElement(), taxi);
    EXPECT_NE(f->CardHtml().find("+74951234567"), std::string::npos) << cp1251_to_utf8(f->CardHtml());
    EXPECT_NE(f->CardHtml().find("?clipbrdcopy:taxi@saturn.example"), std::string::npos)
            << "the e-mail carries its copy link";
    EXPECT_FALSE(f->bStatus->Visible());
    EXPECT_TRUE(f->bEdit->Visible() && f->bDelete->Visible());
    EXPECT_FALSE(f->pnLive->Visible());
    uitest::SaveScreenshot(ShotOf(f), "directory_window_phone_book");
}

TEST_F(DirectoryTest, AddToContactsRefusesWithItsFourMessages)
{
    // Department 22 holds Petrov (in the list) and Volkov (new); 21 only
    // the signed-in user.
    TFormCatalogue* f = Open();
    struct TRow {
        const char* label;
        TBaseElement* element;
        const char* message;  // nullptr: the group chooser opens
    } rows[] = {
            {"oneself", User(kMe), "Нельзя добавлять в контакт лист самого себя"},
            {"present", User(1002), "Участник \"Петров Пётр\" уже есть в контактах"},
            {"empty folder", Section(24), "Нет участников в указанной папке"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.label);
        // Cleared for each row, so that exactly one message can be demanded and the first entry is
        // surely this row's.
        Messages.clear();
        f->ShowElement(row.element);
        f->AddToContacts();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].caption, W("Новый контакт"));
        EXPECT_EQ(Messages[0].text, W(row.message));
        EXPECT_EQ(OpenChooser(), nullptr);
    }
    // Every user of the folder is in the list already.
    List->AddUser(1005, "", Group, "");
    Messages.clear();
    f->ShowElement(Section(22));
    f->AddToContacts();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].text, W("Все участники уже есть в контактах"));
    List->RemoveUser(1005);

    // One new user among present ones: the chooser offers only that one.
    Messages.clear();
    // The same folder now mixes one listed and one new user. Petrov is left out silently, with no
    // message, because there is still somebody to add.
    f->ShowElement(Section(22));
    EXPECT_TRUE(f->bAddToList->Enabled());
    f->AddToContacts();
    EXPECT_TRUE(Messages.empty());
    TFormGetFolder* chooser = OpenChooser();
    ASSERT_NE(chooser, nullptr);
    // The size is asserted before the first user is read, since indexing an empty list would be
    // undefined.
    ASSERT_EQ(chooser->Users().size(), 1u);
    EXPECT_EQ(chooser->Users()[0], User(1005));
}

TEST_F(DirectoryTest, PresenceAnswerForAnotherElementIsIgnored)
{
    TFormCatalogue* f = Open();
    f->ShowElement(User(1003));
    // The job is filled by hand as if an answer had come back. CallerValue holds the id the
    // question was about, and it is what ties the answer to an element.
    TShortMsgJobRcvStoredObjOffline job;
    job.CallerValue = 1003;
    // Two records in one answer: type 2 carries the live message with its time inside the text and
    // 0 in the record, type 1 carries the presence word with its time in the record.
    job.Answer = StoredRecord(1003, 2,  0, "<dategmt>" + std::to_string(time(nullptr)) + "</dategmt><livemsg>" +
                                                   W("В отпуске") + "</livemsg>") +
                 StoredRecord(1003, 1, static_cast<uint32_t>(time(nullptr)), "AWAY");
    // The answer comes after another user was selected: nothing shows.
    f->ShowElement(User(1004));
    bool free = true;
    // The answer is about 1003 while 1004 is shown, so both parts are ignored: neither the balloon
    // nor the live panel may appear under the wrong name.
    f->StatusAnswer(&job, free);
    EXPECT_FALSE(f->Balloon->Shown());
    EXPECT_FALSE(f->pnLive->Visible());

    // The same answer while the user is still shown: the live message and
    // the status balloon.
    f->ShowElement(User(1003));
    // With no session nothing is sent, so the answer has to be handed over directly again. The
    // same job serves, as being ignored did not use it up.
    EXPECT_FALSE(f->CheckStatus()) << "no session here: the request is dropped";
    f->StatusAnswer(&job, free);
    EXPECT_TRUE(f->pnLive->Visible());
    EXPECT_TRUE(f->Balloon->Shown());
    uitest::ProcessEvents(30);
    uitest::SaveScreenshot(ShotOf(f), "directory_window_live_message");
    // The balloon is a window of its own and is missing from the form's picture, hence the second
    // screenshot.
    ASSERT_NE(f->Balloon->BalloonWindow(), nullptr);
    uitest::SaveScreenshot(uitest::Render(f->Balloon->BalloonWindow()), "directory_status_balloon");
}

TEST_F(DirectoryTest, StatusBalloonTexts)
{
    auto* oleg = dynamic_cast<TUserElement*>(User(1003));
    // Both expected texts are only beginnings. An away title goes on after "с ", so it cannot be
    // compared whole.
    struct TRow {
        const char* presence;
        const char* titleStart;
        const char* firstLine;
    } rows[] = {
            {"", "Не в Сети", "Сотрудник \"Кузнецов Олег\" (1003)"},
            {"OnLine", "В Сети", "Сомфон Не в Сети"},
            {"OnLine sipvoip", "В Сети", "Сомфон В Сети"},
            {"OnLine sipvoip linebusy", "В Сети", "Сомфон Занят"},
            {"DND", "Не беспокоить", "Сомфон Не в Сети"},
            {"AWAY", "Отошел с ", "Сомфон Не в Сети"},
            {"DND;na;", "Не беспокоить, Отошел надолго с ", "Сомфон Не в Сети"},
    };
    // The phone line has three states: no "sipvoip" is offline, "sipvoip" alone is online, and
    // "linebusy" added to it is busy. In "DND;na;" the two states are joined in the title by a
    // comma.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.presence);
        std::string title, text;
        // The time is fixed and the texts are built straight from the arguments, so no window is
        // opened and the clock plays no part.
        MakeStatusBalloon(oleg, row.presence, 1700000000u, title, text);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(title.rfind(W(row.titleStart), 0), 0u) << cp1251_to_utf8(title);
        EXPECT_EQ(text.rfind(W(row.firstLine), 0), 0u) << cp1251_to_utf8(text);
        // The organisation and the department are expected for every presence, the empty one
        // included.
        EXPECT_NE(text.find(W("Из организации \"ИК Восход\"")), std::string::npos) << cp1251_to_utf8(text);
        EXPECT_NE(text.find(W("Отдел \"Отдел продаж\"")), std::string::npos);
    }
}

TEST_F(DirectoryTest, LinkCommandsFromTheBus)
{
    // The command is "about:catalogue:id", or "about:id" for a user, with the prefix in any case.
    // A failed lookup still counts as handled and ends in a message; only a foreign command such
    // as "task:15" is left unanswered.
    struct TRow {
        const char* text;
        bool handled;
        int shownId;          // 0: nothing shown by it
        const char* message;  // expected message, or nullptr
    } rows[] = {
            {"about:2:1004", true, 1004, nullptr},
            {"ABOUT:1003", true, 1003, nullptr},
            {"about:10:999", true, 0, "Элемент № 10:999 в справочнике не найден"},
            {"about:2:x", true, 0, "Элемент № 2:x в справочнике не найден"},
            {"task:15", false, 0, nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        Messages.clear();
        // The message carries the address of a std::string, not of characters, so the literal is
        // copied into a local that outlives the call.
        std::string text = row.text;
        const LRESULT r = SendBusMessageUntilAnswered(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&text));
        EXPECT_EQ(r != 0, row.handled);
        if (row.shownId) {
            // The test never opens the window itself: the first command has to bring it up, and
            // the later ones reuse it.
            ASSERT_NE(Form(), nullptr);
            EXPECT_EQ(Form()->Shown(), User(row.shownId));
        }
        if (row.message) {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].text, W(row.message));
        } else {
            EXPECT_TRUE(Messages.empty());
        }
    }
    // A user the model does not know becomes its placeholder, shown.
    std::string unknown = "about:2:4242";
    // Unlike "about:10:999", an unknown id in the users' catalogue is no error: the element is
    // created on demand and then shown.
    SendBusMessage(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&unknown));
    ASSERT_NE(User(4242), nullptr);
    EXPECT_TRUE(User(4242)->IsPlaceholder());
    EXPECT_EQ(Form()->Shown(), User(4242));
    // The copy command.
    std::string copy = "?clipbrdcopy:oleg@voshod.example";
    SendBusMessage(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&copy));
    EXPECT_EQ(Clipboard()->AsText(), "oleg@voshod.example");
}

TEST_F(DirectoryTest, DeletingAPhoneContactRemovesItsTag)
{
    TFormCatalogue* f = Open();
    TBaseElement* taxi = Contacts->FindElement(1501);
    f->ShowElement(taxi);
    // Answer is the button the confirmation will return. The first pass says No and must change
    // nothing; the second says Yes.
    Answer = mrNo;
    f->DeleteSelectedContact();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].text, W("Вы уверены, что хотите удалить контакт \"Такси Сатурн\"?"));
    EXPECT_FALSE(taxi->IsDeleted());
    Answer = mrYes;
    f->DeleteSelectedContact();
    // Deleting marks the element instead of freeing it, which is why the pointer taken at the
    // start can still be asked here and after the rebuild.
    EXPECT_TRUE(taxi->IsDeleted());
    // Removing the tag matters as much as the mark: the phone book is rebuilt from these tags, and
    // a tag left behind could bring the contact back.
    EXPECT_EQ(Book->Tags().ReadValue("1501"), "") << "the server copy loses the contact";
    EXPECT_EQ(f->Shown(), nullptr);
    // The next rebuild from the server copy keeps it deleted.
    RebuildPhoneBook(Contacts, Book->Tags());
    EXPECT_TRUE(taxi->IsDeleted());
}

TEST_F(DirectoryTest, CommentPanelKeepsTheOwnComment)
{
    {
        // Without the comments' store the panel shows, switched off.
        TFormCatalogue* f = Open();
        f->ShowElement(User(1002));
        EXPECT_FALSE(f->mComment->Enabled());
        // The window is closed and events are run so that it is gone before the next Open, which
        // then builds a new one with the store present.
        f->Close();
        uitest::ProcessEvents(20);
    }
    // The store has to exist before the window opens for the memo to be enabled, and it must
    // outlive that window, which is closed at the end of the test.
    dirtest::TCommentStore store;
    ASSERT_TRUE(SetOwnCommentForTest(store, 1003, kCatUsers, W("Брокер по облигациям")));
    TFormCatalogue* f = Open();
    ASSERT_NE(f, nullptr);
    f->ShowElement(User(1003));
    EXPECT_TRUE(f->mComment->Enabled());
    EXPECT_EQ(f->mComment->Text(), W("Брокер по облигациям")) << "the stored comment shows";
    // Typed text is kept, without its trailing blanks, when the selection
    // moves on, and again when the memo is left.
    f->mComment->SetText(W("Звонить после 15:00") + "  \r\n");
    // The typed text must be saved under 1003, the element being left, and not under 1002, which
    // arrives with an empty memo.
    f->ShowElement(User(1002));
    EXPECT_EQ(GetElementComment(1003, kCatUsers), W("Звонить после 15:00"));
    EXPECT_EQ(f->mComment->Text(), "");
    f->mComment->SetText(W("Аналитик по банкам"));
    // The handler is called directly in place of a real loss of focus. It saves at once, with no
    // change of selection.
    f->mComment->OnExit(f->mComment);
    EXPECT_EQ(GetElementComment(1002, kCatUsers), W("Аналитик по банкам"));
    // Read straight from the table, since the state of a comment does not show in the window.
    EXPECT_EQ(store.History.Value("SELECT CM_STATE FROM COMMENTS WHERE CM_ELID=1002"), "1")
            << "a change waits to be sent to the other installations";
    f->ShowElement(User(1003));
    EXPECT_EQ(f->mComment->Text(), W("Звонить после 15:00"));
    uitest::SaveScreenshot(ShotOf(f), "directory_window_comment");
    // A department is commented too.
    f->ShowElement(Section(22));
    EXPECT_TRUE(f->mComment->Enabled());
    f->Close();
    uitest::ProcessEvents(20);
}

TEST_F(DirectoryTest, MenusOfTheTitleAndTheTrees)
{
    TFormCatalogue* f = Open();
    f->ShowElement(User(1003));
    // Looks through the top-level items only and gives null for an unknown name, so each new name
    // is asserted before its item is used.
    auto item = [](TExPopupMenu* menu, const char* name) -> TMenuItem* {
        for (int i = 0; i < menu->Items()->Count(); ++i)
            if (menu->Items()->Items(i)->Name() == name)
                return menu->Items()->Items(i);
        return nullptr;
    };
    EXPECT_EQ(f->bTitle->DropDownMenu(), f->ElementMenu);
    // The handler decides by the component the menu was opened from, so that is set first. OnPopup
    // is then called by hand, and no menu has to appear on screen.
    f->ElementMenu->SetPopupComponent(f->bTitle);
    f->ElementMenu->OnPopup(f->ElementMenu);
    ASSERT_NE(item(f->ElementMenu, "miSearch"), nullptr);
    EXPECT_FALSE(item(f->ElementMenu, "miSearch")->Visible()) << "not from the title";
    EXPECT_TRUE(item(f->ElementMenu, "miAddToList")->Enabled()) << "Oleg is not in the list";
    f->ElementMenu->SetPopupComponent(f->DirTree->Tree());
    f->ElementMenu->OnPopup(f->ElementMenu);
    EXPECT_TRUE(item(f->ElementMenu, "miSearch")->Visible()) << "from the tree";
    // Preparing the menu also makes the shown user the current drag object. The condition turns a
    // missing object into a failed comparison instead of a crash.
    EXPECT_EQ(GetCurrentDragObj() ? GetCurrentDragObj()->GetMainElement() : nullptr, User(1003));

    // A phone contact's title opens the phone-book menu; its "Удалить"
    // needs a contact.
    f->ShowElement(Contacts->FindElement(1501));
    // The title button is shared, and its menu is exchanged to suit the element on show.
    EXPECT_EQ(f->bTitle->DropDownMenu(), f->PhoneMenu);
    f->PhoneMenu->OnPopup(f->PhoneMenu);
    ASSERT_NE(item(f->PhoneMenu, "miDeleteContact"), nullptr);
    EXPECT_TRUE(item(f->PhoneMenu, "miDeleteContact")->Enabled());
    f->ShowElement(nullptr);
    // The handler has to run again after the selection is cleared, because it is what brings the
    // item's state up to date.
    f->PhoneMenu->OnPopup(f->PhoneMenu);
    EXPECT_FALSE(item(f->PhoneMenu, "miDeleteContact")->Enabled());
}

TEST_F(DirectoryTest, SharedFolderButtonForUsersAndDepartments)
{
    // The root folder comes from a settings element of the catalogue, so it is added before the
    // shared folders are given the client.
    Model.AddBoth(kCatSettings, 50, "KYV_PUBLIC_FOLDERS",
                  "<KYV_SETTINGS_TYPE>KYV_PUBLIC_FOLDERS</KYV_SETTINGS_TYPE><root_folder>" + Model.Folder +
                          "/share</root_folder><allow_root_folder>1</allow_root_folder>");
    // This acquire is matched by the release below, after which the last check expects the button
    // to be gone.
    TPublicFiles* files = AcquirePublicFiles();
    files->SetCatalogClient(&Model.Client);
    TFormCatalogue* f = Open();
    // Users and departments get the folder button; an organisation and a phone contact do not,
    // even with the feature configured.
    struct TRow {
        TBaseElement* element;
        bool shown;
    } rows[] = {{User(1003), true}, {Section(23), true}, {Model.Client.FindElement(6, kCatOrgs), false},
                {Contacts->FindElement(1501), false}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(cp1251_to_utf8(GetElementName(row.element)));
        f->ShowElement(row.element);
        EXPECT_EQ(f->bFolder->Visible(), row.shown);
        if (row.shown) {
            EXPECT_TRUE(f->bFolder->Enabled());
        }
    }
    ReleasePublicFiles();
    // The user who had the button a moment ago is shown again, so its visibility must be worked
    // out afresh on each showing.
    f->ShowElement(User(1003));
    EXPECT_FALSE(f->bFolder->Visible()) << "without shared folders";
}

TEST_F(DirectoryTest, PickModeAndSplittersKept)
{
    // Id 0 names no user and opens the window in pick mode, with a prompt in place of a card.
    Viewer->ShowUser(0);
    TFormCatalogue* f = Form();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->PickMode());
    EXPECT_NE(f->CardHtml().find(W("Выберите в левом верхнем окне объект для создания контакта.")),
              std::string::npos);
    // Two sizes are changed to values unlike the defaults and the phone book's height is left
    // alone, yet all three must be written on closing.
    f->pnLeft->SetWidth(300);
    f->pnComment->SetHeight(120);
    f->Close();
    uitest::ProcessEvents(20);
    EXPECT_EQ(Form(), nullptr) << "the window frees itself when closed";
    // The file is opened only after the window is gone, because the sizes are saved as it closes.
    // The default of 0 makes a missing key fail the comparison.
    TIniFile ini(Viewer->ProfileFile);
    EXPECT_EQ(ini.ReadInteger(kCatalogueSection, "Splitter", 0), 300);
    EXPECT_EQ(ini.ReadInteger(kCatalogueSection, "SplitCmH", 0), 120);
    EXPECT_EQ(ini.ReadInteger(kCatalogueSection, "SplitPhBH", 0), 100);
}

}  // namespace

namespace {

// The window on a real X display: a user picked with the mouse in the
// directory tree shows its card; Escape closes the window.
TEST_F(DirectoryTest, RealWindow)
{
    // Grabbing the screen needs a real X display, so both the variable and the xcb platform are
    // required; otherwise the test is skipped, not failed.
    if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run as catalogue_views_real_window";
    TFormCatalogue* f = Open();
    // Before the window is exposed, a grab could catch it unpainted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
    TExVSTree* tree = f->DirTree->Tree();
    // The user's row lies under its parents, and a row inside a closed branch has no place on
    // screen to click.
    tree->FullExpand();
    uitest::ProcessEvents(50);
    PVirtualNode oleg = nullptr;
    // The loop stops at the first match, and rows without an attached object are passed over
    // before their element is read.
    for (PVirtualNode n = tree->GetFirst(); n && !oleg; n = tree->GetNext(n))
        if (TTreeElementObject* o = GetTreeElementObject(tree, n); o && o->Element == User(1003))
            oleg = n;
    ASSERT_NE(oleg, nullptr);
    // Scrolling comes before the rectangle is taken, since it moves the row and would leave
    // earlier coordinates stale.
    tree->ScrollIntoView(oleg, true);
    uitest::ProcessEvents(50);
    const TRect r = tree->GetDisplayRect(oleg, 0, true);
    // The click lands 4 pixels inside the left edge at half height: a rectangle at 20, 40 with
    // height 18 gives the point 24, 49.
    uitest::Click(tree, {r.Left + 4, r.Top + r.Height() / 2});
    ASSERT_TRUE(uitest::WaitFor([&] { return f->Shown() == User(1003); }));
    EXPECT_NE(f->CardHtml().find(W("Отдел продаж")), std::string::npos);
    uitest::ProcessEvents(100);
    QScreen* screen = f->Widget()->screen();
    ASSERT_NE(screen, nullptr);
    // The picture is taken from the screen itself, not rendered by the widget, so it shows what
    // the display really got.
    const QImage real = screen->grabWindow(f->Widget()->winId()).toImage();
    ASSERT_FALSE(real.isNull());
    uitest::SaveScreenshot(real, "directory_window_real");
    uitest::Key(f->DirTree->Tree(), Qt::Key_Escape);
    EXPECT_TRUE(uitest::WaitFor([&] { return Form() == nullptr; })) << "Escape closes the window";
}

}  // namespace
