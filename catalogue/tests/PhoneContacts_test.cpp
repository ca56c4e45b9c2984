// Phone contacts and the phone's lookups over a model whose users and
// organisations were written through the store into a real catalogue
// database.
#include "catalogue/PhoneContacts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/tests/record_builders.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"

namespace {

// A section message holding element ADD records.
std::string ElementsMsg(const std::vector<std::tuple<int, int, std::string, std::string>>& elements)
{
    // Each tuple is ordered catalogue, id, name, content, the order in which ElRec takes them
    // after its leading 1. The records are simply concatenated, so one message can carry elements
    // of several catalogues, as the phone lookup test does with catalogues 2 and 1.
    std::string records;
    for (const auto& [cat, id, name, content] : elements)
        records += kyvcat_test::ElRec(1, cat, id, name, content);
    return kyvcat_test::Msg(0, records);
}

// Fixture around one client model with its database in a temporary folder. Tests bring in users
// and organisations through Store, which writes the database as well as the model, and phone
// contacts through Contact, which adds them straight to the contacts catalogue.
class PhoneContactsTest : public ::testing::Test {
protected:
    // Declared before the model, so it is destroyed after it: the folder must outlast the model
    // whose database files lie in it.
    TTempDir tmp{"phones"};
    std::unique_ptr<TBaseCatalogClient> model;
    // Not owned. It points into the model and dangles once TearDown resets the model.
    TPhoneCntCatalog* contacts = nullptr;

    void SetUp() override
    {
        model = std::make_unique<TBaseCatalogClient>(nullptr);
        // The folder has to be known before Connect, which opens the database. A failed ASSERT
        // here ends SetUp and gtest then skips the test body, though TearDown still runs.
        model->SetDataFolder(tmp.dir.string());
        ASSERT_TRUE(model->Bridge()->Connect()) << model->Bridge()->LastError();
        contacts = dynamic_cast<TPhoneCntCatalog*>(model->GetCatalog(kCatPhoneContacts));
        ASSERT_NE(contacts, nullptr);
        // The global accessor must give the catalogue of this very model, since other code reaches
        // the contacts through it.
        EXPECT_EQ(PhoneContactsCatalog(), contacts);
    }
    void TearDown() override
    {
        // Reset by hand instead of leaving it to the fixture's destructor, so that the next line
        // can check that the global accessor no longer points at a destroyed catalogue.
        model.reset();
        EXPECT_EQ(PhoneContactsCatalog(), nullptr);
    }

    // Takes a message the whole way: parse it, merge the pending records, write them to the
    // database, then apply the same pending records to the model. The order matters, because the
    // later steps work on what the earlier ones left in the pending list.
    void Store(const std::string& msg)
    {
        model->ParseMessage(1, 1, 1700000000, 1005, msg);
        model->CoalesceRecords();
        std::vector<std::string> errors;
        std::vector<bool> failedInDb;
        EXPECT_TRUE(kyvcat_test::WritePendingRecords(*model, errors, failedInDb));
        // Calling front() is fine here although the vector is normally empty: gtest evaluates the
        // streamed text only when the check fails.
        EXPECT_TRUE(errors.empty()) << errors.front();
        model->ApplyStoreRecords(model->Pending());
        model->FinishApply();
    }

    // Adds a contact with empty content and then fills it through SetXml, the same path a real
    // document takes. The first number's type becomes the default type, so {"333", 6}, {"444", 0}
    // gives 6; without numbers it is 0.
    TPhoneCntElement* Contact(int id, const std::string& name, std::vector<std::pair<std::string, int>> numbers)
    {
        auto* c = dynamic_cast<TPhoneCntElement*>(contacts->AddElement(id, name, 0, ""));
        EXPECT_NE(c, nullptr);
        TPhoneNumbers list;
        for (const auto& [number, type] : numbers)
            list.Add(number, type);
        c->SetXml(PhoneContactToXml(name, "", "", list, numbers.empty() ? 0 : numbers[0].second));
        return c;
    }
};

TEST_F(PhoneContactsTest, FindElementByPhone)
{
    // Users 1 and 2 differ only in the leading +7 and 8, so their last seven digits, 1234567, are
    // the same. Element 4 is in catalogue 1 and carries an extension after the hash.
    Store(ElementsMsg({{2, 1, "alpha", "<cellular>+7 916 123-45-67</cellular>"},
                       {2, 2, "beta", "<user_phone>8 (916) 123-45-67</user_phone>"},
                       {2, 3, "gamma", "<internal_number>555</internal_number>"},
                       {1, 4, "org", "<phone>84957770000#12</phone>"}}));
    TPhoneCntElement* friendContact = Contact(100, "friend", {{"74991112233", 3}});

    struct Row {
        const char* name;
        std::string text;
        bool searched;  // false: refused before the search, the list untouched
        int wantId;     // 0: none
        std::vector<int> candidates;
    };
    // An exact match wins alone: 79161234567 is user 1's cleaned number, so user 2 is not even a
    // candidate. 69161234567 equals neither number but shares the tail with both, which makes two
    // candidates and no answer. Seven digits are too short for a tail match. A missing extension
    // in the query is tolerated, a different one is not.
    const Row rows[] = {
        {"empty", "", false, 0, {}},
        {"not a number", "abc", false, 0, {}},
        {"only an extension", "#12", false, 0, {}},
        {"exact internal number", "555", true, 3, {3}},
        {"seven digits match no longer number", "1234567", true, 0, {}},
        {"two users share the last seven digits", "69161234567", true, 0, {1, 2}},
        {"exact beats the tail", "79161234567", true, 1, {1}},
        {"phone contact", "74991112233", true, 100, {100}},
        {"extension stored", "84957770000#12", true, 4, {4}},
        {"extension stored, none asked", "84957770000", true, 4, {4}},
        {"other extension", "84957770000#13", true, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The list starts with an unrelated element, user 3. A text refused before the search
        // leaves it there, while a search without hits empties the list, so the two cases can be
        // told apart.
        TElements candidates{model->FindElement(3, 2)};
        TBaseElement* found = FindElementByPhone(contacts, r.text, &candidates);
        EXPECT_EQ(found ? found->ID() : 0, r.wantId);
        std::vector<int> ids;
        for (TBaseElement* e : candidates)
            ids.push_back(e->ID());
        // Sorted because the order of candidates is not part of what is checked.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, r.searched ? r.candidates : std::vector<int>{3});
    }
    // When one of two equal candidates is deleted the other is the answer.
    model->FindElement(2, 2)->Delete();
    // The candidate list is optional, so null is passed. With user 2 deleted, the shared tail
    // leads to user 1 alone.
    TBaseElement* found = FindElementByPhone(contacts, "69161234567", nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ID(), 1);
    EXPECT_EQ(friendContact->GetCatalogID(), kCatPhoneContacts);

    // Without a catalogue nothing is found.
    EXPECT_EQ(FindElementByPhone(nullptr, "555", nullptr), nullptr);
}

TEST_F(PhoneContactsTest, FindElementBySipUri)
{
    Store(ElementsMsg({{2, 7, "seven", "<internal_number>1234</internal_number>"}}));
    struct Row {
        const char* name;
        std::string address;
        std::string display;
        int wantId;
    };
    // The number is taken from the user part between sip: and @, and the display name from the
    // text before it, with outer quotes removed and doubled quotes halved. Without sip: the whole
    // text is cleaned, so 12-34 finds 1234. The name is delivered even when no element is found,
    // as with 999.
    const Row rows[] = {
        {"quoted name and angle brackets", W("\"Иван Петров\" <sip:1234@pbx.local>"), W("Иван Петров"), 7},
        {"doubled quotes inside", "\"a \"\"b\"\"\" <sip:1234@h>", "a \"b\"", 7},
        {"plain name", "Ivan <sip:1234@h>", "Ivan", 7},
        {"bare address", "sip:1234@h", "", 7},
        {"one character before sip is no name", "<sip:1234@h>", "", 7},
        {"no sip: the whole text cleaned", "12-34", "", 7},
        {"user part not a number", "\"x\" <sip:bob@h>", "x", 0},
        {"unknown number keeps the display name", "\"who\" <sip:999@h>", "who", 0},
        {"empty", "", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts with a leftover value to prove that the function overwrites it, also when there
        // is no name or the address is empty.
        std::string display = "stale";
        TBaseElement* found = FindElementBySipUri(contacts, r.address, display);
        EXPECT_EQ(display, r.display);
        EXPECT_EQ(found ? found->ID() : 0, r.wantId);
    }
}

TEST_F(PhoneContactsTest, DefaultPhonesAndLoading)
{
    // The defaultphone field names another field, home_phone, so 222 with type 5 comes before 111
    // although the cellular field stands first in the content.
    Store(ElementsMsg({{2, 1, "u", "<defaultphone>home_phone</defaultphone><cellular>111</cellular><home_phone>222</home_phone>"},
                       {2, 2, "nophone", "<a>1</a>"}}));
    // The fax number stays first because its type becomes the document's default type; by plain
    // type order 444, of type 0, would lead.
    TPhoneCntElement* contact = Contact(50, "c", {{"333", 6}, {"444", 0}});
    TPhoneCntElement* empty = Contact(51, "e", {});

    struct Row {
        const char* name;
        TBaseElement* element;
        bool has;
        std::string number;
        int type;
        std::vector<std::string> all;
    };
    const Row rows[] = {
        {"user: default key first", model->FindElement(1, 2), true, "222", 5, {"222", "111"}},
        {"user without numbers", model->FindElement(2, 2), false, "", 0, {}},
        {"contact: its first number", contact, true, "333", 6, {"333", "444"}},
        {"contact without numbers", empty, false, "", 0, {}},
        {"nothing", nullptr, false, "", 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string number;
        int type = -1;
        EXPECT_EQ(GetElementDefaultPhone(contacts, r.element, number, type), r.has);
        if (r.has) {
            EXPECT_EQ(number, r.number);
            EXPECT_EQ(type, r.type);
        }
        EXPECT_EQ(ElementHasPhone(contacts, r.element), r.has);
        TPhoneNumbers loaded;
        // Loading must replace what the list held, and for a null element must leave it empty.
        loaded.Add("stale", 1);
        LoadElementPhones(contacts, r.element, loaded);
        ASSERT_EQ(loaded.Count(), static_cast<int>(r.all.size()));
        for (int i = 0; i < loaded.Count(); ++i)
            EXPECT_EQ(loaded.GetItem(i)->Number, r.all[static_cast<size_t>(i)]);
    }
    int type = 0;
    std::string number;
    // This overload looks the element up by id and catalogue and takes type before number, the
    // reverse of GetElementDefaultPhone.
    EXPECT_TRUE(GetDefaultPhone(contacts, 50, kCatPhoneContacts, type, number));
    EXPECT_EQ(number, "333");
    EXPECT_FALSE(GetDefaultPhone(contacts, 9999, 2, type, number));

    // With the database closed the lookups of catalogue rows answer nothing.
    model->Bridge()->Disconnect();
    EXPECT_FALSE(ElementHasPhone(contacts, model->FindElement(1, 2)));
    // The lookup by id now fails even for contact 50, while the next call still answers because it
    // is handed the element, whose numbers are in memory.
    EXPECT_FALSE(GetDefaultPhone(contacts, 50, kCatPhoneContacts, type, number));
    EXPECT_TRUE(GetElementDefaultPhone(contacts, contact, number, type));
}

TEST_F(PhoneContactsTest, ContactElementXmlAndSearch)
{
    TPhoneCntElement* c = Contact(60, W("Анна Смирнова"), {{"+79160000001", 3}, {"100", 4}});
    EXPECT_EQ(c->GetDefaultPhoneType(), 3);
    const std::string xml = c->GetXml();
    EXPECT_NE(xml.find("<defpt>ptMobile</defpt>"), std::string::npos);

    int changes = 0;
    // The handler is a plain function pointer, made from the lambda by the unary plus, and
    // receives the address of the counter as its first argument.
    contacts->OnChange = TCatalogChangeEvent(&changes, +[](int* n, TBaseCatalog*, const TElements&) { ++*n; });
    // The same document again: nothing to report.
    c->SetXml(xml);
    EXPECT_EQ(changes, 0);
    // The same document on a deleted contact brings it back.
    c->Delete();
    // Cleared so that anything Delete itself reported is not counted; the single change expected
    // below belongs to SetXml.
    changes = 0;
    c->SetXml(xml);
    EXPECT_FALSE(c->IsDeleted());
    EXPECT_EQ(changes, 1);
    // Another document replaces name, e-mail, link and numbers.
    TPhoneNumbers list;
    list.Add("200", 5);
    c->SetXml(PhoneContactToXml("Other", "o@x.ru", "http://x", list, 5));
    EXPECT_EQ(c->Name(), "Other");
    EXPECT_EQ(c->Email(), "o@x.ru");
    EXPECT_EQ(c->Link(), "http://x");
    ASSERT_EQ(c->Numbers()->Count(), 1);
    // One change from the revival plus one for the new document: replacing name, e-mail, link and
    // numbers together is reported once.
    EXPECT_EQ(changes, 2);
    // Lower-cased name, e-mail and numbers go into the search text; the link does not.
    EXPECT_EQ(c->GetSearchText(), "other o@x.ru 200");

    Contact(61, W("Борис"), {{"300", 0}});
    // Its name also contains the text searched for below, so it would show up if deleted contacts
    // were not skipped.
    TPhoneCntElement* hidden = Contact(62, W("Борис скрытый"), {{"301", 0}});
    hidden->Delete();
    struct Row {
        const char* name;
        std::string text;
        std::vector<int> ids;
    };
    // The text is matched anywhere inside the search text: 20 finds contact 60 through its number
    // 200.
    const Row rows[] = {
        {"name, lower-cased", W("борис"), {61}},
        {"number", "20", {60}},
        {"e-mail", "@x.ru", {60}},
        {"nothing", "zzz", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TElements list;
        contacts->Search(list, r.text);
        contacts->Search(list, r.text);  // once each
        std::vector<int> ids;
        for (TBaseElement* e : list)
            ids.push_back(e->ID());
        EXPECT_EQ(ids, r.ids);
    }
}

}  // namespace
