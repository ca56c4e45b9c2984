// The message edit's drop target (see RichEditDrop.h).

#include "richformat/RichEditDrop.h"

#include <QMimeData>
#include <QUrl>

#include "SDK/gui/Dialogs.h"
#include "platform/core/cp1251.h"
#include "platform/ui/qtglue.h"

TDropContent ReadDropContent(const QMimeData* data)
{
    TDropContent c;
    if (!data)
        return c;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            // Skipped entries add to neither list, so Items and Local stay equally long, which
            // DropLinksText relies on when it indexes both.
            if (!url.isValid() || url.isEmpty())
                continue;
            if (url.isLocalFile()) {
                // Only an absolute path names a file; the name is kept as
                // text and never opened here.
                QString path = url.toLocalFile();
                if (!path.startsWith(u'/'))
                    continue;
                c.Items.push_back(FromQString(path));
                // A file address with a host gives a path such as "//srv/x" and counts as not
                // local; one without a host gives "/tmp/a" and counts as local.
                c.Local.push_back(url.host().isEmpty());
            } else {
                c.Items.push_back(FromQString(url.toString()));
                c.Local.push_back(false);
            }
        }
        // If no address was usable, control falls through to the text.
        if (!c.Items.empty()) {
            c.Kind = 2;
            return c;
        }
    }
    if (data->hasText()) {
        c.Kind = 1;
        c.Text = FromQString(data->text());
    }
    return c;
}

std::string DropLinksText(const TDropContent& content)
{
    std::string out;
    for (size_t i = 0; i < content.Items.size(); ++i) {
        if (i > 0)
            out += ", \r\n";
        const std::string& item = content.Items[i];
        bool asIs = item.rfind("\\\\", 0) == 0 || !content.Local[i];
        out += "<" + (asIs ? item : "file:" + item) + ">";
    }
    return out;
}

// The edit's drop target while the component serves it.
class TIPMRichEditCOMDrop::TMyDropTarget : public TRichEditDropTarget {
public:
    // The raw pointer is enough because the owner holds this target and releases it in its own
    // destructor.
    explicit TMyDropTarget(TIPMRichEditCOMDrop* owner) : FOwner(owner) {}
    bool DragEnter(const QMimeData* data, TPoint) override
    {
        // Accepts what ReadDropContent recognises; whether the edit is read-only is decided in
        // HandleDrop.
        return ReadDropContent(data).Kind != 0;
    }
    bool Drop(const QMimeData* data, TPoint screen) override { return FOwner->HandleDrop(data, screen); }

private:
    TIPMRichEditCOMDrop* FOwner;
};

TIPMRichEditCOMDrop::TIPMRichEditCOMDrop(TComponent* AOwner) : TComponent(AOwner)
{
    ShowWarning = [](TWinControl* edit, const std::string& text) {
        ExMessageDlgFor(edit, text, mtWarning, {mbOK});
    };
}

TIPMRichEditCOMDrop::~TIPMRichEditCOMDrop()
{
    // This unhooks a bound edit and releases the target, so the Detach after it finds nothing left
    // to do.
    SetRichEdit(nullptr);
    Detach();
}

void TIPMRichEditCOMDrop::SetRichEdit(TRichEdit* edit)
{
    // Detach leaves FRichEdit set, so setting the same edit after it does nothing here; pass
    // nullptr first to attach it again.
    if (edit == FRichEdit)
        return;
    if (FRichEdit) {
        // Must run while FRichEdit still names the old edit, since Detach unhooks through it.
        FRichEdit->RemoveFreeNotification(this);
        Detach();
    }
    FRichEdit = edit;
    if (!FRichEdit)
        return;
    FRichEdit->FreeNotification(this);
    FTarget = std::make_unique<TMyDropTarget>(this);
    FRichEdit->SetDropTarget(FTarget.get());
}

void TIPMRichEditCOMDrop::Detach()
{
    // Takes only its own target off the edit, and does so before the target is freed, so the edit
    // keeps no dangling pointer.
    if (FRichEdit && FRichEdit->DropTarget() == FTarget.get())
        FRichEdit->SetDropTarget(nullptr);
    FTarget.reset();
}

void TIPMRichEditCOMDrop::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FRichEdit) {
        // The edit is being destroyed, so it is only forgotten here and not called.
        FRichEdit = nullptr;
        FTarget.reset();
    }
}

void TIPMRichEditCOMDrop::InsertDropText(int position, const std::string& text)
{
    if (!FRichEdit)
        return;
    // Moving the start first collapses the selection, so the text is inserted there and replaces
    // nothing.
    FRichEdit->SetSelStart(position);
    FRichEdit->ReplaceSel(text);
}

bool TIPMRichEditCOMDrop::HandleDrop(const QMimeData* data, TPoint screen)
{
    // False tells the caller that the drop was not taken.
    if (!FRichEdit || FRichEdit->ReadOnly())
        return false;
    TDropContent content = ReadDropContent(data);
    std::string text;
    bool localSeen = false;
    if (content.Kind == 1) {
        text = content.Text;
    } else if (content.Kind == 2) {
        text = DropLinksText(content);
        for (size_t i = 0; i < content.Local.size() && !localSeen; ++i)
            localSeen = content.Local[i];
    } else {
        return false;
    }
    TPoint client = FRichEdit->ScreenToClient(screen);
    int position = FRichEdit->CharFromPos(client);
    // The blank keeps the first link from joining the word before it; at position 0 nothing stands
    // before it.
    if (content.Kind == 2 && position != 0)
        text = " " + text;
    InsertDropText(position, text);
    // Comes after the insertion and once for the whole drop, however many local files it holds.
    if (localSeen && WarnLocalFiles && ShowWarning)
        ShowWarning(FRichEdit, W("Локальные файлы могут быть недоступны с другого компьютера"));
    return true;
}
