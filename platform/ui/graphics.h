#pragma once
// Drawing: fonts, pens, brushes, the canvas with the GDI rules the client's
// painting code was written for, bitmaps, icons, pictures and image lists.
//
// Texts are windows-1251 std::strings; they are converted to Unicode only
// here, at the drawing call. Colours are TColor ($00BBGGRR); system colours
// are resolved through one fixed table (ColorToRGB), so drawings do not
// depend on the desktop's colour scheme. Fonts are measured at a fixed
// 96 dots per inch.
//
// Everything here runs on the GUI thread, except TBitmap, TCanvas on a
// bitmap and TImageList, which a worker may use on objects it owns.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/color.h"
#include "platform/core/object.h"
#include "platform/ui/types.h"

class QPainter;
#include <QImage>
class QFont;
class QString;

// ---------------------------------------------------------------- colours

// The RGB value of a colour: system colours ($FF0000nn) come from the fixed
// table, clNone and clDefault give black, other values lose the top byte.
TColor ColorToRGB(TColor color);
// Red, green and blue bytes of an RGB colour, and back.
inline int GetRValue(TColor c) { return int(c & 0xFF); }
inline int GetGValue(TColor c) { return int((c >> 8) & 0xFF); }
inline int GetBValue(TColor c) { return int((c >> 16) & 0xFF); }
inline TColor RGB(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

// ---------------------------------------------------------------- fonts

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };

inline constexpr int kScreenDpi = 96;       // fonts are sized as on a 96 dpi screen
inline constexpr const char* kDefaultFontName = "Tahoma";
inline constexpr int kDefaultFontSize = 8;  // points

// A font description. Height is in pixels: negative = character height
// (Size in points at 96 dpi), positive = cell height. Charset is kept but
// not used: text is converted to Unicode before it is drawn.
class TFont : public TObject {
public:
    TFont();
    TFont(const TFont& other);
    TFont& operator=(const TFont& other);

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name);
    int Size() const;
    void SetSize(int points);
    int Height() const { return FHeight; }
    void SetHeight(int pixels);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles style);
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    int Charset() const { return FCharset; }
    void SetCharset(int charset) { FCharset = charset; }
    TFontPitch Pitch() const { return FPitch; }
    void SetPitch(TFontPitch pitch);
    // Copies everything but OnChange, then fires OnChange once.
    void Assign(const TFont& other);
    bool SameAs(const TFont& other) const;

    // The Qt font for drawing and measuring (pixel-sized).
    QFont ToQFont() const;

    TNotifyEvent OnChange;

private:
    void Changed();

    std::string FName = kDefaultFontName;
    int FHeight = -11;  // 8 pt at 96 dpi
    TFontStyles FStyle;
    TColor FColor = clWindowText;
    int FCharset = 1;   // DEFAULT_CHARSET
    TFontPitch FPitch = fpDefault;
};

// ---------------------------------------------------------------- pens, brushes

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// Raster operations of the pen; the ones the client draws with.
enum TPenMode { pmCopy, pmNot, pmXor, pmNotXor };
enum TBrushStyle {
    bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};

// The canvas reads these at every drawing call, so they are plain fields.
struct TPen : public TObject {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
};

struct TBrush : public TObject {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// ---------------------------------------------------------------- DrawText

inline constexpr unsigned DT_TOP = 0x0;
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_EXPANDTABS = 0x40;
inline constexpr unsigned DT_NOCLIP = 0x100;
inline constexpr unsigned DT_EXTERNALLEADING = 0x200;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_NOPREFIX = 0x800;
inline constexpr unsigned DT_EDITCONTROL = 0x2000;
inline constexpr unsigned DT_PATH_ELLIPSIS = 0x4000;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;
inline constexpr unsigned DT_MODIFYSTRING = 0x10000;
inline constexpr unsigned DT_RTLREADING = 0x20000;
inline constexpr unsigned DT_WORD_ELLIPSIS = 0x40000;
inline constexpr unsigned DT_HIDEPREFIX = 0x100000;

class TGraphic;
class TBitmap;
class QRegion;

// Pixel metrics of a font: Height = Ascent + Descent; InternalLeading is
// the room for accents inside Height, ExternalLeading the gap the font
// asks between lines.
struct TTextMetric {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
};

// ---------------------------------------------------------------- regions

enum TRegionOp { rgnAnd, rgnOr, rgnXor, rgnDiff, rgnCopy };

// An area of pixels made of rectangles, rounded rectangles, ellipses and
// polygons (window shapes, region fills). A value type.
class TRegion {
public:
    TRegion();
    TRegion(const TRegion& other);
    TRegion& operator=(const TRegion& other);
    ~TRegion();

    static TRegion FromRect(const TRect& r);
    // Corner ellipse w x h, as the rounded-rectangle shape of windows.
    static TRegion RoundRect(int x1, int y1, int x2, int y2, int w, int h);
    static TRegion Ellipse(const TRect& r);
    static TRegion Polygon(const std::vector<TPoint>& points);

    // this = this <op> other (rgnCopy: this = other).
    void Combine(const TRegion& other, TRegionOp op);
    void Offset(int dx, int dy);
    TRect BoundingBox() const;
    bool Empty() const;
    bool Contains(TPoint p) const;
    // Whether the region is one plain rectangle.
    bool IsRect() const;
    const QRegion& ToQRegion() const { return *FRegion; }

private:
    std::unique_ptr<QRegion> FRegion;
};

// ---------------------------------------------------------------- canvas

// A drawing surface with a current font, pen and brush, drawing by the GDI
// rules: a line leaves out its end pixel, a rectangle's right and bottom
// edges are exclusive, text is placed by the top of its cell and drawn on
// an opaque background in the brush colour unless the brush is clear.
//
// A canvas draws through a QPainter it is given (a control's paint) or makes
// for itself (a bitmap). Measuring works at any time; drawing outside a
// paint does nothing on a control's canvas.
class TCanvas : public TObject {
public:
    TCanvas();
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TFont* const Font;
    TPen* const Pen;
    TBrush* const Brush;

    // Lines: MoveTo sets the pen position, LineTo draws to the point
    // without its last pixel and moves the pen there.
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    TPoint PenPos() const { return FPenPos; }
    // Lines through the points, the last point's pixel left out.
    void Polyline(const std::vector<TPoint>& points);
    // Filled with the brush and outlined with the pen.
    void Polygon(const std::vector<TPoint>& points);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void RoundRect(int x1, int y1, int x2, int y2, int w, int h);
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
    // Brush only: fills r; FrameRect draws a one-pixel border in the brush
    // colour.
    void FillRect(const TRect& r);
    void FrameRect(const TRect& r);
    // The dotted focus frame (drawn by inverting, so twice removes it).
    void DrawFocusRect(const TRect& r);
    // Fills the region with the brush; FrameRegion paints its inner border,
    // w pixels wide at the sides and h at top and bottom, in the brush.
    void FillRegion(const TRegion& rgn);
    void FrameRegion(const TRegion& rgn, int w, int h);

    TColor Pixel(int x, int y);
    void SetPixel(int x, int y, TColor color);

    // Text at (x, y), the top-left of its cell. TextRect clips to r and,
    // with a solid brush, fills r first.
    void TextOut(int x, int y, std::string_view text);
    void TextRect(const TRect& r, int x, int y, std::string_view text);
    int TextWidth(std::string_view text);
    int TextHeight(std::string_view text);
    TSize TextExtent(std::string_view text);
    // The metrics of the current font (GetTextMetrics's figures).
    TTextMetric TextMetrics();
    // How many characters of text fit in maxWidth pixels, and, when widths
    // is given, the width of each prefix (widths[i] = width of the first
    // i + 1 characters) for every character (not only those that fit).
    int TextFitCount(std::string_view text, int maxWidth, std::vector<int>* widths = nullptr);
    // Formatted text in r with DT_* flags; see DrawText in graphics.cpp
    // for the rules. Answers the text's height (from r.Top to
    // the text's bottom with DT_VCENTER or DT_BOTTOM). With DT_CALCRECT
    // nothing is drawn and r's right and bottom edges are set to the text's
    // extent.
    int DrawText(std::string_view text, TRect& r, unsigned flags);
    // The lines DrawText would draw in r with these flags (after wrapping,
    // prefixes and ellipses), as windows-1251 texts.
    std::vector<std::string> TextLayout(std::string_view text, const TRect& r, unsigned flags);

    // Pictures at their own size, or stretched into r.
    void Draw(int x, int y, TGraphic* graphic);
    void StretchDraw(const TRect& r, TGraphic* graphic);
    // Copies srcRect of another canvas's surface (a bitmap canvas) into
    // dest, stretching when the sizes differ.
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& srcRect);
    // Blends srcRect of the bitmap onto dest with a constant opacity 0..255;
    // with perPixelAlpha the bitmap's alpha channel (premultiplied colours)
    // applies as well.
    void AlphaBlend(const TRect& dest, TBitmap* bitmap, const TRect& srcRect, int opacity,
                    bool perPixelAlpha);

    // Clipping: further drawing stays inside r (intersected with what was
    // set before); ClipRect answers the current clip (the whole surface
    // when none).
    void IntersectClipRect(const TRect& r);
    TRect ClipRect() const;
    // Saves and restores pen, brush, font, pen position and clipping.
    void SaveState();
    void RestoreState();

    // Both kept for code written with them; drawing is not locked.
    void Lock() {}
    void Unlock() {}

    // Binds the canvas to a painter owned by someone else (a paint event),
    // and releases it. While bound, drawing goes through it.
    void Attach(QPainter* painter);
    void Detach();
    bool HandleAllocated() const { return FPainter != nullptr; }
    // The painter, made ready (nullptr when there is nothing to draw on).
    QPainter* Painter();

protected:
    // Gives the canvas a painter when it has none (a bitmap makes one on
    // its image). The base does nothing.
    virtual void RequirePainter() {}
    // The image behind the canvas, when there is one (bitmap canvas).
    virtual QImage* SurfaceImage() { return nullptr; }

    QPainter* FPainter = nullptr;

private:
    friend class TBitmap;
    void PreparePen();
    void PrepareBrush();
    void PrepareFont();
    void LineNoEnd(int x1, int y1, int x2, int y2);
    void DrawTextLine(int x, int y, const QString& text, int underlineAt);

    std::unique_ptr<TFont> FFont;
    std::unique_ptr<TPen> FPen;
    std::unique_ptr<TBrush> FBrush;
    TPoint FPenPos;
    struct Saved;
    std::vector<Saved> FSaved;
};

// ---------------------------------------------------------------- graphics

// A picture that can draw itself on a canvas.
class TGraphic : public TObject {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    // Draws the picture stretched into r.
    virtual void Draw(TCanvas* canvas, const TRect& r) = 0;
    // Loading raises EInvalidGraphic on a file that cannot be read.
    virtual void LoadFromFile(const std::string& fileName) = 0;
    virtual void SaveToFile(const std::string& fileName) = 0;
    // The picture as a 32-bit image with alpha (transparency applied).
    virtual QImage ToImage() const = 0;

    bool Transparent() const { return FTransparent; }
    virtual void SetTransparent(bool on) { FTransparent = on; }

    TNotifyEvent OnChange;

protected:
    bool FTransparent = false;
};

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// Largest picture side we accept from a file or a peer, and largest pixel
// count, so a forged header cannot make us allocate gigabytes.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr long long kMaxPicturePixels = 64LL * 1024 * 1024;
inline constexpr int kMaxPictureFrames = 2000;
// All decoded frames of one picture together stay within this many bytes;
// frames past it are dropped (the picture plays the ones read).
inline constexpr long long kMaxPictureFrameBytes = 256LL * 1024 * 1024;

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };
enum TTransparentMode { tmAuto, tmFixed };

class TBitmapCanvas;

// A raster picture with a canvas. Pixels are kept as 32-bit BGRA (the
// GDI's order in memory); pf32bit bitmaps keep a meaningful alpha channel,
// all others are opaque. Transparent bitmaps draw without the pixels of
// TransparentColor (by default, tmAuto, the colour of the bottom-left
// pixel).
class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height);
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const override;
    int Height() const override;
    // New size; the contents are kept where they overlap, new pixels white.
    void SetSize(int width, int height);
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat format);

    TCanvas* Canvas();

    TColor TransparentColor() const;
    void SetTransparentColor(TColor color);
    TTransparentMode TransparentMode() const { return FTransparentMode; }
    void SetTransparentMode(TTransparentMode mode) { FTransparentMode = mode; }

    void Draw(TCanvas* canvas, const TRect& r) override;
    // BMP (any format Qt reads by content, in fact); raises EInvalidGraphic.
    void LoadFromFile(const std::string& fileName) override;
    void SaveToFile(const std::string& fileName) override;  // BMP
    // Reads a picture of any supported format from memory.
    void LoadFromData(const std::string& bytes);
    void Assign(const TBitmap& other);
    void AssignImage(const QImage& image);
    QImage ToImage() const override;

    // Direct access to one row of 32-bit pixels (BGRA in memory).
    uint32_t* ScanLine(int y);
    // The image itself, with any pending drawing finished.
    QImage& Image();
    const QImage& Image() const;

private:
    friend class TBitmapCanvas;
    void FinishDrawing() const;

    std::unique_ptr<QImage> FImage;
    std::unique_ptr<TBitmapCanvas> FCanvas;
    TPixelFormat FPixelFormat = pfDevice;
    TColor FTransparentColor = clDefault;
    TTransparentMode FTransparentMode = tmAuto;
};

// An icon: a picture with an alpha channel. Files (.ico) hold several
// sizes; LoadFromFile takes the one nearest to 32 x 32, or the size set with
// SetSize before loading.
class TIcon : public TGraphic {
public:
    TIcon();
    ~TIcon() override;
    int Width() const override;
    int Height() const override;
    void SetSize(int width, int height);
    void Draw(TCanvas* canvas, const TRect& r) override;
    void LoadFromFile(const std::string& fileName) override;
    void SaveToFile(const std::string& fileName) override;  // PNG-in-ICO as Qt writes
    void Assign(const TIcon& other);
    void AssignImage(const QImage& image);
    QImage ToImage() const override;

private:
    std::unique_ptr<QImage> FImage;
    int FWantWidth = 0;
    int FWantHeight = 0;
};

// Any raster picture read by content: PNG, JPEG, BMP, ICO, and GIF with all
// its frames (Frame 0 is what Draw shows).
class TRasterImage : public TGraphic {
public:
    TRasterImage();
    ~TRasterImage() override;
    int Width() const override;
    int Height() const override;
    void Draw(TCanvas* canvas, const TRect& r) override;
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromData(const std::string& bytes);
    void SaveToFile(const std::string& fileName) override;  // by extension, PNG by default
    QImage ToImage() const override;

    // "png", "jpeg", "gif", "bmp", "ico" as read.
    const std::string& Format() const { return FFormat; }
    int FrameCount() const { return int(FFrames.size()); }
    // Frame i as a 32-bit image (empty out of range) and its delay in ms
    // (-1 for a GIF frame without a graphic control extension).
    QImage Frame(int i) const;
    int FrameDelay(int i) const;

private:
    void LoadFrom(class QImageReader& reader);

    std::vector<QImage> FFrames;
    std::vector<int> FDelays;
    std::string FFormat;
};

// Holds one graphic of the kind its file holds.
class TPicture : public TObject {
public:
    TPicture();
    ~TPicture() override;
    // BMP files give a TBitmap, ICO a TIcon (of the size nearest to
    // 32 x 32), anything else a TRasterImage; raises EInvalidGraphic on
    // unreadable content.
    void LoadFromFile(const std::string& fileName);
    void LoadFromData(const std::string& bytes);
    void SaveToFile(const std::string& fileName);
    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    // The picture as a bitmap (made on first use when it is no bitmap).
    TBitmap* Bitmap();
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }

    TNotifyEvent OnChange;

private:
    std::unique_ptr<TGraphic> FGraphic;
    std::unique_ptr<TBitmap> FBitmap;
};

// ---------------------------------------------------------------- image list

// A row of equally sized pictures (Width x Height), each with transparency,
// addressed by index. Bitmaps wider than the list are cut into pictures of
// the list's width.
class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner = nullptr);
    ~TImageList() override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Changing the size empties the list.
    void SetWidth(int w) { SetSize(w, FHeight); }
    void SetHeight(int h) { SetSize(FWidth, h); }
    void SetSize(int w, int h);
    int Count() const { return int(FImages.size()); }
    // Colour under transparent pixels when drawn into a bitmap by GetBitmap;
    // clNone keeps them transparent.
    TColor BkColor() const { return FBkColor; }
    void SetBkColor(TColor c) { FBkColor = c; }

    // Adds the image cut into pictures; mask pixels that are white (set)
    // make the picture transparent there. Answers the first new index, -1
    // for an empty image.
    int Add(TBitmap* image, TBitmap* mask);
    // Adds the image cut into pictures; pixels of maskColor become
    // transparent.
    int AddMasked(TBitmap* image, TColor maskColor);
    int AddIcon(TIcon* icon);
    int AddImage(const QImage& image);
    void Delete(int index);
    void Clear();
    void Replace(int index, TBitmap* image, TBitmap* mask);

    // Draws picture index at (x, y); a disabled picture is drawn greyed.
    // An index out of range draws nothing.
    void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true);
    // The picture as a bitmap of the list's size: transparent pixels are
    // filled with BkColor; with BkColor clNone the bitmap is pf32bit and
    // keeps them transparent.
    bool GetBitmap(int index, TBitmap* bitmap);
    bool GetIcon(int index, TIcon* icon);
    QImage Image(int index) const;

    TNotifyEvent OnChange;

private:
    void Changed();
    int AddCut(const QImage& argb);

    int FWidth = 16;
    int FHeight = 16;
    TColor FBkColor = clNone;
    std::vector<QImage> FImages;
};
