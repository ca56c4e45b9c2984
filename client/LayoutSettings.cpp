// Window, panel, column and custom-colour layouts in the user's profile.

#include "client/LayoutSettings.h"

#include <algorithm>

#include "SDK/UnitIniFile.h"
#include "SDK/gui/Dialogs.h"
#include "platform/core/stringlist.h"
#include "platform/ui/colordlg.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"

namespace {

// Stays empty until SetMainWindowDefaultPlacement fills it; PlaceByDefault tests it first, because
// calling an empty std::function throws.
TDefaultPlacementHook g_main_placement;

std::string Key(const char* Prefix, int Column)
{
    // Key("ColumnW", 3) gives "ColumnW3". The number is the column's index in the collection, not
    // its place on the screen, so storing and restoring must both count through Items().
    std::string K = Prefix;
    K += std::to_string(Column);
    return K;
}

std::vector<TRect> ScreenWorkAreas()
{
    std::vector<TRect> Areas;
    for (int I = 0; I < Screen->MonitorCount(); ++I)
        Areas.push_back(Screen->Monitors(I).WorkareaRect);
    return Areas;
}

// ---- forms

// A window stored on a larger screen than any present one is cut to the
// work area its corner lies in, so its frame and its far edges stay
// reachable.
void ClipToWorkArea(const std::vector<TRect>& Areas, int Left, int Top, int& Width, int& Height)
{
    // The first area that holds the corner decides. Right and Bottom are exclusive, so a corner at
    // exactly A.Right belongs to the neighbouring monitor. For an area of 0..1920 by 0..1040 and a
    // corner at 100,50, a size of 2500 by 1200 becomes 1820 by 990. A corner in no area leaves the
    // size as it was.
    for (const TRect& A : Areas) {
        if (Left < A.Left || Left >= A.Right || Top < A.Top || Top >= A.Bottom)
            continue;
        // The test above guarantees Left < A.Right and Top < A.Bottom, so the room left is at
        // least one pixel and the cut cannot produce a zero or negative size.
        Width = std::min(Width, A.Right - Left);
        Height = std::min(Height, A.Bottom - Top);
        return;
    }
}

void StoreForm(TIniFile& Ini, TCustomForm* Form, const std::string& Section)
{
    TRect R;
    bool Maximized = false;
    GetFormPlacement(Form, R, Maximized);
    // The spelling of this key is part of the stored format: RestoreForm reads the same one, and
    // changing it on one side alone would lose the maximised state.
    Ini.WriteBool(Section, "maximazed", Maximized);
    Ini.WriteInteger(Section, "Left", R.Left);
    Ini.WriteInteger(Section, "Top", R.Top);
    Ini.WriteInteger(Section, "Width", R.Right - R.Left);
    Ini.WriteInteger(Section, "Height", R.Bottom - R.Top);
}

void PlaceByDefault(TCustomForm* Form)
{
    // The hook takes over the whole placement. Without it, or for another form, only the corner is
    // computed and the form keeps its present size.
    if (g_main_placement && Form->Name() == kMainWindowName) {
        g_main_placement(Form);
        return;
    }
    int Left = 0, Top = 0;
    CenterOnCursorMonitor(Form->Width(), Form->Height(), Left, Top);
    Form->SetBounds(Left, Top, Form->Width(), Form->Height());
}

void RestoreForm(TIniFile& Ini, TCustomForm* Form, const std::string& Section, const std::vector<TRect>& Areas)
{
    // Only a missing section leads to the default place. If the section exists but lacks a key,
    // that one value falls back to what the form has now.
    if (!Ini.SectionExists(Section)) {
        PlaceByDefault(Form);
        return;
    }
    int Left = Ini.ReadInteger(Section, "Left", Form->Left());
    int Top = Ini.ReadInteger(Section, "Top", Form->Top());
    int Width = Ini.ReadInteger(Section, "Width", Form->Width());
    int Height = Ini.ReadInteger(Section, "Height", Form->Height());
    // A size that cannot be a window's (a damaged file) keeps the form's own.
    if (Width <= 0 || Height <= 0) {
        // One bad side replaces both: a stored 1200 by 0 gives up the 1200 as well.
        Width = Form->Width();
        Height = Form->Height();
    }
    const std::vector<TRect> Fit = Areas.empty() ? ScreenWorkAreas() : Areas;
    // ClipToWorkArea measures the room from the corner to the far edges, so it has to run after
    // this call, on the final Left and Top.
    FitBoundsToWorkAreas(Fit, Left, Top, Width, Height, nullptr);
    ClipToWorkArea(Fit, Left, Top, Width, Height);
    // The order matters: normal state, then bounds, then maximised. The rectangle is thus the one
    // the window returns to when the user leaves the maximised state.
    Form->SetWindowState(wsNormal);
    Form->SetBounds(Left, Top, Width, Height);
    if (Ini.ReadBool(Section, "maximazed", false))
        Form->SetWindowState(wsMaximized);
}

// ---- panels

void StorePanel(TIniFile& Ini, TControl* Panel, const std::string& Section)
{
    // Only the size is kept; RestorePanel passes the panel's current Left and Top back unchanged.
    Ini.WriteInteger(Section, "Width", Panel->Width());
    Ini.WriteInteger(Section, "Height", Panel->Height());
}

void RestorePanel(TIniFile& Ini, TControl* Panel, const std::string& Section)
{
    const int Width = Ini.ReadInteger(Section, "Width", Panel->Width());
    const int Height = Ini.ReadInteger(Section, "Height", Panel->Height());
    Panel->SetBounds(Panel->Left(), Panel->Top(), Width, Height);
}

// ---- tree views

void StoreTree(TIniFile& Ini, TBaseVirtualTree* Tree, const std::string& Section)
{
    TVirtualTreeColumns* Columns = Tree->Header()->Columns();
    // RestoreTree compares this count before it reads any column key, so it must be written with
    // the columns.
    Ini.WriteInteger(Section, "ColCount", Columns->Count());
    for (int I = 0; I < Columns->Count(); ++I) {
        TVirtualTreeColumn* C = Columns->Items(I);
        Ini.WriteInteger(Section, Key("ColumnW", I), C->Width());
        Ini.WriteInteger(Section, Key("ColumnP", I), int(C->Position()));
        Ini.WriteBool(Section, Key("ColumnV", I), C->Visible());
    }
}

void RestoreTree(TIniFile& Ini, TBaseVirtualTree* Tree, const std::string& Section)
{
    TVirtualTreeColumns* Columns = Tree->Header()->Columns();
    // A tree that was never stored reads -1 below, which equals no count, so it keeps its columns
    // too.
    const int Count = Columns->Count();
    // A column set of another size was stored for another version of the
    // view: the design-time columns stay.
    if (Ini.ReadInteger(Section, "ColCount", -1) != Count)
        return;
    std::vector<int> Positions(size_t(Count), 0);
    Columns->BeginUpdate();
    try {
        for (int I = 0; I < Count; ++I) {
            TVirtualTreeColumn* C = Columns->Items(I);
            C->SetWidth(Ini.ReadInteger(Section, Key("ColumnW", I), C->Width()));
            // The place is only noted here. It is applied after the loop, once the stored places
            // of all columns are known.
            Positions[size_t(I)] = Ini.ReadInteger(Section, Key("ColumnP", I), int(C->Position()));
            TVTColumnOptions O = C->Options();
            if (Ini.ReadBool(Section, Key("ColumnV", I), C->Visible()))
                O = O + TVTColumnOptions{coVisible};
            else
                O = O - TVTColumnOptions{coVisible};
            C->SetOptions(O);
        }
        // Moving one column shifts the others, so the columns take their
        // places from the leftmost stored place on.
        std::vector<int> Order(static_cast<size_t>(Count), 0);
        // Order lists column indices by stored place. Stored places 2, 0, 1 for columns 0, 1, 2
        // give the order 1, 2, 0, so column 1 goes to place 0, column 2 to place 1 and column 0 to
        // place 2.
        for (int I = 0; I < Count; ++I)
            Order[size_t(I)] = I;
        // The sort uses stored places only for comparison, so gaps and out-of-range numbers still
        // end up as 0 to Count - 1. Equal places keep the index order: 1, 1, 0 gives 2, 0, 1.
        std::stable_sort(Order.begin(), Order.end(),
                         [&](int A, int B) { return Positions[size_t(A)] < Positions[size_t(B)]; });
        for (int P = 0; P < Count; ++P)
            Columns->Items(Order[size_t(P)])->SetPosition(unsigned(P));
    } catch (...) {
        // BeginUpdate must be matched on the failing path as well, or the columns would stay in
        // their update state after the exception leaves.
        Columns->EndUpdate();
        throw;
    }
    Columns->EndUpdate();
}

// ---- colour dialogs

void StoreColors(TIniFile& Ini, TColorDialog* Dialog, const std::string& Section)
{
    std::string Joined;
    for (int I = 0; I < Dialog->CustomColors.Count(); ++I) {
        if (I > 0)
            Joined += ':';
        Joined += Dialog->CustomColors[I];
    }
    Ini.WriteString(Section, "CustomColors", Joined);
}

void RestoreColors(TIniFile& Ini, TColorDialog* Dialog, const std::string& Section)
{
    const std::string Text = Ini.ReadString(Section, "CustomColors", "");
    // The stored list replaces the dialog's own, so with nothing stored the dialog ends up with no
    // custom colours.
    Dialog->CustomColors.Clear();
    size_t Start = 0;
    // Text does not change in the loop, so the condition only skips an empty value and the break
    // ends the walk. For "A:B" the first pass adds "A" and moves Start to 2; the second finds no
    // ':' and adds "B".
    while (!Text.empty()) {
        const size_t End = Text.find(':', Start);
        Dialog->CustomColors.Add(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
}

}  // namespace

bool StoreOrRestoreObjectSettingsIn(TIniFile& Ini, TComponent* Component, const std::string& Section,
                                    bool Store, const std::vector<TRect>& WorkAreas)
{
    if (!Component)
        return false;
    // A control without a given section uses its component name. Other components keep the empty
    // name, which the colour dialog branch below replaces with its fixed section.
    std::string Name = Section;
    if (Name.empty() && dynamic_cast<TControl*>(Component))
        Name = Component->Name();

    if (auto* Form = dynamic_cast<TCustomForm*>(Component)) {
        if (Store)
            StoreForm(Ini, Form, Name);
        else
            RestoreForm(Ini, Form, Name, WorkAreas);
        return true;
    }
    if (auto* Panel = dynamic_cast<TPanel*>(Component)) {
        if (Store)
            StorePanel(Ini, Panel, Name);
        else
            RestorePanel(Ini, Panel, Name);
        return true;
    }
    if (auto* Tree = dynamic_cast<TBaseVirtualTree*>(Component)) {
        if (Store)
            StoreTree(Ini, Tree, Name);
        else
            RestoreTree(Ini, Tree, Name);
        return true;
    }
    if (auto* Dialog = dynamic_cast<TColorDialog*>(Component)) {
        if (Name.empty())
            Name = kColorDialogSection;
        if (Store)
            StoreColors(Ini, Dialog, Name);
        else
            RestoreColors(Ini, Dialog, Name);
        return true;
    }
    return false;
}

bool StoreOrRestoreObjectSettings(TComponent* Component, const std::string& Section, bool Store)
{
    // Before the first user there is no profile to keep layouts in.
    if (GetProfileIniPath().empty())
        return false;
    TProfileIniRef Ini;
    // No work areas are passed, so RestoreForm asks the screen for the monitors present at that
    // moment.
    return StoreOrRestoreObjectSettingsIn(*Ini, Component, Section, Store);
}

void RegisterLayoutSettings()
{
    SetObjectSettingsProc(&StoreOrRestoreObjectSettings);
}

void SetMainWindowDefaultPlacement(TDefaultPlacementHook Hook)
{
    // Replaces any earlier hook, and an empty one brings back centring. It is read only while a
    // form is being restored, so it must be set before the main window's layout is.
    g_main_placement = std::move(Hook);
}
