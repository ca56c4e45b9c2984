// The clipboard through QClipboard.

#include "platform/ui/clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/ui/qtglue.h"

namespace {

// Passes text to and from the application's QClipboard, and does nothing or answers empty when no
// QGuiApplication exists, as in a console program.
QClipboard* Board()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                         : nullptr;
}

}  // namespace

std::string TClipboard::AsText() const
{
    QClipboard* b = Board();
    return b ? FromQString(b->text()) : std::string();
}

void TClipboard::SetAsText(const std::string& text)
{
    if (QClipboard* b = Board())
        b->setText(ToQString(text));
}

bool TClipboard::HasText() const
{
    QClipboard* b = Board();
    // The MIME data may be null, so it is tested before use; empty text counts as none.
    const QMimeData* d = b ? b->mimeData() : nullptr;
    return d && d->hasText() && !d->text().isEmpty();
}

void TClipboard::Clear()
{
    if (QClipboard* b = Board())
        b->clear();
}

TClipboard* Clipboard()
{
    // One shared object, built on first use; callers must not delete it.
    static TClipboard board;
    return &board;
}
