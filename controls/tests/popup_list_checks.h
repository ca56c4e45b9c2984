// Checks shared by the tests of the edits that drop down a popup list (the
// suggestion edit and the time edit).
#pragma once

#include <gtest/gtest.h>

#include "controls/WTDateEdit.h"

namespace popuplist {

// Expected rows that name no one row: some row after or before the start.
constexpr int kRowAfter = -2;
constexpr int kRowBefore = -3;

// The list's selected row after a key: the expected row, or one after or
// before the start row; and the selected row is in view.
inline void ExpectRowInView(TPopupListbox* list, int startRow, int expectedRow)
{
    if (expectedRow == kRowAfter)
        EXPECT_GT(list->ItemIndex(), startRow);
    else if (expectedRow == kRowBefore)
        EXPECT_LT(list->ItemIndex(), startRow);
    else
        EXPECT_EQ(list->ItemIndex(), expectedRow);
    EXPECT_LE(list->TopIndex(), list->ItemIndex());
    EXPECT_GT(list->TopIndex() + list->ClientHeight() / list->ItemHeight(), list->ItemIndex());
}

}  // namespace popuplist
