#pragma once
// The message edit's drop target: text dragged from other programs is
// inserted where it is dropped; dropped files become links in angle
// brackets ("<file:/path>" for local files, other addresses as they are),
// and the user is warned once per drop that local files may not be
// reachable from the recipient's computer. Dropped files are only ever
// written as text: nothing is opened or run.
//
// GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/stdctrls.h"

class TRichEdit;

// What a drop carries: kind 1 text, 2 files (addresses), 0 nothing.
struct TDropContent {
    int Kind = 0;
    std::string Text;                // kind 1, windows-1251
    std::vector<std::string> Items;  // kind 2: local paths or addresses
    std::vector<bool> Local;         // kind 2: per item, a local file
};

// Reads a drop's data: files and addresses first (a file manager also
// offers their names as text), else text.
TDropContent ReadDropContent(const QMimeData* data);

// The text a file drop inserts: each item in angle brackets ("file:" in
// front of a local path; a network path "\\..." or another address as it
// is), joined by ",", a blank and CR LF.
std::string DropLinksText(const TDropContent& content);

class TIPMRichEditCOMDrop : public TComponent {
public:
    explicit TIPMRichEditCOMDrop(TComponent* AOwner = nullptr);
    ~TIPMRichEditCOMDrop() override;

    bool WarnLocalFiles = true;
    // Shows the local-files warning; by default a warning dialog over the
    // edit's form. Tests replace it.
    std::function<void(TWinControl* edit, const std::string& text)> ShowWarning;

    TRichEdit* RichEdit() const { return FRichEdit; }
    void SetRichEdit(TRichEdit* edit);
    void Detach();
    // Inserts dropped text at a character position (undoable).
    virtual void InsertDropText(int position, const std::string& text);
    // Handles one drop at a screen point: answers whether it was taken.
    bool HandleDrop(const QMimeData* data, TPoint screen);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    class TMyDropTarget;
    std::unique_ptr<TMyDropTarget> FTarget;
    TRichEdit* FRichEdit = nullptr;
};
