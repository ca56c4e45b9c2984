// Tables: the grid with spans, column widths from the cells' needs scaled
// to the width given, rows as high as their tallest cell.

#include "richformat/RFTable.h"

#include <algorithm>

// Largest grid a table grows to; a builder asking for more gets no more
// positions, so a forged span cannot allocate without bound.
static constexpr int kMaxTableCols = 1000;
// AddCell limits position and span by the same two bounds as SetSize, so the grid always grows
// enough to hold every position a new cell covers.
static constexpr int kMaxTableRows = 100000;

// Null when the owner is not a table; callers check for it.
TRFITable* TRFITableCell::Table() const { return dynamic_cast<TRFITable*>(Owner); }

// The result tells whether the cell needs a box at all; the record is filled in either way.
bool TRFITableCell::GetParaStyle(TRFParaStyle& style)
{
    style = DefaultParaStyle();
    TRFITable* t = Table();
    if (!t)
        return false;
    if (Background != kRFColorNone)
        style.Background = Background;
    style.HAlign = HAlign;
    style.VAlign = VAlign;
    if (t->BorderWidth < 1 && t->CellPadding < 1)
        return Background != kRFColorNone || HAlign != 0 || VAlign != 0;
    if (t->BorderWidth >= 1) {
        // Spacing goes only to the left and top of a cell; the table's own style adds it at the
        // right and bottom. With a spacing of 2, neighbours are 2 pixels apart and the last cell
        // is 2 from the table's border.
        style.Margins = {t->CellSpacing, t->CellSpacing, 0, 0};
        style.Borders = {1, 1, 1, 1};
        style.BorderColor = t->BorderColor;
        // A raised table border (1) gets sunken cells (2); other values are passed on as they are.
        style.BorderStyle = t->BorderStyle == 1 ? 2 : t->BorderStyle;
    }
    style.Padding = {t->CellPadding, t->CellPadding, t->CellPadding, t->CellPadding};
    return true;
}

TRFITable::TRFITable(TRFItems* owner, int cols, int rows) : TRFItems(owner, -1)
{
    Flags = uint8_t((Flags & ~ifInline) | ifBlock);
    if (cols > 0 || rows > 0)
        SetSize(std::max(0, cols), std::max(0, rows), 1);
    // Cells from AddCell go below the rows filled here: after a table made with 3 rows, the first
    // one lands in row 3.
    NextRow = Rows;
}

TRFITable::~TRFITable() = default;

TRFITableCell* TRFITable::CreateCell() { return new TRFITableCell(this); }

void TRFITable::SetSize(int cols, int rows, int fill)
{
    cols = std::clamp(cols, 0, kMaxTableCols);
    rows = std::clamp(rows, 0, kMaxTableRows);
    Grid.resize(rows);
    for (int r = 0; r < rows; ++r) {
        auto& row = Grid[r];
        int had = int(row.size());
        row.resize(cols, nullptr);
        // With fill, each new empty position gets a cell of its own. AddCell passes 0, as it
        // enters its cell into the grid itself and leaves uncovered positions null.
        if (fill > 0)
            for (int c = had; c < cols; ++c)
                if (!row[c]) {
                    TRFITableCell* cell = CreateCell();
                    cell->Col = c;
                    cell->Row = r;
                    AddItem(cell);
                    row[c] = cell;
                }
    }
    Cols = cols;
    Rows = rows;
}

TRFITableCell* TRFITable::AddCell(int colSpan, int rowSpan)
{
    if (NextRow >= kMaxTableRows)
        NextRow = kMaxTableRows - 1;
    // Skips positions taken by a cell reaching down from above: if column 0 of the row before
    // spans two rows, the first cell added here goes to column 1.
    while (NextRow < Rows && NextCol < Cols && Grid[NextRow][NextCol])
        ++NextCol;
    TRFITableCell* cell = CreateCell();
    cell->Col = std::min(NextCol, kMaxTableCols - 1);
    cell->Row = NextRow;
    cell->ColSpan = std::clamp(colSpan, 1, kMaxTableCols - cell->Col);
    cell->RowSpan = std::clamp(rowSpan, 1, kMaxTableRows - cell->Row);
    if (cell->Col + cell->ColSpan > Cols || cell->Row + cell->RowSpan > Rows)
        SetSize(std::max(Cols, cell->Col + cell->ColSpan), std::max(Rows, cell->Row + cell->RowSpan), 0);
    // Every covered position points to the same cell. Layout tells the origin from the rest by
    // comparing the position with the cell's Row and Col.
    for (int r = cell->Row; r < cell->Row + cell->RowSpan; ++r)
        for (int c = cell->Col; c < cell->Col + cell->ColSpan; ++c)
            Grid[r][c] = cell;
    AddItem(cell);
    NextCol = cell->Col + cell->ColSpan;
    return cell;
}

// Moves on only if the current row exists in the grid, so repeated calls without cells in between
// add no empty rows: with 2 rows, NextRow stops at 2.
int TRFITable::NextRowPos()
{
    if (NextRow < Rows)
        ++NextRow;
    NextCol = 0;
    return NextRow;
}

TRFITableCell* TRFITable::GetCell(int col, int row) const
{
    if (col < 0 || row < 0 || row >= Rows || col >= Cols || col >= int(Grid[row].size()))
        return nullptr;
    return Grid[row][col];
}

int TRFITable::SpanWidth(TRFITableCell* cell) const
{
    int w = 0;
    for (int c = cell->Col; c < cell->Col + cell->ColSpan && c < int(ColWidths.size()); ++c)
        w += ColWidths[c];
    return w;
}

bool TRFITable::GetParaStyle(TRFParaStyle& style)
{
    style = DefaultParaStyle();
    if (BorderWidth <= 0 && Background == kRFColorNone)
        return false;
    style.BorderColor = BorderColor;
    style.BorderStyle = BorderStyle;
    style.Background = Background;
    int b = std::max(0, BorderWidth);
    style.Borders = {b, b, b, b};
    style.Padding = {0, 0, CellSpacing, CellSpacing};
    return true;
}

int TRFITable::GetFitWidth(int minimum)
{
    int best = 0;
    for (int r = 0; r < Rows; ++r) {
        int sum = 0;
        TRFITableCell* prev = nullptr;
        for (int c = 0; c < Cols; ++c) {
            TRFITableCell* cell = Grid[r][c];
            // A cell spanning columns fills neighbouring positions, so comparing with the previous
            // one counts it once per row.
            if (cell && cell != prev)
                sum += cell->GetFitWidth(minimum);
            prev = cell;
        }
        best = std::max(best, sum);
    }
    TRFSides ins = GetInsets();
    return best + ins.Left + ins.Right;
}

int TRFITable::ComputeColumns(int available)
{
    ColWidths.assign(std::max(0, Cols), 0);
    ColNeeds.assign(std::max(0, Cols), 0);
    if (Cols < 1)
        return 0;
    // A table narrower than its insets gets no room rather than negative
    // columns (which the scaling below would blow up).
    available = std::max(0, available);
    int left = available;
    for (int i = 0; i < Cols; ++i) {
        int share = left / (Cols - i);
        // Fixed widths can use up more than there is. With 100 available and a first column of
        // 150, 50 too much is spent, so the second column's share is worked out from the full 100
        // again.
        if (share < 0)
            share = available / (Cols - i);
        int need = 0;
        for (auto& ch : Children) {
            auto* cell = dynamic_cast<TRFITableCell*>(ch.get());
            // A cell counts in the last column it covers, when the widths of its earlier columns
            // are known and can be subtracted from its need.
            if (!cell || cell->Col + cell->ColSpan - 1 != i)
                continue;
            int before = 0;
            for (int c = cell->Col; c < i; ++c)
                before += ColWidths[c];
            int kind = RFSizeKind(cell->CellWidth);
            // A cell with a size of its own sets both need and share, so the column is not capped
            // by the equal share. The first such cell found decides and the others are not asked.
            if (kind == 1 || kind == 2) {
                need = ResolveRFSize(cell->CellWidth, available) - before;
                share = need;
                break;
            }
            need = std::max(need, cell->GetFitWidth(0) - before);
            // The width is capped at share anyway, so measuring further cells would not change it.
            if (need > share)
                break;
        }
        need = std::max(0, need);
        // ColNeeds is a running total: columns needing 30 and 50 give 30 and 80. The last entry is
        // thus the need of the whole table.
        ColNeeds[i] = i == 0 ? std::max(ColNeeds[i], need) : std::max(ColNeeds[i], ColNeeds[i - 1] + need);
        ColWidths[i] = std::max(0, std::min(need, share));
        left -= ColWidths[i];
    }
    int tkind = RFSizeKind(TableWidth);
    // If the table has no size of its own and the needs fit, the capped widths are replaced by the
    // full needs, taken back from the running total as differences.
    if (tkind != 1 && tkind != 2 && ColNeeds[Cols - 1] < available) {
        ColWidths[0] = ColNeeds[0];
        for (int i = 1; i < Cols; ++i)
            ColWidths[i] = ColNeeds[i] - ColNeeds[i - 1];
    }
    // Scale to exactly the width given, last column first; column 0 takes
    // what remains.
    long long sum = 0;
    for (int w : ColWidths)
        sum += w;
    long long a = available;
    // Each column takes its part of what is left, so rounding never loses a pixel. Widths 30 and
    // 50 scaled to 160 give 160 * 50 / 80 = 100 for column 1 and the remaining 60 for column 0. If
    // all widths are 0, column 0 gets everything.
    for (int i = Cols - 1; i >= 1; --i) {
        long long old = ColWidths[i];
        long long w = a * old / std::max<long long>(1, sum);
        ColWidths[i] = int(w);
        a -= w;
        sum -= old;
    }
    ColWidths[0] = int(a);
    return available;
}

void TRFITable::Format(TRFFormatObj& ctx)
{
    Lines.clear();
    ctx.BeginItem(this);
    // Closes the item from a destructor, so BeginItem is matched even if laying out a cell throws.
    struct TEnd {
        TRFFormatObj& c;
        TRFItem* i;
        ~TEnd() { c.EndItem(i); }
    } end{ctx, this};
    ctx.NewLine(this);
    ctx.PlaceItem(this, 0, 0, 0);
    TRFSides ins = GetInsets();
    X = 0;
    Width = ctx.Available;
    // One entry more than rows: entry j is the top of row j, and the last one is the bottom of the
    // table.
    RowTops.assign(Rows + 1, 0);
    int saved = ctx.Available;
    Width = ComputeColumns(ctx.Available - ins.Left - ins.Right) + ins.Left + ins.Right;
    int top = 0;
    for (int j = 0; j < Rows; ++j) {
        top = RowTops[j];
        int x = 0;
        for (int c = 0; c < Cols;) {
            TRFITableCell* cell = Grid[j][c];
            if (!cell) {
                ++c;
                continue;
            }
            // The position belongs to a cell that started earlier. Its width still moves x along,
            // and the columns it covers from here on are skipped: a cell at column 1 spanning 3
            // continues at column 4.
            if (cell->Row != j || cell->Col != c) {
                x += cell->Width;
                c += std::max(1, cell->ColSpan - (c - cell->Col));
                continue;
            }
            // Each cell is laid out as if on a fresh line at the row's top, with only its own
            // columns as room, so nothing left by its neighbour shifts it.
            ctx.Y = top;
            ctx.X = 0;
            ctx.Available = SpanWidth(cell);
            ctx.LineHeight = 0;
            ctx.BreakPending = true;
            cell->Format(ctx);
            ctx.GrowLine(cell);
            ctx.Y = top;
            cell->X = x;
            x += cell->Width;
            if (TRFLineObj* l = cell->LineObj()) {
                int bottom = l->Top + cell->Height;
                // The bottom counts for the row after the cell's last one: a cell in row 1
                // spanning 2 rows pushes down row 3, not row 2.
                int k = std::min(Rows, cell->Row + cell->RowSpan);
                RowTops[k] = std::max(RowTops[k], bottom);
            }
            c += cell->ColSpan;
        }
        // A row without cells ending in it would leave the next top at 0; taking the larger value
        // keeps the tops from running backwards.
        top = std::max(RowTops[j + 1], RowTops[j]);
        RowTops[j + 1] = top;
        // Only now is the row's bottom final, so the cells ending in this row are stretched to it
        // here.
        for (auto& ch : Children) {
            auto* cell = dynamic_cast<TRFITableCell*>(ch.get());
            if (!cell || cell->Row + cell->RowSpan - 1 != j)
                continue;
            TRFLineObj* l = cell->LineObj();
            if (l && l->Top + cell->Height < top) {
                cell->SetHeight(top - l->Top);
                // Each cell has a line of its own: it grows from its own
                // height, not from what the last cell laid out left behind.
                ctx.LineHeight = l->Height;
                ctx.GrowLine(cell);
            }
        }
    }
    ctx.Available = saved;
    Height = ins.Top + ins.Bottom + (Lines.empty() ? 0 : top);
    if (!Lines.empty()) {
        // The last line may reach below the last row top, so the lower of the two bottoms sets the
        // height.
        int last = Lines.back().Top + Lines.back().Height;
        Height = ins.Top + ins.Bottom + std::max(top, last);
    }
    // The table's own line takes the full height, so what follows starts below the table and not
    // beside its cells.
    if (TRFLineObj* l = LineObj()) {
        l->Height = Height;
        ctx.Y = l->Top + Height;
    }
    ctx.LineHeight = 0;
    ctx.X = 0;
    ctx.BreakPending = true;
}
