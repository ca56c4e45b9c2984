// Downloaded bytes with a status and a content type through the picture
// cache's decoding to the state a waiting entry takes.
//
// Input: byte 0 picks the answer (bit 0: the download succeeded; bit 1:
// status 200, else 404), byte 1 picks the content type from the list below
// (or, past its end, the text up to the first NUL), the rest is the body.

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "richformat/RFCache.h"

namespace {

const char* const kTypes[] = {"image/png",  "image/jpeg", "image/pjpeg", "image/gif",
                              "image/bmp",  "image/x-icon", "image/jpeg; charset=x", "text/html"};
constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool result = data[0] & 1;
    const int status = (data[0] & 2) ? 200 : 404;
    std::string mime;
    size_t body = 2;
    if (data[1] < kTypeCount) {
        mime = kTypes[data[1]];
    } else {
        while (body < size && data[body] != 0)
            mime += char(data[body++]);
        if (body < size)
            ++body;
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + body, size - body);
    std::unique_ptr<TGraphic> picture;
    const uint8_t state = DownloadedEntryState(result, status, mime, bytes, &picture);
    if (state != kPicPresent && state != kPicNotAvailable)
        abort();
    if ((state == kPicPresent) != (picture != nullptr))
        abort();
    if (picture && (picture->Width() < 1 || picture->Height() < 1 || picture->Width() > kMaxPictureSide ||
                    picture->Height() > kMaxPictureSide))
        abort();
    if (state == kPicPresent && (!result || status != 200 || PictureClassForMime(mime) == TPictureClass::None))
        abort();
    return 0;
}
