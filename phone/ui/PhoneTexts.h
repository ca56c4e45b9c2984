#pragma once
// Texts of the phone that come from outside and how the phone reads them:
// SIP display names and numbers (shown and kept as plain text, cut to 255
// bytes) and the cells of favourites in the server-kept object's values.
// No window code: the fuzz targets build this file alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest display name or number kept or shown.
constexpr size_t kMaxSipTextLength = 255;

// A SIP display name or number as the phone keeps and shows it: control
// characters dropped, at most 255 bytes.
std::string PlainSipText(std::string_view text);
// The number of a remote SIP address: the user part of its URI ("Name"
// <sip:123@host;p> gives 123), the address itself without "sip:"; as plain
// text.
std::string CallNumberOfAddress(std::string_view address);

// Bounds of the favourites grid: columns 0..kFavMaxColumns-1, rows
// 0..kFavMaxRows-1.
constexpr int kFavMaxColumns = 64;
constexpr int kFavMaxRows = 10000;
// Width of a grid column in pixels and the legacy row step of "xy".
constexpr int kFavColumnWidth = 150;
constexpr int kFavRowStep = 17;

// The cell of a favourite's value: its "gxy" item as column and row, both
// within the grid's bounds; false (column and row -1) when it is missing,
// not two integers, or outside the bounds.
bool ReadFavouriteCell(std::string_view value, int& column, int& row);
// The value with "xy" and "gxy" set for the cell; other items stay.
std::string WriteFavouriteCell(std::string_view value, int column, int row);
// A tag of the favourites object that names a favourite (not one of the
// object's own "x..." settings).
bool IsFavouriteTag(std::string_view name);

// A "callto:" command (the prefix in any case) and the number it asks to
// call: its digits and "+" only (no feature codes), at most 255 bytes;
// empty when the text is no such command.
bool IsCalltoCommand(std::string_view text);
std::string CalltoNumber(std::string_view text);
