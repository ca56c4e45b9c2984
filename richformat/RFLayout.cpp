// Layout: the item tree becomes positioned lines for one available width.
// Text runs break into rows at blanks (a word longer than a whole row is
// broken inside); containers get their lines, width and height; alignment
// shifts whole lines.

#include <algorithm>

#include "richformat/RFItems.h"

// ---------------------------------------------------------------- context

void TRFFormatObj::BeginItem(TRFItem* item)
{
    // Positions are handed out in document order, so items must be formatted in that order. A leaf
    // moves the counter past its own range at once; a container leaves it alone, because its
    // children advance it themselves.
    item->TextPos = TextPos;
    if (!item->IsContainer())
        TextPos += item->GetSelLength();
    item->X = X;
    Current = item;
    if (item->Owner) {
        // The first item of a container opens its first line. Later items get the current last
        // line only provisionally: PlaceItem may still move them to a new one.
        if (item->Owner->Lines.empty())
            item->Line = NewLine(item);
        else
            item->Line = int(item->Owner->Lines.size()) - 1;
    }
}

// Closes the current line by moving Y past it and answers the index of the line to fill next, or
// -1 for an item without owner, such as the root.
int TRFFormatObj::NewLine(TRFItem* item)
{
    Y += LineHeight;
    X = 0;
    LineHeight = 0;
    if (!item->Owner)
        return -1;
    auto& lines = item->Owner->Lines;
    // A last line that is still without height is reused. StartRow and PlaceItem can both ask for
    // a new line for the same run, and this keeps that from leaving an empty line behind. The
    // reused line keeps its old Top here; PlaceItem sets it.
    if (!lines.empty() && lines.back().Height == 0)
        return int(lines.size()) - 1;
    TRFLineObj l;
    l.Top = Y;
    lines.push_back(l);
    return int(lines.size()) - 1;
}

void TRFFormatObj::PlaceItem(TRFItem* item, int width, int ascent, int height)
{
    TRFItems* owner = item->Owner;
    // An item joins the current line only if it is inline, fits in the remaining width and follows
    // no pending break. Otherwise the code below opens a line for it, even when it is wider than
    // the whole row.
    if ((item->Flags & ifInline) && RemainingWidth() >= width && !BreakPending && owner &&
        !owner->Lines.empty()) {
        TRFLineObj& l = owner->Lines.back();
        item->X = X;
        item->Line = int(owner->Lines.size()) - 1;
        X += width;
        if (l.Ascent < ascent) {
            LineHeight += ascent - l.Ascent;
            LineHeight = std::max(LineHeight, height);
            l.Height = LineHeight;
            l.Ascent = ascent;
        }
        if (l.Height < height) {
            LineHeight = height;
            l.Height = height;
        }
        return;
    }
    BreakPending = false;
    item->Line = NewLine(item);
    item->X = 0;
    LineHeight = height;
    X += width;
    // Top is written again because NewLine may have answered a reused line whose Top was set
    // before Y moved.
    if (owner && item->Line >= 0) {
        TRFLineObj& l = owner->Lines[item->Line];
        l.Top = Y;
        l.Height = height;
        l.Ascent = ascent;
    }
}

// Repeats PlaceItem's growth rule with the item's final size. Containers need it: they are placed
// with size 0 before their children are laid out, and their height is known only afterwards.
void TRFFormatObj::GrowLine(TRFItem* item)
{
    TRFLineObj* l = item->LineObj();
    if (!l)
        return;
    int ascent = item->GetAscent();
    int height = item->GetHeight();
    if (l->Ascent < ascent) {
        LineHeight += ascent - l->Ascent;
        LineHeight = std::max(LineHeight, height);
        l->Height = LineHeight;
        l->Ascent = ascent;
    }
    if (l->Height < height) {
        LineHeight = height;
        l->Height = height;
    }
}

void TRFFormatObj::EndItem(TRFItem* item)
{
    // The break is only noted here and carried out by the next PlaceItem, so a block at the very
    // end adds no empty line.
    if (item->Flags & ifBlock)
        BreakPending = true;
}

namespace {

// Runs EndItem when the item's layout ends, also by an exception.
struct TEndItem {
    TRFFormatObj& Ctx;
    TRFItem* Item;
    ~TEndItem() { Ctx.EndItem(Item); }
};

}  // namespace

// ---------------------------------------------------------------- leaves

void TRFItem::Format(TRFFormatObj& ctx)
{
    ctx.BeginItem(this);
    TEndItem end{ctx, this};
    int w = GetWidth(), h = GetHeight();
    // An item without width or height still has its text position and provisional line from
    // BeginItem, but takes no room.
    if (w > 0 && h > 0)
        ctx.PlaceItem(this, w, GetAscent(), h);
}

void TRFITabulation::Format(TRFFormatObj& ctx)
{
    if (ctx.Styles) {
        const TRFTextStyle& st = ctx.Styles->GetTextStyle(TextStyle);
        ctx.Styles->MeasureTextStyle(TextStyle);
        Height = st.Height;
        FAscent = st.Ascent;
        TabWidth = 8 * ctx.Styles->TextWidth(" ");
    }
    // The first tab reaches to the next multiple of TabWidth. With TabWidth 40 and X 55 it is 40 +
    // 40 - 55 = 25 wide; at X 80, already on a stop, it is a full 40.
    if (ctx.X > 0 && TabWidth > 0)
        FirstWidth = TabWidth + TabWidth * (ctx.X / TabWidth) - ctx.X;
    else
        FirstWidth = TabWidth;
    if (FirstWidth <= 0)
        FirstWidth = TabWidth;
    // Only the first tab decides whether the run fits on the line. The others are added after
    // placing, when the item's X is known, and are cut at the right edge: 3 tabs of 40 with a
    // first one of 25 want 105, but get 80 at X 120 of 200.
    TotalWidth = FirstWidth;
    TRFItem::Format(ctx);
    int wanted = Count > 1 ? (Count - 1) * TabWidth + FirstWidth : FirstWidth;
    wanted = std::min(wanted, ctx.Available - X);
    if (wanted > TotalWidth) {
        ctx.X += wanted - TotalWidth;
        TotalWidth = wanted;
    }
}

// ---------------------------------------------------------------- text runs

namespace {

// Lays out one text run; holds what the row helpers share.
class TTextFormatter {
public:
    TTextFormatter(TRFIText* run, TRFFormatObj& ctx, int ascent)
        : FRun(run), FCtx(ctx), FAscent(ascent)
    {
    }

    // Set when the next row has to begin on a new line. EmitRow acts on it and sets it again after
    // every row.
    bool NewRowPending = false;

    // However many rows a run has, it uses at most two line records of its owner: one for the
    // first row and one for the last. The second is created for row two and moved down for each
    // further row, so items after the run can continue beside its last row. Rows in between have
    // no record of their own.
    void StartRow()
    {
        TRFItems* owner = FRun->Owner;
        if (FRun->DrawLines.empty()) {
            // The first row's line gets its height when the run is placed;
            // a line height set here would count twice.
            FCtx.NewLine(FRun);
            return;
        } else if (!FContinuation) {
            int idx = FCtx.NewLine(FRun);
            FContinuation = true;
            if (idx >= 0 && FRun->Line >= 0 && idx != FRun->Line) {
                const TRFLineObj first = owner->Lines[FRun->Line];
                TRFLineObj& c = owner->Lines[idx];
                c.Top = first.Top + first.Height;
                c.Height = FRun->LineHeight;
                c.Ascent = FAscent;
                FCtx.Y = c.Top;
            }
        } else if (FRun->Line + 1 < int(owner->Lines.size())) {
            TRFLineObj& c = owner->Lines[FRun->Line + 1];
            c.Top += FRun->LineHeight;
            FCtx.Y = c.Top;
        }
        FCtx.X = 0;
        FCtx.LineHeight = FRun->LineHeight;
    }

    void EmitRow(int start, int length, int width)
    {
        if (NewRowPending)
            StartRow();
        TTextDrawLine d;
        d.Start = uint16_t(start);
        d.Length = uint16_t(length);
        d.Width = uint16_t(std::clamp(width, 0, 65535));
        // The run is placed with width 0, so only its ascent and height count; the row's width is
        // added to X below. The run's own X stays 0 and the start of the first row goes into
        // XOffset, so that later rows can begin at the left edge.
        if (FRun->DrawLines.empty()) {
            FCtx.PlaceItem(FRun, 0, FAscent, FRun->LineHeight);
            FRun->X = 0;
            d.XOffset = FCtx.X;
        }
        FCtx.X += width;
        FRun->DrawLines.push_back(d);
        NewRowPending = true;
    }

    // How many of count characters from `from` make the next row: whole
    // words with their trailing blanks, or a part of a word longer than a
    // whole row. May decide that a new row must start first.
    int FitWords(int from, int count, int full, int room, int& width)
    {
        TRFStyles* st = FCtx.Styles;
        const std::string& text = FRun->Text();
        if (room <= 0 && !NewRowPending) {
            NewRowPending = true;
            room = full;
        }
        // A word may be cut only when it has a whole row to itself. On a partly filled row it is
        // first tried again on a new row.
        bool atRowStart = NewRowPending || room >= full;
        int blank = st->TextWidth(" ");
        width = 0;
        int fitted = 0;
        while (width <= room && fitted < count) {
            int wordStart = from + fitted;  // 1-based
            int end = from + count;         // one past the last
            int blankAt = NextBlank(text, wordStart, end);
            int wordLen = blankAt - wordStart;
            int w = wordLen > 0 ? st->TextWidthCapped(text, wordStart, wordLen, room - width) : 0;
            // Only the word is checked against the room, not the blank after it, so a trailing
            // blank may hang over the edge. With 8 pixel characters and room 40, "aaa bb" takes
            // "aaa " (32); "bb" would reach 48 and is left for the next row.
            if (width + w > room) {
                if (fitted > 0)
                    break;
                if (!atRowStart) {
                    NewRowPending = true;
                    atRowStart = true;
                    room = full;
                    width = 0;
                    continue;
                }
                int part = st->TextFitRange(text, wordStart, wordLen, room, &width);
                // At least one character is taken even if none fits; otherwise the caller would
                // get no further in a very narrow container.
                if (part < 1) {
                    part = 1;
                    width = st->TextWidthRange(text, wordStart, 1);
                }
                return part;
            }
            if (blankAt < end) {
                width += blank;
                fitted += 1;
            }
            width += w;
            fitted += wordLen;
        }
        return fitted;
    }

private:
    // The first blank at or after `from` (1-based) before `end`, or end.
    // Remembered, so a long word cut into many rows is scanned once.
    int NextBlank(const std::string& text, int from, int end)
    {
        // The end of a piece stays the same while its rows are cut off the front, so the
        // remembered blank holds for any start between the earlier start and that blank.
        if (end == FBlankEnd && from >= FBlankFrom && from <= FBlankAt)
            return FBlankAt;
        int at = from;
        while (at < end && text[at - 1] != ' ')
            ++at;
        FBlankFrom = from;
        FBlankAt = at;
        FBlankEnd = end;
        return at;
    }

    int FBlankFrom = 0;
    int FBlankAt = -1;
    int FBlankEnd = -1;
    TRFIText* FRun;
    TRFFormatObj& FCtx;
    int FAscent;
    bool FContinuation = false;
};

}  // namespace

void TRFIText::Format(TRFFormatObj& ctx)
{
    TRFStyles* st = ctx.Styles;
    ctx.BeginItem(this);
    TEndItem end{ctx, this};
    X = 0;
    DrawLines.clear();
    // This comes after BeginItem, so the run keeps its range of text positions even when no rows
    // can be made.
    if (!st || !Owner)
        return;
    Measure(st);
    const TRFTextStyle& ts = st->GetTextStyle(TextStyle);
    st->MeasureTextStyle(TextStyle);
    LineHeight = ts.Height;
    FAscent = ts.Ascent;
    TTextFormatter f(this, ctx, FAscent);
    f.NewRowPending = !(Flags & ifInline);
    for (size_t pi = 0; pi < Pieces.size(); ++pi) {
        const TTextLine piece = Pieces[pi];
        // Each later piece follows a line feed and starts its row here, even if it is empty. The
        // flag is then cleared so that EmitRow does not start a second one.
        if (pi > 0) {
            f.StartRow();
            f.NewRowPending = false;
        }
        // Makes RemainingWidth answer a full row for the test below; the line itself changes only
        // when EmitRow calls StartRow.
        if (f.NewRowPending)
            ctx.X = 0;
        if (piece.Width <= ctx.RemainingWidth() || piece.Length == 0) {
            f.EmitRow(piece.Start, piece.Length, piece.Width);
            continue;
        }
        int rest = piece.Width;
        int from = piece.Start;
        int left = piece.Length;
        while (left > 0) {
            if (f.NewRowPending)
                ctx.X = 0;
            int width = 0;
            int n = f.FitWords(from, left, ctx.Available, ctx.RemainingWidth(), width);
            n = std::clamp(n, 1, left);
            f.EmitRow(from, n, width);
            rest -= width;
            from += n;
            left -= n;
            // Once the rest fits into one row, it is emitted without looking for words. A piece of
            // 250 in a width of 100 may give rows of 90 and 95, and the last 65 go out here.
            if (left > 0 && ctx.Available >= rest) {
                f.EmitRow(from, left, rest);
                break;
            }
        }
    }
    if (DrawLines.size() >= 2)
        DrawLines.back().XOffset = 0;
}

// ---------------------------------------------------------------- containers

void TRFItems::SetHeight(int h)
{
    if (h == Height)
        return;
    TRFParaStyle st;
    GetParaStyle(st);
    // Extra height is shared out by moving the lines: from 40 to 100, VAlign 2 moves them 30 down
    // and VAlign 3 moves them 60. The old Height is needed for this, so it is replaced last.
    if (st.VAlign == 2)
        ShiftContent(0, (h - Height) / 2);
    else if (st.VAlign == 3)
        ShiftContent(0, h - Height);
    Height = h;
}

void TRFItems::ShiftContent(int dx, int dy)
{
    // Moving the line tops is enough for dy, as the children's vertical places depend on their
    // lines; dx moves the container itself.
    if (dy != 0)
        for (auto& l : Lines)
            l.Top += dy;
    X += dx;
}

void TRFItems::Format(TRFFormatObj& ctx)
{
    ctx.BeginItem(this);
    TEndItem end{ctx, this};
    Lines.clear();
    // Whether an inline container may share the line is decided from GetFitWidth, which needs no
    // finished layout. It is placed with size 0 either way, and GrowLine corrects the line at the
    // end.
    if ((Flags & ifInline) && GetFitWidth(0) < ctx.RemainingWidth()) {
        ctx.PlaceItem(this, 0, 0, 0);
    } else {
        ctx.NewLine(this);
        ctx.PlaceItem(this, 0, 0, 0);
        ctx.BreakPending = true;
    }
    TRFSides ins = GetInsets();
    X = ctx.X;
    Width = ctx.RemainingWidth();
    int outerY = ctx.Y;
    TextPos = ctx.TextPos;
    try {
        int saved = ctx.Available;
        // The children are laid out with the same context, but in coordinates of the content
        // origin. Available is narrowed by the insets and put back on both ways out, or the
        // following siblings would be laid out too narrow.
        ctx.Available = ctx.RemainingWidth() - ins.Left - ins.Right;
        ctx.X = ctx.Y = ctx.LineHeight = 0;
        try {
            for (auto& c : Children)
                c->Format(ctx);
        } catch (...) {
            ctx.Available = saved;
            throw;
        }
        ctx.Available = saved;
        Height = ins.Top + ins.Bottom + (Lines.empty() ? 0 : Lines.back().Top + Lines.back().Height);
        SetHeight(std::max(GetMinHeight(), Height));
    } catch (const std::exception&) {
        // A standard exception from a child costs this container its height but does not stop the
        // layout of its siblings.
        Height = 0;
    }
    // The children left their own Y and LineHeight in the context; the values of the owner's line
    // are restored before anything else is placed there.
    if (TRFLineObj* l = LineObj()) {
        ctx.Y = l->Top;
        ctx.LineHeight = l->Height;
    } else {
        ctx.Y = outerY;
    }
    // An inline container first takes all the remaining width and now shrinks to its content. This
    // has to come before AlignLines, which works with the final Width.
    if (Flags & ifInline)
        Width = std::min(GetNaturalWidth(), Width);
    // The ascent of a line is final only when all its items are placed. Now the content of each
    // inline container is moved to the common baseline: with a line ascent of 40 and a container
    // ascent of 25, it goes down by 15.
    for (auto& c : Children) {
        if (!c->IsContainer() || !(c->Flags & ifInline))
            continue;
        TRFLineObj* cl = c->LineObj();
        if (cl && cl->Ascent != c->GetAscent())
            static_cast<TRFItems*>(c.get())->ShiftContent(0, cl->Ascent - c->GetAscent());
    }
    TRFParaStyle st;
    GetParaStyle(st);
    if (st.HAlign == 2 || st.HAlign == 3)
        AlignLines(Width - ins.Left - ins.Right, st.HAlign);
    if (!Owner)
        return;
    if (Flags & ifInline) {
        ctx.X = X + Width;
        ctx.Y = outerY;
    }
    ctx.GrowLine(this);
}

void TRFItems::AlignLines(int contentWidth, int hAlign)
{
    std::vector<char> decided(Lines.size(), 0);
    auto shiftOf = [&](int free) { return hAlign == 2 ? free / 2 : free; };
    auto decide = [&](int line, int free) {
        if (line < 0 || line >= int(Lines.size()) || decided[line])
            return;
        decided[line] = 1;
        Lines[line].Shift = shiftOf(free);
    };
    // Going backwards, the first item met on a line is its last one, and its right edge gives the
    // free space for the whole line. In a width of 300, an item at X 120 that is 80 wide leaves
    // 100: a shift of 50 for centring, 100 for right alignment.
    for (int i = int(Children.size()) - 1; i >= 0; --i) {
        TRFItem* c = Children[i].get();
        if (c->Line < 0 || c->Line >= int(Lines.size()))
            continue;
        if (auto* t = dynamic_cast<TRFIText*>(c)) {
            auto& rows = t->DrawLines;
            if (rows.empty())
                continue;
            if (rows.size() >= 2) {
                const TTextDrawLine& last = rows.back();
                decide(c->Line + 1, contentWidth - last.XOffset - last.Width);
                // Middle rows have no line record to carry a Shift, so their alignment goes into
                // XOffset.
                for (size_t r = 1; r + 1 < rows.size(); ++r)
                    rows[r].XOffset = shiftOf(contentWidth - rows[r].Width);
            }
            if (decided[c->Line])
                continue;
            decide(c->Line, contentWidth - rows[0].XOffset - rows[0].Width);
            continue;
        }
        if (decided[c->Line])
            continue;
        decide(c->Line, contentWidth - c->X - c->GetWidth());
    }
}

// Needs finished lines: it adds up the widths of the items on each line and takes the widest.
// Middle rows of a text run share their line with nothing and count alone.
int TRFItems::GetNaturalWidth()
{
    std::vector<int> sums(Lines.size(), 0);
    int best = 0;
    for (auto& c : Children) {
        auto add = [&](int line, int w) {
            if (line >= 0 && line < int(sums.size())) {
                sums[line] += w;
                best = std::max(best, sums[line]);
            } else {
                best = std::max(best, w);
            }
        };
        if (auto* t = dynamic_cast<TRFIText*>(c.get())) {
            int n = int(t->DrawLines.size());
            for (int r = 0; r < n; ++r) {
                int w = t->DrawLines[r].Width;
                if (r == 0)
                    add(t->Line, w);
                else if (r == n - 1)
                    add(t->Line + 1, w);
                else
                    best = std::max(best, w);
            }
        } else {
            add(c->Line, c->GetWidth());
        }
    }
    TRFParaStyle st;
    if (GetParaStyle(st)) {
        TRFSides ins = st.Insets();
        best += ins.Left + ins.Right;
    }
    return best;
}

// The width at which the content would need no wrapping, found before layout from measured pieces
// instead of lines. The minimum includes the insets, so they are taken off first and added again
// at the end.
int TRFItems::GetFitWidth(int minimum)
{
    TRFParaStyle st;
    int insets = 0;
    if (GetParaStyle(st)) {
        TRFSides ins = st.Insets();
        insets = ins.Left + ins.Right;
    }
    int best = std::max(0, minimum - insets);
    int current = 0;
    TRFStyles* styles = View ? View->RFStyles() : nullptr;
    for (auto& c : Children) {
        if (c->IsContainer()) {
            best = std::max({best, current, static_cast<TRFItems*>(c.get())->GetFitWidth(0)});
            current = 0;
        } else if (auto* t = dynamic_cast<TRFIText*>(c.get())) {
            if (!(t->Flags & ifInline)) {
                best = std::max(best, current);
                current = 0;
            }
            if (styles)
                t->Measure(styles);
            // Every piece but the last is closed by a line feed. The last stays open, because
            // following inline items add to it: pieces of 20 and 30 and then a picture of 15 give
            // 45.
            for (size_t i = 0; i + 1 < t->Pieces.size(); ++i) {
                best = std::max(best, current + t->Pieces[i].Width);
                current = 0;
            }
            if (!t->Pieces.empty())
                current += t->Pieces.back().Width;
        } else if (!(c->Flags & ifInline) || (c->Flags & ifBlock)) {
            best = std::max(best, current);
            current = c->GetWidth();
        } else {
            current += c->GetWidth();
        }
    }
    return std::max(best, current) + insets;
}
