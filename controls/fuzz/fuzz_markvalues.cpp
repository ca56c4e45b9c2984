// libFuzzer target for the stored values of reminders and attention marks
// (values of server-kept objects that the user's other installations
// write): the input, cut at its first NUL, is read as a mark value and as
// a reminder's time and text. A mark written again reads back the same; a
// reminder time is within 32 bits and its captions are made without fault;
// a mark caption is one line without leading blanks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "controls/MarkValues.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t nul = in.find('\0');
    const std::string_view first = in.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

    uint8_t kind = 0;
    std::string text;
    ParseAttentionValue(first, kind, text);
    const std::string stored = FormatAttentionValue(kind, text);
    uint8_t kind2 = 0;
    std::string text2;
    ParseAttentionValue(stored, kind2, text2);
    check(kind2 == kind && text2 == text);
    check(FirstFieldToInt(stored) == kind);
    const std::string caption = AttentionCaption(text);
    check(caption.find_first_of("\r\n\t") == std::string::npos);
    check(!caption.empty() && caption[0] != ' ');

    int64_t time = -1;
    std::string remindText;
    ReadReminderValues(first, second, time, remindText);
    check(time >= 0 && time <= 0xFFFFFFFFLL);
    const TDateTime now = EncodeDate(2026, 12, 19) + EncodeTime(12, 0, 0, 0);
    for (int k = 0; k < 3; ++k) (void)ReminderCaption(time, k, remindText.substr(0, 16), now);
    (void)FormatDuration(0, time);
    return 0;
}
