// Request records read and written, content items, the skin's cut and the
// template fill with markup in values.

#include <gtest/gtest.h>

#include <string>

#include "IPM/forums/requests/RequestRecord.h"
#include "IPM/forums/requests/RequestTemplate.h"
#include "platform/core/cp1251.h"
#include "richformat/HtmlTokenizer.h"

namespace {

// Builds record bytes by hand and runs them, skin texts and templates through the parsing and
// filling functions, with no database or window involved. The layout is spelled out apart from the
// writer: four header bytes whose last is the kind, a 16-byte user id, a 16-byte request id, then
// for kinds 21 and 24 a status, a text length and the text. The writer is checked afterwards
// through the same reader. The tests share no state, so their order does not matter.
TGuidBytes Id(uint8_t first, uint8_t last)
{
    TGuidBytes g{};
    g[0] = first;
    g[15] = last;
    return g;
}

// Low byte first, so 5 becomes 05 00 00 00 whatever the byte order of the machine.
std::string U32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> (8 * i)));
    return s;
}

std::string Ids()
{
    return std::string(reinterpret_cast<const char*>(Id(1, 2).data()), 16) +
           std::string(reinterpret_cast<const char*>(Id(3, 4).data()), 16);
}

TEST(RequestRecord, ReadsEachKindAndRefusesShortOnes)
{
    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
        uint8_t kind;
        int32_t status;
        std::string text;
    };
    // The lengths are passed because these headers can hold zero bytes, at which a plain C string
    // would end. 0x15, 0x18 and 0x7d are 21, 24 and 125; the nonzero 7, 8, 9 show that the bytes
    // before the kind do not change it.
    const std::string h21("\x07\x08\x09\x15", 4), h24("\0\0\0\x18", 4), h125("\0\0\0\x7d", 4);
    // A withdraw needs 4 + 32 = 36 bytes: 35 are refused, while two extra are accepted without
    // becoming text. A text length must fit what follows it, so 4 over the three bytes of "abc" is
    // refused. 0xFFFFFFFF covers wrapped arithmetic: 44 + 0xFFFFFFFF is 43 in 32 bits and would
    // seem to fit. A status of -3 travels as 0xFFFFFFFD and must come back signed.
    const Row rows[] = {
        {"empty", "", false, 0, 0, ""},
        {"header only", h21, false, 21, 0, ""},
        {"new without status", h21 + Ids(), false, 21, 0, ""},
        {"new without count", h21 + Ids() + U32(5), false, 21, 0, ""},
        {"new, empty content", h21 + Ids() + U32(5) + U32(0), true, 21, 5, ""},
        {"new, content", h21 + Ids() + U32(0) + U32(3) + "abc", true, 21, 0, "abc"},
        {"count one past the end", h21 + Ids() + U32(0) + U32(4) + "abc", false, 21, 0, ""},
        {"huge count", h21 + Ids() + U32(0) + U32(0xFFFFFFFF) + "abc", false, 21, 0, ""},
        {"status, negative", h24 + Ids() + U32(uint32_t(-3)) + U32(2) + "ok", true, 24, -3, "ok"},
        {"withdraw one short", h125 + Ids().substr(1), false, 125, 0, ""},
        {"withdraw", h125 + Ids(), true, 125, 0, ""},
        {"withdraw with a tail", h125 + Ids() + "zz", true, 125, 0, ""},
        {"other kind", std::string("\0\0\0\x04", 4) + Ids(), true, 4, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TUcbRecord rec;
        EXPECT_EQ(ReadUcbRecord(r.bytes, rec), r.ok);
        // Compared for refused records too: the kind is set as soon as the header is readable and
        // stays 0 for empty input.
        EXPECT_EQ(rec.Kind, r.kind);
        if (!r.ok)
            continue;
        EXPECT_EQ(rec.Uid, Id(1, 2));
        EXPECT_EQ(rec.Sid, Id(3, 4));
        EXPECT_EQ(rec.Status, r.status);
        EXPECT_EQ(rec.Text, r.text);
    }
}

TEST(RequestRecord, AnswerRecordReadsBack)
{
    const std::string answer = W("<comment>Да</comment>");
    const std::string bytes = WriteUcbAnswerRecord(Id(9, 1), Id(7, 7), 3, answer);
    // 44 is the 4-byte header, two ids of 16, and 4 bytes each for the status and the text length.
    ASSERT_EQ(bytes.size(), 44 + answer.size());
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x18", 4));
    TUcbRecord r;
    ASSERT_TRUE(ReadUcbRecord(bytes, r));
    EXPECT_EQ(r.Kind, kUcbStatus);
    EXPECT_EQ(r.Uid, Id(9, 1));
    EXPECT_EQ(r.Sid, Id(7, 7));
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Text, answer);
}

TEST(RequestRecord, EmptyUserId)
{
    EXPECT_TRUE(UcbUidLooksEmpty(TGuidBytes{}));
    TGuidBytes middle{};
    middle[7] = 5;  // only the first four and the last byte count
    EXPECT_TRUE(UcbUidLooksEmpty(middle));
    // A nonzero byte at either end is enough on its own, so the two ends are tried separately.
    EXPECT_FALSE(UcbUidLooksEmpty(Id(1, 0)));
    EXPECT_FALSE(UcbUidLooksEmpty(Id(0, 1)));
}

TEST(RequestRecord, ContentItemsAndTimes)
{
    TTagAttribs v;
    ReadUcbContent("<skin>ucb.vote</skin><eventdatestart>1700000000</eventdatestart>"
                   "<eventdateend>soon</eventdateend><initvalues><q>a &amp; b</q></initvalues>",
                   v);
    EXPECT_EQ(v.GetValue("skin"), "ucb.vote");
    EXPECT_EQ(UcbContentTime(v, "eventdatestart"), 1700000000);
    // Text that is no number and an item that is absent both give 0, so a caller cannot tell them
    // apart.
    EXPECT_EQ(UcbContentTime(v, "eventdateend"), 0);
    EXPECT_EQ(UcbContentTime(v, "missing"), 0);
    TTagAttribs init;
    // The value of initvalues is tagged text itself and takes a second load; the entity in it is
    // plain "&" only after that.
    init.LoadTaggedText(v.GetValue("initvalues"));
    EXPECT_EQ(init.GetValue("q"), "a & b");
}

TEST(RequestSkin, CutsViewAndEditSection)
{
    struct Row {
        const char* doc;
        bool ok;
        const char* view;
        const char* edit;
    };
    // The view is what precedes the edit tag, less the document type element, and success needs it
    // to be non-empty. The edit part runs from the end of the tag to its closing tag or, without
    // one, to the end of the text. It is filled even when the cut fails for want of a view, as the
    // third and last rows show.
    const Row rows[] = {
        {"", false, "", ""},
        {"<p>no edit part</p>", false, "", ""},
        {"<edit a=1><x>1</x></edit>", false, "", "<x>1</x>"},
        {"<p>v</p><edit a=1><initvalues><x>1</x></initvalues></edit>tail", true, "<p>v</p>",
         "<initvalues><x>1</x></initvalues>"},
        {"<p>v</p><edit unclosed", true, "<p>v</p>", ""},
        {"<p>v</p><edit a>no end", true, "<p>v</p>", "no end"},
        {"<KYV_DE_DOCUMENT_TYPE>vote</KYV_DE_DOCUMENT_TYPE><p>v</p><edit a>", true, "<p>v</p>", ""},
        {"<KYV_DE_DOCUMENT_TYPE>vote</KYV_DE_DOCUMENT_TYPE><edit a>x</edit>", false, "", "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.doc);
        std::string view, edit;
        EXPECT_EQ(SplitUcbSkin(r.doc, view, edit), r.ok);
        EXPECT_EQ(view, r.view);
        EXPECT_EQ(edit, r.edit);
    }
}

TEST(RequestTemplate, MarkupInValuesIsEscapedAndNotReadAgain)
{
    TTagAttribs v;
    v.Add("q", "<b onclick=x>\"1\" & 2</b>");
    v.Add("tricky", "__SESSION_ID__");
    v.Add("STATUS", "spoofed");  // the row's status comes first
    v.Add("q", "second of a name");
    TUcbTemplateFields f;
    f.Status = 2;
    f.ClientVersion = "345";
    f.SessionId = "S3CR3T";
    f.DateAdd = "12:30";
    struct Row {
        const char* templ;
        const char* out;
    };
    // Values are escaped, but the template's own "&" passes through. A name without a value stays
    // as written, while the known DATEEND, left unset here, becomes blank. In "___q__" the first
    // underscore is literal and the field starts at the second. Of the two values added as q, the
    // first is used.
    const Row rows[] = {
        {"", ""},
        {"__q__", "&lt;b onclick=x&gt;&quot;1&quot; &amp; 2&lt;/b&gt;"},
        {"[__tricky__]", "[__SESSION_ID__]"},
        {"__STATUS__/__VERSION__/__CLIENTVERSION__", "2/1/345"},
        {"s=__SESSION_ID__&d=__DATEADD__", "s=S3CR3T&d=12:30"},
        {"___q__", "_&lt;b onclick=x&gt;&quot;1&quot; &amp; 2&lt;/b&gt;"},
        {"__unknown__ and __", "__unknown__ and __"},
        {"__DATEEND__|", "|"},
        {"_", "_"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.templ);
        EXPECT_EQ(FillUcbTemplate(r.templ, v, f), r.out);
    }
}

}  // namespace
