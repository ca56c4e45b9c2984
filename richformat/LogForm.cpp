// The event log window and its view.

#include "richformat/LogForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "richformat/RFStyles.h"

namespace {

// Shows the tail of a log file and follows it while it grows. The view opens its own descriptor,
// becomes the log's viewer once it has a parent, and on each wake message appends the bytes
// between its read position and the file's size. One window at a time is kept in g_logForm, which
// is emptied on close, so the next ShowLogForm makes a new one.
TLogForm* g_logForm = nullptr;

int64_t FileSize(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

}  // namespace

// ---------------------------------------------------------------- view

TLogMemo::TLogMemo(TComponent* owner) : TRFControl(owner), FStyles(std::make_unique<TRFStyles>())
{
    Styles = FStyles.get();
    FLog = AcquireLog();
    // The log wakes its viewer through the window layer's own posting.
    SetLogPostMessageHook([](TLogWindowHandle w, uint32_t msg, uintptr_t wp, intptr_t lp) {
        return PostMessage(HWND(w), msg, WPARAM(wp), LPARAM(lp));
    });
    const std::string name = FLog->FileName();
    if (name.empty())
        return;
    FFile = open(cp1251_to_utf8(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (FFile < 0)
        return;
    const int64_t size = FileSize(FFile);
    const int64_t start = FLog->StartPosition();
    // With start 1000, a size of 4000 is read from 1000; a size of 10000 is read from 4880.
    FReadPos = size - start <= kLogViewTailBytes ? start : size - kLogViewTailBytes;
}

TLogMemo::~TLogMemo()
{
    if (FLog) {
        // A view that registered after this one keeps its registration.
        if (FLog->ViewerWindow() == TLogWindowHandle(Handle()))
            FLog->SetViewerWindow(0);
        FLog->SetViewerArmed(false);
        ReleaseLog();
        FLog = nullptr;
    }
    if (FFile >= 0)
        close(FFile);
    // FStyles is destroyed before the base class, so the base must not keep a pointer to it.
    Styles = nullptr;
}

void TLogMemo::SetParent(TWinControl* parent)
{
    TRFControl::SetParent(parent);
    if (parent && FFile >= 0) {
        FLog->SetViewerWindow(TLogWindowHandle(Handle()));
        // The first text comes by the same path as every later wake, which also arms the viewer.
        PostMessage(Handle(), kLogChangedMessage, 0, 0);
    }
}

void TLogMemo::WndProc(TMessage& message)
{
    TRFControl::WndProc(message);
    if (message.Msg == kLogChangedMessage && FFile >= 0)
        ReadNewText();
}

// Appends what the log wrote since the last read. The viewer is armed
// before reading, so a write that lands while we read wakes us once more
// instead of waiting unseen for the next write.
void TLogMemo::ReadNewText()
{
    FLog->SetViewerArmed(true);
    const int64_t size = FileSize(FFile);
    // A file cut shorter (the log was opened again) starts over.
    if (size < FReadPos) {
        FReadPos = std::max<int64_t>(0, size - kLogViewTailBytes);
        Clear();
    }
    int64_t pending = size - FReadPos;
    if (pending > kLogViewTailBytes) {
        // With 19000 bytes pending up to 20000, reading jumps to 14880; the old text goes because
        // it no longer joins the new.
        FReadPos = size - kLogViewTailBytes;
        Clear();
        pending = kLogViewTailBytes;
    }
    if (pending <= 0)
        return;
    std::string text(size_t(pending), '\0');
    // After a short read FReadPos advances only by what came; after a failed one it stays, so the
    // next wake tries again.
    const ssize_t got = pread(FFile, text.data(), text.size(), FReadPos);
    if (got <= 0)
        return;
    text.resize(size_t(got));
    FReadPos += got;
    Root->AddText(text, 0, false, -1);
    ++FAppends;
    Reformat(false);
    // A selection holds the view where the user is reading. DocHeight is taken after Reformat, so
    // it covers the new text.
    if (SelLength == 0)
        SetScrollTop(DocHeight);
    Invalidate();
}

// ---------------------------------------------------------------- window

TLogForm::TLogForm(TComponent* owner) : TForm(owner)
{
    SetName("LogForm");
    SetBounds(3, 3, 448, 225);
    OnCreate = TNotifyEvent(this, &TLogForm::FormCreate);
    OnClose = TCloseEvent(this, &TLogForm::FormClose);
    OnDestroy = TNotifyEvent(this, &TLogForm::FormDestroy);
}

TLogForm::~TLogForm()
{
    // FormClose may already have let a newer window take g_logForm; the comparison keeps that one.
    if (g_logForm == this)
        g_logForm = nullptr;
}

void TLogForm::FormCreate(TObject*)
{
    SetCaption(W("Журнал событий - \"Тивокс\""));
    Memo = new TLogMemo(this);
    Memo->SetAlign(alClient);
    Memo->SetParent(this);
}

void TLogForm::FormClose(TObject*, TCloseAction& action)
{
    action = caFree;
    g_logForm = nullptr;
}

void TLogForm::FormDestroy(TObject*)
{
    if (g_logForm == this)
        g_logForm = nullptr;
}

TLogForm* ShowLogForm()
{
    if (!g_logForm)
        g_logForm = NewForm<TLogForm>(Application);
    TLogForm* f = g_logForm;
    if (!f->Visible())
        f->Show();
    if (f->WindowState() == wsMinimized)
        f->SetWindowState(wsNormal);
    f->BringToFront();
    return f;
}

TLogForm* LogFormInstance() { return g_logForm; }
