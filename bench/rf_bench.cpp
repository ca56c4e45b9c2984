// Speed of rich-format documents on Qt's offscreen platform: a 1,000-message
// conversation (a block per message with a header, one to five Cyrillic
// paragraphs with links, a picture of known size in every tenth) laid out
// for an 800-pixel view; a 100,000-paragraph document laid out; one
// 800 x 600 screen of each repainted after a scroll to the middle; the
// same conversation rendered from BB-code (styles, links, smileys, a code
// block in every twentieth message) and laid out. Each figure is the median
// of the repeats, printed beside its goal.
//
//   rf_bench [--messages N] [--paragraphs N] [--repeat R]

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"
#include "richformat/BBRender.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFPictures.h"
#include "richformat/Smiles.h"

namespace {

constexpr double kConversationGoalMs = 50;
constexpr double kBBConversationGoalMs = 100;
constexpr double kParagraphsGoalMs = 2000;
constexpr double kRepaintGoalMs = 8;
constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;

struct Options {
    int messages = 1000;
    int paragraphs = 100000;
    int repeat = 5;
};

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Line(const char* what, double value, double goal)
{
    printf("richformat %s=%.2fms goal=%.0fms %s\n", what, value, goal, value <= goal ? "ok" : "over");
}

// A document and what it refers to.
struct TDocument {
    TDocument() : Host(&Styles), Root(nullptr, 0) { Root.View = &Host; }
    TRFStyles Styles;
    TRFDocumentHost Host;
    TRFDIV Root;

    double Layout()
    {
        auto t0 = Clock::now();
        TRFFormatObj ctx(&Styles);
        ctx.Available = kViewWidth;
        Root.Format(ctx);
        return Ms(t0, Clock::now());
    }
    // One screen painted at the middle of the document.
    double RepaintMiddle(TBitmap& screen)
    {
        TRFPaintContext pc;
        pc.OriginY = Root.Height / 2;
        pc.Width = kViewWidth;
        pc.Height = kViewHeight;
        pc.SelStart = 100;
        pc.SelLength = 50;
        pc.Styles = &Styles;
        auto t0 = Clock::now();
        TCanvas* c = screen.Canvas();
        c->Brush->Style = bsSolid;
        c->Brush->Color = clWindow;
        c->FillRect(Rect(0, 0, kViewWidth, kViewHeight));
        Root.Paint(c, pc);
        screen.Image();  // finish the drawing
        return Ms(t0, Clock::now());
    }
};

const char* const kWords[] = {"сообщение", "доставлено", "получателю", "вчера", "в", "сети",
                              "отчёт", "готов", "проверьте", "пожалуйста", "ссылку", "ниже",
                              "и", "ответьте", "до", "вечера", "спасибо", "задача", "закрыта"};

std::string Sentence(unsigned& seed, int words)
{
    std::string s;
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i)
            s += ' ';
        s += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
    }
    return W(s) + ".";
}

void BuildConversation(TDocument& d, int messages)
{
    TRFTextStyle bold;
    bold.FontStyle = 1;
    int tsHead = d.Styles.AddTextStyle(bold, true);
    auto pic = std::make_unique<TBitmap>(120, 80);
    int picture = d.Styles.Pictures()->AddNamedPicture("https://example.org/p.png", std::move(pic));
    unsigned seed = 7;
    for (int m = 0; m < messages; ++m) {
        TRFItems* b = d.Root.AddBlock(1);
        b->AddText(W("Иван Петров, 12:") + std::to_string(10 + m % 50), tsHead, false, -1);
        int paras = 1 + m % 5;
        for (int p = 0; p < paras; ++p) {
            b->AddText(Sentence(seed, 8 + (m + p) % 20) + " ", 0, true, -1);
            b->AddText("https://example.org/" + std::to_string(m), 0, false, 1 + m % 7);
        }
        if (m % 10 == 0)
            b->AddPicture(picture, d.Styles.Pictures(), "", 0, -1);
    }
}

// The conversation as stored BB-code texts rendered into blocks; answers
// the milliseconds of rendering and layout together.
double BuildBBConversation(TDocument& d, int messages)
{
    unsigned seed = 7;
    std::vector<std::string> texts;
    for (int m = 0; m < messages; ++m) {
        std::string t = "[b]" + W("Иван Петров") + "[/b]: " + Sentence(seed, 8 + m % 20) + " :-) ";
        t += "www.example.org/r/" + std::to_string(m) + " [color=red]" + Sentence(seed, 3) + "[/color]";
        if (m % 20 == 0)
            t += "\r\n[code=pas]begin\r\n  x := " + std::to_string(m) + ";\r\nend;[/code]\r\n" + Sentence(seed, 4);
        texts.push_back(t);
    }
    auto t0 = Clock::now();
    for (const std::string& t : texts)
        AddBBCodeText(d.Root.AddBlock(1), t, 0, true, 0x3F, true);
    TRFFormatObj ctx(&d.Styles);
    ctx.Available = kViewWidth;
    d.Root.Format(ctx);
    return Ms(t0, Clock::now());
}

void BuildParagraphs(TDocument& d, int paragraphs)
{
    unsigned seed = 11;
    for (int i = 0; i < paragraphs; ++i)
        d.Root.AddBlock(-1)->AddText(Sentence(seed, 6 + i % 25), 0, false, -1);
}

void Run(const Options& o)
{
    bench::Latencies conv, convRepaint, para, paraRepaint;
    TBitmap screen(kViewWidth, kViewHeight);
    for (int r = 0; r < o.repeat; ++r) {
        TDocument d;
        BuildConversation(d, o.messages);
        conv.AddAll({d.Layout()});
        convRepaint.AddAll({d.RepaintMiddle(screen)});
    }
    bench::Latencies bb;
    AcquireSmiles();
    for (int r = 0; r < o.repeat; ++r) {
        TDocument d;
        bb.AddAll({BuildBBConversation(d, o.messages)});
    }
    ReleaseSmiles();
    for (int r = 0; r < std::max(1, o.repeat / 2); ++r) {
        TDocument d;
        BuildParagraphs(d, o.paragraphs);
        para.AddAll({d.Layout()});
        paraRepaint.AddAll({d.RepaintMiddle(screen)});
    }
    printf("richformat messages=%d paragraphs=%d repeat=%d width=%d\n", o.messages, o.paragraphs,
           o.repeat, kViewWidth);
    Line("conversation_layout_ms_median", conv.Percentile(50), kConversationGoalMs);
    Line("conversation_repaint_800x600_ms_median", convRepaint.Percentile(50), kRepaintGoalMs);
    Line("bbcode_conversation_render_layout_ms_median", bb.Percentile(50), kBBConversationGoalMs);
    Line("paragraphs_layout_ms_median", para.Percentile(50), kParagraphsGoalMs);
    Line("paragraphs_repaint_800x600_ms_median", paraRepaint.Percentile(50), kRepaintGoalMs);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const int rc = bench::parse_int_options(argc, argv, "rf_bench",
                                            "rf_bench [--messages N] [--paragraphs N] [--repeat R]",
                                            {{"--messages", 1, 1000000, &o.messages},
                                             {"--paragraphs", 1, 10000000, &o.paragraphs},
                                             {"--repeat", 1, 1000, &o.repeat}});
    if (rc >= 0)
        return rc;
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Application->Initialize();
    Application->SetShowExceptionDialogs(false);
    Run(o);
    return 0;
}
