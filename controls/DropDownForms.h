#pragma once
// Drop-down forms: any control (usually a TDropPanel) moved into a
// borderless, top-most popup form anchored to the button that opened it.
// The popup is placed under the button (above it when there is no room
// below), stays open while it is active and closes on deactivation, Esc or
// a click on the anchor, and reports its modal result to the component
// that opened it. TBaseDropDownCnt is the base of such opening components.
//
// GUI thread only.

#include <functional>

#include "platform/ui/stdctrls.h"

class THookComponent;
using THookContinuation = TEvent<int, TMessage&>;

// Prepares the content before the popup is sized and shown.
using TPrepareContentEvent = TEvent<TControl*>;

// Popup alignments against the anchor.
inline constexpr int kDropAlignRight = 0;   // right edges flush
inline constexpr int kDropAlignLeft = 1;    // left edges flush
inline constexpr int kDropAlignCenter = 2;  // centred

class TFormDropDown : public TForm {
public:
    // Owner: the component that opened the popup. The window belongs to
    // the owner's form (the active form when the owner is no control).
    explicit TFormDropDown(TComponent* AOwner);
    ~TFormDropDown() override;

    TControl* Anchor() const { return FAnchor; }
    // Lets the old anchor go (raised, or OnReleaseAnchor) and presses the
    // new one down; a left press on the anchor then closes the popup.
    void SetAnchor(TControl* anchor);
    // Sets the modal result and closes (the popup frees itself).
    void CloseWithResult(TModalResult result);
    // One more reason to stay open when the popup loses activation.
    void KeepOpenOnDeactivate() { ++FKeepOpen; }
    int KeepOpenCount() const { return FKeepOpen; }
    bool Closing() const { return FClosing; }

    // Called instead of raising the anchor button when the anchor goes.
    TNotifyEvent OnReleaseAnchor;

protected:
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void DoClose(TCloseAction& Action) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ReleaseAnchor(bool anchorDestroying);
    void AnchorMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void AnchorFormHook(THookComponent* hc, TComponent* owner, const THookContinuation& next,
                        TMessage& message, int index);

    TControl* FAnchor = nullptr;
    TWinControl* FAnchorForm = nullptr;  // the hooked form of the anchor
    int FKeepOpen = 0;
    bool FClosing = false;
};

// The base of components that open a popup under their button.
class TBaseDropDownCnt : public TComponent {
public:
    explicit TBaseDropDownCnt(TComponent* AOwner = nullptr);
    ~TBaseDropDownCnt() override;

    int Alignment() const { return FAlignment; }
    void SetAlignment(int v) { FAlignment = v; }
    TControl* Button() const { return FButton; }
    void SetButton(TControl* button) { ReplaceComponentRef(FButton, button); }
    TFormDropDown* Form() const { return FForm; }
    TControl* Content() const { return FContent; }

    // Opens the popup under the button unless the click just closed it.
    void DropDown();

    // Prepares the content before sizing and showing (nothing in the base).
    virtual void InitContent(TControl* content);
    // Makes the content (none in the base).
    virtual TControl* CreateContent();
    // The popup is closing with this result (nothing in the base).
    virtual void CloseUp(TModalResult result);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void PrepareContent(TControl* content) { InitContent(content); }

    int FAlignment = kDropAlignLeft;
    TControl* FButton = nullptr;
    TFormDropDown* FForm = nullptr;
    TControl* FContent = nullptr;
};

// A panel without border, raised outer bevel, framed by one black pixel
// line: the base of popup contents.
class TDropPanel : public TPanel {
public:
    explicit TDropPanel(TComponent* AOwner = nullptr);

protected:
    void Paint() override;
};

// Moves the content into a new popup owned by `owner`, anchors it, lets
// `prepare` ready the content, sizes the popup to it, places and shows it.
TFormDropDown* ShowDropDownForm(TComponent* owner, TControl* anchor, TControl* content,
                                int alignment, TPrepareContentEvent prepare = nullptr);
// Where a popup of w x h goes for an anchor occupying `anchor` (screen
// coordinates) on a monitor with bounds `monitor`: below the anchor,
// aligned by `alignment`, above it when it would leave the monitor's
// bottom, and kept inside the monitor horizontally.
TPoint CalcDropDownPos(const TRect& anchor, int w, int h, int alignment, const TRect& monitor);
// Places the popup by CalcDropDownPos on the monitor nearest the anchor's
// bottom-left corner (centred in the work area without an anchor).
void PlaceDropDown(TCustomForm* popup, TControl* anchor, int w, int h, int alignment);
// False when the button's click just closed its popup (the button is then
// raised); clears that memory in every case.
bool CanOpenDropDown(TControl* button);
// The anchor whose popup a press on it closed, or nullptr.
TControl* LastClosedAnchor();
// Sizes the control's client area to the right and bottom edges of its
// visible children.
void FitClientToChildren(TWinControl* control);
// Closes the control's form with the result (0 from a push button: the
// button's own modal result).
void CloseParentForm(TControl* control, TModalResult result);
