#pragma once
// Test harness of the window layer: one QApplication per test program on
// Qt's offscreen platform (unless QT_QPA_PLATFORM names another, as the
// real-window test under xvfb does), and helpers to render controls, probe
// pixels, drive the mouse and keys and save screenshots for review.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

#ifndef KYV_SCREENSHOT_DIR
#define KYV_SCREENSHOT_DIR "screenshots"
#endif

namespace uitest {

// The program's QApplication, made on first call; Application is
// initialised over it with exception dialogs off.
inline QApplication* App()
{
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char arg0[] = "platform_ui_tests";
        static char* argv[] = {arg0, nullptr};
        auto* a = new QApplication(argc, argv);
        Application->Initialize();
        Application->SetShowExceptionDialogs(false);
        return a;
    }();
    return app;
}

inline void ProcessEvents(int ms = 0)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

// Runs the event loop until cond holds or timeoutMs passed; answers cond.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

// The control (with its children) as it is painted now.
inline QImage Render(TControl* c)
{
    return c->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline TColor PixelAt(const QImage& img, int x, int y)
{
    if (!img.valid(x, y))
        return clNone;
    QRgb p = img.pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

inline TColor PixelAt(TBitmap& bmp, int x, int y) { return bmp.Canvas()->Pixel(x, y); }

// The widget that takes the mouse for a control (a scroll area's viewport).
inline QWidget* MouseWidget(TControl* c)
{
    QWidget* w = c->Widget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        return area->viewport();
    return w;
}

inline void Click(TControl* c, TPoint p, Qt::MouseButton b = Qt::LeftButton,
                  Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::mouseClick(MouseWidget(c), b, m, QPoint(p.X, p.Y));
}

// A double click as a window system delivers it: press, release, double
// click, release.
inline void DblClick(TControl* c, TPoint p)
{
    QWidget* w = MouseWidget(c);
    QPoint pos(p.X, p.Y);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos);
    QPointF global = w->mapToGlobal(QPointF(pos));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pos), global, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

// One key pressed and released with modifiers held, as a keyboard sends
// it: the modifier keys come down first and go up last.
inline void Key(TControl* c, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QWidget* w = c->Widget();
    const std::pair<Qt::KeyboardModifier, Qt::Key> mods[] = {
        {Qt::ShiftModifier, Qt::Key_Shift}, {Qt::ControlModifier, Qt::Key_Control},
        {Qt::AltModifier, Qt::Key_Alt}};
    Qt::KeyboardModifiers held;
    for (auto [mod, key] : mods)
        if (m & mod) {
            held |= mod;
            QKeyEvent down(QEvent::KeyPress, key, held);
            QApplication::sendEvent(w, &down);
        }
    QString text;
    if (k >= Qt::Key_A && k <= Qt::Key_Z && !(m & (Qt::ControlModifier | Qt::AltModifier)))
        text = QChar(char16_t(((m & Qt::ShiftModifier) ? 'A' : 'a') + (k - Qt::Key_A)));
    else if (k == Qt::Key_Space) text = " ";
    else if (k == Qt::Key_Return) text = "\r";
    else if (k == Qt::Key_Escape) text = QString(QChar(27));
    else if (k == Qt::Key_Backspace) text = QString(QChar(8));
    QKeyEvent press(QEvent::KeyPress, k, m, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, m, text);
    QApplication::sendEvent(w, &release);
    for (auto [mod, key] : mods)
        if (m & mod) {
            held &= ~mod;
            QKeyEvent up(QEvent::KeyRelease, key, held);
            QApplication::sendEvent(w, &up);
        }
}

// Types the characters one by one (any script; keys without a key code).
inline void Type(TControl* c, const QString& text)
{
    QWidget* w = c->Widget();
    for (QChar ch : text) {
        int key = ch.toUpper().unicode() < 128 ? ch.toUpper().unicode() : 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// Answers of a showing dialog, for tables of cases: a key pressed on, or a
// click into, the dialog's control of that name.
inline std::function<void(TForm*)> KeyOn(const char* name, Qt::Key k)
{
    return [name, k](TForm* f) { Key(static_cast<TControl*>(f->FindComponent(name)), k); };
}
inline std::function<void(TForm*)> ClickOn(const char* name)
{
    return [name](TForm* f) { Click(static_cast<TControl*>(f->FindComponent(name)), {4, 4}); };
}

// Saves the image as <build>/screenshots/<name>.png; answers the path.
inline std::string SaveScreenshot(const QImage& img, const std::string& name)
{
    QDir().mkpath(KYV_SCREENSHOT_DIR);
    std::string path = std::string(KYV_SCREENSHOT_DIR) + "/" + name + ".png";
    img.save(QString::fromStdString(path), "PNG");
    return path;
}

// Watches for the first standard message dialog (a form with a "Message"
// label) shown while it lives, notes its caption and text, saves its
// picture under `shot` and closes it with OK; for dialogs that open
// modally from a posted event, where the test cannot act in between.
class MessageDialogCatcher {
public:
    explicit MessageDialogCatcher(std::string shot) : FShot(std::move(shot))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
        FTimer.start(20);
    }
    bool Seen() const { return FSeen; }
    std::string Caption, Message;

private:
    void Look()
    {
        for (int i = 0; i < Screen->FormCount() && !FSeen; ++i) {
            TCustomForm* f = Screen->Forms(i);
            auto* label = dynamic_cast<TLabel*>(f->FindComponent("Message"));
            if (!label || !f->Visible())
                continue;
            FSeen = true;
            Caption = f->Caption();
            Message = label->Caption();
            SaveScreenshot(Render(f), FShot);
            f->SetModalResult(mrOk);
        }
    }
    std::string FShot;
    bool FSeen = false;
    QTimer FTimer;
};

// Base of GUI tests: the application exists and no exception handler of
// an earlier test stays bound.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        Application->OnException = nullptr;
    }
    void TearDown() override
    {
        Application->OnException = nullptr;
        ProcessEvents();
    }
};

}  // namespace uitest
