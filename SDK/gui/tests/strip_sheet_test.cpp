// The built-in strips of the task, phone, directory and message windows:
// each keeps the size and frame count the windows index, is a 4-bit picture
// with fuchsia for transparency, and has no empty frame and no frame equal
// to its neighbour. The test also saves a magnified sheet of them all, the
// frame numbers under the frames, for review.

#include "platform/ui/tests/ui_harness.h"

#include <QFont>
#include <QPainter>

#include <set>
#include <string>
#include <vector>

#include "SDK/gui/ProgramResources.h"

namespace {

struct StripRow {
    const char* Name;
    int Frames;
    int Size;
};

const StripRow kStrips[] = {
    {"TASK_STATUS", 7, 16},
    {"TASK_STATUS_POSTPONED", 7, 16},
    {"TASK_STATUS_CLOSED", 7, 16},
    {"TASK_STATUS_ACQ", 6, 16},
    {"TASK_PRIORITY", 4, 16},
    {"TASK_PRIORITY_POSTPONED", 4, 16},
    {"TASK_PRIORITY_CLOSED", 4, 16},
    {"TASK_PRIORITY_LARGE", 3, 20},
    {"TASK_STAGES", 6, 16},
    {"TASK_STATE_FILTER", 6, 16},
    {"TASK_COLUMNS", 2, 16},
    {"TASK_PAR_CHECK", 2, 16},
    {"TASK_PERSONS", 3, 16},
    {"PHONE_TUBES", 7, 16},
    {"PHONE_KEYPAD", 7, 16},
    {"PHONE_TYPES", 7, 16},
    {"PHONE_TYPES_W", 7, 16},
    {"VOIP_USER_STATUS", 4, 16},
    {"BTN_SIPPHONE", 4, 16},
    {"BTN_VOLUME", 4, 16},
    {"ACT_SOUND_FILE", 4, 16},
    {"BTN_ACT_SEND_VIEW_MSG", 3, 16},
    {"BTN_ADD_PHONEUS", 1, 16},
    {"BTN_ARHIV", 1, 16},
    {"BTN_CHECK_USSTATUS", 1, 16},
    {"BTN_FORM_ACT", 3, 16},
    {"BTN_GROUP_CHOOSE", 2, 16},
    {"CATALOG_BASIS", 3, 16},
    {"CATALOG_EMITENTS", 5, 16},
    {"CATALOG_MAIN", 13, 16},
    {"QUOTE_COPY", 3, 16},
    {"REG_RIGHT", 3, 16},
    {"VPNSTATUS", 4, 16},
};

const QRgb kFuchsia = qRgb(255, 0, 255);

QImage LoadStrip(std::string_view bytes)
{
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    return img.convertToFormat(QImage::Format_RGB32);
}

// The bits per pixel of a BMP file (its info header's field at byte 28).
int BmpBitCount(std::string_view bytes)
{
    if (bytes.size() < 30)
        return 0;
    return static_cast<unsigned char>(bytes[28]) | (static_cast<unsigned char>(bytes[29]) << 8);
}

int OpaquePixels(const QImage& frame)
{
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            n += frame.pixel(x, y) != kFuchsia;
    return n;
}

TEST(StripSheet, StripsKeepTheirFramesAndEveryFrameIsAPicture)
{
    for (const StripRow& row : kStrips) {
        SCOPED_TRACE(row.Name);
        std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, row.Name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(BmpBitCount(bytes), 4);
        QImage strip = LoadStrip(bytes);
        ASSERT_EQ(strip.height(), row.Size);
        ASSERT_EQ(strip.width(), row.Frames * row.Size);
        QImage previous;
        for (int i = 0; i < row.Frames; ++i) {
            SCOPED_TRACE(i);
            QImage frame = strip.copy(i * row.Size, 0, row.Size, row.Size);
            int opaque = OpaquePixels(frame);
            EXPECT_GE(opaque, row.Size * 2) << "a frame with next to nothing drawn";
            EXPECT_LT(opaque, row.Size * row.Size) << "a frame without transparency";
            if (!previous.isNull()) {
                EXPECT_NE(frame, previous) << "a frame equal to the one before it";
            }
            previous = frame;
        }
    }
}

// Frames that mean different things within a strip differ in their pixels,
// not only beside each other: the tinted copies of one strip (open,
// postponed, closed) differ frame by frame too.
TEST(StripSheet, TintedStripsDifferFromEachOther)
{
    const char* sets[][3] = {{"TASK_STATUS", "TASK_STATUS_POSTPONED", "TASK_STATUS_CLOSED"},
                             {"TASK_PRIORITY", "TASK_PRIORITY_POSTPONED", "TASK_PRIORITY_CLOSED"}};
    for (auto& set : sets) {
        SCOPED_TRACE(set[0]);
        QImage a = LoadStrip(FindProgramResource(TResourceKind::Bitmap, set[0]));
        QImage b = LoadStrip(FindProgramResource(TResourceKind::Bitmap, set[1]));
        QImage c = LoadStrip(FindProgramResource(TResourceKind::Bitmap, set[2]));
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), c.size());
        for (int i = 0; i * 16 < a.width(); ++i) {
            SCOPED_TRACE(i);
            QRect r(i * 16, 0, 16, 16);
            EXPECT_NE(a.copy(r), b.copy(r)) << "open and postponed alike";
            EXPECT_NE(a.copy(r), c.copy(r)) << "open and closed alike";
            EXPECT_NE(b.copy(r), c.copy(r)) << "postponed and closed alike";
        }
        std::set<QRgb> inOpen, inClosed;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                inOpen.insert(a.pixel(x, y));
                inClosed.insert(c.pixel(x, y));
            }
        EXPECT_FALSE(inClosed.count(qRgb(40, 160, 60))) << "no green left in the closed tint";
        EXPECT_TRUE(inOpen.count(qRgb(40, 160, 60)) || inOpen.count(qRgb(220, 40, 40)));
    }
}

// The sheet: one line per strip, its name, then its frames four times
// their size on the button face (and the white-drawn strips also on the
// phone's blue number panel), the frame number under each.
TEST(StripSheet, SavesTheMagnifiedSheet)
{
    uitest::App();
    const int zoom = 4, gap = 8, nameWidth = 200, lineGap = 18;
    const QColor face(212, 208, 200), panel(104, 169, 233);
    struct Line {
        const StripRow* Row;
        QColor Back;
    };
    std::vector<Line> lines;
    int width = 0;
    for (const StripRow& row : kStrips) {
        lines.push_back({&row, face});
        if (std::string(row.Name) == "PHONE_TYPES_W" || std::string(row.Name) == "PHONE_KEYPAD")
            lines.push_back({&row, panel});
        width = std::max(width, nameWidth + row.Frames * (row.Size * zoom + gap));
    }
    int height = 0;
    for (const Line& l : lines)
        height += l.Row->Size * zoom + lineGap + 4;
    QImage sheet(width + gap, height + gap, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    p.setFont(font);
    int y = gap / 2;
    for (const Line& l : lines) {
        const StripRow& row = *l.Row;
        QImage strip = LoadStrip(FindProgramResource(TResourceKind::Bitmap, row.Name));
        ASSERT_FALSE(strip.isNull()) << row.Name;
        p.setPen(Qt::black);
        p.drawText(QRect(4, y, nameWidth - 8, row.Size * zoom), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromLatin1(row.Name));
        for (int i = 0; i < row.Frames; ++i) {
            QImage frame = strip.copy(i * row.Size, 0, row.Size, row.Size);
            QImage shown(frame.size(), QImage::Format_RGB32);
            for (int fy = 0; fy < frame.height(); ++fy)
                for (int fx = 0; fx < frame.width(); ++fx)
                    shown.setPixel(fx, fy, frame.pixel(fx, fy) == kFuchsia ? l.Back.rgb() : frame.pixel(fx, fy));
            int x = nameWidth + i * (row.Size * zoom + gap);
            p.drawImage(QRect(x, y, row.Size * zoom, row.Size * zoom), shown);
            p.drawText(QRect(x, y + row.Size * zoom, row.Size * zoom, lineGap), Qt::AlignCenter, QString::number(i));
        }
        y += row.Size * zoom + lineGap + 4;
    }
    p.end();
    std::string path = uitest::SaveScreenshot(sheet, "strip_sheet");
    EXPECT_TRUE(QImage(QString::fromStdString(path)).size() == sheet.size()) << path;
}

}  // namespace
