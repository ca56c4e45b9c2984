/*
 * Checks the phone number functions on plain strings and in-memory lists, with no model or
 * database. Raw text is cleaned, split into number and extension and compared; numbers are then
 * collected in a TPhoneNumbers list, which is written to contact XML, read back and rendered as an
 * HTML card. The type numbers 0 to 6 tie these steps together, since they choose the XML tag, the
 * caption and the order in which numbers are read back. Most tests walk a local table and use
 * SCOPED_TRACE to name the failing row.
 */
#include "catalogue/PhoneNumbers.h"

#include <gtest/gtest.h>

#include "SDK/StrFunctions.h"
#include "platform/core/cp1251.h"

namespace {

// Cleaning keeps digits, star and hash and drops separators and other letters. The Cyrillic letter
// de becomes a hash, which is how the written word for an extension turns into #: its remaining
// letters and the dot simply fall away.
TEST(PhoneNumbers, CleanPhoneNumber)
{
    struct Row {
        const char* name;
        std::string text;
        bool keepPlus;
        std::string want;
    };
    // In the extension rows the plus survives only when keepPlus is set. The letter at the very
    // start depends on its case: a small one is dropped, a capital one still gives a hash.
    const Row rows[] = {
        {"empty", "", false, ""},
        {"only separators", " ()-.", true, ""},
        {"extension word without plus", W("+7 (495) 123-45-67 доб. 12"), false, "74951234567#12"},
        {"extension word with plus", W("+7 (495) 123-45-67 доб. 12"), true, "+74951234567#12"},
        {"small de first is dropped", W("д123"), false, "123"},
        {"capital de first is a hash", W("Д123"), false, "#123"},
        {"capital de later", W("12Д3"), false, "12#3"},
        {"star and hash kept", "*12#3", false, "*12#3"},
        {"plus in the middle dropped without keep", "1+2", false, "12"},
        {"letters dropped", "tel:8-800", false, "8800"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CleanPhoneNumber(r.text, r.keepPlus), r.want);
    }
}

TEST(PhoneNumbers, MatchPhoneNumbers)
{
    struct Row {
        const char* name;
        std::string number, extension, stored;
        // -1 is no match and 0 the same number. 1 means the last seven digits agree. 10 is an
        // equal number with an extension only in the query; 11 is an equal number with an
        // extension only in the stored text, or a tail match with an extension only in the query.
        int want;
    };
    // A tail match needs more than seven digits on both sides: 81234567 and 91234567, eight each,
    // give 1, but 1234567 against 81234567 gives -1. Two different extensions rule out a match,
    // whether the numbers are equal or share a tail.
    const Row rows[] = {
        {"same number", "74951234567", "", "74951234567", 0},
        {"same short number", "1234", "", "1234", 0},
        {"differ before last seven, both long", "74951234567", "", "84991234567", 1},
        {"exactly eight digits each", "81234567", "", "91234567", 1},
        {"query of seven against eight", "1234567", "", "81234567", -1},
        {"stored of seven against eight", "81234567", "", "1234567", -1},
        {"different tails", "74951234567", "", "74951234568", -1},
        {"extension only in the query", "74951234567", "12", "74951234567", 10},
        {"extension only in the stored text", "74951234567", "", "74951234567#12", 11},
        {"different extensions", "74951234567", "12", "74951234567#13", -1},
        {"same extensions", "74951234567", "12", "74951234567#12", 0},
        {"query extension, long tail match", "74951234567", "5", "84951234567", 11},
        {"different extensions never match by tail", "74951234567", "1", "84951234567#2", -1},
        {"empty stored", "123", "", "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MatchPhoneNumbers(r.number, r.extension, r.stored), r.want);
    }
}

TEST(PhoneNumbers, TextHelpers)
{
    struct Row {
        const char* name;
        std::string text;
        bool isNumber;
        std::string number, extension, tail;
    };
    // The split is at the first hash, so 1#2#3 gives 1 and 2#3. The tail is the last seven
    // characters, not digits: the written number yields 3-45-67, so text must be cleaned before
    // tails are compared. A shorter text is its own tail. Blanks inside a number are accepted, a
    // tab is not, and blanks alone are no number.
    const Row rows[] = {
        {"empty", "", false, "", "", ""},
        {"blank", "   ", false, "   ", "", "   "},
        {"plain", "1234567", true, "1234567", "", "1234567"},
        {"written", "+7 (495) 123-45-67", true, "+7 (495) 123-45-67", "", "3-45-67"},
        {"extension", "84951234567#12", true, "84951234567", "12", "1234567"},
        {"two hashes", "1#2#3", true, "1", "2#3", "1"},
        {"letter", "12a", false, "12a", "", "12a"},
        {"tab inside", "12\t3", false, "12\t3", "", "12\t3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsPhoneNumberText(r.text), r.isNumber);
        std::string ext, num;
        // The extension comes before the number in the argument list. Both are strings, so
        // swapping them would still compile.
        SplitPhoneExtension(r.text, ext, num);
        EXPECT_EQ(num, r.number);
        EXPECT_EQ(ext, r.extension);
        EXPECT_EQ(PhoneTail7(num), r.tail);
    }
}

TEST(PhoneNumbers, Types)
{
    struct Row {
        int type;
        const char* key;
        const char* captionUtf8;
    };
    // -1 and 7 lie just outside the range: they have no key, get the caption of type 0 and clamp
    // to 0. For 0x83 the caption function ignores the high bit and reads 3, whereas the name and
    // clamp functions treat the value as out of range.
    const Row rows[] = {
        {-1, "", "Другой"},        {0, "ptOther", "Другой"},  {1, "ptLumer", "Люмер"},
        {2, "ptInner", "Внутренний"}, {3, "ptMobile", "Сотовый"}, {4, "ptWork", "Рабочий"},
        {5, "ptHome", "Домашний"},  {6, "ptFax", "Факс"},      {7, "", "Другой"},
        {0x83, "", "Сотовый"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(PhoneTypeName(r.type), r.key);
        EXPECT_EQ(PhoneTypeCaption(r.type), W(r.captionUtf8));
        EXPECT_EQ(ClampPhoneType(r.type), r.type >= 0 && r.type <= 6 ? r.type : 0);
        // Values without a key cannot be turned back: an empty name reads as 0, which would not
        // equal -1, 7 or 0x83.
        if (*r.key) {
            EXPECT_EQ(PhoneTypeByName(r.key), r.type);
        }
    }
    // Names are matched without regard to case but need the pt prefix; an unknown name falls back
    // to type 0.
    EXPECT_EQ(PhoneTypeByName("PTMOBILE"), 3);
    EXPECT_EQ(PhoneTypeByName("mobile"), 0);
    EXPECT_EQ(PhoneTypeByName(""), 0);

    struct KeyRow {
        const char* key;
        int want;
    };
    // The fallback 9 is not a type, so a key that really maps to 0, subnumber, differs from an
    // unknown one. Unlike the type names, these keys are case-sensitive.
    const KeyRow keys[] = {{"short_lumer", 1}, {"long_lumer", 1}, {"internal_number", 2}, {"cellular", 3},
                           {"user_phone", 4},  {"home_phone", 5}, {"subnumber", 0},      {"phone", 9},
                           {"", 9},            {"Cellular", 9}};
    for (const KeyRow& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(PhoneTypeByKey(k.key, 9), k.want);
    }
}

TEST(PhoneNumbers, ListOperations)
{
    TPhoneNumbers numbers;
    EXPECT_EQ(numbers.Count(), 0);
    EXPECT_EQ(numbers.GetItem(0), nullptr);
    EXPECT_EQ(numbers.GetItem(-1), nullptr);
    // Splits at commas, cleans each piece with its plus kept and skips blank pieces, so three
    // numbers of type 4 are added. Duplicates are judged by exact text: +74951112233 and
    // 84951112233 both stay.
    AddPhoneList(" +7 (495) 111-22-33 , ,84951112233, 222", 4, numbers);
    AddPhoneList("222,333", 3, numbers);  // 222 is present already, as type 4
    ASSERT_EQ(numbers.Count(), 4);
    EXPECT_EQ(numbers.GetItem(0)->Number, "+74951112233");
    EXPECT_EQ(numbers.GetItem(1)->Number, "84951112233");
    EXPECT_EQ(numbers.GetItem(2)->Type, 4);
    EXPECT_EQ(numbers.GetItem(3)->Number, "333");
    EXPECT_EQ(numbers.JoinByType(4, ", "), "+74951112233, 84951112233, 222");
    EXPECT_EQ(numbers.JoinByType(3, ","), "333");
    EXPECT_EQ(numbers.JoinByType(6, ","), "");
    EXPECT_EQ(numbers.AddUnique("", 1), nullptr);
    EXPECT_NE(numbers.Find("333"), nullptr);
    // Find compares whole numbers, so part of 333 is not enough.
    EXPECT_EQ(numbers.Find("33"), nullptr);

    TPhoneNumbers copy;
    // A leftover entry, to show that Assign replaces the contents instead of adding to them.
    copy.Add("x", 1);
    copy.Assign(&numbers);
    ASSERT_EQ(copy.Count(), 4);
    EXPECT_EQ(copy.GetItem(3)->Type, 3);
    // Assigning an object that is not a number list clears the target. Null is accepted as well
    // and leaves the list empty.
    TObject other;
    copy.Assign(&other);
    EXPECT_EQ(copy.Count(), 0);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Count(), 0);
}

TEST(PhoneNumbers, FillDataTemplates)
{
    struct Row {
        const char* name;
        const char* templ;
        const char* items;
        const char* want;
    };
    // The template is repeated once per item, with each [DATA] in it replaced, and the copies are
    // joined by a comma and a blank. Items are trimmed and blank ones skipped, so " , ," yields
    // nothing.
    const Row rows[] = {
        {"empty items", "<[DATA]>", "", ""},
        {"blank items", "<[DATA]>", " , ,", ""},
        {"one item", "<[DATA]>", " a ", "<a>"},
        {"two placeholders, two items", "[DATA]=[DATA]", "a,b", "a=a, b=b"},
        {"template without placeholder", "x", "a,b", "x, x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FillDataTemplates(r.templ, r.items), r.want);
    }
}

TEST(PhoneNumbers, ContactXmlRoundTrip)
{
    struct Row {
        const char* name;
        int defaultType;
        // Type 0 is written without a defpt field, because its absence already reads as type 0.
        bool withDefpt;
        const char* firstNumber;
    };
    const Row rows[] = {
        {"default other", 0, false, "100"},
        {"default mobile", 3, true, "+79161234567"},
        {"default fax", 6, true, "555"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TPhoneNumbers numbers;
        // The two numbers of type 0 are deliberately apart. The XML has one field per type, so
        // they come out together as 100,200 and the original order across types is lost.
        numbers.Add("100", 0);
        numbers.Add("+79161234567", 3);
        numbers.Add("200", 0);
        numbers.Add("555", 6);
        const std::string name = W("Иван \"Ваня\" Петров");
        const std::string xml = PhoneContactToXml(name, "i@example.org", "", numbers, r.defaultType);
        EXPECT_EQ(xml.find("user_url"), std::string::npos);
        EXPECT_EQ(xml.find("<defpt>") != std::string::npos, r.withDefpt);
        EXPECT_NE(xml.find("<ptOther>100,200</ptOther>"), std::string::npos);

        std::string n, e, l;
        TPhoneNumbers back;
        PhoneContactFromXml(xml, n, e, l, back);
        EXPECT_EQ(n, name);
        EXPECT_EQ(e, "i@example.org");
        EXPECT_EQ(l, "");
        ASSERT_EQ(back.Count(), 4);
        // The default type's numbers are read first and the rest follow by type: with default 6
        // the fax 555 moves from last place to the front.
        EXPECT_EQ(back.GetItem(0)->Number, r.firstNumber);
        EXPECT_EQ(back.GetItem(0)->Type, r.defaultType);
    }
}

TEST(PhoneNumbers, ContactXmlReading)
{
    struct Row {
        const char* name;
        std::string xml;
        std::vector<std::pair<std::string, int>> want;
    };
    const std::string body = "<name>N</name><ptFax>9</ptFax><ptMobile>3,33</ptMobile><ptOther>1</ptOther>";
    // Order comes from the type numbers, not from the document: the body lists fax, mobile, other,
    // yet reads back as other, mobile, fax. A defpt field moves its type to the front, here 3 and
    // 33, and an unknown name there counts as type 0. A leading byte-order mark does not disturb
    // the reading.
    const Row rows[] = {
        {"no defpt: type order", body, {{"1", 0}, {"3", 3}, {"33", 3}, {"9", 6}}},
        {"defpt mobile first", "<defpt>ptMobile</defpt>" + body, {{"3", 3}, {"33", 3}, {"1", 0}, {"9", 6}}},
        {"defpt unknown reads as other", "<defpt>ptNone</defpt>" + body, {{"1", 0}, {"3", 3}, {"33", 3}, {"9", 6}}},
        {"utf-8 with byte-order mark", "\xEF\xBB\xBF<name>N</name><ptHome>5</ptHome>", {{"5", 5}}},
        {"nothing", "", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string n, e, l;
        TPhoneNumbers back;
        PhoneContactFromXml(r.xml, n, e, l, back);
        ASSERT_EQ(back.Count(), static_cast<int>(r.want.size()));
        for (int i = 0; i < back.Count(); ++i) {
            EXPECT_EQ(back.GetItem(i)->Number, r.want[i].first);
            EXPECT_EQ(back.GetItem(i)->Type, r.want[i].second);
        }
    }
}

TEST(PhoneNumbers, ContactCardHtml)
{
    TPhoneNumbers numbers;
    numbers.Add("123", 4);
    numbers.Add("456", 6);
    struct Row {
        const char* name;
        bool withName, dial, withComment;
        const TPhoneNumbers* numbers;
        std::vector<std::string> present, absent;
    };
    TPhoneNumbers none;
    // Even with dial links on, a fax number stays plain text, so callto:456 must be absent while
    // 123 is linked. Each optional row is tested both ways: the name and the comment appear only
    // when their flag is set.
    const Row rows[] = {
        {"dial links, fax plain",
         true,
         true,
         false,
         &numbers,
         {"<a href=\"callto:123\">123</a>", W("<TR><TD><i>Факс: </i></TD><TD>456</TD></TR>"),
          W("<TR><TD>Имя: </TD><TD>A&lt;b&gt; &amp; &quot;c&quot;</TD></TR>")},
         {"callto:456", W("Комментарий")}},
        {"no dial links, no name",
         false,
         false,
         true,
         &numbers,
         {W("<TR><TD><i>Рабочий: </i></TD><TD>123</TD></TR>"), W("<TR><TD>Комментарий: </TD><TD>&lt;script&gt;</TD></TR>")},
         {"callto:", W("Имя: ")}},
        {"no numbers", true, true, false, &none, {W("<TR><TD colspan=1>Номера телефонов отсутствуют</TD></TR>")}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The flags are passed as comment, name, dial, while the row holds them as name, dial,
        // comment. All three are bool, so a mix-up would compile without a warning.
        const std::string html = MakeContactCardHtml("A<b> & \"c\"", "x@y.ru\"><i>", "http://h/?a=1&b=2",
                                                     r.withComment, r.withName, r.dial, *r.numbers, "<script>");
        EXPECT_EQ(html.rfind("<HTML><BODY>\r\n<TABLE>\r\n", 0), 0u);
        // The closing text is exactly 24 characters long: 8 for the table tag, 2 for the line
        // break and 7 for each of the other two tags.
        EXPECT_EQ(html.substr(html.size() - 24), "</TABLE>\r\n</BODY></HTML>");
        // The quote and angle brackets in the e-mail must be escaped twice, in the attribute and
        // in the visible text, or the address would close the attribute and add markup of its own.
        EXPECT_NE(html.find("<a href=\"mailto:x@y.ru&quot;&gt;&lt;i&gt;\">x@y.ru&quot;&gt;&lt;i&gt;</a>"),
                  std::string::npos);
        EXPECT_NE(html.find("<a href=\"http://h/?a=1&amp;b=2\">"), std::string::npos);
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        // The card uses the i tag itself around type captions, so the tag alone proves nothing.
        // Followed directly by a quote, it would mean that the e-mail entered the href unescaped.
        EXPECT_EQ(html.find("<i>\""), std::string::npos);
        for (const auto& p : r.present)
            EXPECT_NE(html.find(p), std::string::npos) << p;
        for (const auto& a : r.absent)
            EXPECT_EQ(html.find(a), std::string::npos) << a;
    }
}

}  // namespace
