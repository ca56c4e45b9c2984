// Pictures: sizes, the loaded-picture limit with the loader hook, GIF
// frames and the animation timer.

#include "richformat/RFPictures.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class PicturesTest : public RFTest {
protected:
    void TearDown() override
    {
        SetRFPictureLoader(nullptr);
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }
};

// A GIF of 1 x 1 frames in the given palette indexes (0 red, 1 blue),
// each with a delay in hundredths of a second (-1: no control extension).
static std::string MakeGif(const std::vector<std::pair<int, int>>& frames)
{
    std::string g = "GIF89a";
    g += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
    g += std::string("\xFF\x00\x00\x00\x00\xFF", 6);
    g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (auto [index, delay] : frames) {
        if (delay >= 0) {
            g += std::string("\x21\xF9\x04\x00", 4);
            g += char(delay & 0xFF);
            g += char(delay >> 8);
            g += std::string("\x00\x00", 2);
        }
        g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // LZW, minimum code size 2: clear, the pixel, end (3 bits each).
        g += std::string("\x02\x02", 2);
        g += char(4 | (index << 3) | (5 & 3) << 6);
        g += char(5 >> 2);
        g += '\0';
    }
    g += ';';
    return g;
}

static std::unique_ptr<TGraphic> Gif(const std::vector<std::pair<int, int>>& frames)
{
    auto img = std::make_unique<TRasterImage>();
    img->LoadFromData(MakeGif(frames));
    return img;
}

TEST_F(PicturesTest, SizesAndMissingPictures)
{
    TDoc d;
    TImageList il;
    il.SetSize(16, 12);
    TBitmap b(16, 12);
    il.Add(&b, nullptr);
    TRFPictureList* pl = d.Styles->Pictures();
    int gi = pl->AddNamedPicture("anim", Gif({{0, 5}, {1, 5}}));
    struct Row { TObject* source; int index; int w, h; } rows[] = {
        {&il, 0, 16, 12}, {&il, 1, 1, 1}, {&il, -1, 1, 1},
        {pl, gi, 1, 1}, {pl, 7, 1, 1}, {nullptr, 0, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        TRFIPicture p(&d.Root, r.source, r.index);
        EXPECT_EQ(p.GetWidth(), r.w);
        EXPECT_EQ(p.GetHeight(), r.h);
    }
    EXPECT_EQ(pl->IndexOfName("anim"), gi);
    EXPECT_EQ(pl->AddNamedPicture("anim", nullptr), gi);
    // Broken data: refused by the reader, nothing added or crashed.
    auto bad = std::make_unique<TRasterImage>();
    EXPECT_THROW(bad->LoadFromData(std::string("GIF89a\xFF\xFF\xFF\xFF", 10)), EInvalidGraphic);
    // A header claiming a huge picture is refused before decoding.
    std::string huge = MakeGif({{0, 5}});
    huge[6] = huge[7] = huge[8] = huge[9] = '\xFF';
    ASSERT_EQ(huge[46], ',');  // the image descriptor
    huge[51] = huge[52] = huge[53] = huge[54] = '\xFF';
    auto big = std::make_unique<TRasterImage>();
    EXPECT_THROW(big->LoadFromData(huge), EInvalidGraphic);
    // A picture outside its source paints nothing.
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddPicture(5, &il, "hint", 0, -1);
    d.Layout(100);
    TBitmap canvas(20, 20);
    canvas.Canvas()->Brush->Color = clWhite;
    canvas.Canvas()->FillRect(Rect(0, 0, 20, 20));
    TRFPaintContext pc;
    pc.Width = pc.Height = 20;
    pc.Styles = d.Styles.get();
    pc.SelLength = 100;  // even selected
    d.Root.Paint(canvas.Canvas(), pc);
    EXPECT_EQ(canvas.Canvas()->Pixel(0, 0), clWhite);
}

TEST_F(PicturesTest, LoadedLimitFreesTheOldest)
{
    TRFPictureList pl;
    pl.MaxLoaded = 2;
    std::vector<std::string> loads;
    SetRFPictureLoader([&](TRFPictureObj* e) {
        loads.push_back(e->Name);
        auto b = std::make_unique<TBitmap>(4, 4);
        e->SetGraphic(std::move(b));
    });
    for (const char* n : {"a", "b", "c"}) {
        int i = pl.AddNamedPicture(n, nullptr);
        pl.GetPicture(i)->State = 1;
    }
    TBitmap canvas(10, 10);
    for (int i = 0; i < 3; ++i)
        pl.DrawPicture(canvas.Canvas(), 0, 0, i);
    EXPECT_EQ(loads, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(pl.GetPicture(0)->Graphic, nullptr);
    EXPECT_NE(pl.GetPicture(1)->Graphic, nullptr);
    EXPECT_EQ(pl.GetPicture(0)->State, 1);
    pl.DrawPicture(canvas.Canvas(), 0, 0, 0);
    EXPECT_EQ(loads.back(), "a");
    EXPECT_EQ(loads.size(), 4u);
    EXPECT_EQ(pl.GetPicture(1)->Graphic, nullptr);  // now the oldest
}

TEST_F(PicturesTest, GifFramesAndDelays)
{
    TRFPictureList pl;
    int two = pl.AddNamedPicture("two", Gif({{0, 5}, {1, -1}}));
    int one = pl.AddNamedPicture("one", Gif({{1, 0}}));
    auto* e2 = static_cast<TRFPictureAnimeObj*>(pl.GetPicture(two));
    auto* e1 = static_cast<TRFPictureAnimeObj*>(pl.GetPicture(one));
    ASSERT_NE(e2->Animator, nullptr);
    auto* r1 = dynamic_cast<TRasterImage*>(e1->Graphic.get());
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->Format(), "gif");
    EXPECT_EQ(r1->FrameCount(), 1);
    ASSERT_NE(e1->Animator, nullptr);  // single frame: still animated
    auto* a = static_cast<TRFGifAnimator*>(e2->Animator.get());
    EXPECT_EQ(a->CurrentFrame(), -1);
    TBitmap canvas(4, 4);
    EXPECT_FALSE(a->Draw(canvas.Canvas(), 0, 0));
    EXPECT_EQ(a->Advance(1000), 1050u);  // frame 0, 50 ms
    EXPECT_EQ(a->CurrentFrame(), 0);
    EXPECT_EQ(a->Advance(1049), 1050u);  // not due: unchanged
    EXPECT_EQ(a->CurrentFrame(), 0);
    EXPECT_EQ(a->Advance(1050), 1050u + kRFDefaultFrameDelay);  // frame 1 names no delay
    EXPECT_EQ(a->CurrentFrame(), 1);
    EXPECT_EQ(a->Advance(2000), 2050u);  // back to frame 0
    EXPECT_EQ(a->CurrentFrame(), 0);
    EXPECT_TRUE(a->Draw(canvas.Canvas(), 0, 0));
    EXPECT_EQ(canvas.Canvas()->Pixel(0, 0), clRed);
    // A delay of 0 is held to the floor.
    auto* a1 = static_cast<TRFGifAnimator*>(e1->Animator.get());
    EXPECT_EQ(a1->Advance(500), 500u + kRFMinFrameDelay);
    EXPECT_EQ(a1->Advance(520), 520u + kRFMinFrameDelay);
    EXPECT_EQ(a1->CurrentFrame(), 0);
    // A still picture gets no animator.
    int still = pl.AddNamedPicture("still", std::make_unique<TBitmap>(3, 3));
    EXPECT_EQ(static_cast<TRFPictureAnimeObj*>(pl.GetPicture(still))->Animator, nullptr);
}

// A window-less view that counts the repaints the animation asks for.
class TAnimHost : public TRFDocumentHost, public TRFAnimatedView {
public:
    using TRFDocumentHost::TRFDocumentHost;
    std::vector<TRFIPicture*>& AnimatedItems() override { return Items; }
    void RepaintAnimated(TRFIPicture* item, const TRect&) override { Repainted.push_back(item); }
    void RFRegisterAnimated(TRFIPicture* item) override { RegisterAnimated(this, item); }
    std::vector<TRFIPicture*> Items;
    std::vector<TRFIPicture*> Repainted;
};

TEST_F(PicturesTest, OneAdvancePerTickForSharedEntries)
{
    TDoc d;
    TAnimHost host(d.Styles.get());
    d.Root.View = &host;
    d.Root.ParaStyle = d.BareBlock();
    TRFPictureList* pl = d.Styles->Pictures();
    int gi = pl->AddNamedPicture("anim", Gif({{0, 5}, {1, 5}, {0, 5}}));
    TRFIPicture* p1 = d.Root.AddPicture(gi, pl, "", 0, -1);
    TRFIPicture* p2 = d.Root.AddPicture(gi, pl, "", 0, -1);
    d.Layout(100);
    uint32_t now = 10000;
    TRFAnimation* anim = TRFAnimation::Instance(true);
    anim->Now = [&] { return now; };
    auto* a = static_cast<TRFGifAnimator*>(
        static_cast<TRFPictureAnimeObj*>(pl->GetPicture(gi))->Animator.get());
    TBitmap canvas(100, 50);
    TRFPaintContext pc;
    pc.Width = 100;
    pc.Height = 50;
    pc.Styles = d.Styles.get();
    d.Root.Paint(canvas.Canvas(), pc);  // registers both, ticks on each
    EXPECT_EQ(host.Items.size(), 2u);
    EXPECT_EQ(a->CurrentFrame(), 0);
    host.Repainted.clear();
    struct Row { uint32_t now; int frame; size_t repaints; int interval; } rows[] = {
        {10020, 0, 0, 30},   // not due: the time until the next frame
        {10050, 1, 2, 50},   // due: one advance, both items repainted
        {10060, 1, 0, 40},
        {10100, 2, 2, 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.now);
        now = r.now;
        host.Repainted.clear();
        anim->Tick();
        EXPECT_EQ(a->CurrentFrame(), r.frame);
        EXPECT_EQ(host.Repainted.size(), r.repaints);
        EXPECT_EQ(anim->Interval(), r.interval);
    }
    EXPECT_TRUE(std::find(host.Repainted.begin(), host.Repainted.end(), p1) != host.Repainted.end());
    EXPECT_TRUE(std::find(host.Repainted.begin(), host.Repainted.end(), p2) != host.Repainted.end());
    // The next frame's time already passed when the timer is set: 100 ms.
    now = 10150;
    anim->Now = [&] { uint32_t t = now; now += 200; return t; };
    anim->Tick();
    EXPECT_EQ(anim->Interval(), kRFDefaultFrameDelay);
    anim->RemoveView(&host);
}
