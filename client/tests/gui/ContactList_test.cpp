// The contact-list model over a real tree offscreen: the local file read
// and written back byte for byte, the server copy's merge by stamp and
// version, renames, the shown state of groups and users, the drag object
// for element actions, and a screenshot of the tree.

#include "client/ContactList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "client/ExActions.h"
#include "controls/ExVSTree.h"
#include "controls/TrayInformers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// The clock's UTC seconds in these tests.
constexpr int64_t kNowUtc = 1'700'000'000;

// Reads in binary mode, so CRLF pairs and single-byte text come back exactly as stored. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data)
{
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before the caller goes on to read it.
    std::ofstream(path, std::ios::binary) << data;
}

// Builds a fresh catalogue, form, tree and list for each test. The list works on both the tree and
// the users catalogue, so these must outlive it. Tests usually set statuses, call Load, act on the
// list, then check its text, the file, the tree rows and the send count.
class ContactListTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The hook returns local date-time made from fixed UTC seconds. A list changed during a
        // test must therefore carry DATE=1700000000, which the tests compare literally.
        SetClockForTests(nullptr, [] { return UnixToLocalDateTime(kNowUtc); });
        char tmpl[] = "/tmp/kyv-contacts-XXXXXX";
        Folder = mkdtemp(tmpl);
        File = Folder + "/profile.dat";
        Users = dynamic_cast<TCatalogUsers*>(Catalog.GetOrCreateCatalog(2));
        // A fatal failure here skips the test body, yet TearDown still runs. List and Form are
        // still null at that point, and both the reset and the delete accept that.
        ASSERT_NE(Users, nullptr);
        const std::pair<int, const char*> people[] = {
            {7, "Иванов Иван"}, {8, "Петров Пётр"}, {9, "Сидоров Сидор"}, {10, "Кузнецов Олег"}};
        for (auto [id, name] : people)
            Users->AddElement(id, W(name), 0, W("<name>") + W(name) + W("</name>"));
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 260, 300);
        Tree = new TExVSTree(Form);
        Tree->SetParent(Form);
        Tree->SetAlign(alClient);
        Tree->Header()->Columns()->Add()->SetWidth(240);
        List = std::make_unique<TBaseContactList>(Tree, Users);
        List->SetFileName(File);
        // From here on, each OnChanged call raises Sent. The tests take this event as the moment
        // the list would go to the server, since no connection exists here.
        List->OnChanged = TNotifyEvent(static_cast<ContactListTest*>(this), &ContactListTest::CountSend);
    }
    void TearDown() override
    {
        // The list goes before the form, because deleting the form also deletes the tree it owns,
        // which the list still uses.
        List.reset();
        delete Form;
        // The clock hook is global, so it is put back here; otherwise later tests in the same
        // process would keep the fixed time.
        SetClockForTests(nullptr, nullptr);
        std::filesystem::remove_all(Folder);
        UiTest::TearDown();
    }
    // OnChanged: one send of the list, with the merge note it carries.
    void CountSend(TObject* sender)
    {
        ++Sent;
        // The note is copied during the event because the list no longer holds it once a merge
        // that sent something has returned. The merge test checks both sides of this.
        Note = static_cast<TBaseContactList*>(sender)->LastMergeNote();
    }
    TUserElement* User(int id) { return dynamic_cast<TUserElement*>(Users->FindElement(id)); }
    // Loads the text as the local file.
    void Load(const std::string& text)
    {
        // Writes the file directly, not through the list's own saving, so the text can hold forms
        // the list itself would not write.
        WriteFile(File, text);
        List->LoadFromFile();
    }
    // Gives the ids in the list's own order, so comparing the result checks the order as well as
    // the presence of groups.
    std::vector<int32_t> GroupIds() const
    {
        std::vector<int32_t> ids;
        for (const auto& g : List->Groups())
            ids.push_back(g->ID);
        return ids;
    }
    // The texts of the tree's nodes, depth first, children indented.
    std::vector<std::string> TreeRows()
    {
        std::vector<std::string> rows;
        for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNext(n))
            rows.push_back(std::string(Tree->GetNodeLevel(n) * 2, ' ') + Tree->Text(n, 0));
        return rows;
    }

    TBaseCatalogClient Catalog{nullptr};
    TCatalogUsers* Users = nullptr;
    TForm* Form = nullptr;
    TExVSTree* Tree = nullptr;
    std::unique_ptr<TBaseContactList> List;
    std::string Folder, File;
    // Load does not reset this count, so a test sets it to zero just before the step it wants to
    // measure.
    int Sent = 0;
    std::string Note;  // the merge note as the last send saw it
};

// Local files that come back byte for byte, and files that come back in
// the one written form.
TEST_F(ContactListTest, LocalFileReadAndWrittenBack)
{
    struct Row {
        const char* name;
        std::string file;
        std::string written;  // empty: the file itself
    };
    // Group 1's line appears in the written text even when the file read had none, so the expected
    // texts of such rows put it straight after the header.
    const std::string g1 = W("[ID=1;]Вне Контактов\r\n");
    const Row rows[] = {
        {"group with bold italic and a renamed user",
         W("DATE=100;RCV=90;VER=2;\r\n[ID=5;FSTL=bi;]Друзья\r\n7=Ваня\r\n"),
         W("DATE=100;RCV=90;VER=2;\r\n") + g1 + W("[ID=5;FSTL=bi;]Друзья\r\n7=Ваня\r\n")},
        {"colour, an unknown item and no style bits",
         "DATE=5;RCV=5;VER=2;\r\n" + g1 + "[ID=5;FCLR=clRed;XYZ=1;]A\r\n7=\r\n[ID=6;FSTL=;]B\r\n8=x\r\n", ""},
        {"several groups, group 1 with a member, colours of rows",
         "DATE=-5;RCV=0;VER=2;\r\n" + W("[ID=1;]Вне Контактов\r\n10=\r\n") +
             W("[ID=1000123;BGCLR=$00E0E0E0;CBGCLR=clYellow;]Работа\r\n7=\r\n8=Петя\r\n9=\r\n[ID=3;FSTL=buis;]Z\r\n"),
         ""},
        {"group 1 written first wherever it stood",
         "DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n" + W("[ID=1;]Вне Контактов\r\n8=\r\n"),
         "DATE=1;RCV=1;VER=2;\r\n" + W("[ID=1;]Вне Контактов\r\n8=\r\n") + "[ID=5;]A\r\n7=\r\n"},
        {"a member before any group goes to the staff group",
         "DATE=1;RCV=1;VER=2;\r\n7=\r\n[ID=5;]A\r\n8=\r\n",
         "DATE=1;RCV=1;VER=2;\r\n" + g1 + W("[ID=2;]Сотрудники\r\n") + "7=\r\n[ID=5;]A\r\n8=\r\n"},
        {"a group without an id takes its line index + 10",
         "DATE=1;RCV=1;VER=2;\r\n[FSTL=i;]A\r\n7=\r\n", "DATE=1;RCV=1;VER=2;\r\n" + g1 + "[ID=11;FSTL=i;]A\r\n7=\r\n"},
        {"unreadable and empty lines skipped, the rest read",
         "DATE=1;RCV=1;VER=2;\r\n\r\n[ID=5;]A\r\nx=1\r\n7\r\n0=zero\r\n\r\n8=\r\n",
         "DATE=1;RCV=1;VER=2;\r\n" + g1 + "[ID=5;]A\r\n8=\r\n"},
        {"UTF-8 with its mark, LF only",
         "\xEF\xBB\xBF" "DATE=1;RCV=2;VER=2;\n[ID=5;]\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F\n7=\xD0\xAF\n",
         "DATE=1;RCV=2;VER=2;\r\n" + g1 + W("[ID=5;]Друзья\r\n7=Я\r\n")},
        {"a user named twice ends in the last group",
         "DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=a\r\n[ID=6;]B\r\n7=b\r\n",
         "DATE=1;RCV=1;VER=2;\r\n" + g1 + "[ID=5;]A\r\n[ID=6;]B\r\n7=b\r\n"},
        {"header only", "DATE=3;RCV=4;VER=1;\r\n", "DATE=3;RCV=4;VER=2;\r\n" + g1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One list serves all rows. Clearing it drops the previous row's groups and its loaded
        // mark, so the Loaded check below speaks for this row's reading.
        List->Clear();
        Sent = 0;
        Load(r.file);
        // With false the text is the local file's form, including RCV. An empty expected text
        // means the input must survive unchanged.
        EXPECT_EQ(List->GetListText(false), r.written.empty() ? r.file : r.written);
        EXPECT_EQ(ReadFile(File), r.file) << "reading saves nothing";
        EXPECT_EQ(Sent, 0) << "reading sends nothing";
        EXPECT_TRUE(List->Loaded());
    }
}

TEST_F(ContactListTest, LoadedGroupStyleAndLocalName)
{
    Load(W("DATE=100;RCV=90;VER=2;\r\n[ID=5;FSTL=bi;]Друзья\r\n7=Ваня\r\n"));
    EXPECT_EQ(List->DATE(), 100u);
    EXPECT_EQ(List->RCV(), 90u);
    EXPECT_EQ(List->SavedVer(), 2u);
    TBaseGroup* g = List->FindGroup(5);
    ASSERT_NE(g, nullptr);
    // FSTL=bi sets two bits, b for bold and i for italic, and they are compared as one combined
    // value.
    EXPECT_EQ(g->Style.FontStyle, kContactStyleBold | kContactStyleItalic);
    EXPECT_EQ(g->Name, W("Друзья"));
    TBaseUser* u = List->FindUser(7);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Parent, g);
    EXPECT_EQ(TBaseContactList::GetName(u), W("Ваня"));
    // The local name is kept in two places, the list's user and the catalogue's element. Code that
    // changes one must keep the other in step.
    EXPECT_EQ(User(7)->LocalName(), W("Ваня"));
    // GroupKind is 0 for a member of an ordinary group, 1 for a member of group 1 and 2 for a user
    // who is in no group.
    EXPECT_EQ(TBaseContactList::GroupKind(u), 0);
    // With true the header leaves out RCV, which gives the same form as the server copies in the
    // merge tests. The groups and members do not differ from the local form.
    EXPECT_EQ(List->GetListText(true), W("DATE=100;VER=2;\r\n[ID=1;]Вне Контактов\r\n[ID=5;FSTL=bi;]Друзья\r\n7=Ваня\r\n"));
}

TEST_F(ContactListTest, MissingFileLeavesAnEmptyLoadedList)
{
    // Load is not used here, so no file exists yet. Reading must still end in the loaded state
    // with group 1 present, and must not create the file.
    List->LoadFromFile();
    EXPECT_TRUE(List->Loaded());
    EXPECT_EQ(GroupIds(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(std::filesystem::exists(File));
    EXPECT_FALSE(Tree->HideEmptyText()) << "an empty list shows the hint";
    EXPECT_EQ(Tree->EmptyText(), W("Чтобы добавить контакт, нажмите \"Меню -> Новый контакт\""));
}

// A change saves the file (new DATE, private mode) and is sent once.
TEST_F(ContactListTest, ChangeSavesPrivatelyAndSendsOnce)
{
    Load("DATE=100;RCV=100;VER=2;\r\n[ID=5;]A\r\n7=\r\n");
    ASSERT_TRUE(List->Rename(List->FindGroup(5), "B"));
    EXPECT_EQ(Sent, 1);
    // A local change moves DATE to the clock's time but leaves RCV at 100. The gap between the two
    // marks the list as not yet confirmed by the server.
    EXPECT_EQ(List->DATE(), static_cast<uint32_t>(kNowUtc));
    EXPECT_EQ(ReadFile(File), "DATE=1700000000;RCV=100;VER=2;\r\n" + W("[ID=1;]Вне Контактов\r\n") + "[ID=5;]B\r\n7=\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(File.c_str(), &st), 0);
    // The mask drops the file type bits. Load created this file through a plain stream with the
    // process's default permissions, so the 0600 found here is checked after the list's own save.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Changes inside an update are saved and sent once at its end.
    Sent = 0;
    List->BeginUpdate();
    List->AddUser(8, "", List->FindGroup(5), "");
    // User 9 comes with no group pointer, just the name "B". That is group 5, renamed above, so
    // the lines of users 8 and 9 must follow each other in the file.
    List->AddUser(9, "", nullptr, "B");
    EXPECT_EQ(Sent, 0);
    List->EndUpdate();
    EXPECT_EQ(Sent, 1);
    EXPECT_NE(ReadFile(File).find("8=\r\n9=\r\n"), std::string::npos);
}

// A file that cannot be written is reported by SaveToFile and loses nothing
// in memory.
TEST_F(ContactListTest, UnwritableFolderFailsTheSave)
{
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n");
    // The folder "missing" does not exist, so the file cannot be created whatever rights the test
    // runs with.
    List->SetFileName(Folder + "/missing/profile.dat");
    EXPECT_FALSE(List->SaveToFile());
    EXPECT_NE(List->FindGroup(5), nullptr);
}

// Merging the server's copy: stamp against RCV and DATE, versions 1, 2, 3.
TEST_F(ContactListTest, ServerCopyMergedByStampAndVersion)
{
    // The first three numbers set up the local file, the next two the server's copy. The rest is
    // the expected outcome: whether the copy replaced our groups, how many sends followed and
    // which RCV remains.
    struct Row {
        const char* name;
        uint32_t rcv, date, localVer;
        uint32_t stamp, serverVer;
        bool emptyCopy;
        bool adopted;
        int sent;
        uint32_t rcvAfter;
        const char* note;  // start of the merge note
    };
    // The stamp is compared with RCV first, then with DATE. Stamp 50 is below RCV 60, so our list
    // is sent. Stamp 200 is above both RCV 100 and DATE 150, so the copy is adopted and RCV
    // becomes 200. Stamp 150 is above RCV 100 but below DATE 180, so the local changes win and RCV
    // stays 100 until a confirmation arrives.
    const Row rows[] = {
        {"server copy older than the one we confirmed", 60, 60, 2, 50, 2, false, false, 1, 60, "дата 60 > 50"},
        {"newer copy adopted, nothing sent", 100, 150, 2, 200, 2, false, true, 0, 200, ""},
        {"offline changes after the copy are sent", 100, 180, 2, 150, 2, false, false, 1, 100,
         "были offline изменения 180 > 150"},
        {"offline changes, server format newer: nothing", 100, 180, 2, 150, 3, false, false, 0, 100, ""},
        {"newer format neither adopted nor overwritten", 100, 100, 2, 200, 3, false, false, 0, 100, ""},
        {"old format adopted when ours is old too", 100, 100, 1, 200, 1, false, true, 1, 200,
         "версия на сервере старая 1 < 2 saved 1"},
        {"old format replaced by our list", 100, 100, 2, 200, 1, false, false, 1, 100,
         "версия на сервере старая 1 < 2 saved 2"},
        {"empty server copy gets our list", 100, 100, 2, 200, 0, true, false, 1, 100, "на сервере пустой"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both the reset and the new load come before the count is zeroed, so a send counted below
        // belongs to the merge.
        List->Clear();
        Load(Format("DATE=%d;RCV=%d;VER=%d;\r\n", r.date, r.rcv, r.localVer) +
             W("[ID=1;]Вне Контактов\r\n10=\r\n[ID=5;]Локальная\r\n7=Ваня\r\n"));
        Sent = 0;
        std::string copy = r.emptyCopy ? std::string()
                                       : Format("DATE=%d;VER=%d;\r\n", r.stamp, r.serverVer) +
                                             W("[ID=6;FCLR=clNavy;]Серверная\r\n8=Петя\r\n9=\r\n");
        // CountSend writes the note only when a send happens, so a note left by the previous row
        // would otherwise be seen again here.
        Note.clear();
        List->MergeServerCopy(r.stamp, copy);
        // Adoption replaces the ordinary groups instead of joining them: group 6 from the copy
        // appears exactly when the local group 5 goes.
        EXPECT_EQ(List->FindGroup(6) != nullptr, r.adopted);
        EXPECT_EQ(List->FindGroup(5) == nullptr, r.adopted);
        EXPECT_EQ(Sent, r.sent);
        EXPECT_EQ(List->RCV(), r.rcvAfter);
        // Only the start is compared, cut to the length of the converted text, so the list may add
        // details after it. A shorter note gives a shorter string and fails the comparison.
        EXPECT_EQ(Note.substr(0, W(r.note).size()), W(r.note));
        EXPECT_TRUE(List->LastMergeNote().empty() || r.sent == 0);
        // Group 1 and its member stay whatever the copy says.
        ASSERT_NE(List->FindUser(10), nullptr);
        EXPECT_EQ(TBaseContactList::GroupKind(List->FindUser(10)), 1);
        if (r.adopted) {
            // The expected DATE is taken from the list because it differs by row: the old-format
            // copy is adopted and then sent again, which gives it the clock's time. The version is
            // 2 in either case.
            EXPECT_EQ(List->GetListText(true),
                      Format("DATE=%d;VER=2;\r\n", List->DATE()) +
                          W("[ID=1;]Вне Контактов\r\n10=\r\n[ID=6;FCLR=clNavy;]Серверная\r\n8=Петя\r\n9=\r\n"));
            // User 7 is still found although the copy does not name it. Only its place in a group
            // and its local name are gone, so pointers to it can still be looked up by id.
            EXPECT_EQ(List->FindUser(7)->Parent, nullptr) << "a user the copy does not name leaves the groups";
            EXPECT_EQ(User(7)->LocalName(), "");
            EXPECT_EQ(User(8)->LocalName(), W("Петя"));
            if (r.serverVer > 1) {
                EXPECT_NE(ReadFile(File).find(W("Серверная")), std::string::npos) << "saved";
            }
        }
        if (r.sent > 0) {
            EXPECT_EQ(List->DATE(), static_cast<uint32_t>(kNowUtc)) << "sent with a new DATE";
        }
    }
}

// While the server keeps a newer format, local changes are saved but not
// sent.
TEST_F(ContactListTest, NewerServerFormatStopsSending)
{
    Load("DATE=100;RCV=100;VER=2;\r\n[ID=5;]A\r\n");
    // Stamp 200 is newer than RCV and DATE, both 100, so a copy in version 2 would be adopted.
    // Version 3 prevents that, and the list remembers it so that the later rename is saved without
    // a send.
    List->MergeServerCopy(200, "DATE=200;VER=3;\r\n[ID=6;]B\r\n");
    EXPECT_EQ(List->ServerVer(), 3u);
    Sent = 0;
    ASSERT_TRUE(List->Rename(List->FindGroup(5), "C"));
    EXPECT_EQ(Sent, 0);
    EXPECT_NE(ReadFile(File).find("[ID=5;]C"), std::string::npos);
}

TEST_F(ContactListTest, ConfirmationAndResend)
{
    Load("DATE=100;RCV=90;VER=2;\r\n[ID=5;]A\r\n");
    // DATE 100 is above RCV 90, so the list still owes the server its copy and sends it.
    List->CheckResend();
    EXPECT_EQ(Sent, 1) << "our copy is newer than the one confirmed";
    // A confirmation sets DATE and RCV to the same stamp and saves the file. With both at 500, the
    // next CheckResend has nothing to send.
    List->SetReceivedDate(500);
    EXPECT_EQ(List->RCV(), 500u);
    EXPECT_EQ(List->DATE(), 500u);
    // The compared header "DATE=500;RCV=500;VER=2;" is 23 characters long, so the line break and
    // the groups are left out.
    EXPECT_EQ(ReadFile(File).substr(0, 23), "DATE=500;RCV=500;VER=2;");
    Sent = 0;
    List->CheckResend();
    EXPECT_EQ(Sent, 0);
}

TEST_F(ContactListTest, RenameRules)
{
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=2;]Сотрудники\r\n8=\r\n[ID=5;]Друзья\r\n7=\r\n[ID=6;]Работа\r\n"));
    TBaseGroup* friends = List->FindGroup(5);
    struct Row {
        const char* name;
        TBaseContact* contact;
        std::string newName;
        bool taken;
        std::string result;
    };
    TBaseUser* user = List->FindUser(7);
    // The rows run in order on the same contacts, so each starts from the name the row before it
    // left. The group keeps "Друзья" through five refusals, then becomes "Team" and then 60
    // letters. The second "Ваня" row is refused because the first has already set that name.
    const Row rows[] = {
        {"to the fixed group's name", friends, W("Вне Контактов"), false, W("Друзья")},
        {"to another group's name", friends, W("Работа"), false, W("Друзья")},
        {"empty", friends, "   ", false, W("Друзья")},
        {"61 characters", friends, std::string(61, 'x'), false, W("Друзья")},
        {"a line break", friends, "a\r\nb", false, W("Друзья")},
        {"trimmed", friends, "  Team  ", true, "Team"},
        {"60 characters", friends, std::string(60, 'y'), true, std::string(60, 'y')},
        {"the fixed group", List->FindGroup(1), "Other", false, W("Вне Контактов")},
        {"a user's local name", user, W("Ваня"), true, W("Ваня")},
        {"a user to its own display name", user, W("Ваня"), false, W("Ваня")},
        {"a user's name cleared", user, "", true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rename returns false both for a name that breaks a rule and for one that changes
        // nothing, so a caller cannot tell these apart from the result.
        EXPECT_EQ(List->Rename(r.contact, r.newName), r.taken);
        EXPECT_EQ(r.contact->Name, r.result);
    }
    EXPECT_EQ(User(7)->LocalName(), "");

    // Id 2 belongs to the standard staff group. Renaming it gives the group a new id above 1000
    // and frees 2, after which GetStaffGroup creates a fresh group with the standard name. The old
    // pointer stays valid for the renamed group.
    TBaseGroup* staff = List->FindGroup(2);
    ASSERT_TRUE(List->Rename(staff, "Staff"));
    EXPECT_GT(staff->ID, 1000) << "the renamed staff group is a group of its own";
    EXPECT_EQ(List->FindGroup(2), nullptr);
    EXPECT_EQ(List->GetStaffGroup()->Name, W("Сотрудники"));
    EXPECT_EQ(List->GetStaffGroup()->ID, 2);
}

TEST_F(ContactListTest, NewGroupNamesAndIds)
{
    // There is no file, but the list must count as loaded before groups are added, since changes
    // to an unloaded list are not saved or sent.
    List->LoadFromFile();
    TBaseGroup* a = List->AddNewGroup();
    TBaseGroup* b = List->AddNewGroup();
    EXPECT_EQ(a->Name, W("Новая группа 1"));
    EXPECT_EQ(b->Name, W("Новая группа 2"));
    EXPECT_GT(a->ID, 1000);
    EXPECT_NE(a->ID, b->ID);
    EXPECT_TRUE(Tree->IsEditing()) << "the new group's name is being edited";
    // Adding a group opens an editor on its node. Cancelling it leaves the generated name in
    // place, and the group stays selected.
    Tree->CancelEditNode();
    EXPECT_EQ(List->GetSelected(), b);
    // Number 1 becomes free once the first group is called "X", while 2 is still taken, so the
    // next group gets 1 and not 3.
    ASSERT_TRUE(List->Rename(a, "X"));
    EXPECT_EQ(List->AddNewGroup()->Name, W("Новая группа 1")) << "the smallest free number";
    Tree->CancelEditNode();
}

// Which contacts have nodes, where, and what they show.
TEST_F(ContactListTest, ShownStateInTheTree)
{
    // The statuses are set before loading, so the list has to take them from the catalogue as it
    // creates its users, without a change event.
    User(7)->SetStatus(1);
    User(8)->SetStatus(2);
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=5;]Друзья\r\n7=\r\n8=\r\n"));
    uitest::ProcessEvents();
    EXPECT_EQ(TreeRows(), (std::vector<std::string>{W("Друзья"), W("  Иванов Иван"), W("  Петров Пётр")}))
        << "group 1 has no node while it has no members";
    // The static text counts members online and members in total. User 7 has status 1 and counts
    // as online, user 8 has status 2 and does not, which gives (1,2).
    EXPECT_EQ(Tree->StaticText(List->FindGroup(5)->Node, 0), "(1,2)");
    EXPECT_TRUE(Tree->HideEmptyText());

    // A stranger who wrote to us joins group 1, which then shows, last.
    TBaseUser* stranger = List->FindOrAddUser(9, true);
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(TBaseContactList::GroupKind(stranger), 1);
    EXPECT_EQ(TreeRows().back(), W("  Сидоров Сидор"));
    // Rows 0 to 2 are the first group and its two members, so row 3 is the fixed group and the
    // stranger follows it.
    EXPECT_EQ(TreeRows()[3], W("Вне Контактов"));
    EXPECT_NE(ReadFile(File).find(W("[ID=1;]Вне Контактов\r\n9=")), std::string::npos) << "saved";
    EXPECT_EQ(Sent, 0) << "saved without sending";

    // A user we only know of stays loose: no node, not written.
    TBaseUser* known = List->FindOrAddUser(10, false);
    EXPECT_EQ(TBaseContactList::GroupKind(known), 2);
    EXPECT_EQ(known->Node, nullptr);
    EXPECT_EQ(List->GetListText(false).find("10="), std::string::npos);

    List->SetHideOffline(true);
    EXPECT_EQ(List->FindUser(8)->Node, nullptr) << "offline hidden";
    List->HighlightUser(User(8));
    EXPECT_NE(List->FindUser(8)->Node, nullptr) << "the highlighted user shows anyway";
    EXPECT_EQ(List->GetSelected(), List->FindUser(8));
    // The highlight is removed before the filter is switched off, so the checks that follow depend
    // on the group setting alone.
    List->HighlightUser(nullptr);
    List->SetHideOffline(false);

    List->SetShowGroups(false);
    // Rows at level 0 have no indent, so a visible group would match the plain name exactly.
    for (const std::string& row : TreeRows())
        EXPECT_NE(row, W("Друзья")) << "ordinary groups have no node";
    EXPECT_EQ(Tree->GetNodeLevel(List->FindUser(7)->Node), 0u) << "their users at root level";
    EXPECT_NE(List->FindGroup(1)->Node, nullptr) << "group 1 keeps its node";
    List->SetShowGroups(true);
    EXPECT_EQ(Tree->GetNodeLevel(List->FindUser(7)->Node), 1u);
}

TEST_F(ContactListTest, DeletingGroups)
{
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n9=\r\n[ID=5;]A\r\n7=Ваня\r\n8=\r\n[ID=6;]B\r\n"));
    TBaseGroup* a = List->FindGroup(5);
    // GetSelected follows the tree's focused node, so focusing the group here makes its deletion
    // also test where the selection goes.
    Tree->SetFocusedNode(a->Node);
    List->DeleteGroup(a);
    EXPECT_EQ(List->FindGroup(5), nullptr);
    EXPECT_EQ(List->GetSelected(), List->FindGroup(6)) << "the selection moves to the next sibling";
    for (int id : {7, 8}) {
        TBaseUser* u = List->FindUser(id);
        ASSERT_NE(u, nullptr) << "members stay known";
        EXPECT_EQ(TBaseContactList::GroupKind(u), 2);
        EXPECT_EQ(u->Node, nullptr);
    }
    EXPECT_EQ(User(7)->LocalName(), "") << "a removed user loses its local name";

    // Group 1 cannot be removed. Its members leave it and its node goes, but the group object and
    // its line in the file remain.
    List->DeleteGroup(List->FindGroup(1));
    ASSERT_NE(List->FindGroup(1), nullptr) << "group 1 is only emptied";
    EXPECT_TRUE(List->FindGroup(1)->Members.empty());
    EXPECT_EQ(List->FindGroup(1)->Node, nullptr);
    EXPECT_EQ(List->GetListText(false), "DATE=1700000000;RCV=1;VER=2;\r\n" + W("[ID=1;]Вне Контактов\r\n") + "[ID=6;]B\r\n");
    // Group 6 is empty too, yet it keeps its node. Hiding while empty applies to group 1 and not
    // to ordinary groups.
    EXPECT_EQ(TreeRows(), std::vector<std::string>{"B"});
}

TEST_F(ContactListTest, MovingUsersAndCollapsedGroups)
{
    // The collapsed ids are set before the file is read and applied as the groups are created. Id
    // 12 has no group in the file, so the list read back holds just 6.
    List->SetCollapsedGroups("6,12");
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n[ID=6;]B\r\n8=\r\n[ID=16;]C\r\n");
    EXPECT_TRUE(List->FindGroup(5)->Expanded);
    EXPECT_FALSE(List->FindGroup(6)->Expanded);
    EXPECT_TRUE(List->FindGroup(16)->Expanded) << "16 is not 6";
    EXPECT_EQ(List->GetCollapsedGroups(), "6");

    // The moved user is added after the members already there, so group 6 is written as 8, then 7.
    List->MoveToGroup(List->FindUser(7), List->FindGroup(6));
    EXPECT_EQ(List->GetListText(false), "DATE=1700000000;RCV=1;VER=2;\r\n" + W("[ID=1;]Вне Контактов\r\n") +
                                             "[ID=5;]A\r\n[ID=6;]B\r\n8=\r\n7=\r\n[ID=16;]C\r\n");
    EXPECT_EQ(List->FindUser(7)->Node->Parent, List->FindGroup(6)->Node);
}

// The list gives element actions the focused contact: a user's element as
// the main element, a group's members.
TEST_F(ContactListTest, DragObjectOfTheFocusedContact)
{
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n8=\r\n");
    TExActionList* actions = AcquireExActionList(nullptr);
    Tree->SetFocusedNode(List->FindUser(8)->Node);
    // The drag object is worked out afresh from the tree's focused contact on each call, so the
    // focus must be set before it.
    actions->DetectDragObjFor(Tree);
    ASSERT_NE(actions->CurrentDragObj(), nullptr);
    EXPECT_EQ(actions->CurrentDragObj()->GetMainElement(), User(8));
    EXPECT_EQ(actions->CurrentDragObj()->Caption, W("Петров Пётр"));

    Tree->SetFocusedNode(List->FindGroup(5)->Node);
    actions->DetectDragObjFor(Tree);
    ASSERT_NE(actions->CurrentDragObj(), nullptr);
    // A group has no element of its own, so the main element is null. Its two members are the
    // content, and the caption is the group's name.
    EXPECT_EQ(actions->CurrentDragObj()->GetMainElement(), nullptr);
    EXPECT_EQ(actions->CurrentDragObj()->Count(), 2);
    EXPECT_EQ(actions->CurrentDragObj()->Caption, "A");

    actions->DetectDragObjFor(Form);
    EXPECT_EQ(actions->CurrentDragObj(), nullptr) << "another control is not the list's";
    // Matches the acquire at the start of the test, both made with a null owner.
    ReleaseExActionList(nullptr);
}

// Presence changes of the catalogue reach the tree live; informer pictures
// come from the bus and blink with the tray.
TEST_F(ContactListTest, LivePresenceAndInformers)
{
    User(7)->SetStatus(1);
    User(8)->SetStatus(2);
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n8=\r\n");
    int changes = 0;
    // This event reports changes in how the list is shown, unlike OnChanged, which stands for a
    // send. Switching the filter raises it once.
    List->OnListChange = TNotifyEvent(&changes, +[](int* n, TObject*) { ++*n; });
    List->SetHideOffline(true);
    EXPECT_EQ(changes, 1);
    TBaseUser* petr = List->FindUser(8);
    EXPECT_EQ(petr->Node, nullptr);
    // Hidden members still count in the total: user 8 has no node, yet the text stays (1,2).
    EXPECT_EQ(Tree->StaticText(List->FindGroup(5)->Node, 0), "(1,2)");

    User(8)->SetStatus(3);  // away: online for the list
    EXPECT_EQ(petr->Status, 3);
    EXPECT_NE(petr->Node, nullptr) << "shown once online";
    EXPECT_EQ(Tree->StaticText(List->FindGroup(5)->Node, 0), "(2,2)");
    User(7)->SetStatus(2);
    // Shown while its picture fades out, hidden at the fade's end.
    while (List->AnimationRunning())
        List->AnimationStep();
    EXPECT_EQ(List->FindUser(7)->Node, nullptr) << "hidden once offline";

    // An unread message keeps an offline user shown; its picture blinks.
    TMessage m{};
    m.Msg = RM_INFORMER_UPDATE;
    // WParam carries the user's id and LParam the picture's index. An index of -1, sent at the end
    // of the test, takes the informer away.
    m.WParam = 7;
    m.LParam = 42;
    SendBusMessage(m.Msg, m.WParam, m.LParam);
    EXPECT_EQ(List->FindUser(7)->InformerImage, 42);
    ASSERT_NE(List->FindUser(7)->Node, nullptr);
    bool ghosted = false;
    int image = -5;
    // The tree's event is called directly to ask which picture would be painted. While the blink
    // phase is off, the user's own picture is expected; -5 is a start value that shows up if the
    // handler sets nothing.
    Tree->OnGetImageIndex(Tree, List->FindUser(7)->Node, ikNormal, 0, ghosted, image);
    EXPECT_EQ(image, List->FindUser(7)->Image);
    ASSERT_NE(Informers(), nullptr);
    // The blink comes from the tray's informers, and the list follows its phase. With the phase
    // on, the same question must return the informer's picture, 42.
    Informers()->OnSenderBlink(nullptr, true);
    EXPECT_TRUE(List->InformerPhase());
    Tree->OnGetImageIndex(Tree, List->FindUser(7)->Node, ikNormal, 0, ghosted, image);
    EXPECT_EQ(image, 42);
    SendBusMessage(RM_INFORMER_UPDATE, 7, -1);
    EXPECT_EQ(List->FindUser(7)->Node, nullptr) << "read: hidden again";
}

TEST_F(ContactListTest, LeavingDoNotDisturbDropsItsSign)
{
    // The status pictures get their overlays from the image registry, as in
    // the program.
    TResourceImages* images = AddRefRecourceImages();
    SetStatusOverlayMaker([images](const std::string& name, int frame, const std::string& base) {
        return images->MakeOverlayStrip(name, frame, base);
    });
    // Undoes the global overlay maker when the test's scope ends, however it is left. The maker
    // goes first because it holds the images pointer, which the release that follows may make
    // invalid.
    struct TPutBack {
        ~TPutBack()
        {
            SetStatusOverlayMaker(nullptr);
            RemoveRefRecourceImages();
        }
    } putBack;
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n");
    TBaseUser* user = List->FindUser(7);
    // Finishes a running fade before asking for the picture, so that settled pictures are compared
    // and not a frame in between.
    const auto picture = [&] {
        while (List->AnimationRunning())
            List->AnimationStep();
        bool ghosted = false;
        int image = -5;
        Tree->OnGetImageIndex(Tree, user->Node, ikNormal, 0, ghosted, image);
        return image;
    };
    const std::string online = "OnLine", dnd = "DND";
    User(7)->SetStatusText(&online);
    const int plain = picture();
    User(7)->SetStatusText(&dnd);
    const int signed_ = picture();
    EXPECT_NE(signed_, plain);
    User(7)->SetStatusText(&online);
    // The index must equal the first one exactly. A merely different picture after DND would not
    // show that the sign was removed.
    EXPECT_EQ(picture(), plain) << "the do-not-disturb sign stays";
}

TEST_F(ContactListTest, BestGroupForAFolder)
{
    TBaseCatalog* sections = Catalog.GetOrCreateCatalog(10);
    TBaseElement* dept = sections->AddElement(1, "Dept", 0, "");
    TBaseElement* sub = sections->AddElement(2, "Sub", 0, "");
    // The section tree is Dept with Sub below it. User 8 sits directly in Dept, users 9 and 10 in
    // Sub, so a search from Dept has to go down through the levels.
    sub->AddParent(dept, true);
    User(8)->AddParent(dept, true);
    User(9)->AddParent(sub, true);
    User(10)->AddParent(sub, true);
    Load("DATE=1;RCV=1;VER=2;\r\n[ID=5;]A\r\n7=\r\n8=\r\n[ID=6;]B\r\n9=\r\n10=\r\n[ID=7;]C\r\n");
    // Below Dept, group 5 holds user 8 and group 6 holds users 9 and 10, so group 6 wins by 2 to
    // 1. User 7 is in no section and does not count.
    EXPECT_EQ(List->FindBestGroupForFolder(dept), List->FindGroup(6)) << "two users below, through the sub-section";
    EXPECT_EQ(List->FindBestGroupForFolder(sub), List->FindGroup(6));
    EXPECT_EQ(List->FindBestGroupForFolder(User(7)), nullptr) << "nothing below a user";
    EXPECT_EQ(List->FindBestGroupForFolder(nullptr), nullptr);
    // With user 10 in group 5, Dept gives 2 to 1 for group 5, while Sub gives 1 to 1 and the
    // list's order decides.
    List->MoveToGroup(List->FindUser(10), List->FindGroup(5));
    EXPECT_EQ(List->FindBestGroupForFolder(dept), List->FindGroup(5));
    EXPECT_EQ(List->FindBestGroupForFolder(sub), List->FindGroup(5)) << "a tie goes to the first group";
    // MatchCount keeps the result of the latest search, here the one for Sub. Each search has to
    // start it again from zero, or the counts would add up.
    EXPECT_EQ(List->FindGroup(5)->MatchCount, 1);
    EXPECT_EQ(List->FindGroup(6)->MatchCount, 1);
}

TEST_F(ContactListTest, ClearForAnotherUser)
{
    Load("DATE=5;RCV=4;VER=2;\r\n[ID=5;]A\r\n7=x\r\n");
    // Clearing forgets groups, users, nodes and both stamps, but does not touch the file, as the
    // last check of this test shows.
    List->Clear();
    EXPECT_FALSE(List->Loaded());
    EXPECT_EQ(List->RCV(), 0u);
    EXPECT_EQ(List->DATE(), 0u);
    EXPECT_EQ(GroupIds(), (std::vector<int32_t>{1}));
    EXPECT_EQ(List->FindUser(7), nullptr);
    EXPECT_EQ(Tree->TotalCount(), 0u);
    Sent = 0;
    // On a loaded list this would save and send. Here it must do neither, or a nearly empty list
    // would overwrite the user's stored one.
    List->AddNewGroup();
    Tree->CancelEditNode();
    EXPECT_EQ(Sent, 0) << "nothing is saved or sent until a list is loaded";
    EXPECT_EQ(ReadFile(File), "DATE=5;RCV=4;VER=2;\r\n[ID=5;]A\r\n7=x\r\n");
}

// The list's small questions and edits that menus and dialogs use.
TEST_F(ContactListTest, NamesStylesAndSelection)
{
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n10=\r\n[ID=5;CBGCLR=clYellow;]A\r\n7=Ваня\r\n8=\r\n"
           "[ID=6;BGCLR=clAqua;]B\r\n"));
    TStringList names;
    List->GetGroupNames(&names, false);
    EXPECT_EQ(names.Count(), 2);
    // Names are added to what the string list already holds: 2 from the first call plus 3 from
    // this one make 5. The fixed group comes first in the second batch, at index 2.
    List->GetGroupNames(&names, true);
    EXPECT_EQ(names.Count(), 5);
    EXPECT_EQ(names[2], W("Вне Контактов"));

    std::vector<TBaseElement*> elements;
    List->FillElementList(elements);
    // The elements follow the list's order, with group 1 first, so user 10 comes before 7 and 8.
    // User 9 is in no group and is left out.
    EXPECT_EQ(elements, (std::vector<TBaseElement*>{User(10), User(7), User(8)}));

    TBaseGroup* a = List->FindGroup(5);
    // BGCLR colours the group's own row and CBGCLR the rows of its members. Without the matching
    // colour the default passed in is returned, here clWhite.
    EXPECT_EQ(List->GetBackColor(a, clWhite), clWhite) << "no own background";
    EXPECT_EQ(List->GetBackColor(List->FindUser(7), clWhite), clYellow) << "members' background";
    EXPECT_EQ(List->GetBackColor(List->FindGroup(6), clWhite), clAqua);

    Sent = 0;
    // The style starts as a copy of the current one, so the members' background survives the
    // change and is still in the saved line.
    TContactGroupStyle style = a->Style;
    style.FontStyle = kContactStyleItalic;
    style.FontColor = clRed;
    List->SetStyle(a, style);
    EXPECT_EQ(Sent, 1);
    List->SetStyle(a, style);
    EXPECT_EQ(Sent, 1) << "the same style is no change";
    EXPECT_NE(ReadFile(File).find("[ID=5;FCLR=clRed;CBGCLR=clYellow;FSTL=i;]A"), std::string::npos);

    Tree->SetFocusedNode(List->FindUser(8)->Node);
    EXPECT_EQ(List->GetSelectedGroupName(), "A");
    Tree->SetFocusedNode(List->FindGroup(1)->Node);
    EXPECT_EQ(List->GetSelectedGroupName(), "") << "the fixed group has no name to offer";

    // Editing a name in the tree goes through the same rules.
    bool allowed = false;
    Tree->OnEditing(Tree, List->FindGroup(1)->Node, 0, allowed);
    EXPECT_FALSE(allowed);
    Tree->OnEditing(Tree, a->Node, 0, allowed);
    EXPECT_TRUE(allowed);
    // The tree hands over the raw text and the rename rules decide. "  Team " is trimmed and
    // taken, while "B" is refused because group 6 has that name, so the old name stays.
    Tree->OnNewText(Tree, a->Node, 0, "  Team ");
    EXPECT_EQ(a->Name, "Team");
    Tree->OnNewText(Tree, a->Node, 0, "B");
    EXPECT_EQ(a->Name, "Team");

    EXPECT_TRUE(List->HasRenamedUsers());
    Sent = 0;
    List->ClearUserNames();
    EXPECT_FALSE(List->HasRenamedUsers());
    EXPECT_EQ(User(7)->LocalName(), "");
    EXPECT_EQ(Sent, 1) << "one change for all names";

    // Who may join the fixed group: a visible user not in an ordinary group.
    TBaseElement* hidden = Users->AddElement(11, "H", 0, "<hide>1</hide>");
    // User 7 is in ordinary group 5 and is refused. User 10 is already in group 1 and is still
    // accepted, and so is user 9, who is in no group.
    EXPECT_FALSE(List->CanAddToOutsideGroup(User(7)));
    EXPECT_TRUE(List->CanAddToOutsideGroup(User(10)));
    EXPECT_TRUE(List->CanAddToOutsideGroup(User(9)));
    EXPECT_FALSE(List->CanAddToOutsideGroup(hidden));
    EXPECT_FALSE(List->CanAddToOutsideGroup(nullptr));
    // The true asks for a place in group 1, as for the stranger in the tree test. The hidden mark
    // wins, and the user is known but stays loose.
    TBaseUser* h = List->FindOrAddUser(11, true);
    EXPECT_EQ(TBaseContactList::GroupKind(h), 2) << "a hidden user stays out of the tree";
}

TEST_F(ContactListTest, TreeScreenshot)
{
    User(7)->SetStatus(1);
    User(8)->SetStatus(2);
    User(9)->SetStatus(3);
    // Group 1 stands first in the file but last in the tree, so the expected rows below differ in
    // order from this text.
    Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=1;]Вне Контактов\r\n10=\r\n[ID=5;FSTL=bi;]Друзья\r\n7=Ваня\r\n8=\r\n"
           "[ID=6;FCLR=clNavy;]Работа\r\n9=\r\n"));
    Form->Show();
    uitest::ProcessEvents(50);
    QImage img = uitest::Render(Form);
    // The picture is saved for a person to look at. What the test itself checks is the rows below.
    uitest::SaveScreenshot(img, "contact_list_tree");
    EXPECT_EQ(TreeRows(), (std::vector<std::string>{W("Друзья"), W("  Ваня"), W("  Петров Пётр"), W("Работа"),
                                                     W("  Сидоров Сидор"), W("Вне Контактов"),
                                                     W("  Кузнецов Олег")}));
}

}  // namespace
