#pragma once
// TExVSTree: the client's tree and list view on the virtual string tree,
// with pictures the owner paints at the right end of cells, its own tooltip
// over node images, type-ahead over every visible column, its own sizing of
// one column and a centred message over an empty tree.
//
// GUI thread only.

#include <string>

#include "platform/vtree/VirtualTrees.h"

class QTimer;

using TVTGetIsColumnEmptyEvent = TEvent<TObject*, PVirtualNode, TColumnIndex, bool&>;
using TVTCorrectHintEvent = TEvent<TObject*, THintInfo&>;
// Width (pixels) of a picture the owner paints at the cell's right end, and
// a kind the tree passes through.
using TVTIsTherePictureEvent = TEvent<TObject*, PVirtualNode, TColumnIndex, int&, int&>;
using TVTGetSpecialHintEvent = TEvent<TObject*, PVirtualNode, TColumnIndex, std::string&, bool&>;

class TExVSTree : public TVirtualStringTree {
public:
    explicit TExVSTree(TComponent* AOwner = nullptr);
    ~TExVSTree() override;

    // ---- published
    bool IncrementalSearchEnabled() const { return FIncrementalSearchEnabled; }
    // On: type-ahead over all nodes, forward from the focused one, a node
    // matching when the text of any visible column (in display order)
    // starts with the typed text. Off: no type-ahead.
    void SetIncrementalSearchEnabled(bool v);
    bool OwnAutoResize() const { return FOwnAutoResize; }
    // On: the tree sizes the auto-size column itself on every resize (the
    // header's own auto-resize goes off); off gives it back to the header.
    void SetOwnAutoResize(bool v);
    TVTGetIsColumnEmptyEvent OnGetIsColumnEmpty;
    TVTCorrectHintEvent OnCorrectHint;
    TVTIsTherePictureEvent OnIsTherePicture;
    TVTGetSpecialHintEvent OnGetSpecialHint;

    // ---- public
    const std::string& EmptyText() const { return FEmptyText; }
    void SetEmptyText(const std::string& s);
    TColor EmptyTextColor = clBlack;
    bool HideEmptyText() const { return FHideEmptyText; }
    void SetHideEmptyText(bool v);
    bool EmptyTextShown() const { return FEmptyTextShown; }

    // The width a column needs for its widest cell: over all nodes, the
    // text width plus the static text width plus margin, text margin and 2.
    int GetMaxColumnWidth(TColumnIndex Column);
    // Whether the cell counts as empty: no text, unless OnGetIsColumnEmpty
    // says otherwise.
    bool ColumnIsEmpty(PVirtualNode Node, TColumnIndex Column);
    // Sizes the auto-size column (else the main column) to the client
    // width the other columns leave, as on a resize; does nothing when
    // nothing that matters changed since the last time.
    void DoOwnAutoResize();
    // The own tooltip over node images, while it shows.
    THintWindow* OwnTooltip() const { return FTooltip; }
    bool TooltipArmed() const { return FTooltipArmed; }
    bool IsTextCut(PVirtualNode Node, TColumnIndex Column) override;
    void CloseOwnTooltip();

    // The timer number that closes the own tooltip, and after how long.
    static constexpr int kTooltipTimer = 4024;
    static constexpr int kTooltipTimeoutMs = 3000;

protected:
    void DoStructureChange(PVirtualNode Node, TChangeReason Reason) override;
    void DoAfterPaint(TCanvas* Canvas) override;
    void DoBeforeCellContentPaint(TVTPaintInfo& PaintInfo) override;
    int DoIncrementalSearch(PVirtualNode Node, const std::string& Text) override;
    void DoHintShow(THintInfo& Info) override;
    void DoResize() override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void WndProc(TMessage& Message) override;

private:
    void UpdateEmptyText();
    int PictureWidth(PVirtualNode Node, TColumnIndex Column);

    bool FIncrementalSearchEnabled = false;
    bool FOwnAutoResize = false;
    std::string FEmptyText;
    bool FHideEmptyText = false;
    bool FEmptyTextShown = false;
    THintWindow* FTooltip = nullptr;  // owned
    bool FTooltipArmed = false;
    int FTooltipTop = 0;              // screen top of the shown tooltip
    // Sizes seen at the last own resize.
    int FLastWidth = -1;
    int FLastClientWidth = -1;
    bool FLastVScroll = false;
    int FLastTotalWidth = 0;
    QTimer* FTipRetry = nullptr;
};
