// The conversation view with read marking.

#include "richformat/MsgView.h"

#include <exception>
#include <string>

#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/ui/forms.h"

namespace {

// Marks message blocks read once they have been seen, then takes their highlight away. Painting a
// block records whether its top and bottom came into the window, and a block wholly seen restarts
// the reading timer. TimerFired, reached by a tick, Activated or CheckReading, marks the blocks
// when none is still waiting, starts the highlight timer and raises OnMarkedRead. UnreadCount and
// the blocks' read bits have to change together.
TRFIdleHook g_idleHook;

// Idle longer than this, the user is taken as away from the window.
constexpr uint32_t kIdleLimit = 3500;
constexpr uint32_t kFirstReadingInterval = 500;
constexpr uint32_t kReadingInterval = 1500;
constexpr uint32_t kHighlightInterval = 2500;
// Room kept above the first unread block when scrolling to it.
constexpr int kUnreadScrollGap = 22;

}  // namespace

void SetRFIdleHook(TRFIdleHook hook) { g_idleHook = std::move(hook); }

// ---------------------------------------------------------------- unread block

bool TRFIFUnreadUsedItems::GetParaStyle(TRFParaStyle& style)
{
    const bool applies = TRFItems::GetParaStyle(style);
    if (!IsRead() || IsHighlighted()) {
        style.Background = kUnreadBackground;
        // True even when the base has no style to apply, since the background now has to be drawn.
        return true;
    }
    return applies;
}

void TRFIFUnreadUsedItems::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFItems::Paint(canvas, pc);
    CheckVisibility();
}

void TRFIFUnreadUsedItems::CheckVisibility()
{
    auto* view = dynamic_cast<TRFControlIPM*>(GetView());
    if (!view || !view->Active || IsRead() || FullyShown())
        return;
    TRect r;
    GetBounds(false, r);
    const int top = r.Top - view->ScrollTop;
    const int bottom = r.Bottom - view->ScrollTop;
    const int height = view->ClientHeight();
    // The bits add up over several paints, so a block taller than the window can qualify. In a
    // 300-pixel window, a block from 100 to 900 gets its top bit at scroll 0 and its bottom bit at
    // scroll 600.
    if (top >= 0 && top <= height)
        State |= stTopSeen;
    if (bottom >= 0 && bottom <= height)
        State |= stBottomSeen;
    if (FullyShown()) {
        // Switching off and on restarts the countdown, so the full interval runs from the moment
        // the block was wholly seen.
        view->FTimerReading->SetEnabled(false);
        view->FTimerReading->SetEnabled(true);
        WriteLog("ShownChanged");
    }
}

// ---------------------------------------------------------------- the view

TRFControlIPM::TRFControlIPM(TComponent* owner)
    : TRFControl(owner), FTimerReading(std::make_unique<TTimer>()), FTimerHighlight(std::make_unique<TTimer>())
{
    FTimerReading->SetEnabled(false);
    FTimerReading->SetInterval(kFirstReadingInterval);
    FTimerReading->SetOnTimer(TNotifyEvent(this, &TRFControlIPM::TimerFired));
    FTimerHighlight->SetEnabled(false);
    FTimerHighlight->SetInterval(kHighlightInterval);
    FTimerHighlight->SetOnTimer(TNotifyEvent(this, &TRFControlIPM::TimerFired));
}

TRFControlIPM::~TRFControlIPM()
{
    FTimerReading.reset();
    FTimerHighlight.reset();
}

template <class F>
void TRFControlIPM::ForEachBlock(F f)
{
    // Only direct children of the root are visited; a block nested deeper would not be counted or
    // marked.
    for (auto& child : Root->Children)
        if (auto* b = dynamic_cast<TRFIFUnreadUsedItems*>(child.get()))
            f(b);
}

TRFItems* TRFControlIPM::AddUnreadItems(bool noBlock)
{
    if (noBlock)
        return Root.get();
    // The reading timer is not started here: CheckVisibility does that once the block has been
    // seen. Stopping the highlight timer keeps older blocks green until the new one is read too.
    FTimerReading->SetInterval(kFirstReadingInterval);
    FTimerHighlight->SetEnabled(false);
    auto* block = new TRFIFUnreadUsedItems(Root.get());
    Root->AddItem(block);
    ++UnreadCount;
    return block;
}

bool TRFControlIPM::ComputeActive()
{
    for (TControl* c = this; c; c = c->Parent()) {
        if (!c->Visible())
            return false;
        // The test for 0 matters because GetForegroundWindow can return null, which a form without
        // a window would otherwise match.
        if (auto* form = dynamic_cast<TCustomForm*>(c))
            return form->Handle() != 0 && form->Handle() == GetForegroundWindow();
    }
    return false;
}

void TRFControlIPM::MarkRead(TRFIFUnreadUsedItems* block)
{
    // Call it only for an unread block, or UnreadCount drops twice. The highlight bit stays for
    // the highlight timer to clear.
    block->State |= TRFIFUnreadUsedItems::stRead;
    --UnreadCount;
}

void TRFControlIPM::Activated()
{
    WriteLog("RF_activated c=" + std::to_string(UnreadCount));
    // Refreshed before TimerFired, because CheckVisibility does nothing while Active is false.
    Active = ComputeActive();
    ++FActivation;
    try {
        TimerFired(FTimerReading.get());
    } catch (const std::exception& e) {
        // The exception ends here, so FActivation is still lowered; left raised, it would make
        // later ticks skip the idle test.
        LogException("TRFControlIPM.Activated", e, this);
    }
    --FActivation;
}

void TRFControlIPM::CheckReading()
{
    if (FTimerReading->Enabled())
        TimerFired(FTimerReading.get());
}

void TRFControlIPM::TimerFired(TObject* sender)
{
    if (sender == FTimerHighlight.get()) {
        if (UnreadCount > 0)
            return;
        bool changed = false;
        ForEachBlock([&](TRFIFUnreadUsedItems* b) {
            if (b->IsRead() && b->IsHighlighted()) {
                b->State &= uint8_t(~TRFIFUnreadUsedItems::stHighlighted);
                changed = true;
            }
        });
        if (changed)
            Invalidate();
        return;
    }
    FTimerReading->SetInterval(kReadingInterval);
    WriteLog("t1");
    if (!FTimerReading->Enabled())
        WriteLog("tr=false");
    if (FActivation > 0) {
        ForEachBlock([&](TRFIFUnreadUsedItems* b) {
            const bool wasShown = b->FullyShown();
            const bool wasRead = b->IsRead();
            if (!wasRead && !wasShown)
                b->CheckVisibility();
            if (!wasRead)
                MarkRead(b);
            if (!wasShown || !wasRead)
                WriteLog("marked shown");
        });
    } else if (!Active || (g_idleHook && g_idleHook() > kIdleLimit)) {
        // Tested again at the next tick.
        return;
    }
    FTimerHighlight->SetEnabled(false);
    bool waiting = false;
    // On a timer tick, one block not yet wholly seen holds back all the others: with two of three
    // seen, none is marked.
    ForEachBlock([&](TRFIFUnreadUsedItems* b) {
        if (!b->IsRead() && !b->FullyShown())
            waiting = true;
    });
    if (waiting) {
        FTimerReading->SetEnabled(true);
        WriteLog("not fullshown");
        return;
    }
    FTimerReading->SetEnabled(false);
    WriteLog("t2");
    ForEachBlock([&](TRFIFUnreadUsedItems* b) {
        if (!b->IsRead())
            MarkRead(b);
    });
    FTimerHighlight->SetEnabled(true);
    // Raised after the marking, so the owner finds UnreadCount up to date. It also comes when no
    // block changed, as on activation with nothing unread.
    OnMarkedRead(this);
    Invalidate();
}

void TRFControlIPM::ScrollToFirstUnread()
{
    // The unread area starts at the first unread block.
    TRFIFUnreadUsedItems* first = nullptr;
    ForEachBlock([&](TRFIFUnreadUsedItems* b) {
        if (!first && !b->IsRead())
            first = b;
    });
    if (!first) {
        SetScrollTop(DocHeight);
        SetSelection(Root->GetEndPos(), 0, false);
        return;
    }
    TRect firstRect;
    first->GetBounds(false, firstRect);
    // Scrolls only downwards. For a block at 500, scroll 100 becomes 478, while scroll 490 stays,
    // and the selection with it.
    if (ScrollTop + kUnreadScrollGap < firstRect.Top) {
        SetScrollTop(firstRect.Top - kUnreadScrollGap);
        SetSelection(first->TextPos, 0, false);
    }
}

int TRFControlIPM::Reformat(bool onlyIfWidthChanged)
{
    Active = ComputeActive();
    return TRFControl::Reformat(onlyIfWidthChanged);
}

void TRFControlIPM::Clear()
{
    TRFControl::Clear();
    UnreadCount = 0;
}

void TRFControlIPM::DoLinkClick(TRFItem* item)
{
    // The pending reading test runs ahead of whatever the click sets off.
    CheckReading();
    TRFControl::DoLinkClick(item);
}

void TRFControlIPM::Paint()
{
    TRFControl::Paint();
    if (Active && UnreadCount > 0 && !FTimerReading->Enabled())
        WriteLog(W("FTimerReading.Enabled=False (((((( а не должно"));
}
