// The message edit against another program on a real X clipboard (under
// xvfb-run as controls_real_window): xclip offers rich text, plain text or
// a picture, and reads back what the edit copied.

#include "platform/ui/tests/ui_harness.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <QTemporaryDir>

#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"

namespace {

class WTRichEditRealWindowTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs under xvfb-run as controls_real_window";
        if (QStandardPaths::findExecutable("xclip").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "xclip or xdotool is not installed";
    }
};

// Offers the bytes on the X clipboard as one type; xclip keeps serving them
// in the background until another program takes the clipboard.
void Offer(const QByteArray& bytes, const QString& type)
{
    QTemporaryDir dir;
    QString path = dir.filePath("offer");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("xclip", {"-selection", "clipboard", "-t", type, "-i", path});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(uitest::WaitFor([&] { return p.state() == QProcess::NotRunning; }));
    // Our side learns of the new owner through the event loop.
    bool seen = uitest::WaitFor([&] {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData();
        return d && (d->formats().contains(type) || (type == "UTF8_STRING" && d->hasText()));
    });
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(seen) << (d ? d->formats().join(",").toStdString() : "no data");
}

// Moves the X pointer over the form with a real input event and waits until
// this program has seen it. The X server refuses a clipboard owner whose
// time is older than the current owner's; a key press made inside the
// program carries no server time, so without a real event since xclip
// took the clipboard the copy below could be refused.
void FreshServerTime(TForm& Form)
{
    QWindow* window = Form.Widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    struct MoveCounter : QObject {
        int Moves = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter) ++Moves;
            return false;
        }
    } counter;
    window->installEventFilter(&counter);
    const QString id = QString::number(window->winId());
    for (int step = 0; step < 20 && counter.Moves == 0; ++step) {
        QProcess p;
        p.start("xdotool", {"mousemove", "--window", id, QString::number(10 + step), "10"});
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(uitest::WaitFor([&] { return p.state() == QProcess::NotRunning; }));
        uitest::WaitFor([&] { return counter.Moves > 0; }, 2000);
    }
    window->removeEventFilter(&counter);
    ASSERT_GT(counter.Moves, 0) << "the pointer never reached the window";
}

// What xclip reads back from the clipboard (the event loop keeps running,
// since this program answers the request).
QByteArray ReadBack(const QString& type)
{
    QProcess p;
    p.start("xclip", {"-selection", "clipboard", "-t", type, "-o"});
    EXPECT_TRUE(p.waitForStarted());
    EXPECT_TRUE(uitest::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    return p.readAllStandardOutput();
}

TEST_F(WTRichEditRealWindowTest, XClipboardRoundTripRealWindow)
{
    TForm form(nullptr);
    form.SetBounds(100, 100, 360, 160);
    auto* edit = new TWTRichEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(0, 0, 360, 160);
    edit->SetPlainTextClipboard(true);
    form.Show();
    uitest::ProcessEvents(50);

    // Rich text only: the characters arrive, unformatted.
    Offer(QString::fromUtf8("<b>жирный</b> текст").toUtf8(), "text/html");
    edit->Perform(WM_PASTE);
    EXPECT_EQ(edit->Text(), W("жирный текст"));
    edit->SelectAll();
    EXPECT_FALSE(edit->GetSelCharFormat().Effects & CFE_BOLD);

    // Plain Unicode text with characters windows-1251 lacks.
    edit->SetText("");
    Offer(QString::fromUtf8("курс €5 ≈ ok").toUtf8(), "UTF8_STRING");
    edit->Perform(WM_PASTE);
    EXPECT_EQ(edit->Text(), W("курс €5 ? ok"));

    // A picture takes the standard paste (plain clipboard off).
    edit->SetPlainTextClipboard(false);
    edit->SetText("ab");
    edit->SetSelStart(1);
    QTemporaryDir dir;
    QImage img(12, 12, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
    }
    Offer(png, "image/png");
    edit->Perform(WM_PASTE);
    EXPECT_EQ(edit->Objects().size(), 1u);
    EXPECT_EQ(edit->TextLength(), 3);

    // What the edit copies with the plain clipboard on: text only.
    edit->SetPlainTextClipboard(true);
    edit->SetText(W("жирный красный"));
    edit->SelectAll();
    TCharFormat2 f;
    f.Mask = CFM_BOLD | CFM_COLOR;
    f.Effects = CFE_BOLD;
    f.TextColor = clRed;
    edit->SetSelCharFormat(f);
    FreshServerTime(form);
    uitest::Key(edit, Qt::Key_C, Qt::ControlModifier);
    uitest::ProcessEvents(50);
    QByteArray targets = ReadBack("TARGETS");
    EXPECT_FALSE(targets.contains("text/html")) << targets.toStdString();
    EXPECT_EQ(QString::fromUtf8(ReadBack("UTF8_STRING")), QString::fromUtf8("жирный красный"));
    uitest::SaveScreenshot(uitest::Render(&form), "wt_rich_edit_real_window");
}

}  // namespace
