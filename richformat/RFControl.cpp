// The rich-format view control.

#include "richformat/RFControl.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>

#include "platform/core/clock.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/forms.h"
#include "platform/ui/messages.h"

namespace {

// Shows a tree of laid-out items under Root in a scrolling window and turns mouse, keys and
// messages into scrolling, selection and link clicks. Reformat lays the tree out for the client
// width and sets DocHeight, which limits SetScrollTop and the scroll bar; it needs Styles. Mouse
// points are window coordinates and gain ScrollTop before they meet the tree. Text positions count
// through the whole document, with SelStart and SelLength marking a range. Anchor is the fixed end
// of a selection being dragged: -1 when there is none, -2 just after a double click.
constexpr int kLineStep = 10;        // pixels per line of the scroll bar and arrow keys
constexpr int kAutoScrollMs = 70;    // auto-scroll tick
constexpr int kAutoScrollMax = 160;  // largest auto-scroll step
constexpr int kScrollMargin = 40;    // room kept around a range scrolled into view
constexpr int kWheelPixels = 13;     // pixels per wheel line
constexpr const char* kNoStyles = "Error: Style obj not found";

// Word characters: digits, Latin letters and the Cyrillic letters of
// windows-1251 (bytes 192 to 255).
bool IsWordChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 192;
}

// The leaf's characters in a search text: exactly GetSelLength of them.
void AppendSearchText(TRFItem* item, std::string& out)
{
    if (item->IsContainer()) {
        for (auto& c : static_cast<TRFItems*>(item)->Children)
            AppendSearchText(c.get(), out);
        return;
    }
    // Text and tabulation items are cut or padded to their selection length; another item whose
    // text has a different length gives that many spaces. An offset in the result can therefore
    // serve as a text position, which FindText relies on.
    int n = item->GetSelLength();
    std::string t = item->GetText();
    bool run = dynamic_cast<TRFIText*>(item) || dynamic_cast<TRFITabulation*>(item);
    if (run || int(t.size()) == n) {
        t.resize(size_t(n), ' ');
        out += t;
    } else {
        out.append(size_t(n), ' ');
    }
}

// Plain text of [start, start + length) with line breaks between blocks.
void CollectText(TRFItem* item, int start, int length, std::string& out, bool& stop)
{
    int os = 0, ol = 0;
    // The answer steers the walk: -2 ends it for the callers too, 1 takes a leaf's whole text, and
    // 0 with a positive overlap takes ol characters from os, from text runs only.
    int res = RangeOverlap(start - item->TextPos, length, 0, item->GetSelLength(), &os, &ol);
    if (res == -2) {
        stop = true;
        return;
    }
    // The break goes in front of a block and only once something has been collected, so the result
    // never begins with an empty line.
    if (!out.empty() && (!(item->Flags & ifInline) || (item->Flags & ifBlock)) && res != -1)
        out += "\r\n";
    if (item->IsContainer()) {
        for (auto& c : static_cast<TRFItems*>(item)->Children) {
            CollectText(c.get(), start, length, out, stop);
            if (stop)
                return;
        }
        return;
    }
    if (res == 1) {
        out += item->GetText();
    } else if (res == 0 && ol > 0) {
        if (auto* t = dynamic_cast<TRFIText*>(item))
            out += t->Text().substr(size_t(os), size_t(ol));
    }
}

// Start of the word that ends a text run's text (after its last
// delimiter), -1 when it has none.
int WordStartFromEnd(TRFIText* t)
{
    // For "ab cd" at TextPos 10 the space has index 2, so the word starts at 13. -1 means that the
    // run is one unbroken piece of a word, and WordRangeAt goes on with the item to the left.
    const std::string& s = t->Text();
    for (int i = int(s.size()) - 1; i >= 0; --i)
        if (!IsWordChar(uint8_t(s[i])))
            return t->TextPos + i + 1;
    return -1;
}

int WordEndFromStart(TRFIText* t)
{
    // The counterpart to the right: "cd ef" at TextPos 15 gives 17. A run that begins with a
    // delimiter gives its own TextPos, so the word ends right before it.
    const std::string& s = t->Text();
    for (int i = 0; i < int(s.size()); ++i)
        if (!IsWordChar(uint8_t(s[i])))
            return t->TextPos + i;
    return -1;
}

void PlaceAll(TRFItems* c, int scrollTop, int height)
{
    // Containers are entered recursively, so a hosted control nested at any depth is moved along
    // with the scroll position.
    for (auto& ch : c->Children) {
        if (ch->IsContainer())
            PlaceAll(static_cast<TRFItems*>(ch.get()), scrollTop, height);
        else if (auto* o = dynamic_cast<TRFIOutSideControl*>(ch.get()))
            o->PlaceControl(scrollTop, height);
    }
}

}  // namespace

TRFControl::TRFControl(TComponent* owner) : TCustomControl(owner)
{
    SetColor(clWindow);
    SetParentColor(false);
    SetTabStop(true);
    // Opaque because Paint fills the whole clip area itself. The middle button tests csClickEvents
    // before it counts as a click.
    SetControlStyle(ControlStyle() << csOpaque << csDoubleClicks << csClickEvents);
    Root = std::make_unique<TRFDIV>(nullptr, 0);
    Root->View = this;
    // Takes index 0 with an empty name, so real links start at 1 and GotoAnchor can treat 0 like
    // "not found".
    Links.Add("");
}

TRFControl::~TRFControl()
{
    // The view leaves the shared animation object while its items still exist; Root is freed last.
    DropAnimation();
    AutoScrollTimer.reset();
    // Hosted controls are children of this window: the items free the ones
    // nobody owns before the window goes.
    Root.reset();
}

void TRFControl::DropAnimation()
{
    // Called before a layout and before the items are freed. Instance is asked with false and may
    // give nullptr, in which case there is nothing to leave.
    Animated.clear();
    if (TRFAnimation* a = TRFAnimation::Instance(false))
        a->RemoveView(this);
}

// ---------------------------------------------------------------- layout and scrolling

int TRFControl::Reformat(bool onlyIfWidthChanged)
{
    // Returns -1 without styles, 1 after a layout, and 0 when the width is unchanged or messages
    // are nested too deep.
    if (!Styles)
        return -1;
    // WndProc counts the messages still being handled. A layout can change the scroll bar and with
    // it the client area, which brings another size message; the limit stops such a chain.
    if (FMessageDepth > kMaxNestedLayouts)
        return 0;
    DropAnimation();
    uint32_t start = GetTickCount();
    int result = 0;
    if (!(onlyIfWidthChanged && LastWidth == ClientWidth())) {
        LastWidth = ClientWidth();
        LastHeight = ClientHeight();
        TRFFormatObj ctx(Styles);
        ctx.Available = ClientWidth();
        Root->Format(ctx);
        TRect r;
        Root->GetBounds(false, r);
        DocHeight = r.Bottom;
        // SetScrollTop fits the old position to the new height and repaints if it moved. If it did
        // not, the repaint is done here, as the content has changed anyway. With
        // onlyIfWidthChanged set, both are left to SizeChanged, which picks its own position.
        if (!onlyIfWidthChanged && !SetScrollTop(ScrollTop)) {
            RepositionControls();
            Invalidate();
            UpdateScrollBar(true);
        }
        result = 1;
    }
    // Unsigned subtraction keeps the difference right even when the tick count wraps during the
    // layout.
    LayoutTime = int(GetTickCount() - start);
    OnFormatted(this);
    return result;
}

bool TRFControl::SetScrollTop(int y)
{
    // With a document of 1000 pixels and a client height of 300 the range is 0 to 700; a document
    // shorter than the view stays at 0. Callers can therefore pass any value, such as DocHeight
    // for the end.
    y = std::clamp(y, 0, std::max(0, DocHeight - ClientHeight()));
    if (y == ScrollTop)
        return false;
    ScrollTop = y;
    // While a selection is being dragged, the text moves under a mouse that may be standing still,
    // so the selection is extended to what now lies below it. ScrollTop must already be new, as
    // the hit test adds it.
    if (Anchor >= 0) {
        TPoint p;
        GetCursorPos(p);
        p = ScreenToClient(p);
        ExtendSelection(p.X, p.Y);
    }
    RepositionControls();
    UpdateScrollBar(true);
    Invalidate();
    return true;
}

void TRFControl::UpdateScrollBar(bool redraw)
{
    // Before the first layout (LastHeight -1) there is nothing to scroll.
    bool show = !HideScrollBar && LastHeight >= 0 && LastHeight < DocHeight;
    TScrollInfo si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    si.nMax = show ? DocHeight : 0;
    si.nPage = uint32_t(std::max(0, ClientHeight()));
    si.nPos = ScrollTop;
    SetScrollInfo(SB_VERT, si, redraw);
    ShowScrollBar(SB_VERT, show);
}

void TRFControl::ScrollRangeIntoView(int start, int length)
{
    int endPos = length > 0 ? start + length : start;
    TRFItem* a = Root->FindItemAt(start);
    TRFItem* b = Root->FindItemAt(endPos);
    if (!b && endPos > 0)
        b = Root->FindItemAt(endPos - 1);  // a range ending with the document
    if (!a || !b)
        return;
    TRect ra, rb;
    a->GetCaretRect(start, ra);
    b->GetCaretRect(endPos, rb);
    int t = ra.Top, bottom = rb.Bottom, h = ClientHeight();
    // With a client height of 300 at scroll position 0, a range from 500 to 520 scrolls to 520 -
    // 300 + 40 = 260, leaving 40 pixels below it. A range taller than the view is aligned by its
    // top, so its beginning is what shows.
    if (t < ScrollTop) {
        SetScrollTop(t - kScrollMargin);
    } else if (t >= ScrollTop + h || bottom > ScrollTop + h) {
        if (bottom - t > h)
            SetScrollTop(t);
        else
            SetScrollTop(bottom - h + kScrollMargin);
    }
}

void TRFControl::GotoAnchor(const std::string& name)
{
    int i = Links.IndexOf(name);
    // -1 is an unknown name and 0 the empty entry made by the constructor; neither has a target.
    if (i <= 0)
        return;
    if (TRFItems* c = Root->FindByLink(i))
        SetScrollTop(c->GetTop());
}

void TRFControl::RepositionControls() { PlaceAll(Root.get(), ScrollTop, ClientHeight()); }

// Goes down one container at a time to the leaf at the top of the view. When no child of a
// container is in view, the container itself is returned, which for an empty document is Root, so
// the result is never nullptr.
TRFItem* TRFControl::FirstVisibleItem()
{
    int top = ScrollTop, bottom = ScrollTop + ClientHeight();
    TRFItems* c = Root.get();
    for (;;) {
        TRFItem* found = nullptr;
        // Children in document order end lower and lower: halve to the first
        // one reaching below the scroll position.
        size_t lo = 0, hi = c->Children.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            TRect r;
            c->Children[mid]->GetBounds(false, r);
            if (r.Bottom <= top)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (size_t i = lo; i < c->Children.size(); ++i) {
            TRect r;
            c->Children[i]->GetBounds(false, r);
            // Takes a child that begins inside the view or one that spans its top edge. A child
            // starting at or below the bottom edge ends the scan.
            if ((r.Top >= top && r.Top < bottom) || (r.Top <= top && r.Bottom > top)) {
                found = c->Children[i].get();
                break;
            }
            if (r.Top >= bottom)
                break;
        }
        if (!found)
            return c;
        if (!found->IsContainer())
            return found;
        c = static_cast<TRFItems*>(found);
    }
}

void TRFControl::SizeChanged()
{
    // Keep the reading position: remember the first source line shown and
    // put it back at the top after the new layout.
    TRFSides ins = Root->GetInsets();
    // Looked up before the new layout, while item positions still match ScrollTop.
    TRFItem* item = FirstVisibleItem();
    int p = -1;
    // p stays -1 when the view reached the end of the document, and the view is then kept at the
    // end. LastHeight is used because the client height may already be the new one, while the old
    // layout was shown with the old height.
    if (ScrollTop + LastHeight < DocHeight) {
        p = 0;
        if (auto* t = dynamic_cast<TRFIText*>(item)) {
            // One pixel into the view: rows share their edges, and the
            // top pixel row shown belongs to the row below the edge.
            int pos = t->TextPosAt(Styles, {t->GetLeft(), ScrollTop + 1});
            // Finds the row piece that holds the position. With TextPos 100, pos 125 and a piece
            // with Start 21 and Length 20, rel is 26, which lies in 21 to 41, so p becomes 121.
            int rel = pos + 1 - t->TextPos;
            p = t->TextPos;
            for (auto& piece : t->Pieces)
                if (rel >= piece.Start && rel <= piece.Start + piece.Length) {
                    p = t->TextPos + piece.Start;
                    break;
                }
        }
    }
    int targetTop;
    try {
        Reformat(true);
    } catch (const std::exception&) {
        // The position is put back whatever the layout did.
    }
    if (p == -1) {
        // Beyond the largest scroll position, so SetScrollTop cuts it to the end of the document.
        targetTop = DocHeight;
    } else if (dynamic_cast<TRFIText*>(item)) {
        TRect r;
        // Row breaks may differ now, so the remembered text position is looked up again in the new
        // layout and its row goes to the top.
        Root->GetCaretRect(p, r);
        targetTop = r.Top;
    } else if (item && item != Root.get()) {
        targetTop = item->GetTop();
    } else {
        targetTop = ScrollTop + ins.Top;
    }
    // A target within the top inset is lowered by it: a first row at 8 with an inset of 8 gives 0,
    // so the space above the first line shows again. If the position does not change, the new
    // layout still needs the repaint done here.
    if (!SetScrollTop(targetTop > ins.Top ? targetTop : targetTop - ins.Top)) {
        RepositionControls();
        Invalidate();
        UpdateScrollBar(true);
    }
}

// ---------------------------------------------------------------- selection and text

void TRFControl::SetSelection(int start, int length, bool scrollIntoView)
{
    // A length of -1 selects to the end; any other negative length gives an empty selection at 0.
    // With an end position of 100, start 90 and length 30 become 90 and 10.
    int end = Root->GetEndPos();
    start = std::clamp(start, 0, end);
    if (length == -1) {
        length = end - start;
    } else if (length < 0) {
        start = 0;
        length = 0;
    }
    length = std::min(length, end - start);
    // An unchanged range raises no event and no repaint, which matters because each mouse move
    // during a drag comes through here.
    if (start == SelStart && length == SelLength)
        return;
    // Both fields are set before the event, so a handler already reads the new range.
    SelStart = start;
    SelLength = length;
    OnSelectionChange(this);
    if (scrollIntoView)
        ScrollRangeIntoView(start, length);
    Invalidate();
}

std::string TRFControl::GetTextRange(int start, int length)
{
    std::string out;
    if (length < 1)
        return out;
    bool stop = false;
    // Walks Root's children rather than Root itself, and the first item past the range sets stop
    // and ends the loop.
    for (auto& c : Root->Children) {
        CollectText(c.get(), start, length, out, stop);
        if (stop)
            break;
    }
    return out;
}

void TRFControl::CopyToClipboard() { Clipboard()->SetAsText(GetSelText()); }

int TRFControl::FindText(int start, int length, int options, const std::string& text)
{
    if (text.empty())
        return -1;
    std::string all;
    AppendSearchText(Root.get(), all);
    start = std::clamp(start, 0, int(all.size()));
    // A negative length searches to the end of the document. The range is cut to the text, so a
    // start beyond the end leaves an empty hay and the result is -1.
    int end = length < 0 ? int(all.size()) : std::min<int>(int(all.size()), start + length);
    std::string hay = all.substr(size_t(start), size_t(std::max(0, end - start)));
    std::string needle = text;
    if (!(options & frMatchCase)) {
        // Both sides are folded alike. The code page has one byte per character, so an offset in
        // the folded text still fits the original.
        hay = Cp1251Upper(hay);
        needle = Cp1251Upper(needle);
    }
    // The edges of hay count as word limits, so at the rim of the searched range the characters
    // outside it are not looked at.
    auto whole = [&](size_t at) {
        if (!(options & frWholeWord))
            return true;
        bool before = at == 0 || !IsWordChar(uint8_t(hay[at - 1]));
        size_t e = at + needle.size();
        bool after = e >= hay.size() || !IsWordChar(uint8_t(hay[e]));
        return before && after;
    };
    if (options & frDown) {
        // Goes on one character after a rejected hit, not after its end, so overlapping hits are
        // tried too.
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            if (whole(at))
                return start + int(at);
    } else if (hay.size() >= needle.size()) {
        // Searches from the back. A hit at 0 has to end the loop: at - 1 would wrap round to the
        // largest value and start again from the end without stopping.
        for (size_t at = hay.rfind(needle); at != std::string::npos; at = at ? hay.rfind(needle, at - 1) : std::string::npos)
            if (whole(at))
                return start + int(at);
    }
    return -1;
}

// A link may be split over several items, for instance where the font changes. Neighbours under
// the same owner with the same LinkIndex are joined: items at 10 with length 5 and at 15 with
// length 3 give start 10 and length 8. An item without a link leaves start at -1.
void TRFControl::GetLinkRange(TRFItem* item, int& start, int& length)
{
    start = -1;
    length = 0;
    if (!item || item->LinkIndex < 0)
        return;
    start = item->TextPos;
    int end = item->TextPos + item->GetSelLength();
    if (TRFItems* o = item->Owner) {
        auto& ch = o->Children;
        int i = 0;
        while (i < int(ch.size()) && ch[i].get() != item)
            ++i;
        for (int k = i - 1; k >= 0 && (ch[k]->Flags & ifHasLink) && ch[k]->LinkIndex == item->LinkIndex; --k)
            start = ch[k]->TextPos;
        for (int k = i + 1; k < int(ch.size()) && (ch[k]->Flags & ifHasLink) &&
                            ch[k]->LinkIndex == item->LinkIndex;
             ++k)
            end = ch[k]->TextPos + ch[k]->GetSelLength();
    }
    length = end - start;
}

int TRFControl::HitTestAt(int x, int y, TRFItem*& item)
{
    item = nullptr;
    // Callers read the result as 0 for a hit, below 0 for a point before the item and above 0 for
    // one after it. Only y gains the scroll offset, as the view does not scroll sideways.
    return Root->HitTest({x, y + ScrollTop}, item);
}

int TRFControl::TextPosAtPoint(int x, int y)
{
    TRect r;
    Root->GetBounds(false, r);
    // A drag may leave the view at the side; pulling x back to the document's edges keeps it on
    // the row at that height.
    x = std::clamp(x, r.Left, r.Right);
    TRFItem* item = nullptr;
    int res = HitTestAt(x, y, item);
    if (!item)
        return 0;
    // A point before or after the item gives that end of it, so a drag past the last line still
    // selects up to the end.
    if (res < 0)
        return item->TextPos;
    if (res > 0)
        return item->TextPos + item->GetSelLength();
    return item->TextPosAt(Styles, {x, y + ScrollTop});
}

// Finds the word's limits inside the item first, then through its siblings, since a word may run
// over several text items. s or e at -1 means that this limit has not been found yet. Points
// outside an item, or on Root itself, give an empty range.
void TRFControl::WordRangeAt(int x, int y, int& start, int& length)
{
    TRFItem* item = nullptr;
    int res = HitTestAt(x, y, item);
    start = -1;
    length = 0;
    if (!item)
        return;
    if (res != 0) {
        start = res < 0 ? item->TextPos : item->TextPos + item->GetSelLength();
        return;
    }
    int p = TextPosAtPoint(x, y);
    int s = p, e = p;
    if (!item->Owner) {
        start = p;
        return;
    }
    if (auto* t = dynamic_cast<TRFIText*>(item)) {
        const std::string& txt = t->Text();
        int rel = p - t->TextPos;
        s = -1;
        // For "one two" at TextPos 20 and a click at 25, the space at index 3 gives s = 24, and no
        // delimiter follows, so e stays -1 and the siblings decide. On a delimiter itself, s comes
        // out one past e and the length is -1, which DblClick ignores.
        for (int i = std::min(rel, int(txt.size()) - 1); i >= 0; --i)
            if (!IsWordChar(uint8_t(txt[i]))) {
                s = t->TextPos + i + 1;
                break;
            }
        e = -1;
        for (int i = std::max(0, rel); i < int(txt.size()); ++i)
            if (!IsWordChar(uint8_t(txt[i]))) {
                e = t->TextPos + i;
                break;
            }
    }
    TRFItems* o = item->Owner;
    auto& ch = o->Children;
    int idx = 0;
    while (idx < int(ch.size()) && ch[idx].get() != item)
        ++idx;
    if (s < 0) {
        // An inline item continues the word into the inline text runs on its left; anything else
        // there ends the word at its far edge. Without a limit among the siblings the word begins
        // with the owner.
        if (item->Flags & ifInline) {
            for (int k = idx - 1; k >= 0 && s < 0; --k) {
                auto* t = dynamic_cast<TRFIText*>(ch[k].get());
                if (t && (t->Flags & ifInline)) {
                    s = WordStartFromEnd(t);
                } else {
                    s = ch[k]->TextPos + ch[k]->GetSelLength();
                }
            }
        } else {
            s = item->TextPos;
        }
        if (s < 0)
            s = o->TextPos;
    }
    if (e < 0) {
        // The same search to the right, ending at the next item that is not inline text, or at the
        // owner's end.
        for (int k = idx + 1; k < int(ch.size()) && e < 0; ++k) {
            auto* t = dynamic_cast<TRFIText*>(ch[k].get());
            if (t && (t->Flags & ifInline))
                e = WordEndFromStart(t);
            else
                e = ch[k]->TextPos;
        }
        if (e < 0)
            e = o->GetEndPos();
    }
    start = s;
    length = e - s;
}

void TRFControl::Clear()
{
    Root->Clear();
    // The fields are reset directly, so OnSelectionChange is not raised. DocHeight and ScrollTop
    // keep their values until the next layout.
    SelStart = 0;
    SelLength = 0;
}

void TRFControl::DoLinkClick(TRFItem* item) { OnLinkClick(this, item); }
void TRFControl::DoMiddleClick() { OnMiddleClick(this); }

void TRFControl::SetBorderStyle(bool on)
{
    if (on == BorderOn)
        return;
    BorderOn = on;
    Invalidate();
}

void TRFControl::RepaintAnimated(TRFIPicture*, const TRect& docRect)
{
    // The animation reports document coordinates; taking ScrollTop off gives the place in the
    // window, so only that part is painted again.
    TRect r = docRect;
    r.Offset(0, -ScrollTop);
    InvalidateRect(r);
}

// ---------------------------------------------------------------- painting

void TRFControl::Paint()
{
    TCanvas* c = Canvas();
    c->Brush->Style = bsSolid;
    c->Brush->Color = Color();
    // The background is filled even without styles, because an opaque control gets no other
    // clearing.
    c->FillRect(c->ClipRect());
    if (!Styles) {
        c->Font->SetColor(clWindowText);
        c->Brush->Style = bsClear;
        c->TextOut(0, 0, kNoStyles);
        return;
    }
    TRFPaintContext pc;
    // The items keep document coordinates and are shifted by OriginY as they are painted, so
    // scrolling needs a repaint but no new layout.
    pc.OriginY = ScrollTop;
    pc.Width = ClientWidth();
    pc.Height = ClientHeight();
    pc.SelStart = SelStart;
    pc.SelLength = SelLength;
    pc.Styles = Styles;
    Root->Paint(c, pc);
}

// ---------------------------------------------------------------- mouse

void TRFControl::Click()
{
    TCustomControl::Click();
    // Failing to take the focus must not spoil the click, so the error is dropped.
    try {
        if (!Focused() && CanFocus())
            SetFocus();
    } catch (const std::exception&) {
    }
}

void TRFControl::DblClick()
{
    TCustomControl::DblClick();
    // The press of the double click was at MouseDownPos.
    int s = 0, l = 0;
    WordRangeAt(MouseDownPos.X, MouseDownPos.Y, s, l);
    if (l > 0) {
        SetSelection(s, l, false);
        // Tells the next left press in MouseDown to leave the word selected instead of setting a
        // new anchor, which would collapse it on release.
        Anchor = -2;
    }
}

void TRFControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    DragCandidate = false;
    MouseDownPos = {x, y};
    // Ends a drag whose release never arrived. -2 is left as it is, because the left-button branch
    // below still has to see it.
    if (Anchor >= 0)
        Anchor = -1;
    try {
        if (!Focused() && CanFocus())
            SetFocus();
    } catch (const std::exception&) {
    }
    TCustomControl::MouseDown(button, shift, x, y);
    if (button == mbLeft) {
        if (Anchor < -1) {
            Anchor = -1;
            return;
        }
        Anchor = TextPosAtPoint(x, y);
        // A press inside the selection, its end included, may be the start of dragging the text
        // away, so MouseMove waits for the drag threshold before it decides.
        if (DragMode() != dmAutomatic && SelLength > 0 && Anchor >= SelStart &&
            Anchor <= SelStart + SelLength)
            DragCandidate = true;
    } else if (button == mbRight) {
        TRFItem* item = nullptr;
        // A right click on a link selects the whole link, so a command used next applies to it.
        // Elsewhere it moves the position only when it falls outside the selection.
        if (HitTestAt(x, y, item) == 0 && item && (item->Flags & ifHasLink)) {
            int s, l;
            GetLinkRange(item, s, l);
            if (s >= 0)
                SetSelection(s, l, false);
            return;
        }
        int p = TextPosAtPoint(x, y);
        if (p < SelStart || p > SelStart + SelLength)
            SetSelection(p, 0, false);
    } else if (button == mbMiddle) {
        // With the mouse captured, the release also arrives when it happens outside the window,
        // and MouseUp can clear MiddlePressed.
        if (ControlStyle().Contains(csCaptureMouse))
            SetMouseCapture(true);
        if (ControlStyle().Contains(csClickEvents))
            MiddlePressed = true;
    }
}

int TRFControl::AutoScrollStep() const { return AutoScrollTimer ? int(AutoScrollTimer->Tag) : 0; }

// The distance is how far the mouse is beyond the top (negative) or bottom edge, and it becomes
// the step per tick: 3 gives 5, 40 stays 40 and -500 gives -160. 0 stops the scrolling.
void TRFControl::SetAutoScroll(int distance)
{
    if (distance == 0) {
        AutoScrollTimer.reset();
        return;
    }
    int step = std::clamp(distance, -kAutoScrollMax, kAutoScrollMax);
    if (step > -10 && step < 0)
        step = -5;
    else if (step > 0 && step < 10)
        step = 5;
    // A running timer is kept and only its Tag changes, so steady mouse movement does not restart
    // the interval and hold off the next tick.
    if (!AutoScrollTimer) {
        AutoScrollTimer = std::make_unique<TTimer>();
        AutoScrollTimer->SetInterval(kAutoScrollMs);
        AutoScrollTimer->SetOnTimer(TNotifyEvent(this, &TRFControl::AutoScrollTick));
    }
    AutoScrollTimer->Tag = step;
}

void TRFControl::AutoScrollTick(TObject*)
{
    if (AutoScrollTimer)
        SetScrollTop(ScrollTop + int(AutoScrollTimer->Tag));
}

void TRFControl::ExtendSelection(int x, int y)
{
    if (Anchor < 0)
        return;
    int p = TextPosAtPoint(x, y);
    // Works in both directions: anchor 30 and mouse position 12 give start 12 and length 18. No
    // scrolling into view is asked for, since SetScrollTop itself calls this method.
    SetSelection(std::min(Anchor, p), std::abs(p - Anchor), false);
}

void TRFControl::MouseMove(TShiftState shift, int x, int y)
{
    SetAutoScroll(y < 0 ? y : y > ClientHeight() ? y - ClientHeight() : 0);
    TCustomControl::MouseMove(shift, x, y);
    if (Dragging())
        return;
    if (DragCandidate && shift.Contains(ssLeft)) {
        int t = Mouse->DragThreshold();
        if (std::abs(x - MouseDownPos.X) >= t || std::abs(y - MouseDownPos.Y) >= t) {
            DragCandidate = false;
            // Selecting and auto-scrolling end before the drag begins, so mouse moves no longer
            // change the selection being dragged.
            Anchor = -1;
            SetAutoScroll(0);
            TNotifyEvent click = OnClick;
            // The handler is taken off while BeginDrag runs, so a click raised in there does not
            // reach it, and is put back afterwards.
            OnClick = nullptr;
            BeginDrag(true);
            OnClick = click;
        }
        return;
    }
    if (DragCandidate)
        return;
    if (Anchor < 0) {
        TRFItem* item = nullptr;
        bool link = HitTestAt(x, y, item) == 0 && item && (item->Flags & ifHasLink);
        SetCursor(link ? crHandPoint : crDefault);
    } else {
        ExtendSelection(x, y);
    }
}

void TRFControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    DragCandidate = false;
    SetAutoScroll(0);
    TCustomControl::MouseUp(button, shift, x, y);
    if (button == mbLeft && Anchor >= 0) {
        // A click on a link inside a selection only collapses it.
        bool hadSelection = SelLength > 0;
        ExtendSelection(x, y);
        Anchor = -1;
        TRFItem* item = nullptr;
        // A link opens only if there was no selection before and none now, so dragging across a
        // link does not open it.
        if (!hadSelection && SelLength == 0 && HitTestAt(x, y, item) == 0 && item &&
            (item->Flags & ifHasLink) && item->LinkIndex >= 0)
            DoLinkClick(item);
    } else if (button == mbMiddle) {
        if (MouseCapture())
            SetMouseCapture(false);
        if (MiddlePressed) {
            MiddlePressed = false;
            // Releasing outside the client area cancels the middle click.
            if (ClientRect().Contains({x, y}))
                DoMiddleClick();
        }
    }
}

bool TRFControl::DoMouseWheel(TShiftState shift, int delta, TPoint pos)
{
    if (TCustomControl::DoMouseWheel(shift, delta, pos))
        return true;
    // Returning false when everything fits leaves the wheel unhandled, so it can be used
    // elsewhere.
    if (DocHeight <= ClientHeight())
        return false;
    int lines = QApplication::wheelScrollLines();
    if (lines <= 0)
        lines = 3;
    // One notch of 120 at 3 lines moves 3 * 13 = 39 pixels; a positive delta scrolls up.
    SetScrollTop(ScrollTop - (delta * lines / 120) * kWheelPixels);
    return true;
}

// ---------------------------------------------------------------- keys and messages

void TRFControl::KeyDown(uint16_t& key, TShiftState shift)
{
    // The inherited handler gets the key by reference first, so the switch sees any change it made
    // to it.
    TCustomControl::KeyDown(key, shift);
    bool ctrl = shift.Contains(ssCtrl);
    switch (key) {
    case VK_PRIOR: SetScrollTop(ScrollTop - ClientHeight()); break;
    case VK_NEXT: SetScrollTop(ScrollTop + ClientHeight()); break;
    case VK_END: SetScrollTop(DocHeight); break;
    case VK_HOME: SetScrollTop(0); break;
    case VK_UP: SetScrollTop(ScrollTop - kLineStep); break;
    case VK_DOWN: SetScrollTop(ScrollTop + kLineStep); break;
    case VK_INSERT:
        if (ctrl)
            CopyToClipboard();
        break;
    case 'C':
        if (ctrl)
            CopyToClipboard();
        break;
    case 'A':
        if (ctrl)
            SelectAll();
        break;
    default: break;
    }
}

void TRFControl::DoEnter()
{
    TCustomControl::DoEnter();
    Invalidate();
}

void TRFControl::DoExit()
{
    TCustomControl::DoExit();
    Invalidate();
}

void TRFControl::WndProc(TMessage& m)
{
    // Counts down in its destructor, so early returns and exceptions also leave FMessageDepth
    // correct for Reformat.
    struct TDepth {
        int& Depth;
        explicit TDepth(int& d) : Depth(d) { ++Depth; }
        ~TDepth() { --Depth; }
    } depth(FMessageDepth);
    switch (m.Msg) {
    case WM_SIZE:
        // The base class handles the new size first; SizeChanged then lays out for the width that
        // results.
        TCustomControl::WndProc(m);
        SizeChanged();
        return;
    case WM_RF_REFORMAT:
        // A picture that arrived changes the layout but not the width, so the remembered width is
        // cleared to make Reformat run.
        LastWidth = 0;
        SizeChanged();
        return;
    case WM_VSCROLL: {
        switch (LoWord(m.WParam)) {
        case SB_LINEUP: SetScrollTop(ScrollTop - kLineStep); break;
        case SB_LINEDOWN: SetScrollTop(ScrollTop + kLineStep); break;
        case SB_PAGEUP: SetScrollTop(ScrollTop - ClientHeight()); break;
        case SB_PAGEDOWN: SetScrollTop(ScrollTop + ClientHeight()); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            TScrollInfo si;
            si.fMask = SIF_TRACKPOS;
            // The position is asked for here because the message itself carries only 16 bits of
            // it, too few for a long document.
            if (GetScrollInfo(SB_VERT, si))
                SetScrollTop(si.nTrackPos);
            break;
        }
        case SB_TOP: SetScrollTop(0); break;
        case SB_BOTTOM: SetScrollTop(DocHeight); break;
        default: break;
        }
        return;
    }
    case WM_GETDLGCODE:
        m.Result = 129;
        return;
    case CM_HINTSHOW: {
        // The base class fills the hint first and the item's own text then replaces it. The
        // rectangle is moved into window coordinates, and a point on no item clears the text so
        // that no hint shows.
        TCustomControl::WndProc(m);
        auto* info = reinterpret_cast<THintInfo*>(m.LParam);
        if (!info)
            return;
        TRFItem* item = nullptr;
        int res = HitTestAt(info->CursorPos.X, info->CursorPos.Y, item);
        if (res == 0 && item) {
            info->HintStr = item->GetHint();
            TRect r;
            item->GetBounds(false, r);
            r.Offset(0, -ScrollTop);
            info->CursorRect = r;
        } else {
            info->HintStr.clear();
        }
        return;
    }
    default:
        TCustomControl::WndProc(m);
    }
}
