// The phone book's server copy: reading its tags (names that are not
// positive numbers, values that are not Base64 or no contact XML skipped),
// the directory's link commands, and rebuilding the phone-contact
// catalogue from the tags of a real server-kept object.

#include "catalogue/views/PhoneBook.h"

#include <string>

#include "SDK/base64.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/tests/model_fixture.h"
#include "catalogue/views/DirectoryInput.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

using kyv_model_test::TModelWithDb;

namespace {

// An empty mobile leaves the number list empty and passes 0 as the type, which gives a contact
// without a phone.
std::string ContactXml(const std::string& name, const std::string& mobile)
{
    TPhoneNumbers numbers;
    if (!mobile.empty())
        numbers.Add(mobile, kPhoneTypeMobile);
    return PhoneContactToXml(name, "", "", numbers, mobile.empty() ? 0 : kPhoneTypeMobile);
}

TEST(PhoneBookTagTest, TagsThatDoNotReadAreRefused)
{
    // One valid value serves all the rows with bad names, so these can fail for their name alone.
    const std::string good = EncodePhoneBookValue(ContactXml(W("Иван"), "+79010000000"));
    // The ID limits are the 32-bit ones: 2147483647 is taken, and one more is refused, not wrapped
    // to a negative number. An empty value is refused without a reason, as it is the normal mark
    // of a deletion. The two rows on unused bits differ only in the last character before "=": 4
    // is 111000 and 5 is 111001. The lowest two bits belong to no byte, so both would decode
    // alike, yet only the form with zero bits is taken.
    struct TRow {
        const char* label;
        std::string name;
        std::string value;
        int id;  // 0: refused
        bool logged;
    } rows[] = {
            {"contact", "1001", good, 1001, false},
            {"largest id", "2147483647", good, 2147483647, false},
            {"deleted (empty value)", "1001", "", 0, false},
            {"zero", "0", good, 0, true},
            {"negative", "-5", good, 0, true},
            {"not a number", "abc", good, 0, true},
            {"blank inside", "10 01", good, 0, true},
            {"above 32 bits", "2147483648", good, 0, true},
            {"empty name", "", good, 0, true},
            {"not Base64", "1002", "@@@@", 0, true},
            {"Base64 cut short", "1002", good.substr(0, good.size() - 1), 0, true},
            {"padding inside", "1002", "QQ==QQ==", 0, true},
            {"canonical", "1002", "PG5hbWU+eDwvbmFtZT4=", 1002, false},
            {"unused bits set", "1002", "PG5hbWU+eDwvbmFtZT5=", 0, true},
            {"no contact XML", "1003", EncodeBase64("just text"), 0, true},
            {"element not closed", "1004", EncodeBase64("<name>x</name><mobile>1"), 0, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.label);
        // Starts at -1, a value no row expects, so a refusal has to write the 0 itself.
        int id = -1;
        std::string xml, reason;
        EXPECT_EQ(ReadPhoneBookTag(row.name, row.value, id, xml, reason), row.id != 0);
        EXPECT_EQ(id, row.id);
        // The reason is filled exactly for the tags worth logging, so an empty one after a refusal
        // means a deleted contact.
        EXPECT_EQ(!reason.empty(), row.logged) << reason;
        if (row.id) {
            // The XML is handed over as decoded, with nothing rewritten.
            EXPECT_EQ(xml, DecodeBase64(row.value));
        }
    }
}

TEST(DirectoryCommandTest, CommandsAndReferences)
{
    using K = TDirectoryCommandKind;
    // Kind and validity are separate answers: "about:59:1" is still an About command, but its
    // reference does not read, so catalogue and ID both stay 0. A lone number means catalogue 2,
    // as in "ABOUT:1304". Blanks around the numbers are allowed, but the reference keeps them.
    // Text after the ID, as in "2:5;drop", refuses the whole reference. Commands ignore case, and
    // the catalogue search needs only a beginning of "cat".
    struct TRow {
        const char* text;
        K kind;
        bool valid;
        int catalog;
        int id;
        const char* rest;  // reference or copied text
    } rows[] = {
            {"about:2:1304", K::About, true, 2, 1304, "2:1304"},
            {"ABOUT:1304", K::About, true, 2, 1304, "1304"},
            {"about: 10:7 ", K::About, true, 10, 7, " 10:7 "},
            {"about:24:1001", K::About, true, 24, 1001, "24:1001"},
            {"about:", K::About, false, 0, 0, ""},
            {"about:0", K::About, false, 0, 0, "0"},
            {"about:2:-3", K::About, false, 0, 0, "2:-3"},
            {"about:59:1", K::About, false, 0, 0, "59:1"},
            {"about:2:99999999999", K::About, false, 0, 0, "2:99999999999"},
            {"about:2:5;drop", K::About, false, 0, 0, "2:5;drop"},
            {"?clipbrdcopy:a@b.example", K::ClipboardCopy, false, 0, 0, "a@b.example"},
            {"?ClipBrdCopy:", K::ClipboardCopy, false, 0, 0, ""},
            {"?search:cat", K::SearchCatalog, false, 0, 0, ""},
            {"?SEARCH:CATalogue", K::SearchCatalog, false, 0, 0, ""},
            {"?search:forum", K::None, false, 0, 0, ""},
            {"task:12", K::None, false, 0, 0, ""},
            {"abou", K::None, false, 0, 0, ""},
            {"", K::None, false, 0, 0, ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        const TDirectoryCommand c = ParseDirectoryCommand(row.text);
        EXPECT_EQ(c.Kind, row.kind);
        EXPECT_EQ(c.Valid, row.valid);
        EXPECT_EQ(c.Catalog, row.catalog);
        EXPECT_EQ(c.ID, row.id);
        // A copy command carries its argument in Text and the rest use Reference, which must stay
        // empty for searches and unknown commands.
        EXPECT_EQ(row.kind == K::ClipboardCopy ? c.Text : c.Reference, row.rest);
    }
}

// Joins a model with a database to one server-kept object. The tests change the object's tags,
// rebuild, and then look at what became of the catalogue.
class PhoneBookRebuildTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Taken before the catalogue is fetched and given back in TearDown() under the same owner,
        // while the model is still alive.
        AcquireHandler(&BusOwner);
        Contacts = Model.Client.GetOrCreateCatalog(kCatPhoneContacts);
        // The container is still empty, so this call has to create the object whose tags the test
        // fills.
        Object = Objects.GetObject(kPhoneBookObjectType, true);
    }
    void TearDown() override
    {
        ReleaseHandler(&BusOwner);
        UiTest::TearDown();
    }
    TObject BusOwner;
    TModelWithDb Model;
    TBaseCatalog* Contacts = nullptr;
    TOnlineObjContainer Objects;
    TOnlineObjInfo* Object = nullptr;
};

TEST_F(PhoneBookRebuildTest, TagsBecomeContactsAndMissingOnesGo)
{
    ASSERT_NE(dynamic_cast<TPhoneCntCatalog*>(Contacts), nullptr);
    // The tag's name becomes the contact's ID. Of the five tags set here two can be read; the
    // others fail on a zero name, a name with letters and a value that is not Base64.
    Object->Tags().SetValue("1001", EncodePhoneBookValue(ContactXml(W("Иван Петров"), "+79010000001")));
    Object->Tags().SetValue("1002", EncodePhoneBookValue(ContactXml(W("Сервис"), "")));
    Object->Tags().SetValue("0", EncodePhoneBookValue(ContactXml("zero", "")));
    Object->Tags().SetValue("x1", EncodePhoneBookValue(ContactXml("letters", "")));
    Object->Tags().SetValue("1003", "not base64!");
    // Created after the tags are set, right before the rebuild, so that the messages counted are
    // the rebuild's own.
    kyv_model_test::TBusRecorder bus({RM_CATALOG_CHANGED});
    EXPECT_EQ(RebuildPhoneBook(Contacts, Object->Tags()), 2);
    int announced = 0;
    for (const auto& e : bus.Events)
        announced += e.w == static_cast<WPARAM>(kCatPhoneContacts);
    EXPECT_EQ(announced, 1) << "one update of the catalogue";
    // The pointer is used again after the next rebuild, which must update the contacts in place
    // and not replace the element.
    auto* ivan = dynamic_cast<TPhoneCntElement*>(Contacts->FindElement(1001));
    ASSERT_NE(ivan, nullptr);
    EXPECT_EQ(ivan->Name(), W("Иван Петров"));
    ASSERT_NE(ivan->Numbers(), nullptr);
    EXPECT_EQ(ivan->Numbers()->JoinByType(kPhoneTypeMobile, ","), "+79010000001");
    EXPECT_EQ(Contacts->FindElement(0), nullptr);
    EXPECT_EQ(Contacts->FindElement(1003), nullptr);

    // The contact whose tag went (another installation deleted it) goes.
    ASSERT_TRUE(RemovePhoneBookContact(Object, 1002));
    EXPECT_EQ(RebuildPhoneBook(Contacts, Object->Tags()), 1);
    // A contact without a tag is marked as deleted but can still be found by its ID, so code that
    // holds the element keeps a valid one.
    ASSERT_NE(Contacts->FindElement(1002), nullptr);
    EXPECT_TRUE(Contacts->FindElement(1002)->IsDeleted());
    EXPECT_FALSE(ivan->IsDeleted());

    // A stored contact round-trips through its tag.
    ivan->SetXml(ContactXml(W("Иван"), "+79010000009"));
    ASSERT_TRUE(StorePhoneBookContact(Object, ivan));
    int id = 0;
    std::string xml, reason;
    ASSERT_TRUE(ReadPhoneBookTag("1001", Object->Tags().ReadValue("1001"), id, xml, reason)) << reason;
    EXPECT_EQ(xml, ivan->GetXml());
    // A null contact is refused with false and must not crash.
    EXPECT_FALSE(StorePhoneBookContact(Object, nullptr));
}

}  // namespace
