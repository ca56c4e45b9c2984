/*
 * Feeds tagged content strings to the specialised catalogues and checks what their elements derive
 * from them: user names and roles, currency rates, bond styles, stock captions, forum flags. Some
 * tests need just a client built on nullptr. Those where one element's result depends on stored
 * settings, sections or skins use TModelWithDb, so the content can also be read through its
 * bridge. Tests that care about announcements put a TBusRecorder in place before the client exists
 * and compare the recorded messages. Within a test the steps share one client, so later checks
 * often rely on state left by earlier ones.
 */
#include "catalogue/Catalogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"

namespace {

using kyv_model_test::ModelTest;
using kyv_model_test::TBusRecorder;
using kyv_model_test::TModelWithDb;

// Creates the user catalogue on first use, so tests need no setup of their own. Later calls reach
// the same catalogue, which matters for catalogue-wide state such as the name mode.
TCatalogUsers* Users(TBaseCatalogClient& client)
{
    return dynamic_cast<TCatalogUsers*>(client.GetOrCreateCatalog(kCatUsers));
}

// Takes content before state, the reverse of AddElement, so that state can default to 0. Keep the
// swap in mind when turning a call to one into a call to the other.
TUserElement* AddUser(TBaseCatalogClient& client, int id, const std::string& name, const std::string& content,
                      int state = 0)
{
    return dynamic_cast<TUserElement*>(Users(client)->AddElement(id, name, state, content));
}

TEST_F(ModelTest, UserNamesFromContent)
{
    TBaseCatalogClient client(nullptr);
    struct Row {
        const char* name;
        std::string content;
        std::string last, first, patronymic, shortName;
        int phoneType;
    };
    // A full name is split at blanks, and a run of blanks counts as one. Once lastname is present,
    // name is not split at all: the third row keeps an empty first name although name holds one.
    // The phone type is 1 by default and also when the key named by defaultphone has an empty
    // value. It is 3 for a filled cellular, and 0 for a key that is not known, even if the content
    // has a value for it.
    const Row rows[] = {
        {"name split", W("<name>Петров Иван Сергеевич</name>"), W("Петров"), W("Иван"), W("Сергеевич"),
         W("Петров И. С."), 1},
        {"two blanks after the last name", W("<name>Петров  Иван Сергеевич</name>"), W("Петров"), W("Иван"),
         W("Сергеевич"), W("Петров И. С."), 1},
        {"name keys win", W("<lastname>Иванов</lastname><name>Петров Иван</name>"), W("Иванов"), "", "",
         W("Иванов"), 1},
        {"no patronymic", W("<name>Сидоров Пётр</name>"), W("Сидоров"), W("Пётр"), "", W("Сидоров П."), 1},
        {"default phone key empty", "<defaultphone>cellular</defaultphone><cellular></cellular>", "", "", "", "", 1},
        {"default phone key set", "<defaultphone>cellular</defaultphone><cellular>123</cellular>", "", "", "", "", 3},
        {"default phone key unknown", "<defaultphone>fax</defaultphone><fax>1</fax>", "", "", "", "", 0},
    };
    // Each row gets its own id, so no row can inherit names or a phone type from the element of
    // the row before.
    int id = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TUserElement* u = AddUser(client, id++, "nick", r.content);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->LastName(), r.last);
        EXPECT_EQ(u->FirstName(), r.first);
        EXPECT_EQ(u->Patronymic(), r.patronymic);
        EXPECT_EQ(u->GetShortName(), r.shortName);
        EXPECT_EQ(u->DefaultPhoneType(), r.phoneType);
        EXPECT_EQ(u->Alias(), "nick") << "alias falls back to the element name";
    }
}

TEST_F(ModelTest, UserDisplayModesAndMarks)
{
    TBaseCatalogClient client(nullptr);
    const std::string content = W("<alias>ivan</alias><lastname>Иванов</lastname><firstname>Иван</firstname>"
                                  "<patronymic>Ильич</patronymic>");
    // The id is above 40000 on purpose: the deletion checks further down need a user on that side
    // of the limit.
    TUserElement* u = AddUser(client, 45000, "el", content);
    struct Row {
        int mode;
        std::string shown;
    };
    // Modes 0 and 1 both show the alias, and mode 8 gives the same result as mode 2. The order of
    // the rows counts: the last one leaves mode 8 set, which is why the checks after the loop
    // expect last name and first name.
    const Row rows[] = {
        {0, "ivan"},
        {1, "ivan"},
        {2, W("Иванов Иван")},
        {3, W("Иван Иванов")},
        {4, W("Иванов Иван Ильич")},
        {5, W("Иванов И. И.")},
        {6, "ivan, " + W("Иванов И. И.")},
        {7, W("Иванов И. И.") + ", ivan"},
        {8, W("Иванов Иван")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        Users(client)->SetNameMode(r.mode);
        EXPECT_EQ(u->GetName(), r.shown);
    }
    // A local name overrides the mode in GetName, while GetDisplayName(true) still gives the name
    // built by the mode. Clearing is done on the catalogue, and the user falls back to the mode's
    // name without an update.
    u->SetLocalName("mine");
    EXPECT_EQ(u->GetName(), "mine");
    EXPECT_EQ(u->GetDisplayName(true), W("Иванов Иван"));
    Users(client)->ClearLocalNames();
    EXPECT_EQ(u->GetName(), W("Иванов Иван"));

    // Deleted users: marked above 40000; alias reset below it.
    u->SetState(1);
    // The marked name is built on the element name "el", not on the name that the current mode
    // shows.
    EXPECT_EQ(u->GetMarkedName(), "el" + W(" (удален)"));
    EXPECT_EQ(u->GetMarkedAlias(), "ivan" + W(" (удален)"));
    // Id 30000 is below the limit, so deletion adds no mark. The alias "oldnick" holds until
    // SetState(1) and then gives way to the element name.
    TUserElement* old = AddUser(client, 30000, "oldname", "<alias>oldnick</alias>");
    EXPECT_EQ(old->Alias(), "oldnick");
    old->SetState(1);
    EXPECT_EQ(old->Alias(), "oldname");
    EXPECT_EQ(old->GetMarkedName(), "oldname");

    // A placeholder shows its placeholder name whatever the mode.
    TBaseElement* ph = Users(client)->FindOrAddElement(5);
    EXPECT_EQ(ph->GetName(), W("Неизвестный 5"));
}

TEST_F(ModelTest, UserOrganisationAndSection)
{
    TBaseCatalogClient client(nullptr);
    TUserElement* u = AddUser(client, 1, "u", "<gr_id>7</gr_id><user_section>10:3</user_section>");
    // FindElement takes the element id first and the catalogue id second. Nobody added
    // organisation 7: the user's gr_id made it, as a placeholder.
    TBaseElement* org7 = client.FindElement(7, 1);
    ASSERT_NE(org7, nullptr);
    EXPECT_TRUE(org7->IsPlaceholder());
    EXPECT_EQ(u->GetOrganization(), org7);
    EXPECT_TRUE(u->HasOrganization());
    EXPECT_EQ(u->OrganizationID(), 7);
    // The section named is a placeholder until it arrives.
    EXPECT_EQ(u->GetSection(), nullptr);
    // The user's content names the section as 10:3, catalogue then element. Adding element 3 to
    // catalogue 10 is enough for GetSection to return it; the user itself is not updated.
    client.GetCatalog(10)->AddElement(3, "Sec", 0, "");
    ASSERT_NE(u->GetSection(), nullptr);
    EXPECT_EQ(u->GetSection()->Name(), "Sec");

    // Update replaces the whole content. The new gr_id has to both attach the user to organisation
    // 8 and take it out of the children of 7, or it would be listed under two organisations.
    u->Update("u", "<gr_id>8</gr_id><lastname>L</lastname><user_position>boss</user_position>");
    EXPECT_EQ(u->GetOrganization(), client.FindElement(8, 1)) << "moved to the new organisation";
    EXPECT_FALSE(HasChild(org7, u));
    EXPECT_EQ(u->GetPositionText(), "L, boss");

    // Content without gr_id removes the organisation instead of keeping the last one, and the
    // organisation name becomes a fixed text rather than an empty string.
    u->Update("u", "");
    EXPECT_FALSE(u->HasOrganization());
    EXPECT_EQ(u->GetOrganizationName(), W("Отсутствует"));
}

TEST_F(ModelTest, UserRolesAndStyles)
{
    TModelWithDb m;
    TBaseCatalogClient& client = m.Client;
    client.GetOrCreateCatalog(kCatSettings);
    TUserElement* vip = AddUser(client, 1, "vip", "");
    TUserElement* chief = AddUser(client, 2, "chief", "");
    TUserElement* deputy = AddUser(client, 3, "deputy", "<user_section>10:50</user_section>");
    TUserElement* plain = AddUser(client, 4, "plain", "<user_section>10:50</user_section>");
    // List items are catalogue:element pairs. 2:1 is user 1, but 1:4 is element 4 of catalogue 1,
    // so user 4 must not become a VIP; matching on the second number alone would give "plain" role
    // 3.
    m.AddBoth(kCatSettings, 1, "tasks",
              "<KYV_SETTINGS_TYPE>TASKS_SYSTEM</KYV_SETTINGS_TYPE><vipusers>2:1;1:4</vipusers>");
    // Chief and deputies are named by the section, not by the users. The chief's own content has
    // no user_section, yet he gets his role from here. User 9 in the deputy list has not been
    // added and must not disturb the lookup of user 3.
    m.AddBoth(kCatSections, 50, "sec", "<chief_id>2:2</chief_id><deputy_chief_id>2:3;2:9</deputy_chief_id>");

    struct Row {
        TUserElement* user;
        int role;
        uint8_t fontStyle;
    };
    const Row rows[] = {
        {vip, 3, kFontBold | kFontUnderline},
        {chief, 2, kFontBold},
        {deputy, 1, kFontUnderline},
        {plain, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.user->Name());
        EXPECT_EQ(r.user->GetRole(), r.role);
        const TStyleObj* s = r.user->GetStyle();
        // A user without a role gets no style object at all, so callers have to expect null rather
        // than an empty style.
        if (r.role == 0) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->Cat.FontStyle, r.fontStyle);
        }
    }
    // The argument is the id of the user whose section is looked up, and the role is that of the
    // user the method is called on. For plain (4) the section is 50, which names user 2 as chief,
    // hence 2. Being a member of the section gives nothing, so plain gets 0, and id 0 gives 0 as
    // well.
    EXPECT_EQ(chief->GetRoleInSectionOf(plain->ID()), 2);
    EXPECT_EQ(deputy->GetRoleInSectionOf(plain->ID()), 1);
    EXPECT_EQ(plain->GetRoleInSectionOf(deputy->ID()), 0);
    EXPECT_EQ(chief->GetRoleInSectionOf(0), 0);
    EXPECT_EQ(chief->GetRoleInSectionOf(vip->ID()), 0) << "no section";

    // A deleted section names no chief.
    client.GetCatalog(kCatSections)->FindElement(50)->Delete();
    // The role was 2 a moment ago, so a result kept from before the deletion would fail here.
    EXPECT_EQ(chief->GetRole(), 0);
}

TEST_F(ModelTest, UserPresenceNotifications)
{
    // Records one message kind, so other traffic from adding users does not reach the expected
    // lists.
    TBusRecorder bus({RM_IMAGE_CHANGED});
    TBaseCatalogClient client(nullptr);
    std::vector<TUserElement*> users;
    for (int id = 1; id <= 10; ++id) users.push_back(AddUser(client, id, std::string("u").append(std::to_string(id)), ""));

    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // users through the argument.
        void (*act)(std::vector<TUserElement*>&);
        std::vector<std::pair<WPARAM, LPARAM>> events;
    };
    // Each event is a pair of catalogue id and user id, so {2, 3} is user 3 in catalogue 2, and a
    // user id of 0 stands for a change to many users at once. The rows run in order on the same
    // users: the second is silent just because the first already set status 1, and flags going
    // from 1 to 3 announce the change in bit 1 after bit 0 alone stayed silent.
    const Row rows[] = {
        {"status of one user", [](std::vector<TUserElement*>& u) { u[2]->SetStatus(1); }, {{2, 3}}},
        {"same status again", [](std::vector<TUserElement*>& u) { u[2]->SetStatus(1); }, {}},
        {"flags bit 0 only", [](std::vector<TUserElement*>& u) { u[0]->SetStatusFlags(1); }, {}},
        {"flags bit 1", [](std::vector<TUserElement*>& u) { u[0]->SetStatusFlags(3); }, {{2, 1}}},
        {"ten users in one status update",
         [](std::vector<TUserElement*>& u) {
             auto* cat = dynamic_cast<TCatalogUsers*>(u[0]->Catalog());
             // Begin and End are called twice to show that they nest: ten status changes inside
             // two levels still give one event, with user id 0.
             cat->BeginStatusUpdate();
             cat->BeginStatusUpdate();
             for (TUserElement* x : u) x->SetStatus(4);
             cat->EndStatusUpdate();
             cat->EndStatusUpdate();
         },
         {{2, 0}}},
        {"presence text", [](std::vector<TUserElement*>& u) { const std::string t = "DND;away;"; u[4]->SetStatusText(&t); },
         {{2, 5}}},
        {"attention", [](std::vector<TUserElement*>& u) { u[5]->SetAttentionOn(1); }, {{2, 6}}},
        {"reminder is silent", [](std::vector<TUserElement*>& u) { u[5]->SetReminder(100); }, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Drops the events of adding the users and of earlier rows, so that each row is compared
        // with its own events alone.
        bus.Events.clear();
        r.act(users);
        std::vector<std::pair<WPARAM, LPARAM>> got;
        for (const auto& e : bus.Events) got.emplace_back(e.w, e.l);
        EXPECT_EQ(got, r.events);
    }
    // The single text "DND;away;" sets two things: "DND" becomes a flag and "away" the status,
    // replacing the 4 set by the group update.
    EXPECT_EQ(users[4]->Status(), kStatusAway);
    EXPECT_EQ(users[4]->StatusFlags(), kStatusFlagDND);
    EXPECT_TRUE(users[5]->HasReminder());

    // A fired user never shows offline: 2 becomes 0.
    TUserElement* fired = AddUser(client, 20, "f", "<fire_date>1600000000</fire_date>");
    fired->SetStatus(kStatusOffline);
    EXPECT_EQ(fired->Status(), kStatusUnknown);

    // Reset: everybody unknown and without flags, in one announcement.
    bus.Events.clear();
    // The users reach this point with differing statuses and flags, among them flags 3 on the
    // first and DND on the fifth, so the loop below really tests clearing.
    dynamic_cast<TCatalogUsers*>(client.GetCatalog(2))->ResetStatuses();
    EXPECT_EQ(bus.Events.size(), 1u);
    for (TUserElement* u : users) {
        EXPECT_EQ(u->Status(), kStatusUnknown);
        EXPECT_EQ(u->StatusFlags(), 0);
    }
}

TEST_F(ModelTest, LiveMessages)
{
    TBaseCatalogClient client(nullptr);
    TUserElement* u = AddUser(client, 1, "u", "<lastname>L</lastname>");
    const std::string content = "<dategmt>1600000000</dategmt><livemsg>hello</livemsg>";
    // The result tells whether anything changed: true for the first call, false for the same
    // content again. Null clears the message, which counts as a change too.
    EXPECT_TRUE(u->SetLiveMessage(&content));
    EXPECT_FALSE(u->SetLiveMessage(&content)) << "unchanged";
    EXPECT_EQ(u->LiveMessageDate(), 1600000000u);
    EXPECT_EQ(u->LiveMessage(), "hello");
    EXPECT_TRUE(u->SetLiveMessage(nullptr));
    EXPECT_EQ(u->LiveMessage(), "");

    // Both outputs start with values other than zero and empty, to prove that a failed parse
    // resets them instead of leaving them untouched.
    uint32_t date = 1;
    std::string text = "x";
    EXPECT_FALSE(ParseLiveMessage("<livemsg>no date</livemsg>", date, text));
    EXPECT_EQ(date, 0u);
    EXPECT_EQ(text, "");
    // A zero date or an empty text gives an empty result, without a stray separator.
    EXPECT_EQ(FormatDatedText(0, "t", "|"), "");
    EXPECT_EQ(FormatDatedText(5, "", "|"), "");
    const std::string dated = FormatDatedText(1600000000, "t", "|");
    // Just the last two characters are compared, which leaves the form of the date open.
    EXPECT_EQ(dated.substr(dated.size() - 2), "|t");

    u->SetStatus(kStatusOnline);
    // Needed again because the message was cleared above; the hint would otherwise have no "hello"
    // in it.
    u->SetLiveMessage(&content);
    const std::string hint = u->GetHintText();
    // rfind with position 0 can match at the start only, so this is a prefix test: status caption,
    // line break, then the last name.
    EXPECT_EQ(hint.rfind(W("В Сети ") + "\r\nL", 0), 0u) << hint;
    EXPECT_NE(hint.find("hello"), std::string::npos);
}

TEST_F(ModelTest, TaskCategoryExecutors)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* cats = client.GetCatalog(kCatTasksCategory);
    auto* parent = dynamic_cast<TTaskCategoryEl*>(cats->AddElement(1, "p", 0, "<defexecutors>2:1001;2:7</defexecutors>"));
    // The entry 2:10011 begins with the text 2:1001, so a bare substring search would wrongly
    // report user 1001. The entry has to be compared up to its end.
    auto* other = dynamic_cast<TTaskCategoryEl*>(cats->AddElement(2, "o", 0, "<defexecutors>2:10011</defexecutors>"));
    auto* child = dynamic_cast<TTaskCategoryEl*>(cats->AddElement(3, "c", 0, ""));
    auto* orphan = dynamic_cast<TTaskCategoryEl*>(cats->AddElement(4, "x", 0, ""));
    ASSERT_TRUE(parent && other && child && orphan);
    // The child has no executors of its own, so its answer for 1001 has to come from this parent.
    child->AddParent(parent, true);
    struct Row {
        const char* name;
        TTaskCategoryEl* cat;
        int user;
        bool is;
    };
    const Row rows[] = {
        {"listed", parent, 1001, true},
        {"listed last", parent, 7, true},
        {"longer id not a match", other, 1001, false},
        {"empty list asks the parent", child, 1001, true},
        {"empty list without parent", orphan, 1001, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.cat->IsDefaultExecutor(r.user), r.is);
    }
    // A loop of empty categories ends.
    parent->AddParent(child, true);
    parent->Update("p", "");
    EXPECT_FALSE(child->IsDefaultExecutor(1001));
}

TEST_F(ModelTest, CurrenciesTemporary)
{
    TBaseCatalogClient client(nullptr);
    auto* cur = dynamic_cast<TCatalogCurrencies*>(client.GetOrCreateCatalog(kCatCurrency));
    ASSERT_NE(cur, nullptr);
    // The default currency is there before any element has been added.
    EXPECT_EQ(cur->DefaultCurrency()->Name(), "RUB");
    // The rate is written with a decimal comma and more digits than are kept: 90,1234 becomes
    // 90.123.
    cur->AddElement(1, "USD", 0, "<iso_text>USD</iso_text><exchange_rate>90,1234</exchange_rate>");
    auto* usd = dynamic_cast<TCurrencyElement*>(cur->FindByName("USD"));
    ASSERT_NE(usd, nullptr);
    EXPECT_DOUBLE_EQ(usd->Rate, 90.123);
    EXPECT_EQ(usd->IsoCode, "USD");

    // A name that is not found makes a temporary element instead of giving null. Ids count down
    // from -1, so BBB gets -2. The name gains the suffix _TEMP, yet a search for plain "AAA" must
    // still find it, or each lookup would make another one. Temporary elements also stay out of
    // ChangedElements.
    TBaseElement* a = cur->FindByName("AAA");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ID(), -1);
    EXPECT_EQ(a->Name(), "AAA_TEMP");
    EXPECT_EQ(cur->FindByName("AAA"), a) << "found again, not made twice";
    EXPECT_EQ(cur->FindByName("BBB")->ID(), -2);
    EXPECT_TRUE(cur->ChangedElements().empty());

    // Empty content gives RUB at a rate of 1.
    auto* empty = dynamic_cast<TCurrencyElement*>(cur->AddElement(2, "E", 0, ""));
    EXPECT_EQ(empty->IsoCode, "RUB");
    EXPECT_DOUBLE_EQ(empty->Rate, 1.0);
}

TEST_F(ModelTest, SettingsNotifyListeners)
{
    TBusRecorder bus({RM_KYVSETTINGS_CHANGED, RM_CATALOG_CHANGED});
    TModelWithDb m;
    TBaseCatalogClient& client = m.Client;
    auto* settings = dynamic_cast<TCatalogSettings*>(client.GetOrCreateCatalog(kCatSettings));
    ASSERT_NE(settings, nullptr);
    m.PutElement(kCatSettings, 1, "s", "<KYV_SETTINGS_TYPE>MY_TYPE</KYV_SETTINGS_TYPE><k>v</k>");

    // A minimal catalogue that notes what IsSettingChanged answers at the moment of the callback.
    // Asking after AddElement returns would be too late, since the answer is true only during the
    // announcement.
    struct TListener : TBaseCatalog {
        using TBaseCatalog::TBaseCatalog;
        std::vector<bool> seen;
        void SettingsChanged() override { seen.push_back(IsSettingChanged(Client(), "MY_TYPE")); }
    } listener(&client, 77);
    // Registered twice on purpose: the listener must still be told once, so seen holds a single
    // entry.
    settings->AddListener(&listener);
    settings->AddListener(&listener);

    settings->AddElement(1, "s", 0, "<KYV_SETTINGS_TYPE>MY_TYPE</KYV_SETTINGS_TYPE><k>v</k>");
    EXPECT_EQ(listener.seen, std::vector<bool>{true}) << "told once, while the change is announced";
    // Stops the test if the count is wrong, since the next two lines index into the events. They
    // also fix the order: the settings message comes before the general catalogue message.
    ASSERT_EQ(bus.Events.size(), 2u);
    EXPECT_EQ(bus.Events[0].msg, RM_KYVSETTINGS_CHANGED);
    EXPECT_EQ(bus.Events[1].msg, RM_CATALOG_CHANGED);
    EXPECT_FALSE(IsSettingChanged(&client, "MY_TYPE")) << "only while announced";
    // The fallback is returned both for a missing key in a known type and for an unknown type.
    // Reading content with a null client gives an empty string.
    EXPECT_EQ(ReadSettingValue(&client, "MY_TYPE", "k", "d"), "v");
    EXPECT_EQ(ReadSettingValue(&client, "MY_TYPE", "none", "d"), "d");
    EXPECT_EQ(ReadSettingValue(&client, "NO_TYPE", "k", "d"), "d");
    EXPECT_EQ(ReadSettingContent(nullptr, "MY_TYPE"), "");
    EXPECT_NE(settings->FindElement(1)->GetDebugText().find(" setType=MY_TYPE"), std::string::npos);
}

TEST_F(ModelTest, BondStatusStyles)
{
    TModelWithDb m;
    TBaseCatalogClient& client = m.Client;
    client.GetOrCreateCatalog(kCatSettings);
    // Keys and styles are paired by index from 0 to count minus 1. The style of B is a single
    // blank, so of three entries two remain, and C has to be found by its key, not by its
    // position.
    m.AddBoth(kCatSettings, 1, "styles",
              "<KYV_SETTINGS_TYPE>KYV_BOND_STATUS_STYLE</KYV_SETTINGS_TYPE><count_bondstatusstyle>3"
              "</count_bondstatusstyle><bondstatusstyle_k_0>A</bondstatusstyle_k_0><bondstatusstyle_s_0>"
              "catFontStyle:fsBold;</bondstatusstyle_s_0><bondstatusstyle_k_1>B</bondstatusstyle_k_1>"
              "<bondstatusstyle_s_1> </bondstatusstyle_s_1><bondstatusstyle_k_2>C</bondstatusstyle_k_2>"
              "<bondstatusstyle_s_2>terFontColor:clRed;</bondstatusstyle_s_2>");
    client.GetOrCreateCatalog(kCatBondTypes)->AddElement(5, "type", 0, "");
    auto* bonds = dynamic_cast<TCatalogBonds*>(client.GetOrCreateCatalog(kCatBonds));
    ASSERT_NE(bonds, nullptr);
    // The name passed in, "x", is replaced by issuer and issue number joined with a blank.
    auto* bond = dynamic_cast<TBondElement*>(bonds->AddElement(
        1, "x", 0, "<bond_issuer>Issuer</bond_issuer><issue_number>01</issue_number><status>C</status>"));
    ASSERT_NE(bond, nullptr);
    EXPECT_EQ(bond->Name(), "Issuer 01");
    const TStyleObj* s = bond->GetStyle();
    EXPECT_EQ(bonds->StatusStyleCount(), 2) << "the empty second style is skipped";
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->Ter.HasFontColor);

    // A bond type given as a secondary parent becomes the group.
    ASSERT_TRUE(client.AddLink(1, kCatBonds, false, kCatBondTypes, 5));
    EXPECT_EQ(bond->Group(), client.FindElement(5, kCatBondTypes));
    EXPECT_EQ(bond->ParentCount(), 0);
    bond->RemoveParent(bond->Group());
    EXPECT_EQ(bond->Group(), nullptr);

    // A settings change reloads the styles.
    m.Client.Bridge()->ExecSQL("UPDATE ELEMENTS SET EL_CONTENT=? WHERE EL_ID=1 AND EL_CAT_ID=7",
                               {localdb::TDbValue(std::string("<KYV_SETTINGS_TYPE>KYV_BOND_STATUS_STYLE</KYV_SETTINGS_TYPE>"))});
    // Announces the change without passing new content, so the bonds catalogue can reach zero only
    // by reading the stored row again.
    client.GetCatalog(kCatSettings)->FindElement(1)->Changed();
    EXPECT_EQ(bonds->StatusStyleCount(), 0);
}

TEST_F(ModelTest, StockSortCaptions)
{
    TModelWithDb m;
    TBaseCatalogClient& client = m.Client;
    client.GetOrCreateCatalog(kCatSkins);
    // VALUES, SHORTVALUES and OPTIONS are matched by position: 1 is "ao" and "Ordinary", 2 is "pr"
    // and "Preferred". A stock with sort 2 therefore gets "pr" appended to its name.
    m.AddBoth(kCatSkins, 1, "stock skin",
              "<KYV_DE_DOCUMENT_TYPE>DOC_STOCK_INFO</KYV_DE_DOCUMENT_TYPE><INPUT TYPE=\"SELECT\" NAME=\"sort\" "
              "VALUES=\"1|2\" SHORTVALUES=\"ao|pr\" OPTIONS=\"Ordinary|Preferred\"><edit >");
    auto* stocks = dynamic_cast<TCatalogStocks*>(client.GetOrCreateCatalog(kCatStocks));
    ASSERT_NE(stocks, nullptr);
    // The last letter of the cod_rtс tag is Cyrillic, which is why that part goes through W.
    // Retyped with a Latin c it would be a different key.
    TBaseElement* s = stocks->AddElement(1, "Acme", 0, "<sort>2</sort><code>AC</code>" + W("<cod_rtс>R</cod_rtс>"));
    EXPECT_EQ(s->Name(), "Acme pr");
    EXPECT_EQ(dynamic_cast<TStockElement*>(s)->CodRts, "R");
    // For a sort without a caption the flag decides: true returns the code itself, false an empty
    // string.
    EXPECT_EQ(stocks->GetSortCaption("3", true), "3");
    EXPECT_EQ(stocks->GetSortCaption("3", false), "");
    EXPECT_EQ(stocks->LongCaptions.GetValue("1", ""), "Ordinary");
    // For catalogue 3 the helper hands back the code "1" and not the caption "ao".
    EXPECT_EQ(GetStockSortCaption(client.GetCatalog(3), "1", true), "1");
}

TEST_F(ModelTest, ForumsAndSkins)
{
    TBaseCatalogClient client(nullptr);
    auto* forums = dynamic_cast<TCatalogForums*>(client.GetOrCreateCatalog(kCatForums));
    // Covers loose values: a message type that is not a number reads as 0, and a blank
    // hide_in_terminal counts as not set.
    auto* f = dynamic_cast<TForumElement*>(forums->AddElement(
        1, "f", 0, "<descr>d</descr><important>1</important><msg_type>x</msg_type><hide_in_terminal> </hide_in_terminal>"));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Important());
    EXPECT_FALSE(f->HideInTerminal());
    EXPECT_EQ(f->MsgType(), 0);
    EXPECT_FALSE(forums->HasUnread());
    // Important unread is set first, above the total that follows. Setting the total to 3 must
    // pull it down from 5, since it cannot exceed all unread messages.
    f->SetImportantUnread(5);
    f->SetUnreadCount(3);
    EXPECT_EQ(f->ImportantUnread(), 3) << "lowered to the unread count";
    EXPECT_TRUE(forums->HasUnread());
    // Losing access is enough to make the forum count as deleted and invisible, although its state
    // is still 0.
    f->Access = false;
    EXPECT_TRUE(f->IsDeleted());
    EXPECT_FALSE(f->IsVisible());

    auto* skins = dynamic_cast<TCatalogSkins*>(client.GetOrCreateCatalog(kCatSkins));
    // Both skins have the same document type, but the first has state 1. The lookup must pass over
    // it and return skin 2. The type is compared with regard to case, so "t" finds nothing.
    skins->AddElement(1, "a", 1, "<KYV_DE_DOCUMENT_TYPE>T</KYV_DE_DOCUMENT_TYPE>");
    skins->AddElement(2, "b", 0, "<KYV_DE_DOCUMENT_TYPE>T</KYV_DE_DOCUMENT_TYPE>");
    ASSERT_NE(skins->FindByDocumentType("T"), nullptr);
    EXPECT_EQ(skins->FindByDocumentType("T")->ID(), 2);
    EXPECT_EQ(skins->FindByDocumentType("t"), nullptr);

    // The hub gives organisations their class.
    client.GetCatalog(1)->SetElementClass(&ElementClassOf<TOrgElement>);
    TBaseElement* org = client.GetCatalog(1)->AddElement(3, "o", 0, "<email> a@b </email>");
    EXPECT_EQ(GetElementEmail(org), "a@b");
    EXPECT_EQ(GetElementEmail(nullptr), "");
}

}  // namespace
