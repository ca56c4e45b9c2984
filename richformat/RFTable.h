#pragma once
// Tables: a container of cells on a grid of columns and rows with spans,
// cell spacing and padding, an outer border and cell borders made from the
// table's own settings (the table and its cells synthesise their
// paragraph styles instead of taking them from the style set).
//
// GUI thread.

#include <vector>

#include "richformat/RFItems.h"

class TRFITable;

class TRFITableCell : public TRFItems {
public:
    explicit TRFITableCell(TRFItems* owner) : TRFItems(owner, -1) {}

    int ColSpan = 1;
    int RowSpan = 1;
    int Col = 0;
    int Row = 0;
    TColor Background = kRFColorNone;
    uint8_t HAlign = 0;
    uint8_t VAlign = 0;
    uint32_t CellWidth = 0;  // packed size, 0 = not set

    bool GetParaStyle(TRFParaStyle& style) override;
    TRFITable* Table() const;
};

class TRFITable : public TRFItems {
public:
    TRFITable(TRFItems* owner, int cols, int rows);
    ~TRFITable() override;

    int Cols = 0;
    int Rows = 0;
    int NextCol = 0;
    int NextRow = 0;
    std::vector<int> RowTops;
    std::vector<int> ColWidths;
    std::vector<int> ColNeeds;
    std::vector<std::vector<TRFITableCell*>> Grid;  // [row][col], not owning
    int CellSpacing = 2;
    int BorderWidth = 1;
    int CellPadding = 2;
    TColor BorderColor = clBlack;
    uint8_t BorderStyle = 1;
    uint32_t TableWidth = 0;  // packed size
    TColor Background = kRFColorNone;

    virtual TRFITableCell* CreateCell();
    TRFITableCell* AddCell(int colSpan, int rowSpan);
    int NextRowPos();
    // fill > 0: new positions get new cells; 0: stay empty; < 0: untouched.
    void SetSize(int cols, int rows, int fill);
    TRFITableCell* GetCell(int col, int row) const;
    int SpanWidth(TRFITableCell* cell) const;
    int ComputeColumns(int available);

    bool GetParaStyle(TRFParaStyle& style) override;
    int GetFitWidth(int minimum) override;
    void Format(TRFFormatObj& ctx) override;
};
