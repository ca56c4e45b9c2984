/*
 * Keeps one caption-and-text window alive behind a module pointer and renders BB-code into its
 * view. ShowCommentWindow makes the form or reuses the living one, fills it through SetContent and
 * then presents or hides it. FormCreate has to run before SetContent can show text, as it makes
 * View and takes the style manager and the smiles. FormDestroy gives both back and clears the
 * pointer, so the next request builds a new window.
 */
#include "IPM/tasks/ui/FormComment.h"

#include <algorithm>

#include "SDK/UnitIniFile.h"
#include "platform/core/cp1251.h"
#include "richformat/BBRender.h"
#include "richformat/RFControl.h"
#include "richformat/RichEditManager.h"
#include "richformat/Smiles.h"

namespace {

TFormComment* g_commentWindow = nullptr;

// Every BB-code option: styles, links, code blocks.
constexpr int kBBFullOptions = 0x3F;

// The profile, when a user's profile is set (the placement is kept per
// user; before a login there is none).
bool HaveProfile() { return !GetProfileIniPath().empty(); }

}  // namespace

TFormComment::TFormComment(TComponent* AOwner) : TForm(AOwner)
{
    SetName(kCommentWindowName);
    SetBounds(Left(), Top(), 392, 464);
    pnlBottom = new TPanel(this);
    pnlBottom->SetName("pnlBottom");
    pnlBottom->SetParent(this);
    pnlBottom->SetAlign(alBottom);
    pnlBottom->SetHeight(36);
    pnlBottom->SetBevelOuter(bvNone);
    pnlBottom->SetCaption("");
    bClose = new TButton(this);
    bClose->SetName("bClose");
    bClose->SetParent(pnlBottom);
    bClose->SetCaption(W("Закрыть"));
    bClose->SetBounds(0, 6, 90, 24);
    bClose->SetCancel(true);
    bClose->OnClick = TNotifyEvent(this, &TFormComment::bCloseClick);
    pnlMain = new TPanel(this);
    pnlMain->SetName("pnlMain");
    pnlMain->SetParent(this);
    pnlMain->SetAlign(alClient);
    pnlMain->SetBevelOuter(bvNone);
    pnlMain->SetBorderWidth(5);
    pnlMain->SetCaption("");
    OnCreate = TNotifyEvent(this, &TFormComment::FormCreate);
    OnDestroy = TNotifyEvent(this, &TFormComment::FormDestroy);
    OnClose = TCloseEvent(this, &TFormComment::FormClose);
    OnResize = TNotifyEvent(this, &TFormComment::FormResize);
    // The button is centred in the panel, so a change of the panel's own width has to move it too.
    pnlBottom->OnResize = TNotifyEvent(this, &TFormComment::FormResize);
    FormResize(this);
}

TFormComment::~TFormComment()
{
    // A window deleted without Free still lets go of what FormCreate took.
    if (View)
        FormDestroy(this);
    if (g_commentWindow == this)
        g_commentWindow = nullptr;
}

void TFormComment::FormCreate(TObject*)
{
    View = new TRFControl(this);
    View->SetParent(pnlMain);
    View->SetAlign(alClient);
    View->SetColor(clWindow);
    AcquireKYVManager(View);
    // The view gets a plain pointer to the styles; they still belong to the manager, which may be
    // absent.
    if (TKYVManager* m = GetKYVManager())
        View->Styles = m->Styles.get();
    AcquireSmiles();
    FHoldsSmiles = true;
}

// Can run twice without harm: View and FHoldsSmiles are reset as their holdings go, so the manager
// and the smiles are released once.
void TFormComment::FormDestroy(TObject*)
{
    if (View) {
        // The manager is told which view leaves, so this comes before the delete.
        ReleaseKYVManager(View);
        delete View;
        View = nullptr;
    }
    if (FHoldsSmiles) {
        ReleaseSmiles();
        FHoldsSmiles = false;
    }
    if (g_commentWindow == this)
        g_commentWindow = nullptr;
}

// A window 80 wide and 464 high is first widened to 100 by 464, and the centring is left to a
// later call.
void TFormComment::FormResize(TObject*)
{
    if (Width() < kMinWidth || Height() < kMinHeight) {
        SetBounds(Left(), Top(), std::max(Width(), kMinWidth), std::max(Height(), kMinHeight));
        return;
    }
    bClose->SetLeft((pnlBottom->ClientWidth() - bClose->Width()) / 2);
}

void TFormComment::FormClose(TObject*, TCloseAction& Action)
{
    if (HaveProfile()) {
        try {
            TProfileIniRef ini;
            ini->StoreObjectSettings(this, kCommentWindowName);
        } catch (...) {
            // The placement is a convenience: a profile that cannot be
            // written does not keep the window open.
        }
    }
    Hide();
    Action = caFree;
}

void TFormComment::bCloseClick(TObject*)
{
    Close();
}

// The caption changes even without a view. Old content is cleared first, because a reused window
// still holds the previous text.
void TFormComment::SetContent(const std::string& Caption, const std::string& Text)
{
    SetCaption(Caption);
    if (!View)
        return;
    View->Clear();
    if (!Text.empty()) {
        TKYVManager* m = GetKYVManager();
        AddBBCodeText(View, Text, m ? m->BaseStyle : 0, true, kBBFullOptions, false);
    }
    View->Reformat(false);
    // Scrolling follows the layout, since a reused window may have been scrolled down in a longer
    // text.
    View->SetScrollTop(0);
    View->Invalidate();
}

void TFormComment::Present()
{
    PresentForm(this);
}

TFormComment* ShowCommentWindow(const std::string& Caption, const std::string& Text, bool Show)
{
    if (g_commentWindow) {
        g_commentWindow->SetContent(Caption, Text);
        if (Show)
            g_commentWindow->Present();
        else
            g_commentWindow->Hide();
        return g_commentWindow;
    }
    g_commentWindow = NewForm<TFormComment>(Application->MainForm());
    g_commentWindow->SetContent(Caption, Text);
    bool placed = false;
    if (HaveProfile()) {
        TProfileIniRef ini;
        // The restore is tried when the section exists; a missing section, a failed restore or no
        // profile all end in the centred placement below.
        placed = ini->SectionExists(kCommentWindowName) &&
                 ini->ReStoreObjectSettings(g_commentWindow, kCommentWindowName);
    }
    if (!placed)
        g_commentWindow->CenterOnScreen();
    if (Show)
        g_commentWindow->Present();
    return g_commentWindow;
}

TFormComment* CommentWindow()
{
    return g_commentWindow;
}
