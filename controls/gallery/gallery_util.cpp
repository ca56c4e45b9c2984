/*
 * Pumps Qt events for a limited time, writes and captures pictures, draws small icons and makes
 * labels. The functions share no state: a caller waits with RunFor until a window has settled,
 * captures it, for example with GrabScreen, and hands the image to SavePng. Event pumping and
 * screen capture work through Qt's application object, so that has to exist first.
 */
#include "controls/gallery/gallery_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

bool RunFor(int ms, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done && done())
            return true;
    }
    // Asked once more after the deadline, so a condition that came true during the last pause
    // still counts. With `ms` at 0 the loop is skipped and this is the only test.
    return !done || done();
}

bool SavePng(const QImage& img, const std::string& path)
{
    if (!img.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "kyv_gallery: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("kyv_gallery: saved %s (%dx%d)\n", path.c_str(), img.width(), img.height());
    return true;
}

QImage GrabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

QImage SquareIcon(const QColor& colour, bool smooth)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    if (smooth)
        p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(colour.darker(140));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    p.setBrush(QColor(255, 255, 255, 170));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(5, 5, 6, 6));
    p.end();
    return img;
}

TLabel* AddLabel(TForm* form, TWinControl* parent, const char* text, int left, int top)
{
    auto* l = new TLabel(form);
    l->SetParent(parent);
    l->SetCaption(text);
    l->SetLeft(left);
    l->SetTop(top);
    return l;
}
