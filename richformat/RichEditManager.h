#pragma once
// TKYVManager: the one application-wide object that gives every text box
// and rich-format view of the client the same behaviour: a shared edit
// menu with clipboard commands, link commands and configured paste
// blocks; the opening of clicked links; one shared style set with the
// message text and paragraph styles (fonts configurable in the program's
// "kyv-center.ini"); and a balloon hint for edits.
//
// Links reach the desktop only through the shell functions as outside
// text (web and mail links; local files after the user's confirmation);
// "Открыть папку" opens an existing folder only; any other text goes to
// the event bus as a command.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/menus.h"
#include "richformat/RFStyles.h"

class TControl;
class TRFControl;
class TRFItem;
class TExPopupMenu;
class TWTBalloonHint;

// The style set of the manager (nothing of its own beyond the base).
class TKYVStyles : public TRFStyles {
public:
    using TRFStyles::TRFStyles;
};

class TPasteCommandMenuItem : public TMenuItem {
public:
    using TMenuItem::TMenuItem;
    std::string Command;  // the text it pastes (with the markers)
};

class TKYVManager : public TComponent {
public:
    TKYVManager();
    ~TKYVManager() override;

    std::vector<TControl*> Controls;  // registered, not owned
    bool FontsConfigured = false;
    int References = 0;
    int MonoStyle = 0;
    int SmallStyle = 0;
    int BlueBoldStyle = 0;
    int BrownBoldStyle = 0;
    int RedBoldStyle = 0;
    int LightBlueBoldStyle = 0;
    int BaseStyle = 0;
    std::unique_ptr<TKYVStyles> Styles;
    bool Bold = true;
    int GreyStyle = 0;
    TExPopupMenu* Menu = nullptr;  // owned (component owner)
    int CodeBlockStyle = 0;
    int CentredStyle = 0;
    int CaptionStyle = 0;
    int CentredBoxStyle = 0;
    TWTBalloonHint* Balloon = nullptr;  // owned, made on first use
    bool HoldsImages = false;           // a reference of the image registry

    void Register(TControl* control);
    void Unregister(TControl* control);
    void SetStylesBold(bool value);
    void LinkClick(TRFControl* view, TRFItem* item);
    void OpenLink(TControl* view, const std::string& text);
    // The link the menu was last shown for.
    const std::string& MenuLink() const { return FMenuLink; }
    // The menu item of that name (nullptr when there is none).
    TMenuItem* MenuItem(const std::string& name) const;
    // Runs the menu update for a target, as the menu does when it opens.
    void UpdateMenu(TControl* target);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ReadSettings();
    void MakeStyles();
    void MakeMenu();
    TMenuItem* AddItem(const std::string& name, const std::string& caption, TShortCut shortcut);
    void MenuPopup(TObject* sender);
    void MenuClick(TObject* sender);
    void PasteBlockClick(TObject* sender);
    TControl* MenuTarget() const;

    std::string FMonoFont = "Courier New";
    int FMonoSize = 10;
    std::vector<std::string> FPasteLines;
    std::string FMenuLink;
    TControl* FMenuTarget = nullptr;
};

// The settings file the manager reads ("kyv-center.ini" in the program's
// folder when empty). Tests point it elsewhere before the first acquire.
extern std::string KYVManagerIniFile;

void AcquireKYVManager(TControl* control);
void ReleaseKYVManager(TControl* control);
TKYVManager* GetKYVManager();
TPopupMenu* GetDefEditPopupMenu();
TColor GetKYVManagerTextColor(int textStyle);
std::string GetActiveSelText();
void ShowBalloonHint(TControl* control, const std::string& header, const std::string& text, bool error,
                     int imageIndex);
void HideBalloonHint();

// "Ctrl+Shift+B", "Alt+F5", "Ctrl+1": the shortcut, scNone for an empty
// or unknown text.
TShortCut TextToShortCut(const std::string& text);

// The link under a view's selection (middle of the selection): the whole
// link range's text for link index 0, the link list's entry for an index
// naming it, else the number; empty without one.
std::string ViewLinkUnderSelection(TRFControl* view);
