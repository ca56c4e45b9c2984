#pragma once
// Small value types of the window layer: points, rectangles, sizes and a
// set of enumeration values (the shape the client's code uses for font
// styles, shift states and anchors).
//
// Rectangles are left, top, right, bottom in pixels, right and bottom
// exclusive, as everywhere in the client's drawing code.

#include <cstdint>
#include <initializer_list>

struct TPoint {
    int X = 0;
    int Y = 0;

    constexpr TPoint() = default;
    constexpr TPoint(int x, int y) : X(x), Y(y) {}
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    // A constructor, so TRect(l, t, r, b) builds with every compiler (not
    // only those with parenthesised aggregate initialisation).
    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Whether the point lies inside (right and bottom edges excluded).
    bool Contains(TPoint p) const
    {
        return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
    }
    TPoint TopLeft() const { return {Left, Top}; }
    TPoint BottomRight() const { return {Right, Bottom}; }
    void Offset(int dx, int dy) { Left += dx; Right += dx; Top += dy; Bottom += dy; }
    void Inflate(int dx, int dy) { Left -= dx; Right += dx; Top -= dy; Bottom += dy; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int x, int y) { return {x, y}; }
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }
// Intersection; false (and an empty rectangle) when they do not meet.
bool IntersectRect(TRect& out, const TRect& a, const TRect& b);
// Smallest rectangle holding both; an empty one counts as nothing.
bool UnionRect(TRect& out, const TRect& a, const TRect& b);
inline bool PtInRect(const TRect& r, TPoint p) { return r.Contains(p); }
inline void OffsetRect(TRect& r, int dx, int dy) { r.Offset(dx, dy); }
inline void InflateRect(TRect& r, int dx, int dy) { r.Inflate(dx, dy); }
inline bool IsRectEmpty(const TRect& r) { return r.IsEmpty(); }

// A set of values of the enumeration E (values 0..31), like the VCL's sets:
//   TFontStyles s = {fsBold, fsItalic}; if (s.Contains(fsBold)) ...
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values)
    {
        for (E v : values)
            FBits |= Bit(v);
    }
    constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TSet& operator<<(E v) { FBits |= Bit(v); return *this; }
    constexpr TSet& operator>>(E v) { FBits &= ~Bit(v); return *this; }
    constexpr TSet operator+(const TSet& o) const { return FromBits(FBits | o.FBits); }
    constexpr TSet operator-(const TSet& o) const { return FromBits(FBits & ~o.FBits); }
    constexpr TSet operator*(const TSet& o) const { return FromBits(FBits & o.FBits); }
    constexpr uint32_t Bits() const { return FBits; }
    static constexpr TSet FromBits(uint32_t bits) { TSet s; s.FBits = bits; return s; }
    friend constexpr bool operator==(const TSet&, const TSet&) = default;

private:
    static constexpr uint32_t Bit(E v) { return uint32_t(1) << static_cast<unsigned>(v); }
    uint32_t FBits = 0;
};
