// The standard message dialog.

#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QLibraryInfo>
#include <QPainter>
#include <QShortcut>
#include <QWidget>
#include <QStyle>
#include <QTranslator>

#include <algorithm>

#include "platform/ui/clipbrd.h"
#include "platform/ui/qtglue.h"

// Builds the message dialog at run time, sizing icon, text and buttons from the measured message
// and the form's font. The table returned here is shared by the whole process and is read while a
// dialog is being built. MessageDlg and PostMessageDialog both go through CreateMessageDialog,
// show the form modally and free it; the first does so at once, the second from the event loop.
// The save dialog stands apart: it hands the request to an installed hook or, without one, to Qt's
// file dialog.
TMsgDlgTexts& MsgDlgTexts()
{
    static TMsgDlgTexts texts;
    return texts;
}

// The static pointer is set only after load and install both succeed, so a failed call can be
// tried again. After a success later calls return true without loading anything, even for another
// language.
bool InstallQtTranslations(const std::string& Language)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(Language), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application owns the translator, so one that failed would otherwise stay in memory
        // until exit.
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

// Indexed by the enum's value, so the table must keep the order of TMsgDlgBtn: mbCancel is 3 and
// picks mrCancel.
TModalResult MsgDlgButtonResult(TMsgDlgBtn b)
{
    static const TModalResult results[kMsgDlgButtonCount] = {
        mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll,
        mrNone};
    return results[b];
}

// Also in TMsgDlgBtn order. These are component names, independent of the button texts in
// MsgDlgTexts, which may be translated.
std::string MsgDlgButtonName(TMsgDlgBtn b)
{
    static const char* names[kMsgDlgButtonCount] = {"Yes",   "No",  "OK",      "Cancel",
                                                    "Abort", "Retry", "Ignore", "All",
                                                    "NoToAll", "YesToAll", "Help"};
    return names[b];
}

// The division truncates: letters 370 pixels wide give 370 / 52 = 7.
TSize GetAverageCharSize(TCanvas* canvas)
{
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters.push_back(c);
    for (char c = 'a'; c <= 'z'; ++c)
        letters.push_back(c);
    TSize s = canvas->TextExtent(letters);
    return {s.cx / 52, s.cy};
}

namespace {

// The dialog's 32 x 32 icon, drawn from the style's standard pictures.
class TDialogIcon : public TGraphicControl {
public:
    TDialogIcon(TComponent* owner, TMsgDlgType type) : TGraphicControl(owner), FType(type)
    {
        FWidth = FHeight = 32;
    }

protected:
    void Paint() override
    {
        // mtInformation takes the last branch. mtCustom would too, but CreateMessageDialog makes
        // no icon for it.
        QStyle::StandardPixmap sp = FType == mtWarning       ? QStyle::SP_MessageBoxWarning
                                    : FType == mtError        ? QStyle::SP_MessageBoxCritical
                                    : FType == mtConfirmation ? QStyle::SP_MessageBoxQuestion
                                                              : QStyle::SP_MessageBoxInformation;
        QIcon icon = QApplication::style()->standardIcon(sp);
        if (QPainter* p = Canvas()->Painter())
            p->drawPixmap(0, 0, icon.pixmap(32, 32));
    }

private:
    TMsgDlgType FType;
};

}  // namespace

TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    const TMsgDlgTexts& texts = MsgDlgTexts();
    auto* form = new TForm(Application);
    form->AfterConstruction();
    form->SetBorderStyle(bsDialog);
    // Captions has four entries and mtCustom is 4, so that type must not index the table.
    form->SetCaption(DlgType == mtCustom ? Application->Title() : texts.Captions[DlgType]);

    TCanvas measure;
    measure.Font->Assign(*form->Font());
    TSize unit = GetAverageCharSize(&measure);
    // Distances are in quarters of the average character width and eighths of its height, so the
    // layout scales with the font. Multiplying first keeps the truncation small: a 7 x 16
    // character gives margins of 14 and 16 and buttons of 50 * 7 / 4 = 87 by 28.
    const int horzMargin = 8 * unit.cx / 4, vertMargin = 8 * unit.cy / 8;
    const int horzSpacing = 10 * unit.cx / 4, vertSpacing = 10 * unit.cy / 8;
    const int buttonWidth = 50 * unit.cx / 4, buttonHeight = 14 * unit.cy / 8;
    const int buttonSpacing = 4 * unit.cx / 4;

    // The message wraps at half the screen's width, but at no less than 100 pixels; the measuring
    // call leaves the size of the text in Right and Bottom.
    TRect text = Rect(0, 0, std::max(100, Screen->Width() / 2), 0);
    measure.DrawText(Msg, text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    const bool hasIcon = DlgType != mtCustom;
    const int iconTextWidth = text.Right + (hasIcon ? 32 + horzSpacing : 0);
    const int iconTextHeight = std::max(hasIcon ? 32 : 0, text.Bottom);

    // Collected in enum order, which fixes the order on screen however the caller filled the set.
    std::vector<TMsgDlgBtn> buttons;
    for (int b = 0; b < kMsgDlgButtonCount; ++b)
        if (Buttons.Contains(TMsgDlgBtn(b)))
            buttons.push_back(TMsgDlgBtn(b));
    const int n = int(buttons.size());
    // Three buttons 87 wide with gaps of 7 take 3 * 87 + 2 * 7 = 275. Without buttons the width is
    // 0 and no negative gap is counted.
    const int groupWidth = n > 0 ? n * buttonWidth + (n - 1) * buttonSpacing : 0;
    const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * horzMargin;
    const int clientHeight = iconTextHeight + (n ? buttonHeight + vertSpacing : 0) + 2 * vertMargin;
    form->SetBounds(0, 0, clientWidth, clientHeight);

    int x = horzMargin;
    if (hasIcon) {
        auto* icon = new TDialogIcon(form, DlgType);
        icon->SetName("Image");
        icon->SetParent(form);
        icon->SetBounds(horzMargin, vertMargin, 32, 32);
        x += 32 + horzSpacing;
    }
    auto* label = new TLabel(form);
    label->SetName("Message");
    // These settings must match the flags used for measuring: ampersands stay literal, lines wrap,
    // and the label keeps the measured size.
    label->SetShowAccelChar(false);
    label->SetWordWrap(true);
    label->SetAutoSize(false);
    label->SetParent(form);
    label->SetBounds(x, vertMargin, text.Right, text.Bottom);
    label->SetCaption(Msg);

    bool hasDefault = false;
    // If the set holds none of the three, cancel is still mbOK but matches no button, and the
    // dialog has no cancel button.
    TMsgDlgBtn cancel = Buttons.Contains(mbCancel) ? mbCancel
                        : Buttons.Contains(mbNo)   ? mbNo
                                                   : mbOK;
    int bx = (clientWidth - groupWidth) / 2;
    for (TMsgDlgBtn b : buttons) {
        auto* button = new TButton(form);
        button->SetName(MsgDlgButtonName(b));
        button->SetParent(form);
        button->SetCaption(texts.Buttons[b]);
        button->SetModalResult(MsgDlgButtonResult(b));
        button->SetBounds(bx, iconTextHeight + vertMargin + vertSpacing, buttonWidth, buttonHeight);
        // The loop runs in enum order, so with both Yes and OK present Yes becomes the default. A
        // lone OK is both default and cancel button.
        if (!hasDefault && (b == mbOK || b == mbYes)) {
            button->SetDefault(true);
            form->SetActiveControl(button);
            hasDefault = true;
        }
        if (b == cancel)
            button->SetCancel(true);
        bx += buttonWidth + buttonSpacing;
    }
    // Ctrl+C copies the caption and the message, so that an address or an
    // error text in the message can be taken elsewhere.
    if (QWidget* w = form->Widget()) {
        // The message is captured by value, but the caption is read when the keys are pressed, so
        // one set after creation is the one copied.
        auto* copy = new QShortcut(QKeySequence(QKeySequence::Copy), w);
        // The shortcut ends with the form's window, so the form outlives it.
        QObject::connect(copy, &QShortcut::activated,
                         [form, Msg] { Clipboard()->SetAsText(form->Caption() + "\r\n\r\n" + Msg); });
    }
    form->SetPosition(poScreenCenter);
    return form;
}

// Captures copies of the texts because the caller has usually returned by the time the dialog
// opens. With no application there is no event loop to post to, and the message is dropped.
void PostMessageDialog(const std::string& Caption, const std::string& Msg, TMsgDlgType DlgType)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued with the application as context, the call runs in the application's thread and waits
    // for the event loop even when posted from that same thread.
    QMetaObject::invokeMethod(
        app,
        [Caption, Msg, DlgType] {
            TForm* form = CreateMessageDialog(Msg, DlgType, TMsgDlgButtons() << mbOK);
            if (!Caption.empty())
                form->SetCaption(Caption);
            // Above the windows that stay on top (the main window does), so
            // that a failure told later is seen.
            form->SetFormStyle(fsStayOnTop);
            try {
                form->ShowModal();
            } catch (...) {
                form->Free();
                throw;
            }
            form->Free();
        },
        Qt::QueuedConnection);
}

// The result is kept in r so that the form can be freed before returning; an exception from
// ShowModal frees it too and is passed on.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    TForm* form = CreateMessageDialog(Msg, DlgType, Buttons);
    TModalResult r = mrNone;
    try {
        r = form->ShowModal();
    } catch (...) {
        form->Free();
        throw;
    }
    form->Free();
    return r;
}

// ---------------------------------------------------------------- save dialog

namespace {
// A function-local static exists from its first use, so a hook can be set during static
// initialisation as well.
TSaveDialogHook& SaveDialogHook()
{
    static TSaveDialogHook hook;
    return hook;
}
}  // namespace

void SetSaveDialogHook(TSaveDialogHook Hook) { SaveDialogHook() = std::move(Hook); }

bool ExecuteSaveDialog(TSaveDialogRequest& Request)
{
    if (SaveDialogHook())
        return SaveDialogHook()(Request);
    // "TXT|*.txt|All|*" -> "TXT (*.txt);;All (*)"
    QStringList kinds;
    const QStringList parts = ToQString(Request.Filter).split('|');
    // Takes the parts in pairs; a last label without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        kinds << parts[i] + " (" + parts[i + 1] + ")";
    QFileDialog dialog(QApplication::activeWindow(), ToQString(Request.Title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(kinds);
    dialog.setDefaultSuffix(ToQString(Request.DefaultExt));
    dialog.selectFile(ToQString(Request.FileName));
    // The dialog itself asks before a file that exists is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Request is written only after acceptance, so a cancelled Qt dialog leaves FileName as it
    // was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Request.FileName = FromQString(dialog.selectedFiles().first());
    return true;
}
