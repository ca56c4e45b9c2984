// RTF texts from outside (note texts of the user's other installations and
// other editors) through the reader, the writer and the search's plain
// text: nothing may fault, and what the writer makes of a read document
// reads back to the same document.

#include <cstdint>
#include <string>

#include "richformat/RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TRtfDocument doc = ReadRtf(text);
    const std::string once = WriteRtf(doc);
    const std::string twice = WriteRtf(ReadRtf(once));
    if (once != twice)
        __builtin_trap();
    std::string plain = RtfToPlainText(text);
    if (plain.size() > text.size())
        __builtin_trap();
    return 0;
}
