// The gallery's page "rich" (rich_page.h).

#include "controls/gallery/rich_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <thread>

#include "SDK/UnitLog.h"
#include "controls/FlatStyle.h"
#include "controls/WTButton.h"
#include "controls/gallery/gallery_util.h"
#include "platform/core/cp1251.h"
#include "richformat/FindDialog.h"
#include "richformat/LogForm.h"
#include "richformat/RFControl.h"
#include "richformat/RFTable.h"

namespace {

// Fills the image with the first colour and draws an ellipse in the second, 3 pixels in from each
// side: 48 by 32 gives an ellipse of 42 by 26. Width and height must be above 6 for anything to
// show.
std::unique_ptr<TGraphic> Swatch(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(a);
    QPainter p(&img);
    p.setBrush(b);
    p.setPen(Qt::NoPen);
    p.drawEllipse(3, 3, w - 6, h - 6);
    p.end();
    auto bmp = std::make_unique<TBitmap>();
    bmp->AssignImage(img);
    return bmp;
}

// The form of the page: one view filling it.
class TRichPage : public TForm {
public:
    explicit TRichPage(TComponent* owner) : TForm(owner) { OnCreate = TNotifyEvent(this, &TRichPage::FormCreate); }
    TRFControl* View = nullptr;
    // The view points at this object, and the style and picture numbers used in Fill refer to it.
    TRFStyles Styles;

private:
    void FormCreate(TObject*)
    {
        SetCaption(W("Документы: текст, таблица, картинки"));
        SetBounds(470, 20, 520, 470);
        View = new TRFControl(this);
        View->Styles = &Styles;
        View->SetAlign(alClient);
        View->SetParent(this);
        // Comes last because it adds items to the view and styles to the object attached just
        // above.
        Fill();
    }

    void Fill()
    {
        TRFTextStyle h1;
        h1.Size = 14;
        h1.FontStyle = rfBold;
        h1.Color = 0x804000;
        // The returned number is what AddText takes as its style. Texts given 0 use the set's
        // first style instead.
        const int tsH1 = Styles.AddTextStyle(h1, true);
        TRFTextStyle bold;
        bold.FontStyle = rfBold;
        const int tsBold = Styles.AddTextStyle(bold, true);
        TRFParaStyle head;
        head.Padding = {4, 4, 4, 2};
        head.Borders = {0, 0, 0, 2};
        head.BorderColor = 0xC08040;
        const int psHead = Styles.AddParaStyle(head, true);
        TRFParaStyle para;
        para.Padding = {4, 3, 4, 3};
        const int psPara = Styles.AddParaStyle(para, true);

        TRFItems* root = View->Root.get();
        root->AddBlock(psHead)->AddText(W("Отчёт о доставке сообщений"), tsH1, false, -1);
        TRFItems* p = root->AddBlock(psPara);
        p->AddText(W("Сообщения доставлены всем получателям. Подробности на "), 0, false, -1);
        // The link list answers an index, which the next text carries as its last argument. The
        // other texts pass -1 and are no links.
        const int link = View->Links.Add("https://example.org/report");
        p->AddText(W("странице отчёта"), 0, false, link);
        // RealWindowRun searches for this exact word form. The heading has it in another case,
        // which would not match.
        p->AddText(W(". Найдите слово «доставка» клавишами Ctrl+F и F3."), 0, false, -1);

        TRFITable* t = root->AddTable(0, 0);
        t->Background = 0xFAFAFA;
        // The heading cell spans two columns, matching the two single cells in each row below.
        // NextRowPos starts a new row, without which those cells would continue this one.
        TRFITableCell* c = t->AddCell(2, 1);
        c->Background = 0xFFE8D0;
        c->AddText(W("Получатель и доставка"), tsBold, false, -1);
        t->NextRowPos();
        t->AddCell(1, 1)->AddText(W("Иванов И. И."), 0, false, -1);
        t->AddCell(1, 1)->AddText(W("доставка 10:42"), 0, false, -1);
        t->NextRowPos();
        t->AddCell(1, 1)->AddText(W("Петрова А. С."), 0, false, -1);
        t->AddCell(1, 1)->AddText(W("доставка 10:45"), 0, false, -1);

        root->AddLine(0x808080, true);
        TRFItems* pics = root->AddBlock(psPara);
        pics->AddText(W("Картинки: "), 0, false, -1);
        // The picture is moved into the style set's list, which owns it from then on. The
        // paragraph refers to it by list and index.
        const int a = Styles.Pictures()->AddNamedPicture("a", Swatch(48, 32, QColor(40, 120, 200), QColor(250, 220, 60)));
        pics->AddPicture(a, Styles.Pictures(), W("синяя"), 2, -1);
        pics->AddText(" ", 0, false, -1);
        const int b = Styles.Pictures()->AddNamedPicture("b", Swatch(32, 32, QColor(40, 160, 60), QColor(255, 255, 255)));
        pics->AddPicture(b, Styles.Pictures(), W("зелёная"), 2, -1);
        pics->AddText(W(" — и текст после картинок, который переносится по ширине окна."), 0, false, -1);
        View->Reformat(false);
    }
};

// A worker thread writing log lines until stopped.
struct TLogWriter {
    // The flag is set by the main thread while the worker reads it, and the counter is read by one
    // thread while the other raises it, so both are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread thread;
    void Start()
    {
        // The thread works on this object through the captured pointer, so the object must stay in
        // place until Stop has joined it.
        thread = std::thread([this] {
            while (!stop.load()) {
                WriteLog(W("рабочий поток: строка журнала ") + std::to_string(written.load()));
                // Raised only after the line is written, so the number in a line is one less than
                // the count: after 25 lines the last one says 24.
                ++written;
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
    }
    // Waits until the worker has finished its current line and pause. A second call, or one
    // without a start, finds no thread to join and does nothing.
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// Puts "-find" before the extension: "out/rich.png" becomes "out/rich-find.png". A path without
// ".png" gets the whole ending appended.
std::string FindShotPath(const std::string& path)
{
    const size_t dot = path.rfind(".png");
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "-find.png";
}

// The real-window run: the log window follows the live log; Ctrl+F's
// dialog searches the view.
int RealWindowRun(TRichPage* page, const std::string& shot)
{
    TLogForm* log = ShowLogForm();
    log->SetBounds(10, 20, 448, 300);
    page->BringToFront();
    bool ok = RunFor(3000, [&] { return page->Widget()->isVisible() && log->Widget()->isVisible(); });
    if (!ok)
        std::fprintf(stderr, "kyv_gallery: the windows did not show\n");

    TLogWriter writer;
    writer.Start();
    RunFor(1500);
    writer.Stop();
    // Read after Stop, when the counter no longer changes.
    const std::string last = W("рабочий поток: строка журнала ") + std::to_string(writer.written.load() - 1);
    // Two things must hold: the last line has reached the window, and the window is scrolled to
    // its end. A text shorter than the window would give a negative end position, so 0 is taken
    // then.
    const bool followed = RunFor(2000, [&] {
        return log->Memo->GetTextRange(0, 1 << 30).find(last) != std::string::npos &&
               log->Memo->ScrollTop == std::max(0, log->Memo->DocHeight - log->Memo->ClientHeight());
    });
    std::printf("kyv_gallery: log window %s %d live lines\n", followed ? "followed" : "FAILED to follow",
                writer.written.load());
    ok = ok && followed;

    page->BringToFront();
    page->View->SetFocus();
    // The focus must be on the view before the shortcut is handled, as the search is meant for
    // that view.
    RunFor(3000, [&] { return Screen->ActiveControl() == page->View; });
    bool dialogShown = false;
    // Set up before the shortcut, because the dialog holds up that call until it closes. The timer
    // fires inside the dialog's own event loop and works it from there.
    QTimer::singleShot(300, [&] {
        auto* d = dynamic_cast<TKyvFindDialog*>(Screen->ActiveForm());
        if (!d) {
            // The dialog may be open without being the active form, so all forms are looked
            // through before giving up.
            for (int i = 0; i < Screen->FormCount() && !d; ++i)
                d = dynamic_cast<TKyvFindDialog*>(Screen->Forms(i));
        }
        if (!d)
            return;
        dialogShown = true;
        d->eSearch->SetText(W("доставка"));
        RunFor(300);
        if (!shot.empty())
            SavePng(GrabScreen(), FindShotPath(shot));
        // Comes last, after the word is entered and the screenshot taken with the dialog still
        // open.
        d->bOk->Click();
    });
    // Captures nothing, so it may fire after this function has returned. It acts only if a find
    // dialog is active at that moment.
    QTimer::singleShot(8000, [] {  // never hang on a dialog that did not open
        if (auto* d = dynamic_cast<TKyvFindDialog*>(Screen->ActiveForm()))
            d->SetModalResult(mrCancel);
    });
    const bool target = HandleFindShortcut('F', {ssCtrl});
    const std::string selected = page->View->GetSelText();
    // The selection counts only together with a handled shortcut and a dialog that was really
    // seen.
    const bool found = target && dialogShown && selected == W("доставка");
    std::printf("kyv_gallery: find dialog %s\n", found ? "found the word" : "FAILED");
    ok = ok && found;
    RunFor(300);
    // Saving stands before the earlier result, so the picture is written even after a failure.
    if (!shot.empty())
        ok = SavePng(GrabScreen(), shot) && ok;
    log->Free();
    return ok ? 0 : 1;
}

}  // namespace

int RunRichPage(const std::string& screenshot, bool realWindow)
{
    // The log of the page: a fresh file in a folder of its own.
    char dir[] = "/tmp/kyv-gallery-log-XXXXXX";
    // mkdtemp replaces the X characters in place, so the name must be a writable array. On failure
    // the page still runs, but no log file is opened.
    const bool haveDir = mkdtemp(dir) != nullptr;
    TLogObject* logObject = AcquireLog();
    if (haveDir)
        logObject->Open(std::string(dir) + "/KYV-Center.log", kLogOpenSizeLimitKB, "");
    WriteLog(W("Галерея: страница документов открыта"));

    auto* page = NewForm<TRichPage>(nullptr);
    page->Show();
    int result = 0;
    if (realWindow) {
        result = RealWindowRun(page, screenshot);
    } else if (!screenshot.empty()) {
        RunFor(300);
        result = SavePng(page->Widget()->grab().toImage(), screenshot) ? 0 : 1;
    } else {
        // Only the interactive mode needs the shortcuts installed, since the real-window run calls
        // the find handler directly.
        InstallFindAndHelpShortcuts();
        ShowLogForm();
        Application->SetMainForm(page);
        Application->Run();
        ReleaseLog();
        return 0;
    }
    page->Free();
    // The log is released before its folder is deleted. The removal reports errors through the
    // code object instead of throwing, so a leftover folder does not change the exit code.
    ReleaseLog();
    if (haveDir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return result;
}
