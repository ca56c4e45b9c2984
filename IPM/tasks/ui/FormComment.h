#pragma once
// TFormComment: the one shared, read-only window that shows a caption and
// a BB-code text in a rich-format view (a task message's change history,
// the forum view's own texts). At most one exists; it lives from the first
// ShowCommentWindow until the user closes it, and keeps its placement in
// the profile.
//
// GUI thread only.

#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TRFControl;

class TFormComment : public TForm {
public:
    explicit TFormComment(TComponent* AOwner = nullptr);
    ~TFormComment() override;

    static constexpr int kMinWidth = 100;
    static constexpr int kMinHeight = 200;

    TPanel* pnlMain = nullptr;
    TPanel* pnlBottom = nullptr;
    TButton* bClose = nullptr;
    // Made by FormCreate; callers may add items before presenting.
    TRFControl* View = nullptr;

    // The caption, and the text rendered as BB-code (an empty text leaves
    // the view empty), laid out and scrolled to the top.
    void SetContent(const std::string& Caption, const std::string& Text);
    // Shows a hidden window, restores a minimised one, brings it forward.
    void Present();

    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void FormResize(TObject* Sender);
    void bCloseClick(TObject* Sender);

private:
    bool FHoldsSmiles = false;
};

// The profile name the window's placement is kept under.
inline constexpr const char* kCommentWindowName = "FormComment";

// The shared window with the caption and text: an open one gets the new
// content and is presented (show) or hidden; otherwise it is made (owned by
// the application's main form), its placement restored, and presented when
// show is set.
TFormComment* ShowCommentWindow(const std::string& Caption, const std::string& Text, bool Show);
// The shared window while it lives, else nullptr.
TFormComment* CommentWindow();
