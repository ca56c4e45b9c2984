// libFuzzer target for the phone's readers of outside texts: favourites'
// values from the server object, SIP addresses of callers and "callto:"
// commands. A cell read lies within the grid and writes back to the same
// cell; names and numbers come out plain and short; a "callto:" number is
// digits and "+" only.
//
// Input layout: a value text and an address text split at the first NUL.

#include <cstddef>
#include <cstdint>
#include <string>

#include "phone/ui/PhoneTexts.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
bool Plain(const std::string& s)
{
    if (s.size() > kMaxSipTextLength) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t nul = all.find('\0');
    const std::string value = all.substr(0, nul);
    const std::string address = nul == std::string::npos ? std::string() : all.substr(nul + 1);

    int column = 0, row = 0;
    if (ReadFavouriteCell(value, column, row)) {
        check(column >= 0 && column < kFavMaxColumns && row >= 0 && row < kFavMaxRows);
        int c2 = -1, r2 = -1;
        check(ReadFavouriteCell(WriteFavouriteCell(value, column, row), c2, r2));
        check(c2 == column && r2 == row);
    } else {
        check(column == -1 && row == -1);
    }
    int c3 = -1, r3 = -1;
    check(ReadFavouriteCell(WriteFavouriteCell(value, 3, 7), c3, r3) && c3 == 3 && r3 == 7);
    (void)IsFavouriteTag(value);

    check(Plain(PlainSipText(address)));
    check(Plain(CallNumberOfAddress(address)));
    // A "callto:" command gives digits and "+" only.
    const std::string number = CalltoNumber(address);
    check(number.size() <= kMaxSipTextLength);
    for (char c : number) check((c >= '0' && c <= '9') || c == '+');
    check(IsCalltoCommand(address) || number.empty());
    return 0;
}
