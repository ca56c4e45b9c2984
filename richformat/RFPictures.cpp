// Pictures: list entries with on-demand loading and a loaded-picture
// limit, the picture item, the GIF animator and the animation timer.

#include "richformat/RFPictures.h"

#include <QPainter>

#include <algorithm>
#include <limits>

#include "SDK/UnitLog.h"
#include "platform/core/clock.h"
#include "platform/msg/timer.h"

// ---------------------------------------------------------------- factories, loader

namespace {

// Holds pictures, loads them on demand, draws them and keeps the animated ones moving. Giving an
// entry a graphic asks the registered factories for an animator; painting an item goes through its
// list, which may load the graphic and drop the one unused for longest. RegisterAnimated puts an
// item on its view's list and starts a tick, which advances due animators, has their items
// repainted and sets the timer for the nearest next frame. The factories, the loader and the
// animation object are shared by the whole process.
std::vector<TRFAnimatorFactory>& Factories()
{
    // Built on first use, so a factory can be registered during static initialization. The GIF
    // factory is in the vector from the start and is therefore asked before registered ones.
    static std::vector<TRFAnimatorFactory> f = [] {
        std::vector<TRFAnimatorFactory> v;
        // Multi-frame pictures of the raster reader (GIF) play through the
        // GIF animator; a single-frame GIF shows its frame again per delay.
        v.push_back([](TRFPictureObj* e) -> TRFAnimator* {
            auto* r = dynamic_cast<TRasterImage*>(e->Graphic.get());
            if (!r || r->FrameCount() < 1 || r->Format() != "gif")
                return nullptr;
            return new TRFGifAnimator(e);
        });
        return v;
    }();
    return f;
}

TRFPictureLoader& Loader()
{
    static TRFPictureLoader l;
    return l;
}

}  // namespace

// Affects only graphics set afterwards, since entries look for an animator in SetGraphic alone.
void RegisterAnimatorFactory(TRFAnimatorFactory factory) { Factories().push_back(std::move(factory)); }

// An empty function switches loading off; TouchPicture tests for it.
void SetRFPictureLoader(TRFPictureLoader loader) { Loader() = std::move(loader); }

// The first factory that answers wins, and the raw pointer it returns becomes owned here.
std::unique_ptr<TRFAnimator> CreateAnimator(TRFPictureObj* entry)
{
    if (!entry || !entry->Graphic)
        return nullptr;
    for (auto& f : Factories())
        if (TRFAnimator* a = f(entry))
            return std::unique_ptr<TRFAnimator>(a);
    return nullptr;
}

// ---------------------------------------------------------------- entries

void TRFPictureObj::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    Graphic = std::move(graphic);
    Width = Graphic ? std::clamp(Graphic->Width(), 0, 65535) : 0;
    Height = Graphic ? std::clamp(Graphic->Height(), 0, 65535) : 0;
}

// Defined here because the header declares the entry class while TRFAnimator is still incomplete,
// and the owning pointer needs the full type to delete it.
TRFPictureAnimeObj::~TRFPictureAnimeObj() = default;

void TRFPictureAnimeObj::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    // The old animator goes first, as it reads frames from the graphic about to be replaced. The
    // new one is made last, because factories inspect the new graphic. Playback thus starts over
    // with each graphic.
    Animator.reset();
    TRFPictureObj::SetGraphic(std::move(graphic));
    Animator = CreateAnimator(this);
}

// ---------------------------------------------------------------- list

TRFPictureList::TRFPictureList(TComponent* owner) : TComponent(owner) {}
TRFPictureList::~TRFPictureList() = default;

int TRFPictureList::AddNamedPicture(const std::string& name, std::unique_ptr<TGraphic> graphic)
{
    // A known name keeps its index, so picture items that refer to it stay valid. A null graphic
    // only reserves the name, or leaves the present graphic alone.
    int i = IndexOfName(name);
    if (i < 0) {
        auto e = std::make_unique<TRFPictureAnimeObj>();
        e->Name = name;
        Items.push_back(std::move(e));
        i = int(Items.size()) - 1;
    }
    if (graphic)
        Items[i]->SetGraphic(std::move(graphic));
    return i;
}

int TRFPictureList::IndexOfName(const std::string& name) const
{
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->Name == name)
            return int(i);
    return -1;
}

TRFPictureObj* TRFPictureList::GetPicture(int index) const
{
    if (index < 0 || index >= int(Items.size()))
        return nullptr;
    return Items[index].get();
}

// Loads a cache-kept entry if needed and marks it as most recently used; entries in other states
// are neither loaded here nor counted against the limit.
void TRFPictureList::TouchPicture(TRFPictureObj* entry)
{
    if (!entry || entry->State != 1)
        return;
    if (Loader() && !entry->Graphic)
        Loader()(entry);
    if (MaxLoaded <= 0)
        return;
    // Moving the entry to the back keeps the list in order of use. With MaxLoaded 2 and Loaded A,
    // B, touching C gives A, B, C and then drops A. The entry just touched is last, so it is never
    // the one dropped.
    Loaded.erase(std::remove(Loaded.begin(), Loaded.end(), entry), Loaded.end());
    Loaded.push_back(entry);
    while (int(Loaded.size()) > MaxLoaded) {
        TRFPictureObj* old = Loaded.front();
        try {
            old->SetGraphic(nullptr);
        } catch (const std::exception&) {
            // The entry stays at the front and is tried again at the next touch; until then the
            // list may exceed the limit.
            break;
        }
        // Known size stays: the entry is loaded again when drawn next.
        Loaded.erase(Loaded.begin());
    }
}

void TRFPictureList::DrawPicture(TCanvas* canvas, int x, int y, int index)
{
    TRFPictureObj* e = GetPicture(index);
    if (e)
        TouchPicture(e);
    if (!e || !e->Graphic) {
        DrawMissing(canvas, x, y);
        return;
    }
    auto* ae = dynamic_cast<TRFPictureAnimeObj*>(e);
    // An animator that has not rendered a frame yet declines, and the plain graphic is drawn
    // instead.
    if (ae && ae->Animator && ae->Animator->Draw(canvas, x, y))
        return;
    canvas->Draw(x, y, e->Graphic.get());
}

// ---------------------------------------------------------------- GIF animator

TRFGifAnimator::TRFGifAnimator(TRFPictureObj* picture) : TRFAnimator(picture) {}
TRFGifAnimator::~TRFGifAnimator() = default;

int TRFGifAnimator::FrameDelay(int frame) const
{
    auto* r = Picture ? dynamic_cast<TRasterImage*>(Picture->Graphic.get()) : nullptr;
    if (!r)
        return 10;
    int d = r->FrameDelay(frame);
    // A negative delay means the frame names none. So -1 gives 100 ms, 0 is raised to 20 and 50
    // stays 50.
    if (d < 0)
        return kRFDefaultFrameDelay;
    return std::max(kRFMinFrameDelay, d);
}

void TRFGifAnimator::RenderFrame(int n)
{
    // The raster reader hands every frame composed already (disposal of the
    // frames before it applied), so rendering is one copy.
    auto* r = dynamic_cast<TRasterImage*>(Picture->Graphic.get());
    if (!r)
        throw EInvalidGraphic("not a frame picture");
    if (!FFrame)
        FFrame = std::make_unique<TBitmap>();
    // The bitmap is reused from frame to frame. FCurrent changes only after the copy, so a failed
    // copy leaves the old number.
    FFrame->AssignImage(r->Frame(n));
    FCurrent = n;
}

// Goes at most one frame further per call and answers when the next is due, or 0 when there is
// nothing to wait for. Before NextTime it changes nothing, so several items showing one picture
// can call it in the same tick without skipping frames.
uint32_t TRFGifAnimator::Advance(uint32_t now)
{
    if (now < NextTime)
        return NextTime;
    try {
        auto* r = dynamic_cast<TRasterImage*>(Picture->Graphic.get());
        if (!r || r->FrameCount() < 1)
            return 0;
        int next = FCurrent + 1;
        // Starts at frame 0 and wraps after the last: with three frames the order is 0, 1, 2, 0.
        if (next >= r->FrameCount() || FCurrent < 0)
            next = FCurrent < 0 ? 0 : (next >= r->FrameCount() ? 0 : next);
        RenderFrame(next);
        // Counted from now and not from the missed due time, so a late tick delays the animation
        // instead of making it rush to catch up.
        NextTime = now + uint32_t(FrameDelay(next));
        return NextTime;
    } catch (const std::exception&) {
        return 0;
    }
}

bool TRFGifAnimator::Draw(TCanvas* canvas, int x, int y)
{
    if (!FFrame)
        return false;
    QPainter* p = canvas->Painter();
    if (!p)
        return false;
    p->drawImage(x, y, FFrame->Image());
    return true;
}

// ---------------------------------------------------------------- picture item

TRFIPicture::TRFIPicture(TRFItems* owner, TObject* source, int index)
    : TRFItem(owner), Index(index), Source(source)
{
}

// Image lists have one size for all images, picture lists one per entry. An index or source that
// yields no picture counts as 1 pixel, matching the placeholder in Paint.
int TRFIPicture::GetWidth()
{
    if (auto* il = dynamic_cast<TImageList*>(Source))
        return Index >= 0 && Index < il->Count() ? il->Width() : 1;
    if (auto* pl = dynamic_cast<TRFPictureList*>(Source))
        if (TRFPictureObj* e = pl->GetPicture(Index))
            return e->Width;
    return 1;
}

int TRFIPicture::GetHeight()
{
    if (auto* il = dynamic_cast<TImageList*>(Source))
        return Index >= 0 && Index < il->Count() ? il->Height() : 1;
    if (auto* pl = dynamic_cast<TRFPictureList*>(Source))
        if (TRFPictureObj* e = pl->GetPicture(Index))
            return e->Height;
    return 1;
}

int TRFIPicture::GetAscent()
{
    // With alignment 0 a picture 16 high has an ascent of 15; other alignments use the base item's
    // ascent.
    if (VAlign == 0)
        return GetHeight() - 1;
    return TRFItem::GetAscent();
}

TRFPictureAnimeObj* TRFIPicture::AnimatedEntry() const
{
    auto* pl = dynamic_cast<TRFPictureList*>(Source);
    if (!pl)
        return nullptr;
    auto* e = dynamic_cast<TRFPictureAnimeObj*>(pl->GetPicture(Index));
    return e && e->Animator ? e : nullptr;
}

void TRFIPicture::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRect r;
    GetBounds(true, r);
    r.Offset(-pc.OriginX, -pc.OriginY);
    // Painters before this one leave the brush clear, and the fills below need it solid.
    canvas->Brush->Style = bsSolid;
    // Selected only when the whole item lies in the selection: at TextPos 5 with length 1, a
    // selection from 4 of length 2 covers it, one of length 1 does not.
    bool selected = TextPos >= pc.SelStart && TextPos + GetSelLength() <= pc.SelStart + pc.SelLength;
    // A picture missing from its source is a 1 x 1 placeholder that draws
    // nothing, selected or not.
    if (Index < 0 || !Source)
        return;
    if (auto* il = dynamic_cast<TImageList*>(Source); il && Index >= il->Count())
        return;
    if (auto* pl = dynamic_cast<TRFPictureList*>(Source); pl && !pl->GetPicture(Index))
        return;
    if (selected) {
        if (pc.Styles) {
            pc.Styles->ApplyTextStyle(this, canvas, false, true, 0);
            canvas->FillRect(r);
        }
    } else if (pc.EraseFirst) {
        // The nearest enclosing container with a background decides, as its box is the one seen
        // behind the picture; the view's colour serves when none has one.
        TColor bg = GetView() ? GetView()->RFColor() : clWindow;
        for (TRFItems* o = Owner; o; o = o->Owner) {
            TRFParaStyle st;
            if (o->GetParaStyle(st) && st.Background != kRFColorNone) {
                bg = st.Background;
                break;
            }
        }
        canvas->Brush->Color = bg;
        canvas->FillRect(r);
    }
    if (auto* il = dynamic_cast<TImageList*>(Source)) {
        if (Index < il->Count()) {
            il->Draw(canvas, r.Left, r.Top, Index, true);
            if (selected && pc.Styles) {
                // The selected drawing style: the picture blended with the
                // selection colour.
                if (QPainter* p = canvas->Painter()) {
                    TColor c = ColorToRGB(pc.Styles->SelBackground);
                    p->fillRect(r.Left, r.Top, r.Width(), r.Height(),
                                QColor(GetRValue(c), GetGValue(c), GetBValue(c), 128));
                }
            }
        }
    } else if (auto* pl = dynamic_cast<TRFPictureList*>(Source)) {
        pl->DrawPicture(canvas, r.Left, r.Top, Index);
        // Asked after drawing, because DrawPicture may only now have loaded the graphic and with
        // it the animator.
        if (!pc.EraseFirst && AnimatedEntry())
            if (TRFViewHost* v = GetView())
                v->RFRegisterAnimated(this);
    }
    canvas->Brush->Style = bsClear;
}

// ---------------------------------------------------------------- animation

namespace {
// Returns a reference to the pointer, so Instance can fill it and Shutdown can clear it.
TRFAnimation*& AnimationInstance()
{
    static TRFAnimation* a = nullptr;
    return a;
}
}  // namespace

TRFAnimation::TRFAnimation() : Now([] { return GetTickCount(); }), FTimer(std::make_unique<TTimer>())
{
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer(TNotifyEvent(this, &TRFAnimation::TimerFired));
}

TRFAnimation::~TRFAnimation() = default;

// With create false this only looks, and answers null when nothing has been animated yet.
TRFAnimation* TRFAnimation::Instance(bool create)
{
    TRFAnimation*& a = AnimationInstance();
    if (!a && create)
        a = new TRFAnimation();
    return a;
}

void TRFAnimation::Shutdown()
{
    delete AnimationInstance();
    // Cleared so that a later Instance(true) builds a new object.
    AnimationInstance() = nullptr;
}

// Views are not owned, so each must be removed before it is destroyed. Adding one twice has no
// effect.
void TRFAnimation::AddView(TRFAnimatedView* view)
{
    if (std::find(FViews.begin(), FViews.end(), view) == FViews.end())
        FViews.push_back(view);
}

void TRFAnimation::RemoveView(TRFAnimatedView* view)
{
    FViews.erase(std::remove(FViews.begin(), FViews.end(), view), FViews.end());
}

void TRFAnimation::Tick()
{
    try {
        uint32_t now = Now();
        uint32_t next = std::numeric_limits<uint32_t>::max();
        // The timer stays off during the pass and is started again only if some frame is still to
        // come. An exception therefore leaves it stopped until the next Tick.
        FTimer->SetEnabled(false);
        FInterval = 0;
        std::vector<TRFPictureAnimeObj*> due;
        // Views and items are walked as copies, since a repaint may register or remove some while
        // the loops run.
        std::vector<TRFAnimatedView*> views = FViews;
        for (auto vi = views.rbegin(); vi != views.rend(); ++vi) {
            TRFAnimatedView* view = *vi;
            std::vector<TRFIPicture*> items = view->AnimatedItems();
            for (auto ii = items.rbegin(); ii != items.rend(); ++ii) {
                TRFIPicture* item = *ii;
                try {
                    TRFPictureAnimeObj* e = item->AnimatedEntry();
                    if (!e)
                        continue;
                    // Entries already advanced in this pass are remembered in due. If two items
                    // show one picture due at 1000, the first moves NextTime to 1100; the second
                    // would then look early, but is found in due and repainted too.
                    bool isDue = e->Animator->NextTime <= now ||
                                 std::find(due.begin(), due.end(), e) != due.end();
                    if (isDue && std::find(due.begin(), due.end(), e) == due.end())
                        due.push_back(e);
                    uint32_t t = e->Animator->Advance(now);
                    // Rejects the 0 of an animator with nothing to play, and keeps the earliest of
                    // the other times.
                    if (now < t && t < next)
                        next = t;
                    if (isDue) {
                        TRect r;
                        item->GetBounds(true, r);
                        view->RepaintAnimated(item, r);
                    }
                } catch (const std::exception& ex) {
                    LogException("animation loop", ex, dynamic_cast<TObject*>(view));
                    return;
                }
            }
        }
        if (next == std::numeric_limits<uint32_t>::max())
            return;
        // Repainting took time, so the clock is read again. For a frame due at 1050 and a clock
        // now at 1020 the interval is 30; if 1050 has already passed, the default delay is used.
        uint32_t now2 = Now();
        int interval = next > now2 ? int(next - now2) : kRFDefaultFrameDelay;
        FInterval = interval;
        FTimer->SetInterval(uint32_t(interval));
        FTimer->SetEnabled(true);
    } catch (const std::exception& ex) {
        LogException("all animation", ex, nullptr);
    }
}

void RegisterAnimated(TRFAnimatedView* view, TRFIPicture* item)
{
    auto& list = view->AnimatedItems();
    // A known item returns before Tick, which also stops a repaint made inside Tick from starting
    // another one.
    if (std::find(list.begin(), list.end(), item) != list.end())
        return;
    list.push_back(item);
    TRFAnimation* a = TRFAnimation::Instance(true);
    a->AddView(view);
    // Both lists must be filled before this call. A new animator has NextTime 0, so its first
    // frame is rendered at once and the timer is set for the second.
    a->Tick();
}
