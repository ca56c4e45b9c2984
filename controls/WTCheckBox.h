#pragma once
// The client's check box: its width follows its caption, and the controls
// linked to it are enabled or disabled with it (a setting's sub-options are
// available only while the box is checked). The transparent variant shows
// its parent's background.
//
// The box and caption are drawn here rather than by Qt, so the automatic
// width, which is the classic one (caption + check mark + 8 + 1), always
// holds the whole caption.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/stdctrls.h"

enum TWTLinkedControlsOption { wtloLinkChecked, wtloLinkEnabled, wtloInvertChecked, wtloInvertEnabled };
using TWTLinkedControlsOptions = TSet<TWTLinkedControlsOption>;
inline constexpr TWTLinkedControlsOptions kDefaultLinkOptions = {wtloLinkChecked, wtloLinkEnabled};

// The link rule: whether a control linked with Options is enabled while
// the box is Checked and Enabled.
bool LinkedControlEnabled(TWTLinkedControlsOptions Options, bool Checked, bool Enabled);

class TWTCheckBox;
class TWTLinkedControls;

// One linked control. It remembers the control's enabled state at the
// moment it was linked, to give it back when it is unlinked.
class TWTLinkedControl {
public:
    explicit TWTLinkedControl(TWTLinkedControls* Collection);
    ~TWTLinkedControl();
    TControl* Control() const { return FControl; }
    // Raises "Cannot link to owner control" for the box itself.
    void SetControl(TControl* AControl);
    TWTLinkedControlsOptions Options() const { return FOptions; }
    void SetOptions(TWTLinkedControlsOptions AOptions);
    void Assign(const TWTLinkedControl& Source);
    std::string DisplayName() const { return FControl ? FControl->Name() : std::string(); }
    bool SavedEnabled() const { return FSavedEnabled; }

private:
    TWTLinkedControls* FCollection;
    TControl* FControl = nullptr;
    TWTLinkedControlsOptions FOptions = kDefaultLinkOptions;
    bool FSavedEnabled = true;
};

// The box's links, owned by it.
class TWTLinkedControls {
public:
    explicit TWTLinkedControls(TWTCheckBox* Owner) : FOwner(Owner) {}
    ~TWTLinkedControls();
    TWTCheckBox* Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    TWTLinkedControl* Items(int i) const;
    TWTLinkedControl* Add();
    // Adds a link for the control with the options; answers it.
    TWTLinkedControl* Add(TControl* Control, TWTLinkedControlsOptions Options = kDefaultLinkOptions);
    void Delete(int i);
    void Clear();
    // Copies the items and RestoreEnabled.
    void Assign(const TWTLinkedControls& Source);
    bool RestoreEnabled() const { return FRestoreEnabled; }
    void SetRestoreEnabled(bool v) { FRestoreEnabled = v; }
    // Changes between these run the box's update once, at the end.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    // A control is going: its links are dropped (unless the box is going).
    virtual void ControlNotification(TComponent* AControl, TOperation Operation);
    // An item changed.
    void Changed();

private:
    TWTCheckBox* FOwner;
    std::vector<std::unique_ptr<TWTLinkedControl>> FItems;
    bool FRestoreEnabled = true;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

class TWTCheckBox : public TCheckBox {
public:
    explicit TWTCheckBox(TComponent* AOwner = nullptr);
    ~TWTCheckBox() override;

    bool AutoWidth() const { return FAutoWidth; }
    // On re-sizes at once.
    void SetAutoWidth(bool v);
    int AddWidth() const { return FAddWidth; }
    void SetAddWidth(int v);
    TWTLinkedControls* LinkedControls() { return &FLinkedControls; }
    void SetLinkedControls(const TWTLinkedControls& Source) { FLinkedControls.Assign(Source); }
    // The content width + 1: caption + check mark + 8 (the check mark
    // alone without caption) + AddWidth.
    int GetAutoWidth() const;
    // Every link's control gets the enabled state of the link rule.
    virtual void UpdateLinkedControls();
    void AdjustBounds();
    void Loaded() override;
    void Click() override;
    void SetParent(TWinControl* AParent) override;

    // The width of the check mark (the system's menu check mark).
    static constexpr int kCheckMarkWidth = 13;
    // Where the caption starts after the box.
    static constexpr int kCaptionLeft = kCheckMarkWidth + 4;

protected:
    bool OwnsPaint() const override { return true; }
    void PaintControl(TCanvas* Canvas) override;
    void EraseBackground(TCanvas*) override {}
    void WndProc(TMessage& Message) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void TextChanged() override;
    void FontChanged() override;
    void EnabledChanged() override { Invalidate(); }
    // Fills the background behind box and caption.
    virtual void PaintBackground(TCanvas* Canvas);

private:
    TWTLinkedControls FLinkedControls;
    bool FAutoWidth = true;
    int FAddWidth = 0;
};

// A check box through which its parent's background shows.
class TWTCheckBoxTransp : public TWTCheckBox {
public:
    explicit TWTCheckBoxTransp(TComponent* AOwner = nullptr) : TWTCheckBox(AOwner) {}

protected:
    void PaintBackground(TCanvas* Canvas) override;
};

// Draws a check box's square (13 x 13) at (x, y): classic sunken or, with
// visual styles on, flat; checked, unchecked or grayed; greyed when disabled.
void DrawCheckBoxMark(TCanvas* Canvas, int X, int Y, TCheckBoxState State, bool Enabled);
