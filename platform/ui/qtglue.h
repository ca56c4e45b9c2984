#pragma once
// Conversions between the client's values and Qt's, used only inside the
// window layer: windows-1251 text to QString and back, TColor to QColor,
// rectangles.

#include <QColor>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>

#include "platform/ui/graphics.h"

QString ToQString(std::string_view cp1251);
// Characters without a windows-1251 form become '?'.
std::string FromQString(const QString& text);

inline QColor ToQColor(TColor c)
{
    TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}
inline TColor FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

inline QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }
inline TRect FromQRect(const QRect& r)
{
    return Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}
