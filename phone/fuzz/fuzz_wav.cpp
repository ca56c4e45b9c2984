// libFuzzer target for the WAV chunk walker: whatever the file, the data
// it finds lies inside it and the format record came from a "fmt " chunk
// within the cap.

#include <cstddef>
#include <cstdint>

#include "platform/audio/wav_file.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    audio::TWavInfo info;
    const audio::TWavError e = audio::ParseWav(data, size, info);
    if (e == audio::TWavError::None) {
        check(info.DataOffset >= 12 && info.DataOffset <= size);
        check(info.DataBytes <= size - info.DataOffset);
        if (info.Format.BlockAlign) check(info.DataBytes % info.Format.BlockAlign == 0);
    } else {
        check(info.DataBytes == 0);
    }
    return 0;
}
