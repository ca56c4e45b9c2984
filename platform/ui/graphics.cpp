// Drawing over QPainter with the GDI rules the client's paint code expects.

#include "platform/ui/graphics.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/core/cp1251.h"
#include "platform/ui/qtglue.h"

// ---------------------------------------------------------------- geometry

bool IntersectRect(TRect& out, const TRect& a, const TRect& b)
{
    // The result is worked out before out is written, so out may be the same object as a or b. (0,
    // 0, 10, 10) and (5, 5, 20, 20) give (5, 5, 10, 10).
    out = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom));
    // Rectangles that do not meet give crossed edges: 0..5 and 8..12 across give Left 8 and Right
    // 5. Callers get a default TRect instead of those.
    if (out.IsEmpty()) {
        out = TRect{};
        return false;
    }
    return true;
}

bool UnionRect(TRect& out, const TRect& a, const TRect& b)
{
    // An empty rectangle is left out whatever its position, so it cannot stretch the union towards
    // its corner. Two empty ones give a default TRect and false.
    if (a.IsEmpty()) {
        out = b.IsEmpty() ? TRect{} : b;
    } else if (b.IsEmpty()) {
        out = a;
    } else {
        out = Rect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                   std::max(a.Bottom, b.Bottom));
    }
    return !out.IsEmpty();
}

// ---------------------------------------------------------------- text conversion

QString ToQString(std::string_view cp1251)
{
    QString out;
    // One byte becomes exactly one QChar, so an index into the result is also an index into the
    // bytes. TextFitCount relies on that for its count.
    out.reserve(int(cp1251.size()));
    // The loop variable is unsigned so that bytes from 0x80 up reach the table as 128..255 and not
    // as negative numbers.
    for (unsigned char c : cp1251)
        out.append(QChar(char16_t(cp1251_to_unicode(c))));
    return out;
}

std::string FromQString(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        QChar ch = text.at(i);
        // A surrogate pair becomes a single question mark, so the result can be shorter than the
        // QString.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;  // one character outside the BMP: no windows-1251 form
            out.push_back('?');
            continue;
        }
        int b = unicode_to_cp1251(char32_t(ch.unicode()));
        out.push_back(b < 0 ? '?' : char(b));
    }
    return out;
}

// ---------------------------------------------------------------- colours

namespace {

// The classic Windows colour scheme, so every drawing looks the same on any
// desktop. Index = system colour number.
constexpr TColor kSystemColors[31] = {
    0xC8C8C8,  // 0 scroll bar
    0xA56E3A,  // 1 desktop
    0x6A240A,  // 2 active caption
    0x808080,  // 3 inactive caption
    0xC8D0D4,  // 4 menu
    0xFFFFFF,  // 5 window
    0x000000,  // 6 window frame
    0x000000,  // 7 menu text
    0x000000,  // 8 window text
    0xFFFFFF,  // 9 caption text
    0xC8D0D4,  // 10 active border
    0xC8D0D4,  // 11 inactive border
    0x808080,  // 12 application work space
    0x6A240A,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xC8D0D4,  // 15 button face
    0x808080,  // 16 button shadow
    0x808080,  // 17 grey text
    0x000000,  // 18 button text
    0xC8D0D4,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x404040,  // 21 3D dark shadow
    0xC8D0D4,  // 22 3D light
    0x000000,  // 23 info text
    0xE1FFFF,  // 24 info background
    0xB5B5B5,  // 25 (unused)
    0x800000,  // 26 hot light
    0xF0CAA6,  // 27 gradient active caption
    0xC0C0C0,  // 28 gradient inactive caption
    0xC56A31,  // 29 menu highlight
    0xC8D0D4,  // 30 menu bar
};

}  // namespace

// Turns a TColor into plain red, green and blue with red in the low byte. A system colour is
// looked up in kSystemColors by its low byte: clSystemColor with index 15 gives 0xC8D0D4. An index
// past the table gives black.
TColor ColorToRGB(TColor color)
{
    if ((color & 0xFF000000) == clSystemColor) {
        unsigned idx = color & 0xFF;
        return idx < std::size(kSystemColors) ? kSystemColors[idx] : 0;
    }
    // These two name no colour of their own and come out black, so a caller to whom they mean
    // something special has to test for them before converting.
    if (color == clNone || color == clDefault)
        return 0;
    return color & 0x00FFFFFF;
}

// ---------------------------------------------------------------- TFont

TFont::TFont() = default;

// A new font has no OnChange handler yet, so the event Assign fires reaches
// nobody: the copy takes the fields only.
TFont::TFont(const TFont& other) : TObject(other) { Assign(other); }

// Copies the values through Assign: the target keeps its own OnChange handler, and that handler is
// called.
TFont& TFont::operator=(const TFont& other)
{
    Assign(other);
    return *this;
}

void TFont::Changed() { OnChange(this); }

namespace {

// Stores `value` in a font's `field` and answers whether that changed it, so
// a setter fires OnChange only for a real change.
template <typename T>
bool ReplaceField(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

void TFont::SetName(const std::string& name)
{
    // An empty name is ignored and the font keeps the one it has.
    if (!name.empty() && ReplaceField(FName, name))
        Changed();
}

int TFont::Size() const
{
    // Height = -Size * 96 / 72, rounded as MulDiv rounds.
    int h = FHeight < 0 ? -FHeight : FHeight;
    // Adding half the divisor rounds to the nearest point. At 96 dpi a height of -11 gives (792 +
    // 48) / 96 = 8. The sign is the reverse of the height's, so a positive height, which measures
    // the whole cell, reads as a negative size.
    return (h * 72 + kScreenDpi / 2) / kScreenDpi * (FHeight < 0 ? 1 : -1);
}

// The inverse of Size, with 36 as half of 72 for rounding. At 96 dpi 8 points give -(768 + 36) /
// 72 = -11, since C++ division drops the fraction. The negative result means character height, not
// cell height.
void TFont::SetSize(int points) { SetHeight(-(points * kScreenDpi + 36) / 72); }

void TFont::SetHeight(int pixels)
{
    if (ReplaceField(FHeight, pixels))
        Changed();
}

void TFont::SetStyle(TFontStyles style)
{
    if (ReplaceField(FStyle, style))
        Changed();
}

void TFont::SetColor(TColor color)
{
    if (ReplaceField(FColor, color))
        Changed();
}

void TFont::SetPitch(TFontPitch pitch)
{
    if (ReplaceField(FPitch, pitch))
        Changed();
}

// Fires OnChange once after all fields are copied, so a handler sees the finished font. Unlike the
// setters it fires even when the values were equal already; only assigning a font to itself is
// silent.
void TFont::Assign(const TFont& other)
{
    if (&other == this)
        return;
    FName = other.FName;
    FHeight = other.FHeight;
    FStyle = other.FStyle;
    FColor = other.FColor;
    FCharset = other.FCharset;
    FPitch = other.FPitch;
    Changed();
}

bool TFont::SameAs(const TFont& o) const
{
    // FCharset is not compared. ToQFont does not use it either, so fonts that match here are drawn
    // alike.
    return FName == o.FName && FHeight == o.FHeight && FStyle == o.FStyle && FColor == o.FColor &&
           FPitch == o.FPitch;
}

QFont TFont::ToQFont() const
{
    QFont f(ToQString(FName));
    // A positive height is the whole cell; the character height is about
    // 80 % of it for the fonts the client uses.
    int px = FHeight < 0 ? -FHeight : std::max(1, FHeight * 4 / 5);
    // QFont takes only pixel sizes above zero, hence the floor of 1, which is also what a height
    // of 0 ends up as. A height of -11 gives 11 pixels, a height of 20 gives 20 * 4 / 5 = 16.
    f.setPixelSize(std::max(1, px));
    f.setBold(FStyle.Contains(fsBold));
    f.setItalic(FStyle.Contains(fsItalic));
    f.setUnderline(FStyle.Contains(fsUnderline));
    f.setStrikeOut(FStyle.Contains(fsStrikeOut));
    if (FPitch == fpFixed)
        f.setFixedPitch(true);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// ---------------------------------------------------------------- TRegion

TRegion::TRegion() : FRegion(std::make_unique<QRegion>()) {}
// Each TRegion has a QRegion of its own, so changing the copy with Combine or Offset leaves the
// original alone.
TRegion::TRegion(const TRegion& other) : FRegion(std::make_unique<QRegion>(*other.FRegion)) {}

TRegion& TRegion::operator=(const TRegion& other)
{
    *FRegion = *other.FRegion;
    return *this;
}

// Defined here, where QRegion is a complete type, which unique_ptr needs in order to delete it.
TRegion::~TRegion() = default;

TRegion TRegion::FromRect(const TRect& r)
{
    TRegion out;
    // An empty rectangle leaves the default, empty region.
    if (!r.IsEmpty())
        *out.FRegion = QRegion(ToQRect(r));
    return out;
}

TRegion TRegion::RoundRect(int x1, int y1, int x2, int y2, int w, int h)
{
    TRegion out;
    if (x2 <= x1 || y2 <= y1)
        return out;
    QPainterPath path;
    // w and h are the full width and height of the corner ellipse, while Qt wants radii, hence the
    // halves: w = 10 rounds with a radius of 5. The curve is then flattened to a polygon, because
    // a QRegion is built from integer points.
    path.addRoundedRect(QRectF(x1, y1, x2 - x1, y2 - y1), w / 2.0, h / 2.0);
    *out.FRegion = QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
    return out;
}

TRegion TRegion::Ellipse(const TRect& r)
{
    TRegion out;
    if (!r.IsEmpty())
        *out.FRegion = QRegion(ToQRect(r), QRegion::Ellipse);
    return out;
}

TRegion TRegion::Polygon(const std::vector<TPoint>& points)
{
    TRegion out;
    QPolygon poly;
    for (const TPoint& p : points)
        poly << QPoint(p.X, p.Y);
    // Fewer than three points enclose nothing and give an empty region. The winding rule keeps the
    // overlapping parts of a self-crossing outline inside the region.
    if (poly.size() >= 3)
        *out.FRegion = QRegion(poly, Qt::WindingFill);
    return out;
}

void TRegion::Combine(const TRegion& other, TRegionOp op)
{
    // Combining a region with itself works, since each operation builds its result before FRegion
    // is overwritten.
    const QRegion& o = *other.FRegion;
    switch (op) {
    case rgnAnd: *FRegion = FRegion->intersected(o); break;
    case rgnOr: *FRegion = FRegion->united(o); break;
    case rgnXor: *FRegion = FRegion->xored(o); break;
    case rgnDiff: *FRegion = FRegion->subtracted(o); break;
    case rgnCopy: *FRegion = o; break;
    }
}

void TRegion::Offset(int dx, int dy) { FRegion->translate(dx, dy); }
TRect TRegion::BoundingBox() const { return FRegion->isEmpty() ? TRect{} : FromQRect(FRegion->boundingRect()); }
bool TRegion::Empty() const { return FRegion->isEmpty(); }
bool TRegion::Contains(TPoint p) const { return FRegion->contains(QPoint(p.X, p.Y)); }
// A QRegion keeps its area as separate rectangles, so a count of one means a plain rectangle. An
// empty region has none and answers false.
bool TRegion::IsRect() const { return FRegion->rectCount() == 1; }

// ---------------------------------------------------------------- TCanvas

struct TCanvas::Saved {
    // The tools are held by value, so later changes to the canvas's Font, Pen and Brush do not
    // reach the snapshot. The pen position is here because QPainter knows nothing of it.
    TFont font;
    TPen pen;
    TBrush brush;
    TPoint penPos;
};

// Members are initialised in the order they are declared, whatever this list says, so Font, Pen
// and Brush must be declared before FFont, FPen and FBrush, which take their pointers.
TCanvas::TCanvas()
    : Font(new TFont), Pen(new TPen), Brush(new TBrush), FFont(Font), FPen(Pen), FBrush(Brush)
{
}

TCanvas::~TCanvas() = default;

// The painter stays the caller's; the canvas only keeps the pointer. Smoothing is switched off so
// that edges fall on whole pixels, as the pixel arithmetic of the drawing methods expects.
void TCanvas::Attach(QPainter* painter)
{
    FPainter = painter;
    if (FPainter) {
        FPainter->setRenderHint(QPainter::Antialiasing, false);
        FPainter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
}

void TCanvas::Detach()
{
    FPainter = nullptr;
    // Saved states belong to the painter that was attached, so those not yet restored are dropped
    // with it.
    FSaved.clear();
}

QPainter* TCanvas::Painter()
{
    // The painter is asked for at the first drawing call. RequirePainter may leave it null when
    // there is no surface, so a drawing method must test Painter() before it calls the Prepare
    // methods, which use FPainter untested.
    if (!FPainter)
        RequirePainter();
    return FPainter;
}

void TCanvas::PreparePen()
{
    QPen pen;
    if (Pen->Style == psClear) {
        pen = QPen(Qt::NoPen);
    } else {
        pen.setColor(ToQColor(Pen->Color));
        pen.setWidth(Pen->Width <= 1 ? 0 : Pen->Width);  // 0 = exactly one pixel
        switch (Pen->Style) {
        case psDash: pen.setStyle(Qt::DashLine); break;
        case psDot: pen.setStyle(Qt::DotLine); break;
        case psDashDot: pen.setStyle(Qt::DashDotLine); break;
        case psDashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
        default: pen.setStyle(Qt::SolidLine); break;
        }
        // LineNoEnd counts on flat caps: with them a wide line stops at its end point instead of
        // reaching half a pen width beyond it.
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    }
    FPainter->setPen(pen);
    // The mode is set on every call, so an earlier pen's raster operation does not linger. It
    // stays on the painter afterwards and also governs brush fills that follow, which is why
    // FillRect and FrameRect set the mode again themselves.
    switch (Pen->Mode) {
    case pmNot: FPainter->setCompositionMode(QPainter::RasterOp_NotDestination); break;
    case pmXor: FPainter->setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case pmNotXor:
        FPainter->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        break;
    default: FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    }
}

void TCanvas::PrepareBrush()
{
    if (Brush->Style == bsClear) {
        FPainter->setBrush(Qt::NoBrush);
        return;
    }
    // Styles not listed below fill solidly. With the hatched ones Qt paints only the pattern's
    // lines and leaves what lies between them untouched.
    Qt::BrushStyle st = Qt::SolidPattern;
    switch (Brush->Style) {
    case bsHorizontal: st = Qt::HorPattern; break;
    case bsVertical: st = Qt::VerPattern; break;
    case bsFDiagonal: st = Qt::FDiagPattern; break;
    case bsBDiagonal: st = Qt::BDiagPattern; break;
    case bsCross: st = Qt::CrossPattern; break;
    case bsDiagCross: st = Qt::DiagCrossPattern; break;
    default: break;
    }
    FPainter->setBrush(QBrush(ToQColor(Brush->Color), st));
}

void TCanvas::PrepareFont()
{
    FPainter->setFont(Font->ToQFont());
    // Text is drawn with the painter's pen, so this replaces what PreparePen set. A shape drawn
    // after text has to call PreparePen again, as the shape methods do.
    FPainter->setPen(ToQColor(Font->Color()));
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TCanvas::MoveTo(int x, int y) { FPenPos = {x, y}; }

// Draws the line from (x1, y1) towards (x2, y2) without the pixel at
// (x2, y2), the way GDI does, so that polylines and boxes drawn from
// LineTo calls meet without overlapping.
void TCanvas::LineNoEnd(int x1, int y1, int x2, int y2)
{
    // A line of no length draws nothing. Leaving here also guarantees that the larger of dx and dy
    // is at least 1, so the divisions below are never by zero.
    if (!Painter() || Pen->Style == psClear || (x1 == x2 && y1 == y2))
        return;
    PreparePen();
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // The last pixel drawn: one step back from the end along the major axis.
    int lx, ly;
    // The axis with the longer run steps back by one whole pixel and the other follows the slope.
    // From (0, 0) to (10, 4) this gives lx = 9 and ly = round(4 * 9 / 10) = 4.
    if (dx >= dy) {
        lx = x2 - sx;
        ly = y1 + int(std::lround(double(y2 - y1) * (dx - 1) / dx));
    } else {
        ly = y2 - sy;
        lx = x1 + int(std::lround(double(x2 - x1) * (dy - 1) / dy));
    }
    if (Pen->Width > 1) {
        FPainter->drawLine(x1, y1, x2, y2);  // flat caps: the end is not covered
        return;
    }
    if (Pen->Style == psSolid || Pen->Style == psInsideFrame) {
        if (dy == 0 || dx == 0) {
            QColor c = ToQColor(Pen->Color);
            // A straight line in copy mode is one fill instead of one per pixel. The other modes
            // take the loop below, which paints under the composition mode PreparePen has set.
            if (Pen->Mode == pmCopy) {
                // A QRect made from two points includes both, so the stepped-back end (lx, ly) is
                // the right corner. The min and max serve lines that run left or up: from x = 5 to
                // x = 2, lx is 3 and columns 3 to 5 are filled.
                FPainter->fillRect(QRect(QPoint(std::min(x1, lx), std::min(y1, ly)),
                                         QPoint(std::max(x1, lx), std::max(y1, ly))),
                                   c);
                return;
            }
        }
        // Bresenham, as GDI steps, without the end point. Each step fills
        // one pixel of the canvas's own scale: on a scaled screen that is
        // a square of device pixels, where a point of a one-pixel pen would
        // leave a dotted line.
        const QColor c = ToQColor(Pen->Color);
        // err weighs the steps taken along the two axes against each other. From (0, 0) to (3, 1)
        // it starts at 1, and the loop fills (0, 0), (1, 0) and (2, 1), then stops on reaching (3,
        // 1).
        int err = (dx > dy ? dx : -dy) / 2;
        int x = x1, y = y1;
        while (!(x == x2 && y == y2)) {
            FPainter->fillRect(QRect(x, y, 1, 1), c);
            int e2 = err;
            if (e2 > -dx) { err -= dy; x += sx; }
            if (e2 < dy) { err += dx; y += sy; }
        }
        return;
    }
    // One-pixel dashed and dotted lines are left to Qt, which paints the end point it is given;
    // that is why it gets the stepped-back one.
    FPainter->drawLine(x1, y1, lx, ly);
}

void TCanvas::LineTo(int x, int y)
{
    LineNoEnd(FPenPos.X, FPenPos.Y, x, y);
    // The position moves even if nothing was drawn, for instance with a clear pen or without a
    // painter, so a chain of LineTo calls keeps its shape.
    FPenPos = {x, y};
}

void TCanvas::Polyline(const std::vector<TPoint>& points)
{
    if (points.empty())
        return;
    // Each segment leaves out its end, which the next one paints as its start, so inner corners
    // are painted once. The very last point stays unpainted. The pen position is neither used nor
    // moved.
    for (size_t i = 1; i < points.size(); ++i)
        LineNoEnd(points[i - 1].X, points[i - 1].Y, points[i].X, points[i].Y);
}

void TCanvas::Polygon(const std::vector<TPoint>& points)
{
    // Two points are enough here, since the outline can still be drawn as a line. Qt closes the
    // shape, so the first point need not be repeated at the end.
    if (points.size() < 2 || !Painter())
        return;
    QPolygon poly;
    for (const TPoint& p : points)
        poly << QPoint(p.X, p.Y);
    PreparePen();
    PrepareBrush();
    FPainter->drawPolygon(poly);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    if (!Painter())
        return;
    // The corners may come in either order. After the swaps x2 and y2 are the exclusive right and
    // bottom edges.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0)
        return;
    PreparePen();
    if (Pen->Style == psClear) {
        // GDI fills one pixel less on the right and bottom without a pen.
        if (Brush->Style != bsClear && w > 1 && h > 1) {
            PrepareBrush();
            FPainter->fillRect(QRect(x1, y1, w - 1, h - 1), FPainter->brush());
        }
        return;
    }
    if (Brush->Style != bsClear) {
        PrepareBrush();
        FPainter->fillRect(QRect(x1, y1, w, h), FPainter->brush());
    }
    // The inside is filled already, so the outline is drawn without a brush; otherwise drawRect
    // would fill a second time, which shows with the raster modes.
    FPainter->setBrush(Qt::NoBrush);
    int pw = std::max(1, Pen->Width);
    if (pw == 1) {
        // drawRect with a one-pixel pen covers one column and one row more than its size. For (0,
        // 0, 10, 10) it gets a size of 9 and so paints pixels 0 to 9, the same area as the fill.
        FPainter->drawRect(QRect(x1, y1, w - 1, h - 1));
    } else {
        // A wide frame stays inside the rectangle.
        QColor c = ToQColor(Pen->Color);
        // Each bar is limited to the rectangle's own size, so a pen wider than the rectangle fills
        // it and does not spill over. Dash styles play no part in a wide frame.
        FPainter->fillRect(QRect(x1, y1, w, std::min(pw, h)), c);
        FPainter->fillRect(QRect(x1, y2 - std::min(pw, h), w, std::min(pw, h)), c);
        FPainter->fillRect(QRect(x1, y1, std::min(pw, w), h), c);
        FPainter->fillRect(QRect(x2 - std::min(pw, w), y1, std::min(pw, w), h), c);
    }
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int w, int h)
{
    // The corners must come in order here, for they are not swapped as in Rectangle, and each side
    // must be at least two pixels long.
    if (!Painter() || x2 - x1 <= 1 || y2 - y1 <= 1)
        return;
    PreparePen();
    PrepareBrush();
    // The size is one less each way because the outline adds a pixel on the right and bottom. w
    // and h are full corner sizes, halved into radii.
    FPainter->drawRoundedRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), w / 2.0, h / 2.0);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    if (!Painter() || x2 - x1 <= 1 || y2 - y1 <= 1)
        return;
    PreparePen();
    PrepareBrush();
    FPainter->drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}

void TCanvas::FillRect(const TRect& r)
{
    if (!Painter() || r.IsEmpty() || Brush->Style == bsClear)
        return;
    PrepareBrush();
    // An earlier PreparePen may have left a raster operation on the painter. A plain fill must not
    // combine with what lies below, so the mode is set back first.
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter->fillRect(ToQRect(r), FPainter->brush());
}

void TCanvas::FrameRect(const TRect& r)
{
    if (!Painter() || r.IsEmpty() || Brush->Style == bsClear)
        return;
    // The frame takes the brush's colour, not the pen's, and lies one pixel wide just inside r.
    QColor c = ToQColor(Brush->Color);
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
    FPainter->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
    FPainter->fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
    FPainter->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

void TCanvas::DrawFocusRect(const TRect& r)
{
    if (!Painter() || r.IsEmpty())
        return;
    QVector<QPoint> pts;
    // A pixel gets a dot when x + y is even, counted in canvas coordinates. The pattern therefore
    // depends only on position, and the same rectangle always gives the same dots.
    for (int x = r.Left; x < r.Right; ++x) {
        if ((x + r.Top) % 2 == 0) pts.append(QPoint(x, r.Top));
        // In a rectangle one pixel high the top and bottom rows are the same. Adding the dots
        // twice would XOR them away, so the bottom row is skipped; the width test below does the
        // same for the columns.
        if ((x + r.Bottom - 1) % 2 == 0 && r.Height() > 1) pts.append(QPoint(x, r.Bottom - 1));
    }
    // The first and last rows are left out, because the loop above has already dealt with the
    // corners.
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        if ((r.Left + y) % 2 == 0) pts.append(QPoint(r.Left, y));
        if ((r.Right - 1 + y) % 2 == 0 && r.Width() > 1) pts.append(QPoint(r.Right - 1, y));
    }
    FPainter->save();
    // XOR with white inverts the colour, so the dots show on any background, and drawing the same
    // rectangle again removes them.
    FPainter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    FPainter->setPen(QPen(Qt::white, 0));
    FPainter->drawPoints(pts.data(), int(pts.size()));
    FPainter->restore();
}

void TCanvas::FillRegion(const TRegion& rgn)
{
    if (!Painter() || rgn.Empty() || Brush->Style == bsClear)
        return;
    PrepareBrush();
    FPainter->save();
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The region narrows the clip already in force and does not replace it. The restore below
    // brings the old clip back.
    FPainter->setClipRegion(rgn.ToQRegion(), Qt::IntersectClip);
    // Filling the bounding box is enough, since the clip lets only the region's own pixels
    // through.
    FPainter->fillRect(rgn.ToQRegion().boundingRect(), FPainter->brush());
    FPainter->restore();
}

void TCanvas::FrameRegion(const TRegion& rgn, int w, int h)
{
    if (rgn.Empty())
        return;
    // The border is what the region loses when shrunk by w and h.
    TRegion inner = rgn;
    // A point stays in inner only if all four shifted copies still cover it. For a square from 0
    // to 10 with w = h = 1 the copies leave 1 to 9, so the frame is one pixel wide.
    for (auto [dx, dy] : {std::pair{w, 0}, {-w, 0}, {0, h}, {0, -h}}) {
        TRegion moved = rgn;
        moved.Offset(dx, dy);
        inner.Combine(moved, rgnAnd);
    }
    TRegion frame = rgn;
    frame.Combine(inner, rgnDiff);
    // The frame is painted with the current brush, so a clear brush draws nothing.
    FillRegion(frame);
}

TColor TCanvas::Pixel(int x, int y)
{
    QImage* img = SurfaceImage();
    // clNone stands for no answer: either the canvas has no image to read from or the point lies
    // outside it.
    if (!img || !img->valid(x, y))
        return clNone;
    QRgb p = img->pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    if (!Painter())
        return;
    // Source mode replaces the pixel instead of blending with it. Plain drawing mode is put back
    // afterwards for whatever is painted next.
    FPainter->setCompositionMode(QPainter::CompositionMode_Source);
    FPainter->fillRect(QRect(x, y, 1, 1), ToQColor(color));
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---- text

void TCanvas::DrawTextLine(int x, int y, const QString& text, int underlineAt)
{
    // Needs an open painter with PrepareFont already applied, because the font and the text colour
    // are read back from the painter. y is the top of the text cell; drawText wants the baseline,
    // hence the added ascent.
    QFontMetrics fm(FPainter->font());
    if (Brush->Style != bsClear)
        FPainter->fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.height()),
                           ToQColor(Brush->Color));
    FPainter->drawText(x, y + fm.ascent(), text);
    if (underlineAt >= 0 && underlineAt < text.size()) {
        // The underline is drawn by hand below one character, placed after the width of the text
        // before it. It lies at least one pixel under the baseline and is at least one pixel
        // thick.
        int ux = x + fm.horizontalAdvance(text.left(underlineAt));
        int uw = fm.horizontalAdvance(text.at(underlineAt));
        int uy = y + fm.ascent() + std::max(1, fm.underlinePos());
        FPainter->fillRect(QRect(ux, uy, std::max(1, uw), std::max(1, fm.lineWidth())),
                           FPainter->pen().color());
    }
}

void TCanvas::TextOut(int x, int y, std::string_view text)
{
    QString s = ToQString(text);
    // The width is measured from the canvas's own font and not from the painter, so the pen
    // position moves past the text even when there is nothing to paint on.
    int w = QFontMetrics(Font->ToQFont()).horizontalAdvance(s);
    if (Painter()) {
        PrepareFont();
        DrawTextLine(x, y, s, -1);
    }
    FPenPos = {x + w, y};
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view text)
{
    if (!Painter() || r.IsEmpty())
        return;
    FPainter->save();
    FPainter->setClipRect(ToQRect(r), Qt::IntersectClip);
    if (Brush->Style != bsClear)
        FPainter->fillRect(ToQRect(r), ToQColor(Brush->Color));
    PrepareFont();
    TBrushStyle keep = Brush->Style;
    // With the brush left as it was, DrawTextLine would paint the text's background once more. The
    // style is put back before returning, so the caller's brush is unchanged.
    Brush->Style = bsClear;  // r is filled already
    DrawTextLine(x, y, ToQString(text), -1);
    Brush->Style = keep;
    FPainter->restore();
}

int TCanvas::TextWidth(std::string_view text) { return TextExtent(text).cx; }
int TCanvas::TextHeight(std::string_view text) { return TextExtent(text).cy; }

TSize TCanvas::TextExtent(std::string_view text)
{
    QFontMetrics fm(Font->ToQFont());
    // The height is that of one line whatever the text holds: line breaks do not add to it, and an
    // empty text has it too.
    return {fm.horizontalAdvance(ToQString(text)), fm.height()};
}

TTextMetric TCanvas::TextMetrics()
{
    QFont f = Font->ToQFont();
    QFontMetrics fm(f);
    TTextMetric tm;
    tm.tmAscent = fm.ascent();
    tm.tmDescent = fm.descent();
    tm.tmHeight = fm.height();
    // Qt's pixel size is the character height (the em), so what the cell
    // has above it is the internal leading.
    tm.tmInternalLeading = std::max(0, tm.tmHeight - f.pixelSize());
    // A font may report a negative leading; it is given as 0.
    tm.tmExternalLeading = std::max(0, fm.leading());
    tm.tmAveCharWidth = fm.averageCharWidth();
    tm.tmMaxCharWidth = fm.maxWidth();
    return tm;
}

int TCanvas::TextFitCount(std::string_view text, int maxWidth, std::vector<int>* widths)
{
    QFontMetrics fm(Font->ToQFont());
    QString s = ToQString(text);
    int fit = 0;
    if (widths)
        widths->clear();
    // Each prefix is measured as a whole, because the width of a text need not be the sum of its
    // characters' widths. Entry i - 1 of widths belongs to the first i characters. With widths
    // wanted the loop runs to the end of the text; without them it stops at the first prefix that
    // is too wide.
    for (int i = 1; i <= s.size(); ++i) {
        int w = fm.horizontalAdvance(s.left(i));
        if (widths)
            widths->push_back(w);
        if (w <= maxWidth)
            fit = i;
        else if (!widths)
            break;
    }
    return fit;
}

namespace {

const QString kEllipsis = QStringLiteral("...");

// The largest k in [0, hi] for which fits(k) holds, fits(0) taken as true.
// The widths of a text's prefixes grow with their length, so bisection
// finds the cut with a few measurements, whatever the text's length (a
// catalogue name of tens of thousands of characters must not be measured
// prefix by prefix).
template <typename Fits>
int LongestFit(int hi, Fits fits)
{
    int lo = 0;
    // Throughout the loop fits(lo) holds and nothing above hi fits. With hi at 0 or below, fits is
    // not called and the answer is 0.
    while (lo < hi) {
        // The middle is rounded up so that lo = mid always moves on. With lo = 3 and hi = 4,
        // rounding down would give 3 again and the loop would not end.
        const int mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Cuts the line so that it and "..." fit in width; "..." alone when nothing
// of the line fits.
QString ElideEnd(const QFontMetrics& fm, const QString& line, int width)
{
    if (fm.horizontalAdvance(line) <= width)
        return line;
    // The whole line is known to be too wide by now, so at least one character has to go and the
    // search starts from size - 1.
    const int k = LongestFit(static_cast<int>(line.size()) - 1, [&](int n) {
        return fm.horizontalAdvance(line.left(n) + kEllipsis) <= width;
    });
    return k > 0 ? line.left(k) + kEllipsis : kEllipsis;
}

// Keeps the last path component whole and cuts the part before it.
QString ElidePath(const QFontMetrics& fm, const QString& line, int width)
{
    if (fm.horizontalAdvance(line) <= width)
        return line;
    int sep = std::max(line.lastIndexOf(QChar('\\')), line.lastIndexOf(QChar('/')));
    if (sep < 0)
        return ElideEnd(fm, line, width);
    // The tail includes the separator, so a path may become "C:\di...\file.txt". At least one
    // character before the separator is dropped.
    QString tail = line.mid(sep);
    const int k = LongestFit(sep - 1, [&](int n) {
        return fm.horizontalAdvance(line.left(n) + kEllipsis + tail) <= width;
    });
    if (k > 0)
        return line.left(k) + kEllipsis + tail;
    // No character of the front fits. The ellipsis and the tail are then treated as an ordinary
    // line and cut at the end if even they are too wide. A separator at index 0 also leads here.
    return ElideEnd(fm, kEllipsis + tail, width);
}

struct TextLine {
    QString text;
    // Index into text of the accelerator character to underline; -1 for none.
    int underlineAt = -1;
};

// Splits a paragraph into lines no wider than width, breaking after blanks.
// A word wider than the line stays whole on a line of its own.
void WrapParagraph(const QFontMetrics& fm, const QString& para, int underlineAt, int width,
                   std::vector<TextLine>& out)
{
    int start = 0;
    const int n = para.size();
    // An empty paragraph still gives one empty line, so blank lines in the text keep their height.
    if (n == 0) {
        out.push_back({QString(), -1});
        return;
    }
    while (start < n) {
        int lastBreak = -1;  // index of a blank where the line may end
        int end = n;
        for (int i = start; i < n; ++i) {
            if (para.at(i) == QChar(' '))
                lastBreak = i;
            // The first character of a line is taken without a test, so every pass moves forward
            // even when width is smaller than a single character. Blanks do not trigger a break,
            // so they may hang over the edge.
            if (i > start && fm.horizontalAdvance(para.mid(start, i - start + 1)) > width &&
                para.at(i) != QChar(' ')) {
                // The line ends before the last blank seen. If five characters fit, "aaa bbb"
                // overflows at the second b, lastBreak is 3, and the lines are "aaa" and "bbb".
                if (lastBreak >= start && lastBreak > start) {
                    end = lastBreak;
                    break;
                }
                // One long word: it runs on to the next blank.
                int nb = para.indexOf(QChar(' '), i);
                end = nb < 0 ? n : nb;
                break;
            }
        }
        QString line = para.mid(start, end - start);
        while (line.endsWith(QChar(' ')))
            line.chop(1);
        // The index is moved to count from the start of this line. It is dropped when the
        // character falls on another line or among the blanks just trimmed.
        int ul = (underlineAt >= start && underlineAt < start + line.size()) ? underlineAt - start
                                                                              : -1;
        out.push_back({line, ul});
        start = end;
        // The blanks at the break are swallowed, so a wrapped line starts with its word. Leading
        // blanks of the paragraph itself stay.
        while (start < n && para.at(start) == QChar(' '))
            ++start;
    }
}

// Lays text out for DrawText: prefixes, tabs, line breaks, wrapping.
std::vector<TextLine> LayoutLines(const QFontMetrics& fm, std::string_view text, int width,
                                  unsigned flags)
{
    QString raw = ToQString(text);
    if (flags & DT_EXPANDTABS) {
        QString t;
        int col = 0;
        for (QChar c : raw) {
            if (c == QChar('\t')) {
                // A tab gives at least one blank. In "ab\tc" it stands at column 2 and becomes six
                // blanks, which puts c at column 8; a tab already at column 8 gives eight. The
                // column starts again at 0 after a line break.
                do { t.append(QChar(' ')); ++col; } while (col % 8);
            } else {
                t.append(c);
                col = (c == QChar('\n') || c == QChar('\r')) ? 0 : col + 1;
            }
        }
        raw = t;
    }
    // Accelerator prefixes.
    QString shown;
    int underlineAt = -1;
    if (flags & DT_NOPREFIX) {
        shown = raw;
    } else {
        for (int i = 0; i < raw.size(); ++i) {
            // An ampersand that is the last character has nothing to mark and is shown as it is.
            if (raw.at(i) == QChar('&') && i + 1 < raw.size()) {
                ++i;
                // Only the first marked character is underlined; later single ampersands are just
                // removed. "Save &As" becomes "Save As" with underlineAt 5, the index in the text
                // without prefixes. DT_HIDEPREFIX removes the marks and underlines nothing.
                if (raw.at(i) != QChar('&') && underlineAt < 0 && !(flags & DT_HIDEPREFIX))
                    underlineAt = shown.size();
            }
            shown.append(raw.at(i));
        }
    }
    std::vector<TextLine> lines;
    if (flags & DT_SINGLELINE) {
        // Each break character is replaced by one blank, so the text keeps its length and
        // underlineAt still points at the right character.
        shown.replace(QChar('\r'), QChar(' ')).replace(QChar('\n'), QChar(' '));
        lines.push_back({shown, underlineAt});
        return lines;
    }
    int pos = 0;
    // Each pass takes one paragraph. Empty text gives one empty line, and text that ends in a line
    // break gives an empty line after it, so both count in the height.
    while (true) {
        int nl = pos;
        while (nl < shown.size() && shown.at(nl) != QChar('\n') && shown.at(nl) != QChar('\r'))
            ++nl;
        QString para = shown.mid(pos, nl - pos);
        int ul = (underlineAt >= pos && underlineAt < nl) ? underlineAt - pos : -1;
        if (flags & DT_WORDBREAK)
            WrapParagraph(fm, para, ul, std::max(width, 1), lines);
        else
            lines.push_back({para, ul});
        if (nl >= shown.size())
            break;
        // CR followed by LF is one break, while either of them alone is a break too.
        if (shown.at(nl) == QChar('\r') && nl + 1 < shown.size() && shown.at(nl + 1) == QChar('\n'))
            ++nl;
        pos = nl + 1;
    }
    return lines;
}

void ElideLines(const QFontMetrics& fm, std::vector<TextLine>& lines, int width, unsigned flags)
{
    if (!(flags & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)))
        return;
    for (TextLine& l : lines) {
        // DT_PATH_ELLIPSIS wins when it is given together with one of the other ellipsis flags.
        QString e = (flags & DT_PATH_ELLIPSIS) ? ElidePath(fm, l.text, width)
                                               : ElideEnd(fm, l.text, width);
        if (e != l.text) {
            // A line cut at its end keeps its first size - 3 characters. An underline at or after
            // that index would fall under the dots, so it is dropped.
            if (l.underlineAt >= e.size() - kEllipsis.size())
                l.underlineAt = -1;
            l.text = e;
        }
    }
}

}  // namespace

std::vector<std::string> TCanvas::TextLayout(std::string_view text, const TRect& r, unsigned flags)
{
    // Answers the lines DrawText would show for the same rectangle and flags. It measures with the
    // canvas's font only and needs no painter.
    QFontMetrics fm(Font->ToQFont());
    std::vector<TextLine> lines = LayoutLines(fm, text, r.Width(), flags);
    if (!(flags & DT_CALCRECT))
        ElideLines(fm, lines, r.Width(), flags);
    std::vector<std::string> out;
    for (const TextLine& l : lines)
        out.push_back(FromQString(l.text));
    return out;
}

// DrawText rules: lines break at CR/LF unless DT_SINGLELINE (then CR and LF
// show as blanks); DT_WORDBREAK wraps them at blanks to r's width; "&x"
// underlines x and "&&" gives "&" unless DT_NOPREFIX; DT_EXPANDTABS turns a
// tab into blanks up to the next multiple of eight characters; every line
// too wide for r ends in "..." with DT_END_ELLIPSIS (or DT_WORD_ELLIPSIS),
// or loses the middle of its path with DT_PATH_ELLIPSIS; DT_VCENTER and
// DT_BOTTOM apply only with DT_SINGLELINE; the text is clipped to r unless
// DT_NOCLIP; DT_CALCRECT measures the text as it would be drawn but
// without ellipses.
int TCanvas::DrawText(std::string_view text, TRect& r, unsigned flags)
{
    QFontMetrics fm(Font->ToQFont());
    const int width = r.Width();
    std::vector<TextLine> lines = LayoutLines(fm, text, width, flags);
    const int lineHeight = fm.height();
    const int textHeight = lineHeight * int(lines.size());
    // Only r's right and bottom edges change and nothing is drawn. With DT_WORDBREAK the width r
    // had on entry is the wrapping width; afterwards it is that of the widest line, which is
    // larger if a single word did not fit.
    if (flags & DT_CALCRECT) {
        int maxW = 0;
        for (const TextLine& l : lines)
            maxW = std::max(maxW, fm.horizontalAdvance(l.text));
        r.Right = r.Left + maxW;
        r.Bottom = r.Top + textHeight;
        return textHeight;
    }
    ElideLines(fm, lines, width, flags);

    // Lines start at the top of r unless a single line is to be centred or put at the bottom. Text
    // taller than r then begins above r.Top.
    int y = r.Top;
    if (flags & DT_SINGLELINE) {
        if (flags & DT_BOTTOM)
            y = r.Bottom - textHeight;
        else if (flags & DT_VCENTER)
            y = r.Top + (r.Height() - textHeight) / 2;
    }
    int result = (y - r.Top) + textHeight;

    // The height is known without a surface, so a caller gets the same answer whether or not the
    // text can be painted.
    if (!Painter())
        return result;
    FPainter->save();
    if (!(flags & DT_NOCLIP))
        FPainter->setClipRect(ToQRect(r), Qt::IntersectClip);
    PrepareFont();
    for (const TextLine& l : lines) {
        int w = fm.horizontalAdvance(l.text);
        int x = r.Left;
        // Each line is aligned by its own width. A line wider than r gets a negative offset here
        // and hangs over equally on both sides.
        if (flags & DT_CENTER)
            x = r.Left + (width - w) / 2;
        else if (flags & DT_RIGHT)
            x = r.Right - w;
        DrawTextLine(x, y, l.text, l.underlineAt);
        y += lineHeight;
    }
    FPainter->restore();
    return result;
}

// ---- pictures

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    // Draws at the graphic's own size. A null or empty graphic is passed over, so callers need no
    // test.
    if (graphic && !graphic->Empty())
        graphic->Draw(this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic)
{
    if (graphic && !graphic->Empty())
        graphic->Draw(this, r);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& srcRect)
{
    if (!source || !Painter())
        return;
    // Copying works only from a canvas that has an image behind it; from any other nothing is
    // drawn.
    QImage* src = source->SurfaceImage();
    if (!src)
        return;
    QImage copy = src->copy(ToQRect(srcRect));  // the source may be this canvas
    // Source mode copies the pixels as they are, alpha included, without blending. Rectangles of
    // different sizes make drawImage scale the copy.
    FPainter->setCompositionMode(QPainter::CompositionMode_Source);
    FPainter->drawImage(ToQRect(dest), copy);
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TCanvas::AlphaBlend(const TRect& dest, TBitmap* bitmap, const TRect& srcRect, int opacity,
                         bool perPixelAlpha)
{
    if (!bitmap || opacity <= 0 || !Painter())
        return;
    // Image() first ends any painter open on the bitmap, so everything drawn on its canvas is in
    // the pixels copied here.
    const QImage& img = bitmap->Image();
    QImage part = img.copy(ToQRect(srcRect));
    // The pixels are taken to be premultiplied already, as GDI expects them, so the second step
    // only relabels the data and computes nothing. White at half opacity has to be stored as
    // 0x80808080. Without perPixelAlpha the alpha byte is ignored and opacity alone counts.
    if (perPixelAlpha) {
        part = part.convertToFormat(QImage::Format_ARGB32);
        part.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
        part = part.convertToFormat(QImage::Format_RGB32);
    }
    FPainter->save();
    FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Opacity runs from 0 to 255 and larger values count as 255; 128 gives about 0.5. It applies
    // on top of the pixels' own alpha.
    FPainter->setOpacity(std::min(opacity, 255) / 255.0);
    FPainter->drawImage(ToQRect(dest), part);
    FPainter->restore();
}

void TCanvas::IntersectClipRect(const TRect& r)
{
    // With no clip set yet there is nothing to intersect with, so the rectangle becomes the clip.
    if (Painter())
        FPainter->setClipRect(ToQRect(r), FPainter->hasClipping() ? Qt::IntersectClip
                                                                   : Qt::ReplaceClip);
}

TRect TCanvas::ClipRect() const
{
    // This method is const and does not open a painter, so on a canvas not drawn on yet it answers
    // a default rectangle.
    if (!FPainter)
        return TRect{};
    if (FPainter->hasClipping())
        return FromQRect(FPainter->clipBoundingRect().toAlignedRect());
    QPaintDevice* d = FPainter->device();
    return d ? Rect(0, 0, d->width(), d->height()) : TRect{};
}

void TCanvas::SaveState()
{
    // Two stacks are kept: the canvas's own tools here, and the clip and other painter settings in
    // QPainter's. Each SaveState needs its own RestoreState, in reverse order.
    FSaved.push_back(Saved{*Font, *Pen, *Brush, FPenPos});
    if (FPainter)
        FPainter->save();
}

void TCanvas::RestoreState()
{
    // A RestoreState with nothing saved does nothing.
    if (FSaved.empty())
        return;
    Saved s = FSaved.back();
    FSaved.pop_back();
    // The values are put back into the existing objects, so pointers to Font, Pen and Brush stay
    // valid. The font's OnChange fires.
    Font->Assign(s.font);
    *Pen = s.pen;
    *Brush = s.brush;
    FPenPos = s.penPos;
    if (FPainter)
        FPainter->restore();
}

// ---------------------------------------------------------------- TBitmap

class TBitmapCanvas : public TCanvas {
public:
    // The canvas paints straight into the bitmap's image. Its QPainter opens at the first drawing
    // call and stays open over many calls until Release.
    explicit TBitmapCanvas(TBitmap* owner) : FOwner(owner) {}
    ~TBitmapCanvas() override { Release(); }
    void Release()
    {
        // Ending the painter loses its clip and its other settings, while Font, Pen and Brush live
        // in the canvas and remain. With FPainter null the next drawing call opens a new painter.
        if (FOwn) {
            FOwn->end();
            FOwn.reset();
            FPainter = nullptr;
        }
    }

protected:
    void RequirePainter() override
    {
        QImage* img = FOwner->FImage.get();
        // A bitmap without size has no pixels to paint on. No painter is made and the drawing
        // methods quietly do nothing.
        if (!img || img->isNull())
            return;
        FOwn = std::make_unique<QPainter>(img);
        Attach(FOwn.get());
    }
    QImage* SurfaceImage() override { return FOwner->FImage.get(); }

private:
    // A pointer back to the bitmap that owns this canvas, so it is not freed here.
    TBitmap* FOwner;
    std::unique_ptr<QPainter> FOwn;
};

namespace {

QImage::Format FormatFor(TPixelFormat pf)
{
    // Pixels take 32 bits in every case; the pixel format only decides whether the top byte counts
    // as alpha. That is what lets ScanLine hand out uint32_t for every format.
    return pf == pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// Makes every pixel of the colour (alpha not compared) fully transparent in
// a 32-bit ARGB image: the colour key of transparent bitmaps and masks.
void ClearColorKey(QImage& argb, TColor color)
{
    const TColor rgb = ColorToRGB(color);
    // TColor has red in its low byte and QRgb has it in the third, so the key is rebuilt and not
    // just masked: pure red 0x0000FF becomes 0xFF0000.
    const QRgb key = qRgb(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)) & 0xFFFFFF;
    for (int y = 0; y < argb.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
}

// Reads a picture's header and refuses sizes beyond the caps before any
// pixel memory is taken.
void CheckReaderSize(QImageReader& reader)
{
    QSize sz = reader.size();
    // The sides are tested first and the product is taken in 64 bits, so large dimensions cannot
    // wrap round to a small number.
    if (sz.isValid() && (sz.width() > kMaxPictureSide || sz.height() > kMaxPictureSide ||
                         (long long)sz.width() * sz.height() > kMaxPicturePixels))
        throw EInvalidGraphic("Picture too large");
}

QByteArray ReadWholeFile(const std::string& fileName)
{
    QFile f(ToQString(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw EInvalidGraphic("Cannot open file \"" + fileName + "\"");
    constexpr qint64 kMaxFile = 256LL * 1024 * 1024;
    // The size is tested before readAll, so an oversized file is refused before memory is taken
    // for it.
    if (f.size() > kMaxFile)
        throw EInvalidGraphic("File too large \"" + fileName + "\"");
    return f.readAll();
}

// The first picture in the bytes, of any format read by content.
QImage ReadOne(const QByteArray& bytes)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // Orientation marks in the file are ignored; the picture comes out as its pixels are stored.
    reader.setAutoTransform(false);
    CheckReaderSize(reader);
    QImage img;
    if (!reader.read(&img))
        throw EInvalidGraphic("Invalid picture: " + reader.errorString().toStdString());
    return img;
}

// Icons are drawn at 32 x 32 unless a size is asked for.
constexpr int kDefaultIconSide = 32;

// The picture of an icon file nearest to wantWidth pixels wide (an icon
// file holds several sizes); a null image when none can be read. Refuses
// sizes beyond the caps like any other picture.
QImage ReadNearestIcon(const QByteArray& bytes, int wantWidth)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    QImage best;
    // A reader that cannot tell its count may answer 0, so at least one picture is tried. The
    // upper limit of 64 bounds the work on one file.
    int count = std::clamp(reader.imageCount(), 1, 64);
    for (int i = 0; i < count; ++i) {
        // The reader already stands at the first picture, so the jump is made only for the later
        // ones.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        CheckReaderSize(reader);
        QImage img;
        // A picture that cannot be read ends the search, and the best one found before it is still
        // used.
        if (!reader.read(&img))
            break;
        // The comparison is strict, so of two equally near sizes the earlier stays: with 32
        // wanted, and 16 stored before 48, the answer is 16.
        if (best.isNull() || std::abs(img.width() - wantWidth) < std::abs(best.width() - wantWidth))
            best = img;
    }
    return best;
}

}  // namespace

TBitmap::TBitmap() : FImage(std::make_unique<QImage>()), FCanvas(new TBitmapCanvas(this)) {}

TBitmap::TBitmap(int width, int height) : TBitmap() { SetSize(width, height); }

// The canvas goes first because its destructor ends the painter, and the image under that painter
// must still exist then.
TBitmap::~TBitmap() { FCanvas.reset(); }

// Ends the canvas's open painter. The methods here call it before they read, replace or hand out
// FImage, so finished drawing is in the pixels and no painter is left on an image being replaced.
// Drawing may go on afterwards; the canvas opens a new painter.
void TBitmap::FinishDrawing() const
{
    if (FCanvas)
        FCanvas->Release();
}

int TBitmap::Width() const { return FImage->width(); }
int TBitmap::Height() const { return FImage->height(); }

void TBitmap::SetSize(int width, int height)
{
    // Sizes are brought into range without an error: negative ones become 0 and large ones the
    // cap.
    width = std::clamp(width, 0, kMaxPictureSide);
    height = std::clamp(height, 0, kMaxPictureSide);
    if (width == Width() && height == Height())
        return;
    FinishDrawing();
    QImage next;
    // If either side is 0 the image becomes null, and then both Width and Height answer 0.
    if (width > 0 && height > 0) {
        next = QImage(width, height, FormatFor(FPixelFormat));
        // The area gained by growing is white. The old picture is put back at the top left and cut
        // where the new size is smaller.
        next.fill(Qt::white);
        if (!FImage->isNull()) {
            QPainter p(&next);
            // Source mode carries the old alpha values over unchanged; blending would mix
            // transparent pixels with the white.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, *FImage);
        }
    }
    *FImage = next;
    OnChange(this);
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == FPixelFormat)
        return;
    FinishDrawing();
    // Between formats other than pf32bit only the remembered name changes, since they share one
    // storage format. OnChange is not fired.
    FPixelFormat = format;
    if (!FImage->isNull())
        *FImage = FImage->convertToFormat(FormatFor(format));
}

TCanvas* TBitmap::Canvas() { return FCanvas.get(); }

TColor TBitmap::TransparentColor() const
{
    // A fixed colour wins. In automatic mode it is the colour of the bottom-left pixel, read
    // afresh on each call, so it can change as the bitmap is drawn on.
    if (FTransparentMode == tmFixed && FTransparentColor != clDefault)
        return FTransparentColor;
    if (FImage->isNull())
        return clDefault;
    FinishDrawing();
    QRgb p = FImage->pixel(0, FImage->height() - 1);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

void TBitmap::SetTransparentColor(TColor color)
{
    FTransparentColor = color;
    // clDefault means no choice of one's own and returns the bitmap to automatic mode.
    FTransparentMode = color == clDefault ? tmAuto : tmFixed;
}

QImage TBitmap::ToImage() const
{
    FinishDrawing();
    if (FImage->isNull())
        return QImage();
    QImage out = FImage->convertToFormat(QImage::Format_ARGB32);
    // Without a real alpha channel the pixels have to be opaque. This comes before the colour key:
    // done after it, the pixels just cleared would turn opaque again.
    if (FPixelFormat != pf32bit) {
        for (int y = 0; y < out.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                line[x] |= 0xFF000000u;
        }
    }
    if (FTransparent)
        ClearColorKey(out, TransparentColor());
    return out;
}

void TBitmap::Draw(TCanvas* canvas, const TRect& r)
{
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!p || FImage->isNull())
        return;
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Only a bitmap with transparency needs the converted copy from ToImage; the others are drawn
    // from their own pixels.
    if (FTransparent || FPixelFormat == pf32bit)
        p->drawImage(ToQRect(r), ToImage());
    else {
        FinishDrawing();
        p->drawImage(ToQRect(r), *FImage);
    }
    p->restore();
}

void TBitmap::AssignImage(const QImage& image)
{
    FinishDrawing();
    // The pixel format is recorded from what the source was, although storage is 32-bit anyway.
    // Transparency settings are left as they were.
    if (image.hasAlphaChannel())
        FPixelFormat = pf32bit;
    else
        switch (image.depth()) {
        case 1: FPixelFormat = pf1bit; break;
        case 8: FPixelFormat = pf8bit; break;
        case 16: FPixelFormat = pf16bit; break;
        default: FPixelFormat = pf24bit; break;
        }
    *FImage = image.convertToFormat(FormatFor(FPixelFormat));
    OnChange(this);
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
    // Reading and decoding finish before AssignImage starts, so a file that cannot be read throws
    // and leaves the bitmap as it was.
    AssignImage(ReadOne(ReadWholeFile(fileName)));
}

void TBitmap::LoadFromData(const std::string& bytes)
{
    AssignImage(ReadOne(QByteArray(bytes.data(), qsizetype(bytes.size()))));
}

void TBitmap::SaveToFile(const std::string& fileName)
{
    // Pending drawing is flushed first. The file is written as BMP whatever its extension.
    FinishDrawing();
    if (!FImage->save(ToQString(fileName), "BMP"))
        throw EInvalidGraphic("Cannot write \"" + fileName + "\"");
}

void TBitmap::Assign(const TBitmap& other)
{
    if (&other == this)
        return;
    // Painters on both bitmaps are ended: the one here because its image is about to be replaced,
    // the other's so that its latest drawing is copied.
    FinishDrawing();
    other.FinishDrawing();
    *FImage = other.FImage->copy();
    FPixelFormat = other.FPixelFormat;
    FTransparent = other.FTransparent;
    FTransparentColor = other.FTransparentColor;
    FTransparentMode = other.FTransparentMode;
    OnChange(this);
}

uint32_t* TBitmap::ScanLine(int y)
{
    // The painter is ended so the caller can write pixels directly. The pointer is good until the
    // image is replaced, as by SetSize, Assign or a load.
    FinishDrawing();
    if (y < 0 || y >= FImage->height())
        return nullptr;
    return reinterpret_cast<uint32_t*>(FImage->scanLine(y));
}

QImage& TBitmap::Image()
{
    FinishDrawing();
    return *FImage;
}

const QImage& TBitmap::Image() const
{
    FinishDrawing();
    return *FImage;
}

// ---------------------------------------------------------------- TIcon

TIcon::TIcon() : FImage(std::make_unique<QImage>()) { FTransparent = true; }
TIcon::~TIcon() = default;
// Until a picture is loaded the wanted size is reported, afterwards the picture's own.
int TIcon::Width() const { return FImage->isNull() ? FWantWidth : FImage->width(); }
int TIcon::Height() const { return FImage->isNull() ? FWantHeight : FImage->height(); }

void TIcon::SetSize(int width, int height)
{
    // This is a wish for the next LoadFromFile and does not scale a picture already loaded. Only
    // the width is used to choose among the sizes in a file.
    FWantWidth = std::clamp(width, 0, 256);
    FWantHeight = std::clamp(height, 0, 256);
}

void TIcon::Draw(TCanvas* canvas, const TRect& r)
{
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!p || FImage->isNull())
        return;
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(ToQRect(r), *FImage);
    p->restore();
}

void TIcon::LoadFromFile(const std::string& fileName)
{
    QImage best =
        ReadNearestIcon(ReadWholeFile(fileName), FWantWidth > 0 ? FWantWidth : kDefaultIconSide);
    if (best.isNull())
        throw EInvalidGraphic("Invalid icon \"" + fileName + "\"");
    // Reached only with a readable picture, so a failed load keeps the old one.
    AssignImage(best);
}

void TIcon::SaveToFile(const std::string& fileName)
{
    if (FImage->isNull() || !FImage->save(ToQString(fileName), "ICO"))
        throw EInvalidGraphic("Cannot write \"" + fileName + "\"");
}

void TIcon::Assign(const TIcon& other)
{
    *FImage = other.FImage->copy();
    FWantWidth = other.FWantWidth;
    FWantHeight = other.FWantHeight;
    OnChange(this);
}

void TIcon::AssignImage(const QImage& image)
{
    *FImage = image.convertToFormat(QImage::Format_ARGB32);
    OnChange(this);
}

QImage TIcon::ToImage() const { return *FImage; }

// ---------------------------------------------------------------- TRasterImage

TRasterImage::TRasterImage() = default;
TRasterImage::~TRasterImage() = default;
// The size is that of the first frame, which is also the one that Draw, ToImage and SaveToFile
// use. The others are reached through Frame.
int TRasterImage::Width() const { return FFrames.empty() ? 0 : FFrames[0].width(); }
int TRasterImage::Height() const { return FFrames.empty() ? 0 : FFrames[0].height(); }

void TRasterImage::Draw(TCanvas* canvas, const TRect& r)
{
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!p || FFrames.empty())
        return;
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(ToQRect(r), FFrames[0]);
    p->restore();
}

void TRasterImage::LoadFrom(QImageReader& reader)
{
    reader.setAutoTransform(false);
    // Frames and delays are gathered in locals and moved into the object at the end, so a load
    // that throws leaves the earlier picture in place.
    std::vector<QImage> frames;
    std::vector<int> delays;
    QByteArray fmt;
    long long bytes = 0;
    while (int(frames.size()) < kMaxPictureFrames) {
        CheckReaderSize(reader);
        // Asked before reading: after the last frame the reader no longer
        // names the format of a single-frame picture.
        if (fmt.isEmpty())
            fmt = reader.format().toLower();
        QImage img;
        if (!reader.read(&img))
            break;
        // Counts the memory a frame takes as 32-bit pixels: one of 1000 x 1000 adds 4,000,000.
        bytes += 4LL * img.width() * img.height();
        // The first frame is exempt from this limit, so a picture that passed the size check
        // yields at least one frame. Later frames that would exceed it are dropped and the
        // animation is cut short.
        if (!frames.empty() && bytes > kMaxPictureFrameBytes)
            break;
        frames.push_back(img.convertToFormat(QImage::Format_ARGB32));
        delays.push_back(reader.nextImageDelay());
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
    if (frames.empty())
        throw EInvalidGraphic("Invalid picture: " + reader.errorString().toStdString());
    // The two lists were filled in step, so a frame and its delay share the same index.
    FFrames = std::move(frames);
    FDelays = std::move(delays);
    FFormat = fmt.toStdString();
    OnChange(this);
}

void TRasterImage::LoadFromFile(const std::string& fileName)
{
    LoadFromData(ReadWholeFile(fileName).toStdString());
}

// The delay of every frame of a GIF file as its graphic control extension
// gives it, in ms, or -1 for a frame without one (the reader repeats the
// previous frame's delay there, and players want to tell the two apart).
// Walks the block structure only; stops at anything malformed.
static std::vector<int> GifFrameDelays(const std::string& b)
{
    std::vector<int> delays;
    // Reading past the end gives -1, so the comparisons below fail on a truncated file instead of
    // reading outside the string.
    auto byte = [&](size_t i) { return i < b.size() ? int(uint8_t(b[i])) : -1; };
    // Data in a GIF is a chain of blocks, each led by its length, with a length of 0 at the end.
    // This moves i just past that end and answers false when the bytes run out first.
    auto skipBlocks = [&](size_t& i) {
        while (i < b.size()) {
            int n = byte(i);
            i += 1 + size_t(n);
            if (n == 0)
                return true;
        }
        return false;
    };
    if (b.size() < 13 || b.compare(0, 3, "GIF") != 0)
        return delays;
    // The 6-byte signature and the 7-byte screen descriptor come first. If the top bit of byte 10
    // is set, a colour table of 3 * 2^(n + 1) bytes follows, n being the low three bits: 7 gives
    // 768 bytes.
    size_t i = 13;
    if (byte(10) & 0x80)
        i += 3u << ((byte(10) & 7) + 1);
    // The control extension stands before the image it applies to, so its delay is held here until
    // that image has been passed.
    int pending = -1;
    while (i < b.size()) {
        int kind = byte(i);
        if (kind == 0x21) {
            // The delay is stored in hundredths of a second, low byte first: the bytes 0x0A 0x00
            // mean 10, which gives 100 ms.
            if (byte(i + 1) == 0xF9 && byte(i + 2) == 4 && i + 6 < b.size())
                pending = (byte(i + 4) | byte(i + 5) << 8) * 10;
            // Steps over the introducer and the label. Extensions of every other kind are skipped
            // the same way.
            i += 2;
            if (!skipBlocks(i))
                break;
        } else if (kind == 0x2C) {
            // The last byte of the 10-byte image descriptor tells whether the frame has a colour
            // table of its own, sized by the same rule as the global one.
            int packed = byte(i + 9);
            if (packed < 0)
                break;
            i += 10;
            if (packed & 0x80)
                i += 3u << ((packed & 7) + 1);
            i += 1;  // LZW minimum code size
            if (!skipBlocks(i))
                break;
            delays.push_back(pending);
            // The delay counts for one image only; the next one without an extension gets -1.
            pending = -1;
        } else {
            break;
        }
    }
    return delays;
}

void TRasterImage::LoadFromData(const std::string& bytes)
{
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    LoadFrom(reader);
    if (FFormat == "gif") {
        std::vector<int> delays = GifFrameDelays(bytes);
        // Frames the walk did not reach keep the delay the reader gave.
        for (size_t i = 0; i < FDelays.size() && i < delays.size(); ++i)
            FDelays[i] = delays[i];
    }
}

void TRasterImage::SaveToFile(const std::string& fileName)
{
    // Writes the first frame only. No format is named, so Qt picks one from the file's extension.
    if (FFrames.empty() || !FFrames[0].save(ToQString(fileName)))
        throw EInvalidGraphic("Cannot write \"" + fileName + "\"");
}

QImage TRasterImage::ToImage() const { return FFrames.empty() ? QImage() : FFrames[0]; }

QImage TRasterImage::Frame(int i) const
{
    return i >= 0 && i < int(FFrames.size()) ? FFrames[size_t(i)] : QImage();
}

int TRasterImage::FrameDelay(int i) const
{
    // An index out of range gives 0, which differs from the -1 of a GIF frame that states no
    // delay.
    return i >= 0 && i < int(FDelays.size()) ? FDelays[size_t(i)] : 0;
}

// ---------------------------------------------------------------- TPicture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const std::string& fileName)
{
    LoadFromData(ReadWholeFile(fileName).toStdString());
}

void TPicture::LoadFromData(const std::string& bytes)
{
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    // The kind is found from the content and not from a file name. It decides the class: TBitmap
    // for bmp, TIcon for ico and cur, TRasterImage for everything else.
    QByteArray fmt = QImageReader::imageFormat(&buf).toLower();
    std::unique_ptr<TGraphic> g;
    if (fmt == "bmp") {
        auto b = std::make_unique<TBitmap>();
        b->LoadFromData(bytes);
        g = std::move(b);
    } else if (fmt == "ico" || fmt == "cur") {
        QImage best = ReadNearestIcon(data, kDefaultIconSide);
        if (best.isNull())
            throw EInvalidGraphic("Invalid icon");
        auto ic = std::make_unique<TIcon>();
        ic->AssignImage(best);
        g = std::move(ic);
    } else {
        auto r = std::make_unique<TRasterImage>();
        r->LoadFromData(bytes);
        g = std::move(r);
    }
    // Each branch throws on unreadable data before this point, so the picture held until now
    // survives a failed load.
    SetGraphic(std::move(g));
}

void TPicture::SaveToFile(const std::string& fileName)
{
    if (!FGraphic)
        throw EInvalidGraphic("No picture to write");
    FGraphic->SaveToFile(fileName);
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    FGraphic = std::move(graphic);
    // The cached bitmap was converted from the previous graphic, so it must go when the graphic
    // changes. Pointers Bitmap() gave out earlier are no longer valid after this.
    FBitmap.reset();
    OnChange(this);
}

TBitmap* TPicture::Bitmap()
{
    // A graphic that is a TBitmap is handed out itself, so drawing on it changes the picture. Any
    // other kind is converted once and kept, and drawing on that copy does not reach the graphic.
    if (auto* b = dynamic_cast<TBitmap*>(FGraphic.get()))
        return b;
    if (!FBitmap) {
        FBitmap = std::make_unique<TBitmap>();
        // Without a graphic the answer is an empty bitmap, not a null pointer.
        if (FGraphic)
            FBitmap->AssignImage(FGraphic->ToImage());
    }
    return FBitmap.get();
}

// ---------------------------------------------------------------- TImageList

TImageList::TImageList(TComponent* owner) : TComponent(owner) {}
TImageList::~TImageList() = default;

void TImageList::Changed() { OnChange(this); }

void TImageList::SetSize(int w, int h)
{
    // The lower limit of 1 also keeps the division by FWidth in AddCut valid.
    w = std::clamp(w, 1, 1024);
    h = std::clamp(h, 1, 1024);
    if (w == FWidth && h == FHeight)
        return;
    FWidth = w;
    FHeight = h;
    // Pictures of the old size do not fit the new one, so a change of size empties the list.
    FImages.clear();
    Changed();
}

int TImageList::AddCut(const QImage& argb)
{
    if (argb.isNull() || argb.width() <= 0)
        return -1;
    int first = Count();
    // The image is a strip of pictures side by side. At a width of 16, a strip of 70 gives four
    // and its last 6 columns are dropped. A strip narrower than one picture still gives one.
    int n = std::max(1, argb.width() / FWidth);
    for (int i = 0; i < n; ++i) {
        QImage pic(FWidth, FHeight, QImage::Format_ARGB32);
        // The part of a picture that the strip does not cover stays transparent.
        pic.fill(Qt::transparent);
        QPainter p(&pic);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, argb, i * FWidth, 0, FWidth, FHeight);
        // The painter is ended before the picture is stored, so the list never shares an image
        // that is still being painted on.
        p.end();
        FImages.push_back(pic);
    }
    Changed();
    // The index of the first new picture; the rest follow it in order.
    return first;
}

int TImageList::Add(TBitmap* image, TBitmap* mask)
{
    if (!image || image->Empty())
        return -1;
    QImage img = image->Image().convertToFormat(QImage::Format_ARGB32);
    // A 32-bit image without a mask keeps its own alpha. In the other cases alpha is set here:
    // opaque, or clear where the mask is not black. Pixels outside the mask's area count as
    // opaque.
    if (image->PixelFormat() != pf32bit || mask) {
        const QImage* m = mask && !mask->Empty() ? &mask->Image() : nullptr;
        for (int y = 0; y < img.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                bool clear = m && m->valid(x, y) && (m->pixel(x, y) & 0xFFFFFF) != 0;
                line[x] = clear ? 0 : (line[x] | 0xFF000000u);
            }
        }
    }
    return AddCut(img);
}

int TImageList::AddMasked(TBitmap* image, TColor maskColor)
{
    if (!image || image->Empty())
        return -1;
    // Going through RGB32 discards the image's alpha, so every pixel starts out opaque before the
    // key colour is cleared.
    QImage img = image->Image().convertToFormat(QImage::Format_RGB32).convertToFormat(
        QImage::Format_ARGB32);
    // clDefault asks for the bitmap's own transparent colour, which in automatic mode is its
    // bottom-left pixel.
    ClearColorKey(img, maskColor == clDefault ? image->TransparentColor() : maskColor);
    return AddCut(img);
}

int TImageList::AddIcon(TIcon* icon)
{
    if (!icon || icon->Empty())
        return -1;
    // An icon is stretched to the list's size and not cut into pieces, so it adds exactly one
    // picture.
    QImage scaled = icon->ToImage().scaled(FWidth, FHeight, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
    FImages.push_back(scaled.convertToFormat(QImage::Format_ARGB32));
    Changed();
    return Count() - 1;
}

int TImageList::AddImage(const QImage& image)
{
    return AddCut(image.convertToFormat(QImage::Format_ARGB32));
}

void TImageList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Pictures after this one move down by one, so indexes to them kept elsewhere change.
    FImages.erase(FImages.begin() + index);
    Changed();
}

void TImageList::Clear()
{
    FImages.clear();
    Changed();
}

void TImageList::Replace(int index, TBitmap* image, TBitmap* mask)
{
    if (index < 0 || index >= Count())
        return;
    // A temporary list puts the new picture through the same mask and size rules as Add. Only the
    // first picture of a wider image is used, and if nothing can be added the old one stays.
    TImageList tmp;
    tmp.SetSize(FWidth, FHeight);
    if (tmp.Add(image, mask) < 0)
        return;
    FImages[size_t(index)] = tmp.FImages[0];
    Changed();
}

QImage TImageList::Image(int index) const
{
    return index >= 0 && index < Count() ? FImages[size_t(index)] : QImage();
}

namespace {

// The greyed look of a disabled picture: lightened grey tones, keeping
// transparency.
QImage Greyed(const QImage& src)
{
    // A copy is changed, so the picture in the list keeps its colours.
    QImage out = src.copy();
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb p = line[x];
            int lum = (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
            // Brightness 0 to 255 is squeezed into 96 to 255: black gives 96, and white gives 96 +
            // 159 = 255. The result therefore stays within a byte.
            int g = 96 + lum * 5 / 8;
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return out;
}

}  // namespace

void TImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled)
{
    if (index < 0 || index >= Count() || !canvas)
        return;
    QPainter* p = canvas->Painter();
    if (!p)
        return;
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(x, y, enabled ? FImages[size_t(index)] : Greyed(FImages[size_t(index)]));
    p->restore();
}

bool TImageList::GetBitmap(int index, TBitmap* bitmap)
{
    if (index < 0 || index >= Count() || !bitmap)
        return false;
    QImage img(FWidth, FHeight, QImage::Format_ARGB32);
    // Without a background colour the transparency is kept and the bitmap becomes pf32bit. With
    // one, the picture is laid over that colour.
    if (FBkColor == clNone) {
        img.fill(Qt::transparent);
    } else {
        img.fill(ToQColor(FBkColor));
    }
    QPainter p(&img);
    p.drawImage(0, 0, FImages[size_t(index)]);
    p.end();
    // AssignImage goes by the alpha channel. The flattened picture is converted to RGB32 first so
    // that it arrives as an ordinary opaque bitmap.
    if (FBkColor == clNone)
        bitmap->AssignImage(img);
    else
        bitmap->AssignImage(img.convertToFormat(QImage::Format_RGB32));
    return true;
}

bool TImageList::GetIcon(int index, TIcon* icon)
{
    if (index < 0 || index >= Count() || !icon)
        return false;
    // The icon receives the picture at the list's size, with its transparency.
    icon->AssignImage(FImages[size_t(index)]);
    return true;
}
