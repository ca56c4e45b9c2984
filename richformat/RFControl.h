#pragma once
// The rich-format view: a window that owns a document's root block, lays
// it out for its client width, paints it, scrolls it vertically with the
// window's own scroll bar, lets the user select (with automatic scrolling
// past the edges, word selection by double click and dragging a selection
// away), copies plain text, finds text, follows links, shows item hints
// and hosts embedded controls.
//
// GUI thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/stringlist.h"
#include "platform/ui/controls.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFPictures.h"

class TTimer;

// Lay the view out again, keeping the reading position (posted by the
// picture download cache when a picture arrived).
inline constexpr uint32_t WM_RF_REFORMAT = 4469;

// FindText options.
inline constexpr int frDown = 1;
inline constexpr int frWholeWord = 2;
inline constexpr int frMatchCase = 4;

class TRFControl;
using TRFLinkClickEvent = TEvent<TRFControl*, TRFItem*>;

class TRFControl : public TCustomControl, public TRFViewHost, public TRFAnimatedView {
public:
    explicit TRFControl(TComponent* owner = nullptr);
    ~TRFControl() override;

    int ScrollTop = 0;
    std::unique_ptr<TRFDIV> Root;
    int SelStart = 0;
    int SelLength = 0;
    int Anchor = -1;
    TPoint MouseDownPos{-1, -1};
    std::unique_ptr<TTimer> AutoScrollTimer;
    TStringList Links;
    TRFStyles* Styles = nullptr;
    TNotifyEvent OnSelectionChange;
    TRFLinkClickEvent OnLinkClick;
    TNotifyEvent OnFormatted;
    int LayoutTime = 0;
    bool MiddlePressed = false;
    bool BorderOn = true;
    TNotifyEvent OnMiddleClick;
    bool DragCandidate = false;
    std::vector<TRFIPicture*> Animated;
    bool HideScrollBar = false;
    int DocHeight = 0;
    int LastWidth = -1;
    int LastHeight = -1;

    // -1 without styles, 0 skipped (width unchanged, or called from a
    // layout nested too deep, see kMaxNestedLayouts), 1 laid out.
    virtual int Reformat(bool onlyIfWidthChanged);
    // Laying the view out can show or hide its scroll bar, which resizes the
    // view, which lays it out again from within the handling of that resize.
    // A document whose height depends on the bar's width could toggle the
    // bar for ever: layouts nested more than this many messages deep are
    // skipped, so the bar stays as the last layout set it.
    static constexpr int kMaxNestedLayouts = 3;
    // Messages of this view being handled on the stack.
    int MessageDepth() const { return FMessageDepth; }
    bool SetScrollTop(int y);
    void UpdateScrollBar(bool redraw);
    void ScrollRangeIntoView(int start, int length);
    void GotoAnchor(const std::string& name);
    void RepositionControls();
    TRFItem* FirstVisibleItem();

    void SetSelection(int start, int length, bool scrollIntoView);
    void SelectAll() { SetSelection(0, -1, false); }
    void SelectPosition(int pos) { SetSelection(pos, 0, false); }
    std::string GetTextRange(int start, int length);
    std::string GetSelText() { return GetTextRange(SelStart, SelLength); }
    virtual void CopyToClipboard();
    int FindText(int start, int length, int options, const std::string& text);
    void GetLinkRange(TRFItem* item, int& start, int& length);
    void WordRangeAt(int x, int y, int& start, int& length);
    int HitTestAt(int x, int y, TRFItem*& item);
    int TextPosAtPoint(int x, int y);
    virtual void Clear();
    virtual void DoLinkClick(TRFItem* item);
    virtual void DoMiddleClick();
    void SetBorderStyle(bool on);
    // The step the auto-scroll timer scrolls by (0 when it is off).
    int AutoScrollStep() const;

    // TRFViewHost
    TRFStyles* RFStyles() const override { return Styles; }
    bool RFFocused() const override { return Focused(); }
    int RFClientHeight() const override { return ClientHeight(); }
    TColor RFColor() const override { return Color(); }
    TWinControl* RFWindow() override { return this; }
    void RFRegisterAnimated(TRFIPicture* item) override { RegisterAnimated(this, item); }
    // TRFAnimatedView
    std::vector<TRFIPicture*>& AnimatedItems() override { return Animated; }
    void RepaintAnimated(TRFIPicture* item, const TRect& docRect) override;

protected:
    void Paint() override;
    void Click() override;
    void DblClick() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    bool DoMouseWheel(TShiftState shift, int delta, TPoint pos) override;
    void KeyDown(uint16_t& key, TShiftState shift) override;
    void WndProc(TMessage& message) override;
    void AlignControls(TControl*, TRect&) override {}
    void EraseBackground(TCanvas*) override {}
    void DoEnter() override;
    void DoExit() override;

private:
    int FMessageDepth = 0;
    void SizeChanged();
    void SetAutoScroll(int distance);
    void AutoScrollTick(TObject*);
    void ExtendSelection(int x, int y);
    void DropAnimation();
};
