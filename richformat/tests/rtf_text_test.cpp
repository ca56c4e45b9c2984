// The RTF reader and writer of the formatting bar's subset: a rich edit's
// formats written and read back, RTF as other editors write it, truncated,
// nested and unknown input, and the plain text the search looks in.

#include "rf_fixture.h"

#include <QTextEdit>

#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "richformat/RtfEdit.h"
#include "richformat/RtfText.h"

namespace {

// ---- the model alone

TEST(RtfText, ModelWrittenAndReadBackKeepsParagraphsAndFormats)
{
    TRtfDocument doc;
    TRtfFormat bold;
    bold.Bold = true;
    TRtfFormat red;
    red.TextColor = 0x0000FF;
    red.BackColor = 0xA6F6FF;
    red.HalfPoints = 28;
    TRtfFormat mixed;
    mixed.Italic = mixed.Underline = mixed.StrikeOut = true;
    mixed.HalfPoints = 16;
    doc.Paragraphs.push_back({{{W("Привет, "), {}}, {W("мир"), bold}, {"!", {}}}, {}});
    doc.Paragraphs.push_back({{}, bold});  // an empty paragraph typed in bold
    doc.Paragraphs.push_back({{{"{braces} \\back\\ 7\tx", red}, {W("ёЁ№"), mixed}}, mixed});
    doc.Paragraphs.push_back({{}, {}});  // an empty last paragraph stays
    const std::string rtf = WriteRtf(doc, "Tahoma", 20);
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1251", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("\\'cf\\'f0"), std::string::npos) << "Cyrillic as \\'xx: " << rtf;

    TRtfDocument back = ReadRtf(rtf);
    ASSERT_EQ(back.Paragraphs.size(), doc.Paragraphs.size()) << rtf;
    for (size_t i = 0; i < doc.Paragraphs.size(); ++i) {
        const auto& want = doc.Paragraphs[i];
        const auto& got = back.Paragraphs[i];
        ASSERT_EQ(got.Runs.size(), want.Runs.size()) << "paragraph " << i << "\n" << rtf;
        for (size_t r = 0; r < want.Runs.size(); ++r) {
            EXPECT_EQ(got.Runs[r].Text, want.Runs[r].Text);
            TRtfFormat f = want.Runs[r].Format;
            if (f.HalfPoints == 0)
                f.HalfPoints = 20;  // the writer's default size is written out
            EXPECT_EQ(got.Runs[r].Format, f) << "paragraph " << i << " run " << r;
        }
    }
    EXPECT_TRUE(back.Paragraphs[1].EndFormat.Bold);
}

TEST(RtfText, EverySizeIsWrittenEvenTheOneReadersMayAssume)
{
    // 12 points is what some readers take without \fs, ours takes the
    // edit's own size: the writer says it.
    for (int halfPoints : {24, 20, 0}) {
        TRtfDocument doc;
        TRtfFormat f;
        f.HalfPoints = halfPoints;
        doc.Paragraphs.push_back({{{"text", f}}, f});
        TRtfDocument back = ReadRtf(WriteRtf(doc, "Tahoma", 20));
        ASSERT_EQ(back.Paragraphs.size(), 1u);
        ASSERT_EQ(back.Paragraphs[0].Runs.size(), 1u);
        EXPECT_EQ(back.Paragraphs[0].Runs[0].Format.HalfPoints, halfPoints ? halfPoints : 20);
    }
}

TEST(RtfText, ReadsWhatOtherEditorsWrite)
{
    // The shape a Windows rich edit and word processors write: tables,
    // generator, \pard, \plain, colour by \cf and \highlight or \cb, sizes,
    // \uN with its fallback, fields and ignorable destinations.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}"
        "{\\f1\\fswiss\\fcharset0 Arial;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green176\\blue80;\\red255\\green255\\blue0;}\r\n"
        "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
        "\\pard\\sa200\\sl276\\slmult1\\f0\\fs20\\lang1049 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\b "
        "\\'e6\\'e8\\'f0\\b0  \\i \\cf1 red\\cf0\\i0  \\highlight3 yellow\\highlight0  "
        "\\cb2 green\\cb0  \\ul under\\ulnone  \\strike gone\\strike0\\par\r\n"
        "\\pard\\fs32 big \\plain\\fs20 plain \\u1044?\\u8364? \\uc2\\u1046 xx end\\par\r\n"
        "{\\field{\\*\\fldinst{HYPERLINK \"http://example.com\"}}{\\fldrslt{link}}}\\unknownword12 \\par\r\n"
        "}\r\n";
    TRtfDocument doc = ReadRtf(rtf);
    ASSERT_EQ(doc.Paragraphs.size(), 3u) << doc.PlainText();
    EXPECT_EQ(doc.PlainText(), W("Привет жир red yellow green under gone\r\nbig plain Д€ Ж end\r\nlink"));
    auto runWith = [&](size_t para, const std::string& text) -> const TRtfRun* {
        for (const TRtfRun& r : doc.Paragraphs[para].Runs)
            if (r.Text.find(text) != std::string::npos)
                return &r;
        return nullptr;
    };
    const TRtfRun* r = runWith(0, W("жир"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Format.Bold);
    EXPECT_EQ(r->Format.HalfPoints, 20);
    ASSERT_TRUE(r = runWith(0, "red"));
    EXPECT_TRUE(r->Format.Italic);
    EXPECT_EQ(r->Format.TextColor, 0x0000FFu);
    ASSERT_TRUE(r = runWith(0, "yellow"));
    EXPECT_EQ(r->Format.BackColor, 0x00FFFFu);
    EXPECT_EQ(r->Format.TextColor, clNone);
    ASSERT_TRUE(r = runWith(0, "green"));
    EXPECT_EQ(r->Format.BackColor, 0x50B000u);
    ASSERT_TRUE(r = runWith(0, "under"));
    EXPECT_TRUE(r->Format.Underline);
    ASSERT_TRUE(r = runWith(0, "gone"));
    EXPECT_TRUE(r->Format.StrikeOut);
    EXPECT_FALSE(r->Format.Underline);
    ASSERT_TRUE(r = runWith(1, "big"));
    EXPECT_EQ(r->Format.HalfPoints, 32);
    ASSERT_TRUE(r = runWith(1, "plain"));
    EXPECT_EQ(r->Format, (TRtfFormat{false, false, false, false, clNone, clNone, 20}));
}

TEST(RtfText, TruncatedNestedAndUnknownInputIsSurvived)
{
    TRtfDocument doc;
    TRtfFormat f;
    f.Bold = true;
    f.TextColor = 0x123456;
    doc.Paragraphs.push_back({{{W("Первая строка"), f}}, f});
    doc.Paragraphs.push_back({{{"second {line}", {}}}, {}});
    const std::string rtf = WriteRtf(doc);
    // Every prefix reads without a fault, and never shows more than the
    // whole text.
    const std::string whole = ReadRtf(rtf).PlainText();
    for (size_t n = 0; n <= rtf.size(); ++n) {
        std::string text = ReadRtf(std::string_view(rtf).substr(0, n)).PlainText();
        EXPECT_LE(text.size(), whole.size()) << n;
    }
    EXPECT_EQ(ReadRtf(rtf.substr(0, rtf.find("second") + 3)).PlainText(), W("Первая строка\r\nsec"));

    // Far deeper than any document: the deep part is skipped, the text
    // around it stays.
    std::string deep = "{\\rtf1 before";
    deep += std::string(100000, '{') + "hidden" + std::string(100000, '}');
    deep += " after}";
    EXPECT_EQ(ReadRtf(deep).PlainText(), "before after");
    // Unclosed depth to the end.
    EXPECT_EQ(ReadRtf("{\\rtf1 x" + std::string(50000, '{')).PlainText(), "x");
    // Unknown words, huge parameters, stray braces and a trailing backslash.
    EXPECT_EQ(ReadRtf("{\\rtf1 \\zzzunknown99 a \\fs99999999999999 b}}} c\\").PlainText(), "a b c");
    EXPECT_EQ(ReadRtf("{\\rtf1 \\cf77 x\\'zz\\u-999999999999?y}").PlainText(), "xzz?y");
}

TEST(RtfText, TextThatIsNotRtfReadsAsLines)
{
    EXPECT_EQ(ReadRtf(W("строка\r\nвторая\nтретья")).PlainText(), W("строка\r\nвторая\r\nтретья"));
}

TEST(RtfText, PlainTextForSearch)
{
    struct TCase {
        const char* Rtf;
        const char* Text;
    } const cases[] = {
        {"{\\rtf1 Hello world}", "Hello world"},
        // Control words produce nothing; one blank after them belongs to them.
        {"{\\rtf1\\ansi \\b bold\\b0  plain}", "bold plain"},
        // \'xx is the windows-1251 character.
        {"{\\rtf1 \\'cf\\'f0\\'e8}", "\xcf\xf0\xe8"},
        // Escaped characters are themselves.
        {"{\\rtf1 a\\{b\\}c\\\\d\\-e\\_f}", "a{b}c\\d-e_f"},
        // Words only in nested groups are not taken.
        {"{\\rtf1 {\\fonttbl{\\f0 Tahoma;}}{\\b secret}visible}", "visible"},
        {"{\\rtf1{\\*\\generator x;}top{{deep}}}", "top"},
        // Outside every group nothing is taken either.
        {"before{\\rtf1 in}after", "in"},
        // A control word ends at white space, a brace or a backslash.
        {"{\\rtf1 \\par\tx\\tab{y}z}", "\txz"},
        // Truncated escapes.
        {"{\\rtf1 a\\'4", "a'4"},
        {"{\\rtf1 a\\", "a"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RtfToPlainText(c.Rtf), c.Text) << c.Rtf;
}

// ---- the rich edit

class RtfEditTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(50, 50, 420, 200);
        A = NewEdit();
        B = NewEdit();
    }
    void TearDown() override
    {
        Form.reset();
        rftest::RFTest::TearDown();
    }
    TWTRichEdit* NewEdit()
    {
        auto* e = new TWTRichEdit(Form.get());
        e->SetParent(Form.get());
        e->SetBounds(4, 4, 400, 150);
        e->Font()->SetName("Tahoma");
        e->Font()->SetHeight(-13);
        return e;
    }
    std::unique_ptr<TForm> Form;
    TWTRichEdit* A = nullptr;
    TWTRichEdit* B = nullptr;
};

TEST_F(RtfEditTest, FormatsWrittenAndReadBack)
{
    struct TCase {
        const char* Name;
        TCharFormat2 Format;
    };
    auto fmt = [](uint32_t mask, uint32_t effects, int height = 0, TColor text = clBlack, TColor back = clWhite) {
        TCharFormat2 f;
        f.Mask = mask;
        f.Effects = effects;
        f.Height = height;
        f.TextColor = text;
        f.BackColor = back;
        return f;
    };
    const TCase cases[] = {
        {"bold", fmt(CFM_BOLD, CFE_BOLD)},
        {"italic", fmt(CFM_ITALIC, CFE_ITALIC)},
        {"underline", fmt(CFM_UNDERLINE, CFE_UNDERLINE)},
        {"strike", fmt(CFM_STRIKEOUT, CFE_STRIKEOUT)},
        {"colour", fmt(CFM_COLOR, 0, 0, 0x2040C0)},
        {"back", fmt(CFM_BACKCOLOR, 0, 0, clBlack, 0x96E296)},
        {"size", fmt(CFM_SIZE, 0, 14 * 20)},
        {"all", fmt(CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_COLOR | CFM_BACKCOLOR | CFM_SIZE,
                    CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT, 18 * 20, 0x0000FF, 0xA6F6FF)},
    };
    // One word per case, each on a line of its own after a plain word.
    std::string text;
    for (const TCase& c : cases)
        text += W("слово ") + c.Name + "\r\n";
    text += W("конец");
    A->SetText(text);
    std::vector<std::pair<int, int>> ranges;
    int pos = 0;
    for (const TCase& c : cases) {
        int start = pos + 6, len = int(strlen(c.Name));
        ranges.emplace_back(start, len);
        A->SetSelStart(start);
        A->SetSelLength(len);
        A->SetSelCharFormat(c.Format);
        pos = start + len + 1;
    }
    const std::string rtf = GetRichEditRtf(A);
    SetRichEditRtf(B, rtf);
    EXPECT_EQ(B->GetTextRange(0, -1), A->GetTextRange(0, -1));
    const uint32_t kAll = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_COLOR | CFM_BACKCOLOR | CFM_SIZE;
    for (size_t i = 0; i < ranges.size(); ++i) {
        for (TWTRichEdit* e : {A, B}) {
            e->SetSelStart(ranges[i].first);
            e->SetSelLength(ranges[i].second);
        }
        TCharFormat2 a = A->GetSelCharFormat(), b = B->GetSelCharFormat();
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(b.Mask & kAll, kAll) << "one format over the word";
        EXPECT_EQ(b.Effects & ~CFE_LINK, a.Effects & ~CFE_LINK);
        EXPECT_EQ(b.Height, a.Height);
        if (!(a.Effects & CFE_AUTOCOLOR)) {
            EXPECT_EQ(b.TextColor, a.TextColor);
        }
        if (!(a.Effects & CFE_AUTOBACKCOLOR)) {
            EXPECT_EQ(b.BackColor, a.BackColor);
        }
        // The plain word before it stayed plain.
        B->SetSelStart(ranges[i].first - 6);
        B->SetSelLength(5);
        TCharFormat2 plain = B->GetSelCharFormat();
        EXPECT_EQ(plain.Effects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT), 0u);
        EXPECT_TRUE(plain.Effects & CFE_AUTOCOLOR);
        EXPECT_TRUE(plain.Effects & CFE_AUTOBACKCOLOR);
    }
    // Read again it writes the same RTF.
    EXPECT_EQ(GetRichEditRtf(B), rtf);
}

TEST_F(RtfEditTest, ARangeAndForeignTextStayWithinWindows1251)
{
    A->SetText(W("один два\r\nтри"));
    A->SetSelStart(5);
    A->SetSelLength(3);
    TCharFormat2 f;
    f.Mask = CFM_BOLD;
    f.Effects = CFE_BOLD;
    A->SetSelCharFormat(f);
    // From inside the first line into the second.
    TRtfDocument part = ReadRtf(GetRichEditRtf(A, 5, 11));
    ASSERT_EQ(part.Paragraphs.size(), 2u);
    EXPECT_EQ(part.PlainText(), W("два\r\nтр"));
    EXPECT_TRUE(part.Paragraphs[0].Runs[0].Format.Bold);
    // A character windows-1251 does not hold reads as '?'.
    SetRichEditRtf(B, "{\\rtf1 a\\u20013?b\\u1073?}");
    EXPECT_EQ(B->GetTextRange(0, -1), W("a?bб"));
}

}  // namespace
