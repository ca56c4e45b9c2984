// The directory window against the real kyvd on a private MariaDB, as a new
// user meets it: the network's web side leaves the directory (regions,
// organisations, departments, users and the users' card template) as a
// catalogue message for the server; it reaches user 1001's model through
// the catalogue receiver; the window shows it and a user's card; the
// presence check of an online user gives the status balloon, of an offline
// one the offline title, and an answer for a user no longer shown is
// ignored. Two installations of user 1001 (each its own folders, model and
// session) share the phone book through its copy on the server: a contact
// added in one appears in the other, and so does its deletion.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/tests/record_builders.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/CatalogWindow.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/PhoneBook.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "client/ContactList.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineObjects.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'d', 'i', 'r', 'e', 'c', 't', 'o', 'r', 'y', '-', 'p', 'a', 's', 's', '!', '1'};
const uint8_t kKeyA[16] = {0xD1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyC[16] = {0xD3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAnna = 1001;    // the user of both installations
constexpr uint32_t kOleg = 1003;    // online
constexpr uint32_t kMaria = 1004;   // never online
constexpr uint32_t kCatalogGroup = 1005;

using kyvcat_test::Words;

std::string Element(int id, int cat, const std::string& name, const std::string& content)
{
    return kyvcat_test::ElRec(1, cat, id, name, content);
}
std::string Link(int parent, int parentCat, int child, int childCat, bool main)
{
    return kyvcat_test::LinkRec(1, parentCat, parent, childCat, child, main ? 1 : 0);
}

std::string UserRecords(int id, const char* name, const char* position, int section, int org)
{
    const std::string n = W(name);
    const std::string content = "<name>" + n + "</name><user_position>" + W(position) +
                                "</user_position><KYV_DE_DOCUMENT_TYPE>user_card</KYV_DE_DOCUMENT_TYPE>"
                                "<edit Version=\"1.0\"><name>" + n + "</name><user_position>" + W(position) +
                                "</user_position><user_section>10:" + std::to_string(section) +
                                "</user_section></edit>";
    return Element(id, 2, n, content) + Link(section, 10, id, 2, true) + Link(org, 1, id, 2, false);
}

// The directory as the web side writes it: one catalogue message.
std::string DirectoryMessage()
{
    const std::string skin =
            W("<table><tr><td><b><INPUT TYPE=\"TEXT\" NAME=\"name\"></b></td></tr>"
              "<tr><td><INPUT TYPE=\"TEXT\" NAME=\"user_position\"></td></tr>"
              "<tr><td><INPUT TYPE=\"TEXT\" NAME=\"company_name_short\"></td></tr>"
              "<tr><td><INPUT TYPE=\"SELECT_FROM_CAT\" NAME=\"user_section\"></td></tr></table>"
              "<edit Version=\"1.0\"><KYV_DE_DOCUMENT_TYPE>user_card</KYV_DE_DOCUMENT_TYPE></edit>");
    std::string records = Element(1, 14, "user_card", skin) + Element(1, 3, W("Москва"), "") +
                          Element(5, 1, W("АО Северный Банк"), "") + Element(6, 1, W("ИК Восход"), "") +
                          Link(1, 3, 5, 1, true) + Link(1, 3, 6, 1, true) + Element(21, 10, W("Казначейство"), "") +
                          Element(23, 10, W("Отдел брокерского обслуживания"), "") + Link(5, 1, 21, 10, true) +
                          Link(6, 1, 23, 10, true);
    records += UserRecords(kAnna, "Смирнова Анна Сергеевна", "Трейдер", 21, 5);
    records += UserRecords(kOleg, "Кузнецов Олег Викторович", "Брокер", 23, 6);
    records += UserRecords(kMaria, "Орлова Мария Андреевна", "Брокер", 23, 6);
    return Words({0x28000101u}) + records + std::string(24, '\0');
}

// Routes the session's catalogue messages to the receiver, as the
// application's dispatcher does.
struct TServiceMessages {
    void OnMessage(TIdJob* Job, bool& FreeAfterDelivery)
    {
        auto* r = dynamic_cast<TRIPMJob*>(Job);
        if (!r || TypeCodeKind(r->TypeCode) != 10 || r->Text.size() < 4)
            return;
        if ((kyv_get_u32(r->Text.data()) >> 24) != 40)
            return;
        if (Receiver->QueueJob(Job))
            FreeAfterDelivery = false;
    }
    TKYVCatalogRcv* Receiver = nullptr;
};

// One installation of a user: its folder, catalogue model and database,
// history database for the server-kept objects, session, element container,
// contact list and the directory's owner.
struct TInstallation {
    std::string Folder;
    std::unique_ptr<TBaseCatalogClient> Model;
    std::unique_ptr<TADOSimpleBridge> History;
    std::unique_ptr<TOnlineObjContainer> Objects;
    std::unique_ptr<TKYVCatalogRcv> Receiver;
    TServiceMessages Service;
    std::unique_ptr<TBaseCatContainer> Container;
    std::unique_ptr<TBaseContactList> List;
    std::unique_ptr<TCatalogViewer> Viewer;
    TOnlineClient* Session = nullptr;
};

class DirectoryE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    static void SetUpTestSuite()
    {
        uitest::App();
        TQtTestApp::Start();
        SetSqlResourceFolder(KYV_SOURCE_DIR "/res/sql/");
    }
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        AcquireHandler(&BusOwner);
        AddRefRecourceImages();
        SetDirectoryPrompt([this](const std::string&, const std::string& text, TMsgDlgType, TMsgDlgButtons) {
            Messages.push_back(text);
            return mrYes;
        });
        for (uint32_t uid : {kAnna, kOleg, kMaria})
            AddUser(uid, kPass, 1 | 4);
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kAnna) + ", 1005, 8192)");
        std::ofstream(dir_ + "/history.sql")
                << "CREATE TABLE SEROBJ (SO_ID INTEGER PRIMARY KEY, SO_FLAG INTEGER, SO_SERMOD INTEGER, "
                   "SO_LOCMOD INTEGER, SO_SERCNT MEMO);\n";
    }
    void TearDown() override
    {
        for (TInstallation* i : {&B, &A}) {
            i->Viewer.reset();
            i->Receiver.reset();
            if (i->Objects)
                i->Objects->SetOnlineClient(nullptr);
        }
        sessions_.clear();
        for (TInstallation* i : {&B, &A}) {
            i->Objects.reset();
            i->History.reset();
            i->List.reset();
            i->Container.reset();
            i->Model.reset();
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        SetDirectoryPrompt(nullptr);
        RemoveRefRecourceImages();
        ReleaseHandler(&BusOwner);
        kyvtest::KyvdFixture::TearDown();
    }
    static bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 30000)
    {
        return PumpEventsUntil(Done, TimeoutMs);
    }
    // Sets up an installation of user 1001 in its own folder; with a
    // receiver it takes the directory from the server.
    void Install(TInstallation& i, const char* name, const uint8_t key[16], bool receiver)
    {
        i.Folder = dir_ + "/" + name + "/";
        std::filesystem::create_directories(i.Folder);
        i.Model = std::make_unique<TBaseCatalogClient>();
        i.Model->SetDataFolder(i.Folder);
        ASSERT_TRUE(i.Model->Bridge()->Connect()) << i.Model->Bridge()->LastError();
        i.Model->SetCurrentUserID(kAnna);
        i.Model->GetOrCreateCatalog(kCatPhoneContacts);
        i.History = std::make_unique<TADOSimpleBridge>(i.Folder + "history.db");
        i.History->ScriptFile = dir_ + "/history.sql";
        ASSERT_TRUE(i.History->Connect()) << i.History->LastError();
        i.Session = AddSession(kAnna, kPass, key);
        i.Objects = std::make_unique<TOnlineObjContainer>();
        i.Objects->SetBridge(i.History.get());
        i.Objects->SetOnlineClient(i.Session);
        if (receiver) {
            i.Receiver = std::make_unique<TKYVCatalogRcv>();
            i.Receiver->RequestDelayMs = 300;
            i.Receiver->SetCatalogClient(i.Model.get());
            i.Service.Receiver = i.Receiver.get();
            i.Session->OnReceiveMessage = TReceiveMessageEvent(&i.Service, &TServiceMessages::OnMessage);
            i.Receiver->SetOnlineClient(i.Session);
            i.Receiver->SetListening(true);
        }
        i.Container = std::make_unique<TBaseCatContainer>();
        i.Container->SetCatalogClient(i.Model.get());
        i.Container->SetImageList(GetResImageList());
        i.List = std::make_unique<TBaseContactList>(nullptr, i.Model->GetOrCreateCatalog(kCatUsers));
        i.Viewer = std::make_unique<TCatalogViewer>();
        i.Viewer->ProfileFile = i.Folder + "profile.ini";
        i.Viewer->SetCatalogClient(i.Model.get());
        i.Viewer->SetCatalogContainer(i.Container.get());
        i.Viewer->SetContactList(i.List.get());
        i.Viewer->SetOnlineObjects(i.Objects.get());
        i.Viewer->SetOnlineClient(i.Session);
        // The phone book's object exists from the start, as the viewer's
        // bus handler makes it on its first event.
        i.Viewer->PhoneBookObject();
        i.Session->SetAutoReconnect(true);
        i.Session->SetReconnectInterval(1);
    }
    // Brings an installation online and fetches its server-kept objects
    // (the server takes one connection of a user at a time: the other
    // installation must be offline).
    void GoOnline(TInstallation& i)
    {
        i.Objects->ClearLoadFlags();
        i.Session->SetStatusText("OnLine");
        ASSERT_TRUE(PumpUntil([&] { return i.Session->IsOnline(); })) << Log();
        if (i.Receiver)
            i.Receiver->LoadTable(0);
        i.Objects->RequestObjects(false);
        TOnlineObjInfo* book = i.Viewer->PhoneBookObject();
        ASSERT_TRUE(PumpUntil([&] { return (book->Marks & kObjMarkLoaded) != 0; })) << Log();
    }
    // Waits until the phone book's local changes are on the server, then
    // leaves.
    void GoOffline(TInstallation& i)
    {
        TOnlineObjInfo* book = i.Viewer->PhoneBookObject();
        ASSERT_TRUE(PumpUntil([&] { return book->LocalMarker == 0 && !(book->Flags & kObjFlagModified); }))
                << Log();
        i.Session->SetStatusText("");
        ASSERT_TRUE(PumpUntil([&] { return !i.Session->IsOnline(); })) << Log();
    }
    // Presses "Узнать статус" and waits for the balloon: its title.
    static std::string CheckStatus(TFormCatalogue* f)
    {
        uitest::Click(f->bStatus, {10, 10});
        if (!PumpUntil([&] { return f->Balloon->Shown(); }))
            return "<no balloon>";
        return f->BalloonTitle();
    }

    TObject BusOwner;
    TInstallation A, B;
    std::vector<std::string> Messages;
};

TEST_F(DirectoryE2ETest, DirectoryCardsPresenceAndThePhoneBookOfTwoInstallations)
{
    // The web side's directory, left for the server before it starts.
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data, flag) VALUES (" +
        std::to_string(kSelfId) + ", 1, " + std::to_string(kCatalogGroup) + ", 0, 100000000, " +
        std::to_string(time(nullptr)) + ", X'" + StrToHexText(DirectoryMessage()) + "', 0)");
    StartServer("kyvadtypes = 1005\ndebug = 1\n");

    // Installation B is set up first: the newest phone book and directory
    // owner are A's, whose editor this test uses.
    // Both run on this machine: the same machine key.
    Install(B, "installation-b", kKeyA, false);
    Install(A, "installation-a", kKeyA, true);
    GoOnline(A);
    ASSERT_TRUE(PumpUntil([&] {
        TBaseElement* maria = A.Model->FindElement(kMaria, kCatUsers);
        return maria && !maria->IsPlaceholder() && A.Model->FindElement(1, kCatSkins);
    })) << Log();

    // Oleg is online; Maria never logs in.
    TOnlineClient* oleg = AddSession(kOleg, kPass, kKeyC);
    oleg->SetStatusText("OnLine sipvoip");
    ASSERT_TRUE(PumpUntil([&] { return oleg->IsOnline(); })) << Log();

    // The directory with its trees, a user's card.
    A.Viewer->ShowCatalogue();
    TFormCatalogue* f = A.Viewer->Form();
    ASSERT_NE(f, nullptr);
    f->SetBounds(40, 40, 860, 600);
    uitest::ProcessEvents(30);
    EXPECT_GT(f->DirTree->Tree()->RootNodeCount(), 0u);
    A.Viewer->ShowUser(kOleg);
    uitest::ProcessEvents(20);
    auto* olegEl = dynamic_cast<TUserElement*>(A.Model->FindElement(kOleg, kCatUsers));
    ASSERT_EQ(f->Shown(), olegEl);
    EXPECT_EQ(f->bTitle->Caption(), W("Кузнецов Олег Викторович"));
    for (const char* piece : {"Брокер", "ИК Восход", "Отдел брокерского обслуживания"})
        EXPECT_NE(f->CardHtml().find(W(piece)), std::string::npos) << piece << "\n" << cp1251_to_utf8(f->CardHtml());

    // Presence: the online user's status balloon, the offline one's title.
    EXPECT_EQ(CheckStatus(f), W("В Сети"));
    EXPECT_EQ(f->BalloonText().rfind(W("Сомфон В Сети"), 0), 0u) << cp1251_to_utf8(f->BalloonText());
    uitest::SaveScreenshot(uitest::Render(f), "directory_window_e2e_card");
    A.Viewer->ShowUser(kMaria);
    uitest::ProcessEvents(10);
    EXPECT_EQ(CheckStatus(f).rfind(W("Не в Сети"), 0), 0u) << cp1251_to_utf8(f->BalloonTitle());

    // An answer for Oleg arriving after Maria was selected is ignored: the
    // requests go out in order on one connection, so by the time Maria's
    // answer shows, Oleg's has come and gone.
    A.Viewer->ShowUser(kOleg);
    ASSERT_TRUE(f->CheckStatus());
    A.Viewer->ShowUser(kMaria);
    f->Balloon->HideBalloon();
    EXPECT_EQ(CheckStatus(f).rfind(W("Не в Сети"), 0), 0u) << cp1251_to_utf8(f->BalloonTitle());

    // The phone book: a contact made in installation A...
    TFormPhoneContact* editor = NewPhoneContact(false);
    editor->eName->SetText(W("Такси Сатурн"));
    editor->EditOfType(kPhoneTypeWork)->SetText("+74951234567");
    editor->OkClick(nullptr);
    uitest::ProcessEvents(10);
    TBaseCatalog* bookA = A.Model->GetCatalog(kCatPhoneContacts);
    ASSERT_EQ(bookA->Count(), 1);
    const int id = bookA->GetItem(0)->ID();
    GoOffline(A);

    // ... is there when installation B comes online.
    TBaseCatalog* bookB = B.Model->GetCatalog(kCatPhoneContacts);
    GoOnline(B);
    ASSERT_TRUE(PumpUntil([&] {
        TBaseElement* e = bookB->FindElement(id);
        return e && !e->IsDeleted();
    })) << Log();
    auto* inB = dynamic_cast<TPhoneCntElement*>(bookB->FindElement(id));
    ASSERT_NE(inB, nullptr);
    EXPECT_EQ(inB->Name(), W("Такси Сатурн"));
    ASSERT_NE(inB->Numbers(), nullptr);
    EXPECT_EQ(inB->Numbers()->JoinByType(kPhoneTypeWork, ","), "+74951234567");
    GoOffline(B);

    // Its deletion in A reaches B the same way. The server stamps its copy
    // in whole seconds: the deletion lands in a later second than B's copy.
    const int64_t seenByB = B.Viewer->PhoneBookObject()->ServerCounter;
    ASSERT_TRUE(PumpUntil([&] { return time(nullptr) > seenByB; }));
    GoOnline(A);
    ASSERT_TRUE(DeletePhoneContact(bookA->FindElement(id)));
    GoOffline(A);
    GoOnline(B);
    ASSERT_TRUE(PumpUntil([&] { return inB->IsDeleted(); })) << Log();
}

}  // namespace
