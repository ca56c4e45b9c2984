// The document model: geometry of items from their lines, hit tests, text
// positions, caret rectangles, packed sizes and the container building
// operations.

#include "richformat/RFItems.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/controls.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFPictures.h"
#include "richformat/RFTable.h"

// ---------------------------------------------------------------- packed sizes

int RFRound(double v)
{
    // A value halfway between two integers goes to the even one, so 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(v));  // the default rounding mode: halves to even
}

// Packs the value into the upper 16 bits and the kind into the lower 16. Zero and negative values
// give 0, and values above 65535 are capped so they cannot spill out of their half.
uint32_t MakeRFSize(int kind, int value)
{
    if (value <= 0)
        return 0;
    return uint32_t(std::min(value, 65535)) << 16 | uint32_t(kind & 0xFFFF);
}

// Reads leading digits, then a unit: "50%" gives value 50 with kind 2, while "12px" and "12" both
// give value 12 with kind 1. Text without leading digits, or with the value zero, gives 0.
uint32_t ParseRFSize(std::string_view text)
{
    size_t i = 0;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Capping at every digit keeps the running value small, so a number of any length cannot
        // overflow it.
        value = std::min<long long>(value * 10 + (text[i] - '0'), 65535);
        ++i;
    }
    if (i == 0 || value == 0)
        return 0;
    std::string_view rest = text.substr(i);
    uint32_t v = uint32_t(value) << 16;
    if (rest.empty())
        return v | 1;
    if (rest[0] == '%')
        return v | 2;
    if (rest.size() >= 2 && (rest[0] == 'p' || rest[0] == 'P') && (rest[1] == 'x' || rest[1] == 'X'))
        return v | 1;
    // Another suffix leaves the kind at 0. The value is kept, but ResolveRFSize turns such a size
    // into 0.
    return v;
}

// Kind 1 is taken as it stands and kind 2 as a percentage of the available space: 50% of 333 is
// 166.5, which RFRound makes 166. Other kinds resolve to 0.
int ResolveRFSize(uint32_t packed, int available)
{
    switch (RFSizeKind(packed)) {
    case 1: return RFSizeValue(packed);
    case 2: return RFRound(double(available) * RFSizeValue(packed) / 100.0);
    default: return 0;
    }
}

// Orders a point against a rectangle in reading order: -1 before it, 0 inside, 1 after it. The
// vertical test comes first, so a point above the rectangle is before it even when it lies far to
// the right. All four edges count as inside.
int RFCompareRect(const TRect& r, TPoint p)
{
    if (p.Y < r.Top)
        return -1;
    if (p.Y > r.Bottom)
        return 1;
    if (p.X < r.Left)
        return -1;
    if (p.X > r.Right)
        return 1;
    return 0;
}

// ---------------------------------------------------------------- TRFItem

TRFItem::TRFItem(TRFItems* owner) : Owner(owner) {}

// Keeps ifHasLink in step with the index; a negative index means no link. Setting LinkIndex
// directly would leave the flag stale.
void TRFItem::SetLinkIndex(int index)
{
    LinkIndex = index;
    if (index >= 0)
        Flags |= ifHasLink;
    else
        Flags &= uint8_t(~ifHasLink);
}

TRFViewHost* TRFItem::GetView() const { return Owner ? Owner->View : nullptr; }

TRFStyles* TRFItem::GetStyles() const
{
    TRFViewHost* v = GetView();
    return v ? v->RFStyles() : nullptr;
}

// Returns null for an item without an owner or with a Line index outside the owner's lines, so
// callers need a fallback. The pointer goes into the owner's Lines vector and must not be held
// across a change to it.
TRFLineObj* TRFItem::LineObj()
{
    if (!Owner || Line < 0 || Line >= int(Owner->Lines.size()))
        return nullptr;
    return &Owner->Lines[Line];
}

// Adds up document coordinates through the owners: GetContentOrigin of the owner calls GetLeft and
// GetTop of that owner in turn, up to the root. Without a line the bare X is returned.
int TRFItem::GetLeft()
{
    TRFLineObj* l = LineObj();
    if (!l)
        return X;
    return Owner->GetContentOrigin().X + l->Shift + X;
}

int TRFItem::GetTop()
{
    TRFLineObj* l = LineObj();
    if (!l)
        return 0;
    return Owner->GetContentOrigin().Y + l->Top;
}

int TRFItem::GetLineHeight()
{
    TRFLineObj* l = LineObj();
    return l ? l->Height : GetHeight();
}

// An item takes up at least one position even when its text is empty, so it can still be selected
// and found by position.
int TRFItem::GetSelLength() { return std::max(1, GetTextLength()); }

// Estimates the ascent as 8/11 of the height, for example 16 for a height of 22. Text and
// tabulations use it until they have an ascent of their own.
int TRFItem::GetAscent() { return RFRound(GetHeight() * 8.0 / 11.0); }

int TRFItem::GetLineOffset()
{
    TRFLineObj* l = LineObj();
    int h = GetHeight();
    int lh = l ? l->Height : h;
    // This also covers an item without a line, where lh equals h, so l is not null in the switch
    // below.
    if (h >= lh)
        return 0;
    switch (GetVAlign()) {
    case 2: return (lh - h) / 2;
    case 3: return lh - h;
    default: return l->Ascent - GetAscent();
    }
}

// The exact rectangle is that of the item itself within its line; the other one spans the full
// line height, which is what the hit tests use so that no gaps open above or below small items.
void TRFItem::GetBounds(bool exact, TRect& r)
{
    int left = GetLeft(), top = GetTop();
    if (exact)
        r = Bounds(left, top + GetLineOffset(), GetWidth(), GetHeight());
    else
        r = Bounds(left, top, GetWidth(), GetLineHeight());
}

int TRFItem::HitTest(TPoint p, TRFItem*& item)
{
    TRect r;
    GetBounds(false, r);
    item = this;
    return RFCompareRect(r, p);
}

// An item without finer positions has two places for the caret: before it, and after it once the
// point passes the middle of its width or falls below the line.
int TRFItem::TextPosAt(TRFStyles*, TPoint p)
{
    TRect r;
    GetBounds(false, r);
    if (p.Y < r.Top)
        return TextPos;
    if (p.Y > r.Bottom || p.X > r.Left + r.Width() / 2)
        return TextPos + GetSelLength();
    return TextPos;
}

void TRFItem::GetCaretRect(int pos, TRect& r)
{
    int left = GetLeft();
    int x = pos > TextPos ? left + GetWidth() : left;
    r = Bounds(x, GetTop() + GetLineOffset(), 1, GetHeight());
}

// ---------------------------------------------------------------- TRFItems

TRFItems::TRFItems(TRFItems* owner, int paraStyle) : TRFItem(owner), ParaStyle(paraStyle)
{
    if (owner) {
        View = owner->View;
        Depth = owner->Depth + 1;
    }
}

TRFItems::~TRFItems() = default;

// Fills in the default style and returns false when there is no style index or no styles.
// GetInsets and GetMinWidth then add no insets, whatever the default style holds.
bool TRFItems::GetParaStyle(TRFParaStyle& style)
{
    TRFStyles* s = View ? View->RFStyles() : nullptr;
    if (ParaStyle < 0 || !s) {
        style = DefaultParaStyle();
        return false;
    }
    style = s->GetParaStyle(ParaStyle);
    return true;
}

TRFSides TRFItems::GetInsets()
{
    TRFParaStyle st;
    if (!GetParaStyle(st))
        return {};
    return st.Insets();
}

TPoint TRFItems::GetContentOrigin()
{
    TRFSides ins = GetInsets();
    return {GetLeft() + ins.Left, GetTop() + ins.Top};
}

// Takes ownership of the item. View and Depth are passed to the container itself but not to what
// it already holds, so a container is added before it is filled, as AddBlock does.
void TRFItems::AddItem(TRFItem* item)
{
    item->Owner = this;
    if (item->IsContainer()) {
        auto* c = static_cast<TRFItems*>(item);
        c->View = View;
        c->Depth = Depth + 1;
    }
    Children.emplace_back(item);
}

TRFItem* TRFItems::GetItem(int index) const
{
    if (index < 0 || index >= int(Children.size()))
        return nullptr;
    return Children[index].get();
}

// Children hold indexes into Lines, so both are emptied together.
void TRFItems::Clear()
{
    Children.clear();
    Lines.clear();
}

int TRFItems::GetEndPos()
{
    if (Children.empty())
        return TextPos;
    TRFItem* last = Children.back().get();
    return last->TextPos + last->GetSelLength();
}

std::string TRFItems::GetText()
{
    std::string s;
    for (auto& c : Children)
        s += c->GetText();
    return s;
}

// The widest child decides, because children can be wrapped onto separate lines; the insets of
// this container are added on top.
int TRFItems::GetMinWidth()
{
    int best = 0;
    for (auto& c : Children)
        best = std::max(best, c->GetMinWidth());
    TRFParaStyle st;
    if (GetParaStyle(st)) {
        TRFSides ins = st.Insets();
        best += ins.Left + ins.Right;
    }
    return best;
}

// Searches depth first and compares containers only. A text or picture carrying the same link
// index is not returned.
TRFItems* TRFItems::FindByLink(int linkIndex)
{
    if (LinkIndex == linkIndex)
        return this;
    for (auto& c : Children)
        if (c->IsContainer())
            if (TRFItems* f = static_cast<TRFItems*>(c.get())->FindByLink(linkIndex))
                return f;
    return nullptr;
}

// Finds the leaf covering a position, descending through containers; null if there is none. It
// relies on the children's TextPos values being in ascending order. With children at 0, 5, 5 and
// 9, position 5 tries the second child at 5 first, and the one before it if the second is a
// container with nothing at that position.
TRFItem* TRFItems::FindItemAt(int pos)
{
    if (pos < 0 || Children.empty())
        return nullptr;
    // Children are in document order: the last child starting at or before
    // the position is the only candidate.
    auto it = std::upper_bound(Children.begin(), Children.end(), pos,
                               [](int p, const std::unique_ptr<TRFItem>& c) { return p < c->TextPos; });
    while (it != Children.begin()) {
        --it;
        TRFItem* c = it->get();
        if (pos >= c->TextPos + c->GetSelLength())
            return nullptr;
        if (c->IsContainer()) {
            if (TRFItem* f = static_cast<TRFItems*>(c)->FindItemAt(pos))
                return f;
            // An empty container shares its position with what follows it.
            continue;
        }
        return c;
    }
    return nullptr;
}

void TRFItems::GetCaretRect(int pos, TRect& r)
{
    if (TRFItem* leaf = FindItemAt(pos))
        leaf->GetCaretRect(pos, r);
    else
        TRFItem::GetCaretRect(pos, r);
}

// Beyond the signs of RFCompareRect, a result of 2 or -2 says the point is inside this container
// but on none of its children, with item set to a neighbouring child. A point outside the
// container gives 1 or -1 and the first or last child.
int TRFItems::HitTest(TPoint p, TRFItem*& item)
{
    TRect r;
    GetBounds(false, r);
    int res = RFCompareRect(r, p);
    int n = int(Children.size());
    if (res != 0) {
        item = n == 0 ? static_cast<TRFItem*>(this) : (res < 0 ? Children[0] : Children[n - 1]).get();
        return res;
    }
    if (n == 0) {
        item = this;
        return 0;
    }
    if (n == 1) {
        res = Children[0]->HitTest(p, item);
    } else if (n == 2) {
        res = Children[0]->HitTest(p, item);
        // A result of 2 is not passed on to the second child: the point is already known to lie
        // inside the first.
        if (res == 1)
            res = Children[1]->HitTest(p, item);
    } else {
        // Bisects the children, which must be in reading order. A hit, or a result of 2 or -2,
        // ends the search, since the point then belongs to that child's area.
        int lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            res = Children[mid]->HitTest(p, item);
            if (res == 0 || std::abs(res) > 1)
                return res;
            if (res == -1)
                hi = mid;
            else
                lo = mid;
        }
        // The last step tested one of the two remaining neighbours, so the other one is tested
        // here. With three children, a point before the middle one leaves the first, and a point
        // after it leaves the last.
        res = Children[res == -1 ? lo : hi]->HitTest(p, item);
    }
    // Marks a miss within this container, so that an outer search stops here instead of moving on
    // to a sibling.
    if (std::abs(res) == 1)
        res *= 2;
    return res;
}

// Climbs to the nearest owner that has room for the given number of levels under kRFMaxDepth, or
// to the root. Content nested too deep is thus placed beside its would-be parent instead of inside
// it, which bounds the recursion over the tree.
TRFItems* TRFItems::NestTarget(int levels)
{
    TRFItems* t = this;
    while (t->Depth + levels > kRFMaxDepth && t->Owner)
        t = t->Owner;
    return t;
}

// Splits the text into stretches of tabs and of other characters: "a\t\tb" becomes a text, one
// tabulation with a Count of 2, and another text. newLine applies to the first item added;
// everything after it is inline.
void TRFItems::AddText(std::string_view text, int textStyle, bool newLine, int linkIndex)
{
    size_t i = 0;
    while (i < text.size()) {
        bool tabs = text[i] == '\t';
        size_t j = i;
        while (j < text.size() && (text[j] == '\t') == tabs)
            ++j;
        size_t len = j - i;
        if (tabs) {
            auto* t = new TRFITabulation(this);
            t->TextStyle = textStyle;
            t->Count = int(len);
            t->SetLinkIndex(linkIndex);
            if (!newLine)
                t->Flags |= ifInline;
            AddItem(t);
        } else {
            // A run holds at most kRFMaxRunLength characters (its rows keep
            // 16-bit offsets); a longer text goes on in further runs, inline,
            // so nothing of it is lost.
            for (size_t k = i; k < j;) {
                std::string_view run = text.substr(k, std::min<size_t>(j - k, kRFMaxRunLength));
                auto* last = Children.empty() ? nullptr : dynamic_cast<TRFIText*>(Children.back().get());
                // Text continuing the last run with the same style and link is joined to it
                // instead of making a new item. SetText then drops the run's measurement and rows,
                // so it needs a new layout.
                if (!newLine && last && last->TextStyle == textStyle && last->LinkIndex == linkIndex &&
                    last->Text().size() + run.size() < 65535) {
                    last->SetText(last->Text() + std::string(run));
                } else {
                    auto* t = new TRFIText(this);
                    t->TextStyle = textStyle;
                    t->SetLinkIndex(linkIndex);
                    if (!newLine)
                        t->Flags |= ifInline;
                    t->SetText(std::string(run));
                    AddItem(t);
                }
                newLine = false;
                k += run.size();
            }
        }
        newLine = false;
        i = j;
    }
}

TRFIPicture* TRFItems::AddPicture(int index, TObject* source, const std::string& hint, int vAlign,
                                  int linkIndex)
{
    auto* p = new TRFIPicture(this, source, index);
    p->Hint = hint;
    p->VAlign = vAlign;
    p->Flags |= ifInline;
    p->SetLinkIndex(linkIndex);
    AddItem(p);
    return p;
}

// The block may be added to an owner further up, see NestTarget. Callers must fill the returned
// block and not assume that it is a child of this container.
TRFItems* TRFItems::AddBlock(int paraStyle)
{
    TRFItems* target = NestTarget(1);
    auto* b = new TRFDIV(target);
    b->ParaStyle = paraStyle;
    b->Flags = uint8_t((b->Flags & ~ifInline) | ifBlock);
    target->AddItem(b);
    return b;
}

TRFITable* TRFItems::AddTable(int cols, int rows)
{
    // Asks for room for two levels where AddBlock asks for one.
    TRFItems* target = NestTarget(2);
    auto* t = new TRFITable(target, 0, 0);
    target->AddItem(t);
    t->SetSize(std::max(0, cols), std::max(0, rows), 1);
    t->NextRow = t->Rows;
    return t;
}

TRFIOutSideControl* TRFItems::AddControl(TControl* control, bool newLine)
{
    // The control must be a direct child of the view's window, since FindRFItemOfControl rejects
    // any other parent before it searches.
    if (control && View && View->RFWindow())
        control->SetParent(View->RFWindow());
    auto* c = new TRFIOutSideControl(this, control);
    if (!newLine)
        c->Flags |= ifInline;
    AddItem(c);
    return c;
}

TRFItem* TRFItems::AddLine(TColor color, bool newLine)
{
    auto* l = new TRFILine(this);
    l->Color = color;
    l->Flags |= ifBlock;
    if (!newLine)
        l->Flags |= ifInline;
    AddItem(l);
    return l;
}

// Searches the tree depth first for the item hosting the control. The parent check avoids walking
// the whole document for a control that does not belong to the view.
TRFIOutSideControl* FindRFItemOfControl(TRFItems* root, TControl* control)
{
    if (!root || !control)
        return nullptr;
    TRFViewHost* v = root->View;
    if (!v || !v->RFWindow() || control->Parent() != v->RFWindow())
        return nullptr;
    for (auto& c : root->Children) {
        if (c->IsContainer()) {
            if (auto* f = FindRFItemOfControl(static_cast<TRFItems*>(c.get()), control))
                return f;
        } else if (auto* o = dynamic_cast<TRFIOutSideControl*>(c.get())) {
            if (o->Control == control)
                return o;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- TRFIText

void TRFIText::SetText(std::string text)
{
    // Setting the same text again keeps its measurement and rows.
    if (text == FText)
        return;
    Flags &= uint8_t(~ifMeasured);
    DrawLines.clear();
    Pieces.clear();
    // Piece offsets are stored in 16 bits, so the text is cut before it is split. AddText passes
    // longer text on as several runs.
    if (text.size() > size_t(kRFMaxRunLength))
        text.resize(kRFMaxRunLength);
    FText = std::move(text);
    // A carriage return before a line feed belongs to neither piece; the
    // last piece is added also when it is empty (text ending in a line feed).
    size_t start = 0;
    for (size_t i = 0; i < FText.size(); ++i) {
        if (FText[i] != '\n')
            continue;
        size_t end = i;
        if (end > start && FText[end - 1] == '\r')
            --end;
        // Start counts from 1, and the length leaves out the line break. "ab\r\ncd" gives the
        // pieces (1, 2) and (5, 2).
        Pieces.push_back({uint16_t(start + 1), uint16_t(end - start), 0});
        start = i + 1;
    }
    Pieces.push_back({uint16_t(start + 1), uint16_t(FText.size() - start), 0});
}

// Measures each piece once and keeps the widths until SetText clears ifMeasured. The text style
// has to be selected before the width calls, which are not given a style themselves.
void TRFIText::Measure(TRFStyles* styles)
{
    if (Flags & ifMeasured)
        return;
    styles->MeasureTextStyle(TextStyle);
    // A single piece means there is no line feed, so the whole text can be measured at once.
    if (Pieces.size() == 1)
        Pieces[0].Width = styles->TextWidth(FText);
    else
        for (auto& p : Pieces)
            p.Width = styles->TextWidthRange(FText, p.Start, p.Length);
    Flags |= ifMeasured;
}

int TRFIText::GetAscent()
{
    return FAscent >= 0 ? FAscent : TRFItem::GetAscent();
}

// The first row of a wrapped text lies in its own line and the last row in the next line, with the
// middle rows between them. If the first line has top 100 and the next has top 136 and height 18,
// the height is 136 + 18 - 100 = 54.
int TRFIText::GetHeight()
{
    TRFLineObj* l = LineObj();
    if (DrawLines.empty() || !l)
        return LineHeight;
    if (DrawLines.size() == 1)
        return l->Height;
    if (Line + 1 < int(Owner->Lines.size())) {
        const TRFLineObj& c = Owner->Lines[Line + 1];
        return c.Top + c.Height - l->Top;
    }
    return l->Height;
}

// The first and last rows take the height and shift of the lines they share with other items;
// middle rows are LineHeight high and unshifted. An index out of range gives an empty rectangle.
TRect TRFIText::GetRowRect(int row)
{
    TRect r;
    if (!Owner || row < 0 || row >= int(DrawLines.size()))
        return r;
    const TTextDrawLine& d = DrawLines[row];
    TPoint o = Owner->GetContentOrigin();
    int n = int(DrawLines.size());
    TRFLineObj* l = LineObj();
    if (!l)
        return Bounds(X + d.XOffset, 0, d.Width, LineHeight);
    if (row == 0)
        return Bounds(o.X + l->Shift + d.XOffset + X, o.Y + l->Top, d.Width, l->Height);
    if (row == n - 1 && Line + 1 < int(Owner->Lines.size())) {
        const TRFLineObj& c = Owner->Lines[Line + 1];
        return Bounds(o.X + c.Shift + d.XOffset + X, o.Y + c.Top, d.Width, c.Height);
    }
    // With a first line at top 100, 20 high, and a LineHeight of 16, row 1 starts at 120 and row 2
    // at 136.
    return Bounds(o.X + d.XOffset + X, o.Y + l->Top + l->Height + (row - 1) * LineHeight, d.Width,
                  LineHeight);
}

void TRFIText::GetBounds(bool exact, TRect& r)
{
    if (exact && !DrawLines.empty()) {
        r = GetRowRect(0);
        if (DrawLines.size() > 1) {
            TRect last = GetRowRect(int(DrawLines.size()) - 1);
            TRect u;
            UnionRect(u, r, last);
            r = u;
        }
        return;
    }
    r = Bounds(GetLeft(), GetTop(), GetWidth(), GetHeight());
}

// Compares with the first and last rows only. A point after the first row and before the last
// counts as inside, so the blank space beside middle rows belongs to the text too.
int TRFIText::HitTest(TPoint p, TRFItem*& item)
{
    item = this;
    if (DrawLines.empty())
        return TRFItem::HitTest(p, item);
    int res = RFCompareRect(GetRowRect(0), p);
    if (res <= 0 || DrawLines.size() == 1)
        return res;
    res = RFCompareRect(GetRowRect(int(DrawLines.size()) - 1), p);
    return res < 0 ? 0 : res;
}

// Goes through the rows until the point is no longer after one. A point beyond the end of a row is
// before the next one, and so gets the end of the row it is beside.
int TRFIText::TextPosAt(TRFStyles* styles, TPoint p)
{
    for (int i = 0; i < int(DrawLines.size()); ++i) {
        TRect r = GetRowRect(i);
        int res = RFCompareRect(r, p);
        if (res > 0)
            continue;
        const TTextDrawLine& d = DrawLines[i];
        if (res < 0) {
            if (i == 0)
                return TextPos;
            const TTextDrawLine& prev = DrawLines[i - 1];
            // Start counts from 1, hence the minus one: with TextPos 100, a row starting at 5 with
            // length 4 ends at position 108.
            return TextPos + prev.Start + prev.Length - 1;
        }
        int room = p.X - r.Left;
        int fitted = 0;
        if (styles) {
            styles->MeasureTextStyle(TextStyle);
            int w = 0;
            fitted = styles->TextFitRange(FText, d.Start, d.Length, room, &w);
            if (fitted < d.Length) {
                int next = styles->TextWidthRange(FText, d.Start + fitted, 1);
                // Steps past the next character once the point is beyond its middle. With 30
                // pixels fitted, room for 36 and a next character 10 wide, 10 < 12 puts the
                // position after it.
                if (next < 2 * (room - w))
                    ++fitted;
            }
        }
        return TextPos + d.Start + fitted - 1;
    }
    return TextPos + GetSelLength();
}

// Finds the row holding the position, then measures the text before it in that row. Past the row's
// end the stored width is used, so nothing is measured.
void TRFIText::GetCaretRect(int pos, TRect& r)
{
    if (DrawLines.empty()) {
        TRFItem::GetCaretRect(pos, r);
        return;
    }
    int rel = pos + 1 - TextPos;
    int row = -1;
    for (int i = 0; i < int(DrawLines.size()); ++i) {
        const TTextDrawLine& d = DrawLines[i];
        // Both ends count, and the first match wins: where one row ends and the next begins, the
        // caret stays at the end of the earlier row.
        if (rel >= d.Start && rel <= d.Start + d.Length) {
            row = i;
            break;
        }
    }
    // Positions within a line break belong to no row and go to the last row starting at or before
    // them. With rows (1, 2) and (5, 2), rel 4 falls to the first row, at its right edge.
    if (row < 0) {
        row = 0;
        for (int i = 0; i < int(DrawLines.size()); ++i)
            if (DrawLines[i].Start <= rel)
                row = i;
    }
    const TTextDrawLine& d = DrawLines[row];
    r = GetRowRect(row);
    int k = rel - d.Start;
    int dx = 0;
    if (k > 0 && k < d.Length) {
        TRFStyles* s = GetStyles();
        if (s) {
            s->MeasureTextStyle(TextStyle);
            dx = s->TextWidthRange(FText, d.Start, k);
        }
    } else if (k > 0) {
        dx = d.Width;
    }
    r.Left += dx;
    r.Right = r.Left + 1;
}

// ---------------------------------------------------------------- TRFITabulation

std::string TRFITabulation::GetText()
{
    if (Count <= 0)
        return " ";
    return std::string(size_t(Count), '\t');
}

int TRFITabulation::GetAscent()
{
    return FAscent >= 0 ? FAscent : TRFItem::GetAscent();
}

// The first tab is FirstWidth wide and the others TabWidth each. A single tab, or one without a
// width, is split at its middle by the base method.
int TRFITabulation::TextPosAt(TRFStyles* styles, TPoint p)
{
    if (Count < 2 || TabWidth <= 0)
        return TRFItem::TextPosAt(styles, p);
    TRect r;
    GetBounds(false, r);
    int res = RFCompareRect(r, p);
    if (res < 0)
        return TextPos;
    if (res > 0)
        return TextPos + Count;
    int left = GetLeft();
    // Treats the first tab as a full TabWidth ending at FirstWidth, so that one division serves
    // all tabs. With FirstWidth 10 and TabWidth 40, a point 35 from the left gives 65 / 40 =
    // 1.625, rounded to 2.
    int k = RFRound(double(p.X - (left + FirstWidth - TabWidth)) / TabWidth);
    return TextPos + std::clamp(k, 0, Count);
}

// Places the caret at the boundary between tabs: with FirstWidth 10, TabWidth 40 and a Count of 3,
// position TextPos + 2 is 50 from the left. The end position is left to the base method, which
// uses the item's full width.
void TRFITabulation::GetCaretRect(int pos, TRect& r)
{
    int left = GetLeft();
    int x;
    if (pos <= TextPos)
        x = left;
    else if (pos == TextPos + 1)
        x = left + FirstWidth;
    else if (pos <= TextPos + Count - 1)
        x = left + FirstWidth + (pos - TextPos - 1) * TabWidth;
    else {
        TRFItem::GetCaretRect(pos, r);
        return;
    }
    r = Bounds(x, GetTop() + GetLineOffset(), 1, GetHeight());
}
