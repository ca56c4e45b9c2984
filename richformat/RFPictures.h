#pragma once
// Pictures in rich-format documents: the picture item, the view's picture
// list with its on-demand loading and loaded-picture limit, animators and
// the one process-wide animation timer.
//
// Animated GIF pictures are composed frame by frame by TRFGifAnimator
// (disposal methods applied) and played with their own delays; a frame
// without a delay shows for 100 ms, and no frame shows for less than the
// floor kRFMinFrameDelay, so a forged delay of 0 cannot spin the timer.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/graphics.h"
#include "richformat/RFItems.h"

class TRFAnimator;
class TRFPictureList;
class TTimer;

// Shortest time a frame stays on screen, milliseconds.
inline constexpr int kRFMinFrameDelay = 20;
// Delay of a frame that names none, milliseconds.
inline constexpr int kRFDefaultFrameDelay = 100;
// All composed frames of one picture together stay within this many bytes;
// a picture whose frames would need more shows its first frame only.
inline constexpr long long kRFMaxAnimationBytes = 64LL * 1024 * 1024;

// One picture-list entry. State: 0 present; 1 kept by the picture cache,
// loaded on demand through the loader hook; 2 download pending; 3 not
// available.
class TRFPictureObj : public TObject {
public:
    uint8_t State = 0;
    std::string Name;
    int Width = 0;
    int Height = 0;
    std::unique_ptr<TGraphic> Graphic;

    virtual void SetGraphic(std::unique_ptr<TGraphic> graphic);
};

class TRFPictureAnimeObj : public TRFPictureObj {
public:
    ~TRFPictureAnimeObj() override;
    std::unique_ptr<TRFAnimator> Animator;
    void SetGraphic(std::unique_ptr<TGraphic> graphic) override;
};

// Base of the animators.
class TRFAnimator : public TObject {
public:
    explicit TRFAnimator(TRFPictureObj* picture) : Picture(picture) {}
    TRFPictureObj* Picture;
    uint32_t NextTime = 0;  // tick of the next frame, compared unsigned

    // Draws the current frame; false when there is none.
    virtual bool Draw(TCanvas*, int, int) { return false; }
    // Draws the given frame directly; false when it cannot.
    virtual bool DrawFrameAt(TCanvas*, int, int, int) { return false; }
    // Moves on when the frame is due; answers the tick of the next frame.
    virtual uint32_t Advance(uint32_t) { return 0; }
};

// Plays the frames of a multi-frame raster picture (GIF).
class TRFGifAnimator : public TRFAnimator {
public:
    explicit TRFGifAnimator(TRFPictureObj* picture);
    ~TRFGifAnimator() override;

    bool Draw(TCanvas* canvas, int x, int y) override;
    uint32_t Advance(uint32_t now) override;
    // The frame shown now (-1 before the first), and its delay in ms.
    int CurrentFrame() const { return FCurrent; }
    int FrameDelay(int frame) const;
    TBitmap* Frame() const { return FFrame.get(); }

private:
    void RenderFrame(int n);

    std::unique_ptr<TBitmap> FFrame;
    int FCurrent = -1;
};

using TRFAnimatorFactory = std::function<TRFAnimator*(TRFPictureObj*)>;
void RegisterAnimatorFactory(TRFAnimatorFactory factory);
// Asks the factories in order; none without graphic.
std::unique_ptr<TRFAnimator> CreateAnimator(TRFPictureObj* entry);

// The process-wide loader of pictures kept by the cache.
using TRFPictureLoader = std::function<void(TRFPictureObj*)>;
void SetRFPictureLoader(TRFPictureLoader loader);

class TRFPictureList : public TComponent {
public:
    explicit TRFPictureList(TComponent* owner = nullptr);
    ~TRFPictureList() override;

    std::vector<std::unique_ptr<TRFPictureAnimeObj>> Items;
    int MaxLoaded = -1;
    std::vector<TRFPictureObj*> Loaded;

    virtual int AddNamedPicture(const std::string& name, std::unique_ptr<TGraphic> graphic);
    int IndexOfName(const std::string& name) const;
    TRFPictureObj* GetPicture(int index) const;
    int PictureCount() const { return int(Items.size()); }
    virtual void TouchPicture(TRFPictureObj* entry);
    virtual void DrawMissing(TCanvas*, int, int) {}
    void DrawPicture(TCanvas* canvas, int x, int y, int index);
};

class TRFIPicture : public TRFItem {
public:
    TRFIPicture(TRFItems* owner, TObject* source, int index);

    std::string Hint;
    int Index = -1;
    TObject* Source = nullptr;  // a TImageList or a TRFPictureList
    int VAlign = 0;

    int GetWidth() override;
    int GetHeight() override;
    int GetMinWidth() override { return GetWidth(); }
    std::string GetText() override { return Hint; }
    std::string GetHint() override { return Hint; }
    int GetVAlign() override { return VAlign; }
    int GetAscent() override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;

    // The animated entry it shows, or none.
    TRFPictureAnimeObj* AnimatedEntry() const;
};

// The one animation timer of the process: repaints the animated pictures
// of every registered view when their next frame is due.
class TRFAnimatedView {
public:
    virtual ~TRFAnimatedView() = default;
    // The picture items painted since the last layout that animate.
    virtual std::vector<TRFIPicture*>& AnimatedItems() = 0;
    // Paints the picture item's rectangle anew (document rectangle given).
    virtual void RepaintAnimated(TRFIPicture* item, const TRect& docRect) = 0;
};

class TRFAnimation {
public:
    static TRFAnimation* Instance(bool create);
    static void Shutdown();

    void AddView(TRFAnimatedView* view);
    void RemoveView(TRFAnimatedView* view);
    void Tick();
    // Interval the timer was last started with, 0 when stopped.
    int Interval() const { return FInterval; }
    // Tick count source, replaceable by tests.
    std::function<uint32_t()> Now;

private:
    TRFAnimation();
    ~TRFAnimation();
    void TimerFired(TObject*) { Tick(); }
    std::unique_ptr<TTimer> FTimer;
    std::vector<TRFAnimatedView*> FViews;
    int FInterval = 0;
};

// Adds the item to the view's animated list (once) and registers the view.
void RegisterAnimated(TRFAnimatedView* view, TRFIPicture* item);
