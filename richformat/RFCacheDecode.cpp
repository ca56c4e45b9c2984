// Source kinds, picture classes by content type, and the decoding of
// downloaded bytes into a picture and an entry state. Kept apart from the
// queue and the database so the fuzzer can feed it on its own.

#include "richformat/RFCache.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <filesystem>

namespace {

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The format name the picture reader must find for a class.
const char* FormatOfClass(TPictureClass c)
{
    switch (c) {
    case TPictureClass::Bitmap: return "bmp";
    case TPictureClass::Gif: return "gif";
    case TPictureClass::Png: return "png";
    case TPictureClass::Jpeg: return "jpeg";
    case TPictureClass::Icon: return "ico";
    case TPictureClass::None: break;
    }
    return "";
}

bool SizeWithinCaps(int w, int h)
{
    return w <= kMaxPictureSide && h <= kMaxPictureSide && (long long)w * h <= kMaxPicturePixels;
}

}  // namespace

int GetPictureSourceKind(const std::string& source)
{
    if (StartsWith(source, "http://") || StartsWith(source, "www.") || StartsWith(source, "https://"))
        return kPicSourceWeb;
    if (StartsWith(source, "\\\\"))
        return kPicSourceLocal;
    if (source.find(":\\") != std::string::npos) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(source), ec))
            return kPicSourceLocal;
    }
    return kPicSourceNone;
}

TPictureClass PictureClassForMime(std::string_view mime)
{
    if (mime == "image/bmp")
        return TPictureClass::Bitmap;
    if (mime == "image/gif")
        return TPictureClass::Gif;
    if (mime == "image/png")
        return TPictureClass::Png;
    if (mime == "image/jpeg" || mime == "image/pjpeg")
        return TPictureClass::Jpeg;
    if (mime == "image/x-icon")
        return TPictureClass::Icon;
    return TPictureClass::None;
}

std::unique_ptr<TGraphic> DecodeCachedPicture(std::string_view mime, const std::string& bytes)
{
    const TPictureClass cls = PictureClassForMime(mime);
    if (cls == TPictureClass::None || bytes.empty())
        return nullptr;
    try {
        // The bytes must be of the class's own format: a server naming one
        // type and sending another gets nothing decoded.
        QByteArray data(bytes.data(), qsizetype(bytes.size()));
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        const QByteArray fmt = QImageReader::imageFormat(&buf).toLower();
        if (fmt != FormatOfClass(cls))
            return nullptr;
        // The GIF reader sizes its canvas by the logical screen, which the
        // size check of the picture layer does not see: refuse it here.
        if (cls == TPictureClass::Gif && bytes.size() >= 10) {
            const int w = uint8_t(bytes[6]) | uint8_t(bytes[7]) << 8;
            const int h = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
            if (!SizeWithinCaps(w, h))
                return nullptr;
        }
        std::unique_ptr<TGraphic> g;
        if (cls == TPictureClass::Bitmap) {
            auto b = std::make_unique<TBitmap>();
            b->LoadFromData(bytes);
            g = std::move(b);
        } else if (cls == TPictureClass::Icon) {
            TPicture p;
            p.LoadFromData(bytes);
            auto* icon = dynamic_cast<TIcon*>(p.Graphic());
            if (!icon)
                return nullptr;
            auto copy = std::make_unique<TIcon>();
            copy->Assign(*icon);
            g = std::move(copy);
        } else {
            auto r = std::make_unique<TRasterImage>();
            r->LoadFromData(bytes);
            if (r->Format() != FormatOfClass(cls))
                return nullptr;
            g = std::move(r);
        }
        if (!g || g->Empty() || !SizeWithinCaps(g->Width(), g->Height()))
            return nullptr;
        return g;
    } catch (const std::exception&) {
        return nullptr;
    }
}

uint8_t DownloadedEntryState(bool result, int status, std::string_view mime, const std::string& bytes,
                             std::unique_ptr<TGraphic>* picture)
{
    std::unique_ptr<TGraphic> g;
    if (result && status == 200)
        g = DecodeCachedPicture(mime, bytes);
    const uint8_t state = g ? kPicPresent : kPicNotAvailable;
    if (picture)
        *picture = std::move(g);
    return state;
}
