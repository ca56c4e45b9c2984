/*
 * Checks the functions that read meaning out of element content: tagged fields, numbers, colours
 * and font styles, presence, references to other elements and documents merged with skins. The
 * pure text readers run on tables of strings, while the ModelTest cases build a client, in one
 * case with a database, and follow the text through to elements. A theme throughout is that
 * malformed text must fall back to a default or be skipped, and the last test drives the same
 * readers with random bytes. One piece of shared state needs care: the status overlay maker is set
 * globally and must be cleared again after use.
 */
#include "catalogue/Tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "catalogue/BaseCatalog.h"
#include "catalogue/ElementLists.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"

namespace {

TEST(Tags, Values)
{
    struct Row {
        const char* name;
        std::string key, content;
        std::string value;
        bool has;
    };
    // HasTag asks only for the opening tag, so "<name>A" is present but reads as empty; an empty
    // value therefore does not mean that the field is missing. When the same tag opens again
    // before it is closed, the value is empty, neither B nor the text in between.
    const Row rows[] = {
        {"empty content", "a", "", "", false},
        {"empty key finds the empty tag only", "", "<>x</>", "x", true},
        {"first of two fields wins", "name", "<name>A</name><name>B</name>", "A", true},
        {"first field without closing tag reads empty", "name", "<name>A<name>B</name>", "", true},
        {"closing tag missing", "name", "<name>A", "", true},
        {"only a closing tag", "name", "</name>", "", false},
        {"whole opening tag sought", "a", "<ab>1</ab>", "", false},
        {"keys are case-sensitive", "Count", "<count>3</count>", "", false},
        {"empty value", "hide", "<hide></hide>", "", true},
        {"field among others", "ip_2", "<Count>2</Count><ip_1>h1</ip_1><ip_2>h2</ip_2>", "h2", true},
        {"cyrillic value", "n", W("<n>Имя</n>"), W("Имя"), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetTagValue(r.key, r.content), r.value);
        EXPECT_EQ(HasTag(r.key, r.content), r.has);
    }
}

// The value must be a whole decimal number with an optional sign and must fit 32 bits. Otherwise
// the default is returned: 12a is not read as 12, and 2147483648 neither wraps nor saturates.
TEST(Tags, Integers)
{
    struct Row {
        const char* name;
        std::string content;
        int def;
        int value;
    };
    const Row rows[] = {
        {"missing field", "", 7, 7},
        {"empty value", "<n></n>", 7, 7},
        {"number", "<n>42</n>", 7, 42},
        {"negative", "<n>-5</n>", 7, -5},
        {"plus sign", "<n>+5</n>", 7, 5},
        {"sign alone", "<n>-</n>", 7, 7},
        {"trailing letter", "<n>12a</n>", 7, 7},
        {"leading blank", "<n> 12</n>", 7, 7},
        {"largest 32-bit", "<n>2147483647</n>", 7, 2147483647},
        {"one past 32-bit", "<n>2147483648</n>", 7, 7},
        {"smallest 32-bit", "<n>-2147483648</n>", 7, -2147483647 - 1},
        {"missing closing tag", "<n>12", 7, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetTagInt("n", r.content, r.def), r.value);
        // Where the reader fell back to the default, this variant must give 0. The shortcut works
        // because no row holds the default 7 as a genuine value.
        EXPECT_EQ(GetTagIntOrZero("n", r.content), r.value == r.def ? 0 : r.value);
    }
}

}  // namespace

namespace {

using kyv_model_test::ModelTest;
using kyv_model_test::TModelWithDb;

TEST(Tags, FloatsAndBetween)
{
    struct Row {
        const char* name;
        std::string content;
        double value;
    };
    // Either a comma or a dot separates the decimals, and the result is rounded to three places,
    // 1,23456 to 1.235. The small negative value rounds to zero, whose sign does not matter to
    // EXPECT_DOUBLE_EQ. Two separators or trailing letters give the default.
    const Row rows[] = {
        {"missing", "", 7.5},
        {"empty", "<f></f>", 7.5},
        {"comma rounded", "<f>1,23456</f>", 1.235},
        {"dot", "<f>2.5</f>", 2.5},
        {"negative", "<f>-0,0004</f>", -0.0},
        {"integer", "<f>12</f>", 12.0},
        {"letters", "<f>1,2a</f>", 7.5},
        {"two separators", "<f>1.2,3</f>", 7.5},
        {"separator alone", "<f>,</f>", 7.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(GetTagFloat("f", r.content, 7.5), r.value);
    }
    // Copies up to the first end marker after the start marker; if either is missing the result is
    // empty.
    EXPECT_EQ(CopyBetween("[", "]", "a[b]c]"), "b");
    EXPECT_EQ(CopyBetween("[", "]", "a[b"), "");
    EXPECT_EQ(CopyBetween("[", "]", "ab]"), "");
    EXPECT_EQ(CopyBetween("[", "]", "]a[b]"), "b") << "the end marker is sought after the start";
}

TEST(Tags, SelectInputAndSkinMerge)
{
    // The first input has no OPTIONS, and a stray VALUES follows the last tag. Both would be
    // picked up by a reader that searched beyond the end of the tag it had found.
    const std::string html =
        "<p><INPUT TYPE=\"SELECT\" NAME=\"kind\" VALUES=\"x\"><INPUT TYPE=\"SELECT\" NAME=\"sort\" "
        "VALUES=\"a|b\" SHORTVALUES=\"A|B\" OPTIONS=\"Long A|Long B\"> VALUES=\"late\"";
    std::string values, options;
    ASSERT_TRUE(ParseSelectInputOptions(html, "sort", values, options));
    EXPECT_EQ(values, "a|b");
    EXPECT_EQ(options, "Long A|Long B");
    // The last two arguments name the attributes to read. The earlier call without them got its
    // results from VALUES and OPTIONS.
    ASSERT_TRUE(ParseSelectInputOptions(html, "sort", values, options, "VALUES", "SHORTVALUES"));
    EXPECT_EQ(options, "A|B");
    // The options still hold A|B from the call before, so the empty result also shows that old
    // output is overwritten.
    ASSERT_TRUE(ParseSelectInputOptions(html, "kind", values, options));
    EXPECT_EQ(values, "x");
    EXPECT_EQ(options, "") << "read only up to the tag's end";
    EXPECT_FALSE(ParseSelectInputOptions(html, "none", values, options));

    struct Row {
        const char* name;
        std::string skin, element, merged;
    };
    const Row rows[] = {
        {"both parts", "P<edit skin", "X<edit R", "P<edit R"},
        {"element without values", "P<edit skin", "X", "P<edit "},
        {"skin without values", "P only", "X<edit R", "P only"},
        {"empty", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MergeSkinDocument(r.skin, r.element), r.merged);
    }
}

TEST(Tags, CatalogIDsOfReferences)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<int> ids;
    };
    // Repeated references are kept, so 2:7,2:7 gives 7 twice, unlike ParseElementRefs, which lists
    // an element once. A stray letter before 2:9 does no harm, but 2:3:4 is rejected as a whole
    // because it is not a pair.
    const Row rows[] = {
        {"empty", "", {}},
        {"one", "2:1001", {1001}},
        {"other catalogue skipped", "1:5;2:7,2:7 x2:9", {7, 7, 9}},
        {"not two numbers", "2:;:5;2:3:4;25", {}},
        {"nil", "nil", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The leftover 42 must be gone afterwards, even when the text holds no references.
        std::vector<int> ids{42};
        CollectCatalogIDs(2, ids, r.text);
        EXPECT_EQ(ids, r.ids);
    }
}

TEST(Tags, Styles)
{
    struct Row {
        const char* name;
        std::string text;
        bool hasStyle;
        uint8_t style;
        bool hasColor;
        uint32_t color;
        bool hasBg;
        uint32_t bg;
    };
    // Colours hold blue in the high byte and red in the low one, so clNavy is 0x800000 and decimal
    // 255 is red. An unreadable colour counts as absent: its flag stays false and the value stays
    // kStyleColorNone. Style names are matched in any case, but the prefix is case-sensitive.
    const Row rows[] = {
        {"empty", "", false, 0, false, kStyleColorNone, false, kStyleColorNone},
        {"styles any case", "catFontStyle:fsBold,FSUNDERLINE;", true, kFontBold | kFontUnderline, false,
         kStyleColorNone, false, kStyleColorNone},
        {"named colour", "catFontColor:clNavy;", false, 0, true, 0x800000, false, kStyleColorNone},
        {"hex colour", "catBgColor:$00E0E0E0;", false, 0, false, kStyleColorNone, true, 0xE0E0E0},
        {"decimal colour", "catBgColor:255;", false, 0, false, kStyleColorNone, true, 255},
        {"bad colour", "catFontColor:purplish;", false, 0, false, kStyleColorNone, false, kStyleColorNone},
        {"other prefix ignored", "terFontStyle:fsItalic;terFontColor:clRed;", false, 0, false, kStyleColorNone,
         false, kStyleColorNone},
        {"without final semicolon", "catFontStyle:fsStrikeOut", true, kFontStrikeOut, false, kStyleColorNone, false,
         kStyleColorNone},
        {"prefix is case-sensitive", "CATFontStyle:fsBold;", false, 0, false, kStyleColorNone, false,
         kStyleColorNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TStyleRecord rec;
        // One text can carry settings for several prefixes; this call reads those of cat and must
        // pass over the ter ones.
        ParseStyleRecord(r.text, "cat", rec);
        EXPECT_EQ(rec.HasFontStyle, r.hasStyle);
        EXPECT_EQ(rec.FontStyle, r.style);
        EXPECT_EQ(rec.HasFontColor, r.hasColor);
        EXPECT_EQ(rec.FontColor, r.color);
        EXPECT_EQ(rec.HasBgColor, r.hasBg);
        EXPECT_EQ(rec.BgColor, r.bg);
        // None of the rows sets a border colour, so nothing else may switch this flag on.
        EXPECT_FALSE(rec.HasBrdColor);
    }
}

TEST(Tags, Presence)
{
    struct Row {
        const char* name;
        std::string text;
        bool present;
        int status;
        uint8_t flags;
    };
    // Missing text means offline, while text that is present but empty means online. DND is a flag
    // and not a status of its own: alone it leaves the user online, and combined with away or na
    // it keeps that status.
    const Row rows[] = {
        {"no text", "", false, kStatusOffline, 0},
        {"empty but present", "", true, kStatusOnline, 0},
        {"online", "OnLine", true, kStatusOnline, 0},
        {"away", "AWAY", true, kStatusAway, 0},
        {"not available any case", "nA", true, kStatusNA, 0},
        {"dnd", "DND", true, kStatusOnline, kStatusFlagDND},
        {"dnd away", "DND;away;", true, kStatusAway, kStatusFlagDND},
        {"dnd na", "DND;na;", true, kStatusNA, kStatusFlagDND},
        {"phone and busy", "OnLine sipvoip linebusy", true, kStatusOnline, kStatusFlagPhone | kStatusFlagLineBusy},
        {"away with phone", "AWAY sipvoip", true, kStatusAway, kStatusFlagPhone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // All bits start set, so the check fails if the parser only adds its flags instead of
        // assigning them.
        uint8_t flags = 0xFF;
        EXPECT_EQ(ParseUserStatus(r.text, r.present, flags), r.status);
        EXPECT_EQ(flags, r.flags);
    }
    // Values just outside the known statuses, 0 and 6, have an empty caption. The real captions
    // end in a blank, which belongs to the expected text.
    EXPECT_EQ(StatusCaption(0), "");
    EXPECT_EQ(StatusCaption(1), W("В Сети "));
    EXPECT_EQ(StatusCaption(5), W("Не беспокоить "));
    EXPECT_EQ(StatusCaption(6), "");
}

TEST_F(ModelTest, ReferencesRoundTrip)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* users = client.GetOrCreateCatalog(2);
    TBaseCatalog* orgs = client.GetCatalog(1);
    TBaseElement* u = users->AddElement(1001, "u", 0, "");
    TBaseElement* o = orgs->AddElement(7, "o", 0, "");
    // A negative id must survive the round trip too: the minus sign is part of the number, not a
    // separator.
    TBaseElement* neg = orgs->AddElement(-4, "n", 0, "");

    EXPECT_EQ(GetElementRef(nullptr), "nil");
    EXPECT_EQ(GetElementRef(u), "2:1001");
    EXPECT_EQ(GetElementRef(neg), "1:-4");
    for (TBaseElement* e : {u, o, neg}) {
        SCOPED_TRACE(GetElementRef(e));
        EXPECT_EQ(client.ElementByRef(GetElementRef(e), false), e);
    }
    // Null elements are left out when joining, without a nil or a doubled separator.
    EXPECT_EQ(JoinElementRefs({u, nullptr, o}, ';'), "2:1001;1:7");

    struct Row {
        const char* name;
        std::string text;
        bool create;
        bool found;
    };
    // Most rows allow creation and still must find nothing. An element is made only for a proper
    // id in a catalogue that already exists: 99 has no catalogue here and id 0 is refused.
    const Row rows[] = {
        {"colon first", ":5", true, false},
        {"catalogue not created", "99:5", true, false},
        {"zero id never made", "2:0", true, false},
        {"missing without create", "2:5", false, false},
        {"not a number catalogue", "x:5", true, false},
        {"empty", "", true, false},
        {"nil", "nil", true, false},
    };
    // Counted before the loop so that an element created by mistake shows up, even if the call
    // returned null.
    const int before = users->Count();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(client.ElementByRef(r.text, r.create) != nullptr, r.found);
    }
    EXPECT_EQ(users->Count(), before) << "nothing was made";
    // The same text that found nothing without the create flag now makes a placeholder, an element
    // known by its reference before its data has arrived.
    TBaseElement* made = client.ElementByRef("2:5", true);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsPlaceholder());

    TElements list;
    // The second 2:1001 is dropped, x and nil are skipped, and 3:1 names an element that does not
    // exist and is not created here. The rest keep the order of the text.
    client.ParseElementRefs("2:1001;1:7, x 2:1001 nil 3:1", list);
    EXPECT_EQ(list, (TElements{u, o}));
}

TEST_F(ModelTest, ElementStylesFromContent)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetCatalog(3);
    // One style text fills two separate records: the cat settings go to Cat and the ter settings
    // to Ter.
    TBaseElement* e = c->AddElement(1, "e", 0, "<el_style>catFontStyle:fsBold;terBgColor:clRed;</el_style>");
    ASSERT_NE(e->GetStyle(), nullptr);
    EXPECT_EQ(e->GetStyle()->Cat.FontStyle, kFontBold);
    EXPECT_TRUE(e->GetStyle()->Ter.HasBgColor);
    EXPECT_EQ(e->GetStyle()->Ter.BgColor, 0x0000FFu);
    // The style object goes away with this update, so a pointer obtained from GetStyle must not be
    // kept across a content change.
    e->Update("e", "");
    EXPECT_EQ(e->GetStyle(), nullptr) << "an empty style text frees the style";
    // The element has no style at this point, so the call has to create one before it can set the
    // font colour.
    SetCommandElementStyle(e, 0);
    ASSERT_NE(e->GetStyle(), nullptr);
    EXPECT_TRUE(e->GetStyle()->Cat.HasFontColor);
    EXPECT_EQ(e->GetStyle()->Cat.FontColor, 0x800000u);
    SetStyleText(nullptr, "x");  // tolerated
}

TEST_F(ModelTest, Documents)
{
    TModelWithDb m;
    ASSERT_TRUE(m.Connected);
    TBaseCatalogClient& client = m.Client;
    // Both skin catalogues are created first, because the skins added below go into 14 and 4.
    client.GetOrCreateCatalog(14);
    client.GetOrCreateCatalog(4);
    m.AddBoth(14, 1, "skin", "<KYV_DE_DOCUMENT_TYPE>DOC_A</KYV_DE_DOCUMENT_TYPE><p>A<edit a>");
    // Deleted, and of the same document type as the live skin in catalogue 4. Picking it would put
    // B-dead into the result of element 11.
    m.AddBoth(14, 2, "old skin", "<KYV_DE_DOCUMENT_TYPE>DOC_B</KYV_DE_DOCUMENT_TYPE><p>B-dead<edit b>", 1);
    m.AddBoth(4, 3, "reg skin", "<KYV_DE_DOCUMENT_TYPE>DOC_B</KYV_DE_DOCUMENT_TYPE><p>B<edit b>");
    // A skin row the model does not hold: found by its content.
    m.PutElement(14, 4, "db only", "<KYV_DE_DOCUMENT_TYPE>DOC_C</KYV_DE_DOCUMENT_TYPE><p>C<edit c>");
    // Three ways to a skin: an explicit catalogue and id, a document type held by the model, and a
    // document type found only in the database. Element 13 names no skin at all.
    m.AddBoth(3, 10, "by id", "<skin_cat>14</skin_cat><skin_id>1</skin_id><edit v1>");
    m.AddBoth(3, 11, "by type", "<KYV_DE_DOCUMENT_TYPE>DOC_B</KYV_DE_DOCUMENT_TYPE><edit v2>");
    m.AddBoth(3, 12, "db type", "<KYV_DE_DOCUMENT_TYPE>DOC_C</KYV_DE_DOCUMENT_TYPE><edit v3>");
    m.AddBoth(3, 13, "plain", "<a>1</a>");

    struct Row {
        const char* name;
        int id;
        std::string doc;
    };
    // Element 10 shows the merge: the skin gives its text up to the edit marker, the element gives
    // v1. Its skin_cat and skin_id fields vanish because they stand before the element's own
    // marker. Without a skin the content comes back unchanged, and an unknown id gives an empty
    // text.
    const Row rows[] = {
        {"skin by id", 10, "<KYV_DE_DOCUMENT_TYPE>DOC_A</KYV_DE_DOCUMENT_TYPE><p>A<edit v1>"},
        {"skin by type skips the deleted one", 11, "<KYV_DE_DOCUMENT_TYPE>DOC_B</KYV_DE_DOCUMENT_TYPE><p>B<edit v2>"},
        {"skin found in the database", 12, "<KYV_DE_DOCUMENT_TYPE>DOC_C</KYV_DE_DOCUMENT_TYPE><p>C<edit v3>"},
        {"no skin", 13, "<a>1</a>"},
        {"no row", 99, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(client.GetDocument(r.id, 3), r.doc);
    }
    EXPECT_EQ(client.GetElementDocument(nullptr), "");
    EXPECT_EQ(client.GetSkinDocument(""), "");
    // DOC_A exists, but in catalogue 14; a search limited to 4 must not widen to the others.
    EXPECT_EQ(client.GetSkinDocument("DOC_A", 4), "") << "only the catalogue named";
}

}  // namespace

namespace {

TEST(Tags, StatusImageKeys)
{
    // The maker is shared by the whole process, so it is cleared first in case an earlier test
    // left one. Without a maker even a call with all overlays requested returns the bare base key.
    SetStatusOverlayMaker(nullptr);
    EXPECT_EQ(MakeStatusImageKey(kStatusFlagDND, true, true, true), "LINE_STATUSES") << "no registry";
    SetStatusOverlayMaker([](const std::string& name, int n, const std::string& base) {
        return name + "/" + std::to_string(n) + "(" + base + ")";
    });
    struct Row {
        const char* name;
        uint8_t flags;
        bool live, attention, fired;
        std::string key;
    };
    // The innermost overlay is applied first: live message, then attention, then fired, with DND
    // outermost. The phone flag adds no overlay.
    const Row rows[] = {
        {"plain", kStatusFlagPhone, false, false, false, "LINE_STATUSES"},
        {"dnd", kStatusFlagDND, false, false, false, "DND/0(LINE_STATUSES)"},
        {"all, in order", kStatusFlagDND, true, true, true,
         "DND/0(MARK_UNDER/4(BTN_ATTENTION_ON/1(LIVE_MESSAGE_INSTATUS/0(LINE_STATUSES))))"},
        {"fired only", 0, false, false, true, "MARK_UNDER/4(LINE_STATUSES)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MakeStatusImageKey(r.flags, r.live, r.attention, r.fired), r.key);
    }
    // Cleared again so that later tests in the same process do not receive keys made by this
    // lambda.
    SetStatusOverlayMaker(nullptr);
}

}  // namespace

namespace {

// Server content reaches these readers unchecked: random bytes must give
// well-formed results, never a crash (the test build runs sanitizers).
TEST_F(ModelTest, RandomContentIsHarmless)
{
    TBaseCatalogClient client(nullptr);
    client.GetOrCreateCatalog(2)->AddElement(5, "u", 0, "");
    // The seed is fixed and the generator's sequence is laid down by the standard, so a failing
    // round number can be reproduced.
    std::mt19937 rng(20261217);
    // These characters mean something to the readers: digits, separators, tag brackets, the hex
    // sign and two Cyrillic letters. About three in four characters are drawn from here so that
    // nearly valid text turns up often; the others can be any byte. Lengths run from 0 to 39,
    // which includes empty text.
    const std::string alphabet = "0123456789:-;,<>/ abc$#\xE0\xC0";
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 40, ' ');
        for (char& c : text) c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        SCOPED_TRACE(round);

        TElements list;
        client.ParseElementRefs(text, list);
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_NE(list[i], nullptr);
            // The parser must list an element once, however often the text refers to it.
            EXPECT_EQ(std::count(list.begin(), list.end(), list[i]), 1);
        }
        std::vector<int> ids;
        CollectCatalogIDs(2, ids, text);
        // Each id needs a colon of its own, so the number of colons is an upper limit.
        EXPECT_LE(ids.size(), static_cast<size_t>(std::count(text.begin(), text.end(), ':')));
        // The loop variable has to be unsigned: with a signed char, bytes from 0xE0 up would be
        // negative and fail the comparison. In cp1251 those bytes are the lower-case Cyrillic
        // letters а to я.
        for (unsigned char c : NormalizeKeyword(text))
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0xE0);
        TStyleRecord rec;
        ParseStyleRecord(text, "cat", rec);
        if (!rec.HasFontColor) {
            EXPECT_EQ(rec.FontColor, kStyleColorNone);
        }
        if (rec.HasFontStyle) {
            EXPECT_NE(text.find("catFontStyle:"), std::string::npos);
        }
        uint8_t flags = 0;
        const int status = ParseUserStatus(text, true, flags);
        // Offline is excluded because the text is passed as present. The range check relies on the
        // online, away and not available constants lying between these two bounds.
        EXPECT_TRUE(status >= kStatusOnline && status <= kStatusNA);
        // The random text may itself contain brackets and cut the field short; whatever is read
        // must be a finite number or the default -1.
        const double f = GetTagFloat("f", "<f>" + text + "</f>", -1);
        EXPECT_TRUE(std::isfinite(f));
        // Nothing may be created here, so a hit can only be an element already in the model, and
        // naming one takes a colon.
        if (client.ElementByRef(text, false)) {
            EXPECT_NE(text.find(':'), std::string::npos);
        }
    }
}

}  // namespace
