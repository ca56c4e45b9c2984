// The image registry: indexes of strips and frames, cutting, the Images/
// folder beside the program, icons, overlays and the icon changer.

#include "platform/ui/tests/ui_harness.h"

#include <QBuffer>

#include <filesystem>

#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/ProgramResources.h"
#include "platform/core/cp1251.h"

namespace {

class ImageRegistryTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // Releases what a test still holds, also after a failed ASSERT left it early, so that
        // loaded strips do not shift the indexes in the next test.
        while (GetResourceImages())
            RemoveRefRecourceImages();
        uitest::UiTest::TearDown();
    }
};

// BMP bytes of an image.
std::string BmpBytes(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // RGB32 drops the alpha channel, so transparency can come from the fuchsia colour alone.
    img.convertToFormat(QImage::Format_RGB32).save(&buf, "BMP");
    // The copy goes by size and not up to the first zero byte, which BMP data contains.
    return bytes.toStdString();
}

// A strip of `frames` square frames of side h, fuchsia with one marker
// pixel per frame at (mx, my) in the frame's own colour.
QImage MarkedStrip(int frames, int h, int mx, int my)
{
    QImage img(frames * h, h, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    // The red part tells the frames apart: 10 for frame 0, 20 for frame 1, 30 for frame 2.
    for (int i = 0; i < frames; ++i)
        img.setPixelColor(i * h + mx, my, QColor(10 * (i + 1), 100, 200));
    return img;
}

QRgb ImagePixel(TImageList* list, int index, int x, int y)
{
    return list->Image(index).pixel(x, y);
}

// The frame of a built-in strip as the program has it.
QImage BuiltInStrip(const std::string& name)
{
    std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, name);
    QImage img;
    // No format is named, so Qt recognises it from the data; the conversion below gives one pixel
    // layout to compare with.
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    return img.convertToFormat(QImage::Format_RGB32);
}

TEST_F(ImageRegistryTest, IndexesOfStripsAndFrames)
{
    EXPECT_EQ(GetResImageIndex("BTN_SEARCH", 0), -1) << "no registry yet";
    EXPECT_EQ(GetResImageFrames("BTN_SEARCH"), 0) << "no registry yet";
    EXPECT_EQ(GetResImageList(), nullptr);
    TResourceImages* images = AddRefRecourceImages();
    // The blank picture takes index 0, so the first strip loaded starts at 1.
    ASSERT_EQ(images->ImageList()->Count(), 1) << "the blank picture";
    EXPECT_EQ(qAlpha(ImagePixel(images->ImageList(), 0, 8, 8)), 0);

    struct Row {
        const char* name;
        const char* strip;
        int frame;
        int expected;
        // Pictures in the list after the call, the blank one included.
        int countAfter;
    };
    // The rows build on each other, so their order matters. BTN_SEARCH takes index 1, BTN_ALARMS
    // takes 2 to 4, and CATALOG_MAIN starts at 5 and ends at 17, which makes 18 pictures. The
    // answer is the strip's first index plus the frame: frame 5 of BTN_ALARMS gives 2 + 5 = 7,
    // although the list holds only 5 pictures then.
    const Row rows[] = {
        {"first strip starts after the blank", "BTN_SEARCH", 0, 1, 2},
        {"next strip appended", "BTN_ALARMS", 0, 2, 5},
        {"last frame", "BTN_ALARMS", 2, 4, 5},
        {"frame past the end is not checked", "BTN_ALARMS", 5, 7, 5},
        {"asked again: loaded once", "BTN_SEARCH", 0, 1, 5},
        {"names ignore case", "btn_search", 0, 1, 5},
        {"long strip", "CATALOG_MAIN", 12, 5 + 12, 18},
        {"missing strip", "NO_SUCH_STRIP", 0, -1, 18},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetResImageIndex(r.strip, r.frame), r.expected);
        EXPECT_EQ(images->ImageList()->Count(), r.countAfter);
    }
    const TResourceImageRec* rec = images->Find("CATALOG_MAIN");
    ASSERT_NE(rec, nullptr);
    // End is one past the last frame: the strip starts at 5 and ends before 18, so it has 13
    // frames.
    EXPECT_EQ(rec->End - rec->First, 13);
    EXPECT_EQ(GetResImageFrames("CATALOG_MAIN"), 13);
    EXPECT_EQ(GetResImageFrames("BTN_ALARMS"), 3);
    EXPECT_EQ(GetResImageFrames("BTN_SEARCH"), 1);
    EXPECT_EQ(GetResImageFrames("NO_SUCH_STRIP"), 0);

    // The pictures are the strip's frames, fuchsia transparent.
    QImage strip = BuiltInStrip("BTN_ALARMS");
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // BTN_ALARMS was the second strip loaded above, so its frame 0 is picture 2.
        QImage pic = images->ImageList()->Image(2 + frame);
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                QRgb src = strip.pixel(frame * 16 + x, y);
                // The alpha byte is masked off, since only the colour marks a pixel as
                // transparent.
                if ((src & 0xFFFFFF) == 0xFF00FF) {
                    ASSERT_EQ(qAlpha(pic.pixel(x, y)), 0);
                } else {
                    ASSERT_EQ(pic.pixel(x, y) | 0xFF000000, src | 0xFF000000);
                    ++opaque;
                }
            }
        // Guards against a frame that is all fuchsia, for which the comparison above would pass
        // without checking a single colour.
        EXPECT_GT(opaque, 20);
    }
    uitest::SaveScreenshot(images->ImageList()->Image(2).scaled(64, 64), "image_registry_alarm1");
}

TEST_F(ImageRegistryTest, ImagesFileBesideTheProgramWins)
{
    const std::string folder = ImagesFolder();
    std::filesystem::create_directories(folder);
    // The name is appended directly, so ImagesFolder must end with a separator.
    const std::string file = folder + "BTN_HELP.bmp";
    QImage green(32, 16, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    // Column 16 is the first column of the second 16-pixel frame, so this pixel turns up at (0, 0)
    // of picture 2.
    green.setPixelColor(16, 0, QColor(200, 0, 0));
    ASSERT_TRUE(green.save(QString::fromStdString(file), "BMP"));

    TResourceImages* images = AddRefRecourceImages();
    EXPECT_EQ(GetResImageIndex("BTN_HELP", 1), 2) << "two frames from the file";
    EXPECT_EQ(ImagePixel(images->ImageList(), 1, 5, 5), qRgb(0, 200, 0));
    EXPECT_EQ(ImagePixel(images->ImageList(), 2, 0, 0), qRgb(200, 0, 0));

    // Removing the file changes nothing while the registry lives...
    std::filesystem::remove_all(folder);
    // The strip was loaded once and is answered from the list, so the file is not needed any more.
    EXPECT_EQ(GetResImageIndex("BTN_HELP", 0), 1);
    EXPECT_EQ(ImagePixel(images->ImageList(), 1, 5, 5), qRgb(0, 200, 0));
    // ...and the built-in strip is back once it is made again.
    RemoveRefRecourceImages();
    EXPECT_EQ(GetResourceImages(), nullptr);
    images = AddRefRecourceImages();
    EXPECT_EQ(GetResImageIndex("BTN_HELP", 0), 1);
    EXPECT_NE(ImagePixel(images->ImageList(), 1, 5, 5), qRgb(0, 200, 0));
    // The built-in strip has one frame, which with the blank makes 2; the file's two frames would
    // have made 3.
    EXPECT_EQ(images->ImageList()->Count(), 2);
}

TEST_F(ImageRegistryTest, StripsOfAnotherHeightAreCutIntoFrames)
{
    // Marker at (2, 2) and at (2, 18) of each 20 x 20 frame.
    QImage tall = MarkedStrip(2, 20, 2, 2);
    tall.setPixelColor(2, 18, QColor(0, 0, 255));
    // Column 22 is column 2 of the second frame. Blue 254 instead of 255 shows which frame a
    // picture was cut from.
    tall.setPixelColor(22, 18, QColor(0, 0, 254));
    RegisterProgramResource(TResourceKind::Bitmap, "TEST_TALL20", BmpBytes(tall));
    struct Row {
        const char* name;
        bool bottomAlign;
        int shift;  // where frame row y lands in the 16 x 16 picture: y - shift
    };
    // The list is 16 high and a frame 20, so four rows are lost: the lower ones when aligned to
    // the top, the upper ones when aligned to the bottom, which moves the rest up by 4.
    const Row rows[] = {{"top", false, 0}, {"bottom-aligned", true, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row has a registry of its own, because a strip is cut once and then kept. The
        // alignment therefore has to be set before the first GetImageIndex.
        TResourceImages images(true, 16);
        images.SetBottomAlign(r.bottomAlign);
        ASSERT_EQ(images.GetImageIndex("TEST_TALL20", 1), 2);
        TImageList* list = images.ImageList();
        ASSERT_EQ(list->Count(), 3);
        for (int frame = 0; frame < 2; ++frame) {
            QImage pic = list->Image(1 + frame);
            // The upper marker survives only at the top alignment; with shift 4 it would land in
            // row -2.
            if (2 - r.shift >= 0) {
                EXPECT_EQ(pic.pixel(2, 2 - r.shift), qRgb(10 * (frame + 1), 100, 200));
            }
            const QRgb low = frame == 0 ? qRgb(0, 0, 255) : qRgb(0, 0, 254);
            // The lower marker lands in row 14 when aligned to the bottom. At the top it would be
            // row 18, so the picture's last row is checked not to hold it.
            if (18 - r.shift < 16)
                EXPECT_EQ(pic.pixel(2, 18 - r.shift), low);
            else
                EXPECT_NE(pic.pixel(2, 15), low) << "clipped";
        }
    }
    // Exactly as high as the list: added in one step, cut at the list's width.
    RegisterProgramResource(TResourceKind::Bitmap, "TEST_FLAT16", BmpBytes(MarkedStrip(3, 16, 15, 15)));
    TResourceImages images(true, 16);
    EXPECT_EQ(images.GetImageIndex("TEST_FLAT16", 2), 3);
    EXPECT_EQ(images.ImageList()->Image(3).pixel(15, 15), qRgb(30, 100, 200));
    // A 20-pixel registry keeps the large strip as it is.
    TResourceImages large(true, 20);
    // Frames of 20 pixels fit this list whole: three of them after the blank, so frame 2 is
    // picture 3.
    EXPECT_EQ(large.GetImageIndex("TASK_PRIORITY_LARGE", 2), 3);
    EXPECT_EQ(large.ImageList()->Count(), 4);
    RegisterProgramResource(TResourceKind::Bitmap, "TEST_TALL20", "");
    RegisterProgramResource(TResourceKind::Bitmap, "TEST_FLAT16", "");
}

TEST_F(ImageRegistryTest, OtherListsGetTheirOwnKeys)
{
    TResourceImages images;
    TImageList other;
    // The list's name becomes part of the key, which keeps its entry for BTN_LIST apart from the
    // one of the registry's own list.
    other.SetName("OtherList");
    other.SetSize(16, 16);
    // A list passed in gets no blank picture, so frame 1 is at index 1 there but at 2 in the
    // registry's own list. The strip's three frames make the counts 3 and 4.
    EXPECT_EQ(images.GetImageIndex("BTN_LIST", 1, &other), 1);
    EXPECT_EQ(images.GetImageIndex("BTN_LIST", 1), 2);
    EXPECT_NE(images.Find("OtherList=>BTN_LIST"), nullptr);
    EXPECT_NE(images.Find("BTN_LIST"), nullptr);
    EXPECT_EQ(other.Count(), 3);
    EXPECT_EQ(images.ImageList()->Count(), 4);
}

TEST_F(ImageRegistryTest, IconsByNegativeFrame)
{
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(QColor(220, 0, 0));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    red.save(&buf, "PNG");
    RegisterProgramResource(TResourceKind::Icon, "TEST_ICON", png.toStdString());

    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        TResourceImages images(true, size);
        // A negative frame asks for an icon instead of a strip's frame, and GetIconIndex finds the
        // same entry afterwards.
        const int i = images.GetImageIndex("TEST_ICON", -1);
        EXPECT_EQ(i, 1);
        EXPECT_EQ(images.GetIconIndex("TEST_ICON"), 1) << "made once";
        // The middle of the picture is checked at both sizes, away from the edges, as the 32-pixel
        // source has to fit a 16-pixel list too.
        EXPECT_EQ(images.ImageList()->Image(i).pixel(size / 2, size / 2), qRgb(220, 0, 0));
        ASSERT_NE(images.Find("TEST_ICON"), nullptr);
        EXPECT_TRUE(images.Find("TEST_ICON")->Icon);
        // A missing icon still makes an entry, with nothing drawn.
        EXPECT_EQ(images.GetImageIndex("NO_SUCH_ICON", -1), 2);
        // Unlike a missing strip, which answers -1 and adds nothing, the missing icon takes up
        // index 2 with a transparent picture.
        EXPECT_EQ(qAlpha(images.ImageList()->Image(2).pixel(1, 1)), 0);
    }
    RegisterProgramResource(TResourceKind::Icon, "TEST_ICON", "");
}

TEST_F(ImageRegistryTest, OverlaysAreComposedOnce)
{
    TResourceImages* images = AddRefRecourceImages();
    // The key is made of the overlay's name, its frame and the base strip, and then works as a
    // strip name in GetResImageIndex.
    const std::string key = images->MakeOverlayStrip("DND", 0, "LINE_STATUSES");
    EXPECT_EQ(key, "DND_0@LINE_STATUSES");
    const int count = images->ImageList()->Count();
    EXPECT_EQ(count, 1 + 6 + 1 + 6);  // blank, base, DND, composed
    // The composed strip is found by its key, so a repeated call adds no pictures.
    EXPECT_EQ(images->MakeOverlayStrip("DND", 0, "LINE_STATUSES"), key);
    EXPECT_EQ(images->ImageList()->Count(), count);

    // Frame k of the composed strip: the DND picture where it is opaque,
    // the base frame elsewhere.
    const int dnd = GetResImageIndex("DND", 0);
    // The first and the last of the six base frames.
    for (int k : {0, 5}) {
        SCOPED_TRACE(k);
        const QImage composed = images->ImageList()->Image(GetResImageIndex(key, k));
        const QImage base = images->ImageList()->Image(GetResImageIndex("LINE_STATUSES", k));
        const QImage over = images->ImageList()->Image(dnd);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // A pixel is taken whole from one picture or the other; nothing is blended.
                QRgb want = qAlpha(over.pixel(x, y)) ? over.pixel(x, y) : base.pixel(x, y);
                ASSERT_EQ(composed.pixel(x, y), want) << x << "," << y;
            }
    }
    // Without a base strip there is nothing to compose, and the base name comes back unchanged.
    EXPECT_EQ(images->MakeOverlayStrip("DND", 0, "NO_BASE"), "NO_BASE");

    const int single = images->GetOverlayIndex("DND", 0, "LINE_STATUSES", 2);
    // The picture is appended at the end of the list, so its index equals the count before the
    // call. This also shows that the call with NO_BASE added nothing.
    EXPECT_EQ(single, count);
    EXPECT_EQ(images->GetOverlayIndex("DND", 0, "LINE_STATUSES", 2), single);
    // A single composed frame has an entry of its own, with the base frame added to the key.
    EXPECT_NE(images->Find("DND_0@LINE_STATUSES_2"), nullptr);
    EXPECT_EQ(images->ImageList()->Image(single),
              images->ImageList()->Image(GetResImageIndex(key, 2)));
}

TEST_F(ImageRegistryTest, ReferenceCounting)
{
    // The count must not go below zero, or the next acquire would not make a registry.
    RemoveRefRecourceImages();  // without an acquire: stays at 0
    EXPECT_EQ(GetResourceImages(), nullptr);
    TResourceImages* a = AddRefRecourceImages();
    EXPECT_EQ(AddRefRecourceImages(), a);
    RemoveRefRecourceImages();
    EXPECT_EQ(GetResourceImages(), a);
    RemoveRefRecourceImages();
    EXPECT_EQ(GetResourceImages(), nullptr);
    // The helper functions answer -1 without a registry and do not create one.
    EXPECT_EQ(AlarmImageIndex(1), -1);
    EXPECT_EQ(GetResIconIndex("X"), -1);
}

// Supplies the icon that TIconChanger draws into. The icon is a member, so the pointer handed out
// is valid as long as the changer lives.
class TTestIconChanger : public TIconChanger {
public:
    TIcon Icon;

protected:
    TIcon* GetTargetIcon() override { return &Icon; }
};

TEST_F(ImageRegistryTest, IconChangerStates)
{
    TResourceImages* images = AddRefRecourceImages();
    TTestIconChanger changer;
    changer.SetIcon("BTN_SETTINGS", 2, true);
    const QImage normal = images->ImageList()->Image(GetResImageIndex("BTN_SETTINGS", 2));
    // QImage's comparison also takes the pixel format into account, so the icon's image is
    // converted first.
    EXPECT_EQ(changer.Icon.ToImage().convertToFormat(QImage::Format_ARGB32), normal);

    struct Row {
        const char* name;
        int state;
        QImage expected;
    };
    const int alarm = AlarmImageIndex(1);
    EXPECT_EQ(alarm, GetResImageIndex("BTN_ALARMS", 1));
    // The number is passed on as the frame without a check: BTN_ALARMS has frames 0 to 2, yet 3
    // gives the index after them.
    EXPECT_EQ(AlarmImageIndex(3), GetResImageIndex("BTN_ALARMS", 3));
    // One changer goes through the rows in order, so the last row shows that the alarm picture is
    // replaced again.
    const Row rows[] = {
        {"alternate without a picture shows the normal one", TIconChanger::kAlternate, normal},
        {"alarm shows frame 1 of BTN_ALARMS", TIconChanger::kAlarm,
         images->ImageList()->Image(alarm)},
        {"back to normal", TIconChanger::kNormal, normal},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        changer.SetState(r.state);
        EXPECT_EQ(changer.State(), r.state);
        EXPECT_EQ(changer.Icon.ToImage().convertToFormat(QImage::Format_ARGB32), r.expected);
    }
}

}  // namespace
