// Option bindings: each control class read, shown and stored through its
// option as a table of cases; loading reports nothing; a value equal to its
// default deletes the key; a failed write keeps the option changed so the
// next save tries again; resetting to defaults; quoted values; the option
// kinds (group, radio, display name, protected password, port, server list).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/settings/OptionContainer.h"
#include "client/settings/OptionKinds.h"
#include "client/settings/TrackBar.h"
#include "controls/WTPanels.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/protect.h"
#include "platform/ui/groupbox.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/vtree/VirtualTrees.h"

namespace fs = std::filesystem;

namespace {

// Binds real controls to keys of an ini file in a temporary folder and checks both sides of the
// binding. A test makes its controls with Make, ties them to a section and key with NewOption,
// calls LoadAll, changes a control as a user would, calls SaveChanged and reads the file again.
// LoadAll comes before the change because an option counts as changed against what was loaded, not
// against its default. The form, the container, the folder and the event counter are shared
// through the fixture and built afresh for each test.
class OptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // mkdtemp replaces the X's in place, so this must be a writable array, and Dir can be
        // taken from it only after the call.
        char tmpl[] = "/tmp/kyv-options-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        // The last argument overwrites a value left in the process by the test before, whose
        // folder is already gone.
        setenv("KYV_PROTECT_DIR", (Dir / "keys").c_str(), 1);
        // Only the path is made here. No ini file exists until a test writes one or a save creates
        // it, and some tests check for exactly that.
        File = (Dir / "settings.ini").string();
        Owner = std::make_unique<TForm>();
        Container = std::make_unique<TOptionContainer>(File);
        Container->OnChange = TNotifyEvent(this, &OptionTest::Changed);
    }
    // The controls belong to the form and the options point at them, so the container goes first
    // and no option outlives its control. The folder is removed last, once nothing uses its files.
    void TearDown() override
    {
        Container.reset();
        Owner.reset();
        fs::remove_all(Dir);
    }
public:
    // Public because TEST_F bodies are derived classes, and C++ does not let a derived class form
    // &OptionTest::Changed from a protected member.
    void Changed(TObject*) { ++ChangeEvents; }

protected:
    // Gives the raw bytes, so Russian text has to be searched for in cp1251 through W(). A file
    // that does not exist reads as an empty string.
    std::string FileText()
    {
        std::ifstream in(File);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before a container loads it.
    void WriteFile(const std::string& text) { std::ofstream(File) << text; }
    // The form becomes both owner and parent, so a test must not delete the control, and the
    // pointer is good until TearDown.
    template <class C>
    C* Make()
    {
        auto* c = new C(Owner.get());
        c->SetParent(Owner.get());
        return c;
    }

    fs::path Dir;
    std::string File;
    std::unique_ptr<TForm> Owner;
    std::unique_ptr<TOptionContainer> Container;
    // Tests set it back to zero just before the step they measure, so events from the preparation
    // do not count.
    int ChangeEvents = 0;
};

// One row per control class: how the value looks in the control, what the
// user sets, and what lands in the file.
TEST_F(OptionTest, EachControlClassLoadsShowsAndStores)
{
    struct Row {
        const char* name;
        std::function<TControl*()> make;
        const char* def;
        const char* stored;                         // in the file before loading ("" none)
        std::function<std::string(TControl*)> shown;  // what the control shows
        const char* shownAfterLoad;
        std::function<void(TControl*)> userChange;
        const char* saved;                          // the key's value after saving (nullptr: no key)
    };
    // The tag decides what is stored: 1 stores the item's text, 0 its index. With these items the
    // third one is kept as "HTTPS" under tag 1 and as "2" under tag 0. The rows call OnChange by
    // hand after SetItemIndex to play the user's pick.
    auto combo = [&](int tag) {
        auto* c = Make<TComboBox>();
        c->SetStyle(csDropDownList);
        c->SetTag(tag);
        for (const char* i : {"Socks4", "Socks5", "HTTPS"})
            c->Items()->Add(i);
        return c;
    };
    // A row ends with nullptr where the user's change arrives at the default: the check box has
    // default 0, loads 1 and is cleared to 0, so its key goes. Unreadable text is handled by kind
    // of control: a combo box by index shows item 0 for "abc" although its default is 1, while a
    // track bar shows its default.
    const Row rows[] = {
        {"check box", [&] { return Make<TCheckBox>(); }, "0", "1",
         [](TControl* c) { return std::string(static_cast<TCheckBox*>(c)->Checked() ? "ticked" : "clear"); },
         "ticked", [](TControl* c) { static_cast<TCheckBox*>(c)->SetChecked(false); }, nullptr},
        {"edit", [&] { return Make<TEdit>(); }, "", "proxy.local",
         [](TControl* c) { return static_cast<TEdit*>(c)->Text(); }, "proxy.local",
         [](TControl* c) { static_cast<TEdit*>(c)->SetText("other.local"); }, "other.local"},
        {"combo box by text (tag 1)", [&] { return combo(1); }, "Socks4", "HTTPS",
         [](TControl* c) { return std::to_string(static_cast<TComboBox*>(c)->ItemIndex()); }, "2",
         [](TControl* c) { auto* cb = static_cast<TComboBox*>(c); cb->SetItemIndex(1); cb->OnChange(cb); }, "Socks5"},
        {"combo box by text, stored text not among the items: no selection", [&] { return combo(1); }, "Socks4",
         "Gopher", [](TControl* c) { return std::to_string(static_cast<TComboBox*>(c)->ItemIndex()); }, "-1",
         [](TControl* c) { auto* cb = static_cast<TComboBox*>(c); cb->SetItemIndex(0); cb->OnChange(cb); }, nullptr},
        {"combo box by index", [&] { return combo(0); }, "0", "2",
         [](TControl* c) { return std::to_string(static_cast<TComboBox*>(c)->ItemIndex()); }, "2",
         [](TControl* c) { auto* cb = static_cast<TComboBox*>(c); cb->SetItemIndex(1); cb->OnChange(cb); }, "1"},
        {"combo box by index, stored non-number: first item", [&] { return combo(0); }, "1", "abc",
         [](TControl* c) { return std::to_string(static_cast<TComboBox*>(c)->ItemIndex()); }, "0",
         [](TControl* c) { auto* cb = static_cast<TComboBox*>(c); cb->SetItemIndex(1); cb->OnChange(cb); }, nullptr},
        {"track bar", [&] {
             // The range is set before the option loads, so that 35, 60 and the default 80 all lie
             // inside it.
             auto* t = Make<TTrackBar>();
             t->SetRange(1, 100);
             return t;
         }, "80", "35", [](TControl* c) { return std::to_string(static_cast<TTrackBar*>(c)->Position()); }, "35",
         [](TControl* c) { static_cast<TTrackBar*>(c)->SetPosition(60); }, "60"},
        {"track bar, stored non-number: the default", [&] {
             // "lots" has to give 80, the default, and not the lower end of the range.
             auto* t = Make<TTrackBar>();
             t->SetRange(1, 100);
             return t;
         }, "80", "lots", [](TControl* c) { return std::to_string(static_cast<TTrackBar*>(c)->Position()); }, "80",
         [](TControl* c) { static_cast<TTrackBar*>(c)->SetPosition(20); }, "20"},
        {"bordered panel colour", [&] { return Make<TBrdPanel>(); }, "$00F2F2F2", "clRed",
         [](TControl* c) { return ColorToString(static_cast<TBrdPanel*>(c)->Color()); }, "clRed",
         [](TControl* c) { static_cast<TBrdPanel*>(c)->SetColor(TColor(0x00AD5AFF)); }, "$00AD5AFF"},
        {"bordered panel, stored text not a colour keeps the panel's", [&] { return Make<TBrdPanel>(); },
         "$00F2F2F2", "purple-ish",
         [](TControl* c) { return ColorToString(static_cast<TBrdPanel*>(c)->Color()); }, "$00F2F2F2",
         [](TControl* c) { static_cast<TBrdPanel*>(c)->SetColor(clRed); }, "clRed"},
        {"plain panel caption", [&] { return Make<TPanel>(); }, "/snd/a.wav", "/snd/b.wav",
         [](TControl* c) { return static_cast<TPanel*>(c)->Caption(); }, "/snd/b.wav",
         [](TControl* c) { static_cast<TPanel*>(c)->SetCaption("/snd/c.wav"); }, "/snd/c.wav"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row uses the same section and key. A new container leaves the option of the row
        // before, and its control, out of this row's load and save.
        Container = std::make_unique<TOptionContainer>(File);
        // Here "this" is the class TEST_F derives, so it is cast back to the class that the member
        // pointer names.
        Container->OnChange = TNotifyEvent(static_cast<OptionTest*>(this), &OptionTest::Changed);
        // The second key is never bound to an option. It shows at the end of the row that saving
        // or deleting K leaves its neighbours alone.
        WriteFile(std::string("[S]\r\nK=") + r.stored + "\r\nOther=keep\r\n");
        TControl* control = r.make();
        TOption* o = NewOption<TOption>(Container.get(), "S", "K", r.def, control);
        // Cleared after the binding, so that only what LoadAll raises is counted.
        ChangeEvents = 0;
        Container->LoadAll();
        EXPECT_EQ(r.shown(control), r.shownAfterLoad);
        EXPECT_EQ(ChangeEvents, 0) << "loading reports no change";
        // Taken before the user's change, after which the answer is true for every row.
        const bool changedByLoad = Container->AnyChanged();
        // An unreadable stored value shows as something else: only then may
        // the option count as changed after loading.
        if (std::string(r.stored) == o->GetControlValue()) {
            // A stored "35" reads back as "35" and must count as unchanged. A stored "lots" shows
            // as 80, does not match, and is left unchecked.
            EXPECT_FALSE(changedByLoad);
        }
        r.userChange(control);
        // Holds also where the new value is the default: the check box went from the loaded 1 to
        // 0, and that change is what later removes the key.
        EXPECT_TRUE(Container->AnyChanged());
        // A plain panel is not hooked: its owner reports the change itself.
        if (dynamic_cast<TBrdPanel*>(control) || !dynamic_cast<TPanel*>(control)) {
            // At least one event is asked for, not exactly one, so a control may report a single
            // change more than once.
            EXPECT_GT(ChangeEvents, 0) << "a user change is reported";
        }
        std::string error;
        ASSERT_TRUE(Container->SaveChanged(error)) << error;
        EXPECT_FALSE(Container->AnyChanged());
        // Opened after the save, so the values come from the file and not from the container's
        // memory.
        TIniFile ini(File);
        if (r.saved)
            EXPECT_EQ(ini.ReadString("S", "K", "<none>"), r.saved);
        else
            EXPECT_FALSE(ini.ValueExists("S", "K")) << "the default deletes the key";
        EXPECT_EQ(ini.ReadString("S", "Other", ""), "keep");
    }
}

// Follows one key with default 1 through its life: absent, then written as 0, then removed when
// the box is ticked again.
TEST_F(OptionTest, UnchangedControlIsNotWrittenAndDefaultRemovesTheKey)
{
    auto* box = Make<TCheckBox>();
    NewOption<TOption>(Container.get(), "Main", "Flag", "1", box);
    // No file exists yet, so loading has to do without one.
    Container->LoadAll();
    EXPECT_TRUE(box->Checked()) << "absent key: the default";
    std::string error;
    ASSERT_TRUE(Container->SaveChanged(error));
    EXPECT_FALSE(fs::exists(File)) << "nothing changed, nothing written";
    box->SetChecked(false);
    ASSERT_TRUE(Container->SaveChanged(error));
    EXPECT_NE(FileText().find("Flag=0"), std::string::npos);
    box->SetChecked(true);
    ASSERT_TRUE(Container->SaveChanged(error));
    // The bare name is searched for, so a line left with an empty value would fail as well.
    EXPECT_EQ(FileText().find("Flag"), std::string::npos) << "back to the default: no line";
}

// A write that fails must leave the option changed: the second OK tries
// again instead of reporting success with nothing stored.
TEST_F(OptionTest, FailedWriteStaysChanged)
{
    auto* edit = Make<TEdit>();
    // A folder of its own can be broken and mended without touching the fixture's file.
    const fs::path folder = Dir / "sub";
    fs::create_directory(folder);
    // Local to the test, so it is destroyed before TearDown frees the form that owns the edit.
    auto failing = std::make_unique<TOptionContainer>((folder / "a.ini").string());
    TOption* f = NewOption<TOption>(failing.get(), "Connecting", "ProxyAdres", "", edit);
    // Loaded while the folder is still good, so only the later save meets the failure.
    failing->LoadAll();
    edit->SetText("proxy.example");
    // The file's folder becomes a plain file: every write fails, for root too.
    fs::remove(folder);
    // The removal above works because loading wrote nothing and left the folder empty. The stream
    // closes at once and leaves a plain file under the folder's name.
    std::ofstream(folder.string()) << "not a folder";
    std::string error;
    EXPECT_FALSE(failing->SaveChanged(error));
    // The message is in cp1251, so the expected text goes through W(), and only the printout is
    // turned back to UTF-8. The reason after the last quote depends on the system and is not
    // compared.
    EXPECT_NE(error.find(W("Не удалось сохранить опцию \"Connecting@ProxyAdres\"=\"proxy.example\". Ошибка: \"")),
              std::string::npos)
        << cp1251_to_utf8(error);
    EXPECT_TRUE(f->IsChanged()) << "the failed option still counts as changed";
    EXPECT_TRUE(failing->AnyChanged());
    std::string again;
    EXPECT_FALSE(failing->SaveChanged(again)) << "a second OK fails again rather than claim success";
    fs::remove(folder);
    fs::create_directory(folder);
    // Nothing is typed or loaded between the failure and this save, so the value can only come
    // from the change the option kept.
    EXPECT_TRUE(failing->SaveChanged(again)) << again;
    EXPECT_FALSE(failing->AnyChanged());
    EXPECT_EQ(TIniFile((folder / "a.ini").string()).ReadString("Connecting", "ProxyAdres", ""), "proxy.example");
}

TEST_F(OptionTest, ResetToDefaultsFiresOnlyForChangedControls)
{
    auto* a = Make<TBrdPanel>();
    auto* b = Make<TBrdPanel>();
    // Has no option at all; the reset is given it to show that such a control is passed over.
    auto* lone = Make<TCheckBox>();
    NewOption<TOption>(Container.get(), "Colors", "A", "clRed", a);
    NewOption<TOption>(Container.get(), "Colors", "B", "$00E4E4E4", b);
    Container->LoadAll();
    // Blue differs from both the default and the loaded colour. The event this raises is wiped by
    // the next line.
    b->SetColor(clBlue);
    ChangeEvents = 0;
    Container->ResetToDefaults({a, lone});
    EXPECT_EQ(ChangeEvents, 0) << "a control already at its default changes nothing";
    Container->ResetToDefaults({a, b, lone});
    EXPECT_EQ(ColorToString(b->Color()), "$00E4E4E4");
    EXPECT_EQ(ChangeEvents, 1) << "one change, reported once";
    // The file holds no key for B, so the default is also what was loaded, and the reset leaves
    // nothing to save.
    EXPECT_FALSE(Container->AnyChanged());
}

TEST_F(OptionTest, QuotedValues)
{
    struct Row {
        const char* stored;
        const char* value;
    };
    // Outer quotes are dropped and a doubled quote inside becomes one. An empty pair in front of
    // "rest" gives no quote, a missing closing quote still yields the text, and text without
    // quotes passes unchanged.
    const Row rows[] = {
        {"\"Speakers\"", "Speakers"},
        {"\"say \"\"hi\"\" there\"", "say \"hi\" there"},
        {"plain text", "plain text"},
        {"\"\"rest", "rest"},
        {"\"unterminated", "unterminated"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        EXPECT_EQ(ReadQuotedValue(r.stored), r.value);
    }
    // Through the file: a device name with quotes survives a save and a load.
    auto* edit = Make<TEdit>();
    TOption* o = NewOption<TOption>(Container.get(), "Options", "Dev", "Default Device", edit);
    // Set before the first load, because it governs both reading and writing. The two inner quotes
    // are doubled on disk and the whole value is wrapped in another pair.
    o->Quoted = true;
    Container->LoadAll();
    edit->SetText("USB \"Jabra\" 1");
    std::string error;
    ASSERT_TRUE(Container->SaveChanged(error));
    EXPECT_NE(FileText().find("Dev=\"USB \"\"Jabra\"\" 1\""), std::string::npos) << FileText();
    // A different text goes in first, so the next check proves that loading put the saved name
    // back over an unsaved change.
    edit->SetText("x");
    Container->LoadAll();
    EXPECT_EQ(edit->Text(), "USB \"Jabra\" 1");
}

TEST_F(OptionTest, UnsupportedControlIsAProgrammingError)
{
    auto* button = Make<TButton>();
    // Caught by hand instead of with EXPECT_THROW, because the message has to name the control's
    // class.
    try {
        NewOption<TOption>(Container.get(), "S", "K", "", button);
        FAIL() << "no assertion";
    } catch (const EOptionAssert& e) {
        EXPECT_NE(std::string(e.what()).find("Control TButton not linked."), std::string::npos) << e.what();
    }
    // Creating an option with no container and no control is allowed; the assertion comes only
    // when it is asked to load.
    TOption bare(nullptr, "S", "K", "", nullptr);
    EXPECT_THROW(bare.LoadFromIni(nullptr), EOptionAssert);
}

TEST_F(OptionTest, GroupRadioAndDisplayName)
{
    auto* use = Make<TCheckBox>();
    auto* auth = Make<TCheckBox>();
    auto* pass = Make<TEdit>();
    auto* proxy = NewOption<TGroupOption>(Container.get(), "Connecting", "ConnectingUseProxy", "0", use);
    auto* authOpt = NewOption<TGroupOption>(Container.get(), "Connecting", "ProxyAuth", "0", auth);
    auto* passOpt = NewOption<TOption>(Container.get(), "Connecting", "ProxyLogin", "", pass);
    // Builds a chain of three, proxy over authentication over login, so a change in the lowest one
    // has to travel up two levels.
    proxy->AddChild(authOpt);
    authOpt->AddChild(passOpt);

    auto* group = Make<TGroupBox>();
    for (int i = 0; i < 3; ++i) {
        // Not made with Make, because the parent must be the group box. The tag is the value the
        // radio option stores for that button.
        auto* r = new TRadioButton(Owner.get());
        r->SetParent(group);
        r->SetTag(i);
    }
    auto* radio = NewOption<TRadioOption>(Container.get(), "Options", "Style", "0", group);
    auto* names = Make<TComboBox>();
    NewOption<TDisplayUserNameOption>(Container.get(), "Options", "ChContactUserName", W("Фамилия Имя"), names);
    // The style is given by its identifier, while the default above is given by its Russian name;
    // both forms have to be understood.
    WriteFile("[Options]\r\nStyle=2\r\nChContactUserName=dunsFIO\r\n");
    Container->LoadAll();
    EXPECT_FALSE(proxy->GroupChanged());
    pass->SetText("grandchild");
    EXPECT_TRUE(proxy->GroupChanged()) << "a grandchild counts for the group";
    // Back to the loaded value, so the login plays no part in the later save.
    pass->SetText("");

    EXPECT_EQ(radio->GetControlValue(), "2");
    // The buttons were added in tag order, so child 1 carries tag 1.
    static_cast<TRadioButton*>(group->Controls(1))->SetChecked(true);
    EXPECT_EQ(radio->GetControlValue(), "1");
    // No button has tag 7, so none stays checked and the value falls back to the default given at
    // the binding.
    radio->SetControlValue("7");
    EXPECT_EQ(radio->GetControlValue(), "0") << "no button checked: the default";

    EXPECT_EQ(names->Items()->Count(), 7) << "all styles but 1 and 8";
    EXPECT_EQ(names->Text(), W("Фамилия Имя Отчество")) << "an identifier selects the same entry";
    std::string error;
    ASSERT_TRUE(Container->SaveChanged(error));
    // The user never touched this combo box. The identifier read from the file differs from the
    // name shown, and that alone makes the save rewrite it.
    EXPECT_NE(FileText().find(W("ChContactUserName=Фамилия Имя Отчество")), std::string::npos)
        << "stored as the Russian name";
}

TEST_F(OptionTest, ProxyPasswordIsStoredProtected)
{
    WriteFile("[Connecting]\r\nProxyPasswd=oldplain\r\n");
    auto* edit = Make<TEdit>();
    auto* o = NewOption<TProtectedOption>(Container.get(), "Connecting", "ProxyPasswd", "", edit);
    Container->LoadAll();
    EXPECT_EQ(edit->Text(), "oldplain") << "a plain value written earlier is read";
    // Loading alone marks the option here, so a plain value is replaced at the next save even if
    // the user edits nothing.
    EXPECT_TRUE(o->IsChanged()) << "and stored protected at the next save";
    std::string error;
    ASSERT_TRUE(Container->SaveChanged(error)) << error;
    std::string text = FileText();
    EXPECT_EQ(text.find("oldplain"), std::string::npos) << "never in the clear";
    EXPECT_NE(text.find("ProxyPasswd=prot1:"), std::string::npos);
    edit->SetText("s3cret");
    ASSERT_TRUE(Container->SaveChanged(error));
    EXPECT_EQ(FileText().find("s3cret"), std::string::npos);
    // Emptied first, so the text seen after loading must have come from the file.
    edit->SetText("");
    Container->LoadAll();
    EXPECT_EQ(edit->Text(), "s3cret");
    // A value already stored in protected form loads as unchanged, unlike the plain one at the
    // start, so it is not rewritten at every save.
    EXPECT_FALSE(Container->AnyChanged());
    // Undoes the protection directly on the file's text, without going through the option.
    EXPECT_EQ(UnprotectText(TIniFile(File).ReadString("Connecting", "ProxyPasswd", "")), "s3cret");
}

TEST_F(OptionTest, PortsAbove65535AreRefused)
{
    struct Row {
        const char* text;
        bool valid;
    };
    // Empty text is valid and means no port is given. 65535 and 65536 test the limit from both
    // sides; a letter or a sign is refused whatever the number.
    for (const Row& r : {Row{"", true}, Row{"0", true}, Row{"8080", true}, Row{"65535", true}, Row{"65536", false},
                         Row{"99999", false}, Row{"123456", false}, Row{"80a", false}, Row{"-1", false}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(IsValidPortText(r.text), r.valid);
    }
    auto* edit = Make<TEdit>();
    auto* o = NewOption<TPortOption>(Container.get(), "Connecting", "ProxyPort", "", edit);
    Container->LoadAll();
    edit->SetText("70000");
    std::string error;
    EXPECT_FALSE(Container->SaveChanged(error));
    EXPECT_NE(error.find("ProxyPort"), std::string::npos);
    EXPECT_TRUE(o->IsChanged());
    // The refusal comes before anything is written: not even an empty file appears.
    EXPECT_FALSE(fs::exists(File));
    edit->SetText("3128");
    // The same option and container are used again, so a refused value does not block the next
    // one.
    EXPECT_TRUE(Container->SaveChanged(error));
    EXPECT_EQ(TIniFile(File).ReadString("Connecting", "ProxyPort", ""), "3128");
}

TEST_F(OptionTest, ServerListRoundTrip)
{
    auto* list = Make<TVirtualStringTree>();
    // Takes no section, key or default, because the list writes a group of keys under a section of
    // its own.
    auto* servers = NewOption<TServersOptions>(Container.get(), list);
    Container->LoadAll();
    EXPECT_TRUE(servers->Rows().empty());
    servers->AddRow({"a.example", "7000", true});
    servers->AddRow({"b.example", "7001", true});
    servers->AddRow({"c.example", "7002", true});
    // The second row's tick is cleared as the user would.
    TVirtualNode* second = list->GetNext(list->GetFirst());
    // Changed in the tree and not in the rows, to show that Rows() follows the tick and that the
    // tick alone marks the option as changed.
    list->SetCheckState(second, csUncheckedNormal);
    EXPECT_FALSE(servers->Rows()[1].Actual);
    EXPECT_TRUE(servers->IsChanged());
    std::string error;
    ASSERT_TRUE(Container->SaveChanged(error));
    TIniFile ini(File);
    EXPECT_EQ(ini.ReadString("KYV_Servers", "ServersNumber", ""), "3");
    // Keys count from 1 and rows from 0, so the row with index 1, just unticked, is Server_2.
    EXPECT_EQ(ini.ReadString("KYV_Servers", "Server_2_Actual", ""), "0");
    EXPECT_EQ(ini.ReadString("KYV_Servers", "Server_3_Host", ""), "c.example");
    // Index 0 each time, because the remaining rows move up after a deletion.
    servers->DeleteRow(0);
    servers->DeleteRow(0);
    servers->DeleteRow(0);
    // The deletions were not saved, so loading has to bring all three rows back from the file.
    Container->LoadAll();
    ASSERT_EQ(servers->Rows().size(), 3u);
    const std::vector<TServerRow> expect = {{"a.example", "7000", true}, {"b.example", "7001", false},
                                            {"c.example", "7002", true}};
    EXPECT_EQ(servers->Rows(), expect) << "same rows in the same order";
    EXPECT_EQ(servers->Selected(), 0) << "the first row selected";
    while (!servers->Rows().empty())
        servers->DeleteRow(0);
    ASSERT_TRUE(Container->SaveChanged(error));
    // A new reader is opened, since the one above was made before this save. An empty list still
    // writes its count, but no rows.
    EXPECT_EQ(TIniFile(File).ReadString("KYV_Servers", "ServersNumber", ""), "0");
    EXPECT_FALSE(TIniFile(File).ValueExists("KYV_Servers", "Server_1_Host")) << "the section was erased";
}

}  // namespace
