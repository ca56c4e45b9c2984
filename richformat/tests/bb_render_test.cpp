// BB-code and plain texts rendered into documents: link detection, URL
// lists, angle brackets, task references, style tags, code blocks, [url=]
// and [img] tags, smileys, shortened links and the bounds on hostile input.

#include "rf_fixture.h"

#include "SDK/StrFunctions.h"
#include "platform/core/cp1251.h"
#include "richformat/BBRender.h"
#include "richformat/RFControl.h"
#include "richformat/Smiles.h"

namespace {

// Renders BB-code and plain texts through AddBBCodeText and AddTextWithLinks into a view that has
// no parent, then checks the item tree left under its Root. The table tests flatten that tree with
// Dump and compare strings; the others read items, styles and links directly. Each test has its
// own view and style set, but the ShowSmileys and ShortenUrls switches outlive a test, so SetUp
// puts them back to known values. Within a test the items, links and styles pile up unless they
// are cleared.
class BBRenderTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        View = std::make_unique<TRFControl>(nullptr);
        View->Styles = &Styles;
        TRFTextStyle bold;
        bold.FontStyle = rfBold;
        // The index comes from the set, so the expected strings are built from it instead of a
        // fixed number; [b] must find this same style again.
        BoldStyle = Styles.AddTextStyle(bold, true);
        AcquireSmiles();
        ShowSmileys = true;
        // Also covers a test that set the switch and left early on a failed assert.
        ShortenUrls = false;
    }
    void TearDown() override
    {
        // The view goes before the smileys are released and the base fixture is torn down.
        View.reset();
        ReleaseSmiles();
        rftest::RFTest::TearDown();
    }
    // Declared before View, which keeps a bare pointer to it, so that the set is destroyed after
    // the view.
    TRFStyles Styles;
    std::unique_ptr<TRFControl> View;
    int BoldStyle = 0;
};

// The items of a container as text: T(text|style|link) for a run ("/" in
// front when it starts a line), P(hint) for a picture, C(caption|text) for
// a caption, B{...} for a block.
std::string Dump(TRFItems* box)
{
    std::string out;
    for (int i = 0; i < box->GetCount(); ++i) {
        TRFItem* it = box->GetItem(i);
        std::string nl = (it->Flags & ifInline) ? "" : "/";
        // An item of none of these four kinds adds nothing, and captions and blocks print no slash
        // even when they start a line.
        if (auto* t = dynamic_cast<TRFIText*>(it))
            out += nl + "T(" + t->Text() + "|" + std::to_string(t->TextStyle) + "|" +
                   std::to_string(t->LinkIndex) + ")";
        else if (auto* p = dynamic_cast<TRFIPicture*>(it))
            out += nl + "P(" + p->Hint + ")";
        else if (auto* c = dynamic_cast<TRFICaption*>(it))
            out += "C(" + c->Caption + "|" + c->Text + ")";
        else if (auto* b = dynamic_cast<TRFItems*>(it))
            out += "B{" + Dump(b) + "}";
    }
    return out;
}

TEST_F(BBRenderTest, PlainTextLinks)
{
    struct Case {
        std::string text;
        std::string expect;
    };
    const Case cases[] = {
        {"", ""},
        {"go www.example.com now", "/T(go |0|-1)T(www.example.com|0|0)T( now|0|-1)"},
        {"<www.example.com>", "/T(<|0|-1)T(www.example.com|0|0)T(>|0|-1)"},
        {"mail a@b.ru", "/T(mail |0|-1)T(a@b.ru|0|0)"},
        {"not a@b.", "/T(not a@b.|0|-1)"},
        {"<" + W("задача 123") + ">", "/T(<|0|-1)T(" + W("задача 123") + "|0|0)T(>|0|-1)"},
        {W("задача 123"), "/T(" + W("задача 123") + "|0|-1)"},
        {"http://x.ru/a?b=1,c=2 end", "/T(http://x.ru/a?b=1,c=2|0|0)T( end|0|-1)"},
        {"http://a.ru,http://b.ru", "/T(http://a.ru|0|0)T(,|0|-1)T(http://b.ru|0|0)"},
        {"\\\\server\\share\\f.txt", "/T(\\\\server\\share\\f.txt|0|0)"},
        {"<file:C:\\My Docs\\a.doc>", "/T(<|0|-1)T(file:C:\\My Docs\\a.doc|0|0)T(>|0|-1)"},
        {"HTTP://UP.RU", "/T(HTTP://UP.RU|0|0)"},
        {W("Ссылка: https://банк.рф/x"), "/T(" + W("Ссылка: ") + "|0|-1)T(" + W("https://банк.рф/x") + "|0|0)"},
        {"8-) stays", "/T(8-) stays|0|-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        View->Root->Clear();
        AddBBCodeText(View.get(), c.text, 0, false, 0, true);
        EXPECT_EQ(Dump(View->Root.get()), c.expect);
    }
}

TEST_F(BBRenderTest, BBCodeTags)
{
    struct Case {
        std::string text;
        int options;
        std::string expect;
    };
    const std::string b = std::to_string(BoldStyle);
    // Options are bits: 0x1F is 0x3F without 0x20 and leaves [code] as text, 0x2F lacks 0x10 and
    // leaves [url=] as text, and 0 leaves [b] as text. Unknown and upper-case tags stay visible,
    // an unclosed tag runs to the end of the text, and a stray closing tag vanishes.
    const Case cases[] = {
        {"[b]bold[/b] plain", 0x3F, "/T(bold|" + b + "|-1)T( plain|0|-1)"},
        {"[b]x[/b]", 0, "/T([b]x[/b]|0|-1)"},
        {"[foo]x", 0x3F, "/T([foo]x|0|-1)"},
        {"[CODE]x[/CODE]", 0x3F, "/T([CODE]x[/CODE]|0|-1)"},
        {"[b]unclosed", 0x3F, "/T(unclosed|" + b + "|-1)"},
        {"[/b]stray close", 0x3F, "/T(stray close|0|-1)"},
        {"[code]int x;[/code]\r\nnext", 0x3F, "B{/T(int x;|0|-1)}/T(next|0|-1)"},
        {"[code]a[/code]", 0x1F, "/T([code]a[/code]|0|-1)"},
        {"[code]unclosed body", 0x3F, "B{/T(unclosed body|0|-1)}"},
        {"[url=http://e.com]site[/url] x", 0x3F, "/T(site|0|1)T( x|0|-1)"},
        {"[url=http://e.com]site[/url]", 0x2F, "/T([url=http://e.com]site[/url]|0|-1)"},
        {"[b]" + W("Привет") + "[/b] :-)", 0x3F, "/T(" + W("Привет") + "|" + b + "|-1)T( |0|-1)P(:-))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        View->Root->Clear();
        View->Links.Clear();
        // The empty entry takes index 0, the value of links found in the text, so the first [url=]
        // target gets 1, as in "T(site|0|1)".
        View->Links.Add("");
        AddBBCodeText(View.get(), c.text, 0, true, c.options, true);
        EXPECT_EQ(Dump(View->Root.get()), c.expect);
    }
    // The [url=] target went to the link list.
    View->Root->Clear();
    AddBBCodeText(View.get(), "[url=http://e.com/]s[/url]", 0, false, 0x3F, true);
    // The last case left only the empty entry, so a count of 2 proves that this call added one.
    ASSERT_GE(View->Links.Count(), 2);
    EXPECT_EQ(View->Links[View->Links.Count() - 1], "http://e.com/");
}

TEST_F(BBRenderTest, ColoursSizesAndNesting)
{
    View->Root->Clear();
    AddBBCodeText(View.get(), "[color=red]r[/color][size=200]big[/size][bgcolor=#00FF00]g[/bgcolor]", 0, false,
                  0x3F, true);
    TRFItems* root = View->Root.get();
    ASSERT_EQ(root->GetCount(), 3);
    EXPECT_EQ(Styles.GetTextStyle(rftest::TextAt(root, 0)->TextStyle).Color, clRed);
    // The requested 200 is cut to the cap, not ignored.
    EXPECT_EQ(Styles.GetTextStyle(rftest::TextAt(root, 1)->TextStyle).Size, kBBMaxFontSize);
    EXPECT_EQ(Styles.GetTextStyle(rftest::TextAt(root, 2)->TextStyle).Background, TColor(0x00FF00));

    // A thousand open tags: the stacks stop growing, the text is all there.
    std::string deep;
    // Nothing is closed. Sizes run from 6 to 35 and start over: i = 0 gives 0000FF with 6, i = 31
    // gives FF0000 with 7.
    for (int i = 0; i < 1000; ++i)
        deep += "[color=#" + std::string(i % 2 ? "FF0000" : "0000FF") + "][size=" + std::to_string(6 + i % 30) + "]";
    deep += "end";
    // The first text already added styles, so growth is measured from here.
    size_t before = Styles.TextStyles.size();
    View->Root->Clear();
    AddBBCodeText(View.get(), deep, 0, false, 0x3F, true);
    EXPECT_LE(Styles.TextStyles.size(), size_t(kBBMaxTextStyles));
    EXPECT_LE(Styles.TextStyles.size() - before, size_t(kBBMaxNesting) + 2);
    std::string text = View->Root->GetText();
    EXPECT_NE(text.find("end"), std::string::npos);
}

TEST_F(BBRenderTest, CodeBlockWithLanguage)
{
    View->Root->Clear();
    AddBBCodeText(View.get(), "before\r\n[code=ini][s]\r\nk=v\r\n[/code]after", 0, false, 0x3F, true);
    TRFItems* root = View->Root.get();
    std::string d = Dump(root);
    // The 16th character is the slash of the next item, which shows that what follows "before"
    // starts a new line.
    EXPECT_EQ(d.substr(0, 16), "/T(before|0|-1)/");
    EXPECT_NE(d.find(W("Код ")), std::string::npos);
    EXPECT_NE(d.find("B{"), std::string::npos);
    EXPECT_EQ(d.substr(d.size() - 14), "/T(after|0|-1)");
    // The block's text is the code without the markers.
    std::string all = root->GetText();
    // The section name looks like a tag but is code, so it must survive.
    EXPECT_NE(all.find("[s]"), std::string::npos);
    EXPECT_NE(all.find("k=v"), std::string::npos);
    EXPECT_EQ(all.find("[s1]"), std::string::npos);
}

TEST_F(BBRenderTest, SmileysFollowTheSwitch)
{
    for (bool show : {true, false}) {
        SCOPED_TRACE(show);
        ShowSmileys = show;
        View->Root->Clear();
        AddTextWithLinks(View.get(), "Hi :-) and :) :-o:-O", 0, true, true);
        // Neighbouring smileys need no blank between them, and :-o and :-O stay distinct by case.
        std::string expect = show ? "/T(Hi |0|-1)P(:-))T( and |0|-1)P(:))T( |0|-1)P(:-o)P(:-O)"
                                  : "/T(Hi :-) and :) :-o:-O|0|-1)";
        EXPECT_EQ(Dump(View->Root.get()), expect);
    }
}

TEST_F(BBRenderTest, ShortenedUrlKeepsTheWholeLink)
{
    ShortenUrls = true;
    std::string url = "http://www.example.com/reports/2026/december/quarterly-summary.html";
    View->Root->Clear();
    AddTextWithLinks(View.get(), url, 0, false, true);
    TRFItems* root = View->Root.get();
    ASSERT_EQ(root->GetCount(), 3);
    // The address has 67 characters: the first 27 and the last 13 stay visible, and the caption
    // stands for the 27 between.
    EXPECT_EQ(rftest::TextAt(root, 0)->Text(), url.substr(0, 27));
    auto* cap = dynamic_cast<TRFICaption*>(root->GetItem(1));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->Caption, "...");
    EXPECT_EQ(cap->Hint, url);
    EXPECT_EQ(rftest::TextAt(root, 2)->Text(), url.substr(url.size() - 13));
    // The link's text spells the whole address.
    EXPECT_EQ(root->GetText(), url);
    // The switch is shared with later tests.
    ShortenUrls = false;
}

TEST_F(BBRenderTest, LinkWordsAndKinds)
{
    struct Case {
        std::string word;
        bool angle;
        int kind;
    };
    const Case cases[] = {
        {"www.x", false, kLinkUrl},   {"Mailto:a", false, kLinkUrl}, {"telnet:h", false, kLinkUrl},
        {"file:/a", false, kLinkFile}, {"\\\\h\\s", false, kLinkFile}, {"a@b.c", false, kLinkMailOrTask},
        {"a@b.", false, kLinkNone},   {W("Задача 5"), true, kLinkMailOrTask}, {W("задача 5"), false, kLinkNone},
        {"", false, kLinkNone},       {"?cmd@x.y", false, kLinkMailOrTask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(GetLinkKind(c.word, c.angle), c.kind);
    }
    // ExtractLinkWord eats from the front of text: separators go to before, the word to word, and
    // the rest stays in text.
    std::string text = "  (<ab> x", word, before;
    ExtractLinkWord(text, word, before);
    EXPECT_EQ(before, "  (<");
    EXPECT_EQ(word, "ab");
    EXPECT_EQ(text, "> x");
    text = "<a> y";
    ExtractLinkWord(text, word, before);
    EXPECT_EQ(word, "a");  // one character is no angle-bracket word
    EXPECT_EQ(before, "<");
    // With separators alone the whole text is still consumed, so a loop that runs until text is
    // empty comes to an end.
    text = " ,; ";
    ExtractLinkWord(text, word, before);
    EXPECT_EQ(word, "");
    EXPECT_EQ(before, " ,; ");
    EXPECT_EQ(text, "");
}

TEST_F(BBRenderTest, RenderedMessageLaysOutAndShows)
{
    // The width has to be set before Reformat, which breaks lines to it.
    View->SetBounds(0, 0, 360, 160);
    View->Root->Clear();
    AddBBCodeText(View.get(),
                  W("[b]Котировки[/b] на www.example.com :-)\r\n[color=red]Важно![/color] [i]курсив[/i]\r\n"
                    "[code]SELECT 1;[/code]\r\nконец :^+"),
                  0, true, 0x3F, true);
    EXPECT_EQ(View->Reformat(false), 1);
    QImage img = uitest::Render(View.get());
    uitest::SaveScreenshot(img, "bb_render_message");
    // The message has four lines, one of them a code block. The picture is only saved, not
    // compared.
    EXPECT_GT(View->DocHeight, 40);
}

}  // namespace

namespace {

// Hostile 64 KB texts of tags, links, smileys and Cyrillic: rendering and
// layout finish and the style set stays bounded.
TEST_F(BBRenderTest, RandomHostileTextsStayBounded)
{
    // Some parts lack their closing bracket, so tags break off or swallow the part that follows.
    const char* const parts[] = {"[b]", "[/b]", "[i]", "[color=#FF00", "[color=red]", "[/color]", "[size=99]",
                                 "[size=", "[/size]", "[code]", "[/code]", "[code=ini]", "[url=", "]", "[/url]",
                                 "[img]", "[/img]", "<", ">", "www.x.ru", ",", ";", ":-)", "\r\n", " ",
                                 "\xCF\xF0\xE8", "a@b.c", "[s1]", "[bgcolor=blue]", "["};
    // A fixed seed makes a failure repeatable. It is not reset between rounds, so the four texts
    // differ.
    uint32_t seed = 12345;
    for (int round = 0; round < 4; ++round) {
        std::string text;
        while (text.size() < 65536) {
            seed = seed * 1103515245u + 12345u;
            // The higher bits are used because the low bits of such a generator repeat after a
            // short period.
            text += parts[(seed >> 16) % (sizeof(parts) / sizeof(parts[0]))];
        }
        // Only the items are cleared; the styles stay, so the cap must hold over all four rounds
        // together.
        View->Root->Clear();
        AddBBCodeText(View.get(), text, 0, true, 0x3F, true);
        View->SetBounds(0, 0, 300, 200);
        EXPECT_EQ(View->Reformat(false), 1);
        EXPECT_LE(Styles.TextStyles.size(), size_t(kBBMaxTextStyles));
    }
}

}  // namespace
