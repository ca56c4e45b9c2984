#pragma once
// The conversation view of the message windows: each received message goes
// into its own unread block; the view marks the new blocks read once its
// window is in front, the user is not idle and every new block has been
// wholly on screen (its top and its bottom each seen), tells its owner,
// and then lets the blocks' pale green highlight fade.
//
// GUI thread (both timers too).

#include <cstdint>
#include <functional>
#include <memory>

#include "richformat/RFControl.h"

class TTimer;

// The pale green of unread and highlighted blocks.
inline constexpr TColor kUnreadBackground = 0xE9FCEB;

// How long the user has been idle (ms), as the main window's automatic-away
// detector counts it; no hook: idleness is not looked at.
using TRFIdleHook = std::function<uint32_t()>;
void SetRFIdleHook(TRFIdleHook hook);

class TRFIFUnreadUsedItems : public TRFItems {
public:
    explicit TRFIFUnreadUsedItems(TRFItems* owner) : TRFItems(owner, -1)
    {
        Flags = uint8_t((Flags & ~ifInline) | ifBlock);
    }
    enum : uint8_t { stRead = 1, stHighlighted = 2, stTopSeen = 4, stBottomSeen = 8 };
    uint8_t State = stHighlighted;

    bool IsRead() const { return State & stRead; }
    bool IsHighlighted() const { return State & stHighlighted; }
    bool FullyShown() const { return (State & (stTopSeen | stBottomSeen)) == (stTopSeen | stBottomSeen); }

    bool GetParaStyle(TRFParaStyle& style) override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
    // Sets the seen bits from the block's place in its view's window.
    void CheckVisibility();
};

class TRFControlIPM : public TRFControl {
public:
    explicit TRFControlIPM(TComponent* owner = nullptr);
    ~TRFControlIPM() override;

    TNotifyEvent OnMarkedRead;
    int UnreadCount = 0;
    std::unique_ptr<TTimer> FTimerReading;
    std::unique_ptr<TTimer> FTimerHighlight;
    bool Active = false;

    // A new unread block appended to the root (the root itself, unchanged,
    // with noBlock); the caller adds the message into it.
    TRFItems* AddUnreadItems(bool noBlock);
    // The message window became active: the new blocks in view are read.
    void Activated();
    // Runs the reading test at once when it is pending.
    void CheckReading();
    void ScrollToFirstUnread();
    // The view is visible up to its form and that form is in front.
    bool ComputeActive();
    int ActivationDepth() const { return FActivation; }

    int Reformat(bool onlyIfWidthChanged) override;
    void Clear() override;
    void DoLinkClick(TRFItem* item) override;

    // The timers' handler (public for the owner's and the tests' sake).
    void TimerFired(TObject* sender);

protected:
    void Paint() override;

private:
    template <class F>
    void ForEachBlock(F f);
    void MarkRead(TRFIFUnreadUsedItems* block);
    int FActivation = 0;
};
