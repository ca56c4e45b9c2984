// Message and input dialogs, monitor fitting and the task-modal form.

#include "SDK/gui/Dialogs.h"

#include <QWidget>

#include "SDK/gui/ColorFunctions.h"
#include "SDK/gui/MessageHooks.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"

namespace {

// Applied twice in ExInputQuery: the edit takes no more than this, and the starting text is cut to
// it, so a value of 300 characters is shown as its first 255.
constexpr int kInputMaxLength = 255;

// The entries follow the order of TMsgDlgBtn, because StockButtonCaption uses the button itself as
// the index. The local static is filled on the first call.
std::string* StockTable()
{
    static std::string table[kMsgDlgButtonCount] = {
        "&Yes", "&No", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&All", "N&o to All",
        "Yes to &All", "&Help"};
    return table;
}

// Centre of `form` on `owner`, as the dialogs place themselves.
void CenterOn(TCustomForm* form, TCustomForm* owner)
{
    // Comes before the centring: with poDesigned the form keeps its coordinates when shown,
    // whereas an automatic position would place it anew.
    form->SetPosition(poDesigned);
    form->CenterOnForm(owner);
}

// Read from Screen on each call, so a changed monitor layout is picked up. The order matters:
// FitBoundsToWorkAreas falls back on entry 0.
std::vector<TRect> WorkAreas()
{
    std::vector<TRect> areas;
    for (int i = 0; i < Screen->MonitorCount(); ++i)
        areas.push_back(Screen->Monitors(i).WorkareaRect);
    return areas;
}

}  // namespace

// Hands out the table entry itself, so an assignment changes the caption for every later reader.
// The index is not checked.
std::string& StockButtonCaption(TMsgDlgBtn button) { return StockTable()[button]; }

// Fills two separate tables, so a caption changed in one must be changed in the other too. Only
// the kinds listed here are replaced; mbRetry, for example, keeps its earlier text in both.
void InstallRussianCaptions()
{
    StockButtonCaption(mbOK) = "OK";
    StockButtonCaption(mbCancel) = W("Отмена");
    StockButtonCaption(mbYes) = W("&Да");
    StockButtonCaption(mbNo) = W("&Нет");
    TMsgDlgTexts& t = MsgDlgTexts();
    t.Buttons[mbYes] = W("&Да");
    t.Buttons[mbNo] = W("&Нет");
    t.Buttons[mbOK] = W("ОК");  // Cyrillic О and К
    t.Buttons[mbCancel] = W("Отмена");
    t.Captions[mtWarning] = W("Предупреждение");
    t.Captions[mtError] = W("Ошибка");
    t.Captions[mtInformation] = W("Информация");
    t.Captions[mtConfirmation] = W("Подтверждение");
    // The dialogs Qt draws itself (file, colour) follow in Russian when
    // Qt's translations are installed.
    InstallQtTranslations("ru");
}

// Without an owner the dialog keeps the placement CreateMessageDialog gave it. With one, both
// steps happen while the dialog is still hidden.
TForm* CreateOwnedMessageDialog(TCustomForm* owner, const std::string& msg, TMsgDlgType type,
                                TMsgDlgButtons buttons)
{
    TForm* dlg = CreateMessageDialog(msg, type, buttons);
    if (owner) {
        dlg->SetPopupParent(owner);
        CenterOn(dlg, owner);
    }
    return dlg;
}

namespace {

// Common body of ExMessageDlg and ExMessageDlgOnTop. The modal result is held in a local because
// the dialog is freed before the function returns.
TModalResult ShowMessageDlg(TCustomForm* owner, const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                            bool onTop)
{
    TForm* dlg = CreateOwnedMessageDialog(owner, msg, type, buttons);
    TModalResult r = mrNone;
    try {
        // Takes just these two icons out of the set; whatever else the dialog has, such as its
        // close icon, stays.
        dlg->SetBorderIcons(dlg->BorderIcons() - TBorderIcons{biMinimize, biMaximize});
        dlg->SetBorderStyle(bsSizeable);
        if (onTop)
            dlg->SetFormStyle(fsStayOnTop);
        r = dlg->ShowModal();
    } catch (...) {
        // A failure while showing must not leak the dialog; the exception still reaches the
        // caller.
        dlg->Free();
        throw;
    }
    dlg->Free();
    return r;
}

}  // namespace

TModalResult ExMessageDlg(TCustomForm* owner, const std::string& msg, TMsgDlgType type,
                          TMsgDlgButtons buttons)
{
    return ShowMessageDlg(owner, msg, type, buttons, false);
}

TModalResult ExMessageDlgOnTop(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    return ShowMessageDlg(nullptr, msg, type, buttons, true);
}

TModalResult ExMessageDlgFor(TWinControl* owner, const std::string& msg, TMsgDlgType type,
                             TMsgDlgButtons buttons)
{
    return ExMessageDlg(owner ? owner->GetParentForm() : nullptr, msg, type, buttons);
}

// A null pointer or an object that is not a TControl does not suppress the warning; it is then
// shown without an owner.
void ExWarningFor(TObject* control, const std::string& msg)
{
    auto* c = dynamic_cast<TControl*>(control);
    ExMessageDlg(c ? c->GetParentForm() : nullptr, msg, mtWarning, {mbOK});
}

// Builds the form in code, from top to bottom: each control's position depends on the height of
// the one above, so the order of creation is also the order of layout. The form is freed on both
// the normal and the exception path.
bool ExInputQuery(TCustomForm* owner, const std::string& caption, const std::string& prompt,
                  std::string& value)
{
    auto* form = new TForm(Application);
    form->AfterConstruction();
    bool ok = false;
    try {
        TCanvas measure;
        measure.Font->Assign(*form->Font());
        // Sizes below are dialog units: a quarter of the average character width across, an eighth
        // of its height down. With u.cx = 7 the 180 units become 315 pixels, and the layout grows
        // with the form's font.
        const TSize u = GetAverageCharSize(&measure);
        form->SetBorderStyle(bsDialog);
        form->SetCaption(caption);
        if (owner)
            form->SetPopupParent(owner);
        form->SetClientWidth(MulDiv(180, u.cx, 4));

        auto* label = new TLabel(form);
        label->SetName("Prompt");
        label->SetParent(form);
        // Wrapping and width are set before the caption, so the prompt breaks within 164 units,
        // which leaves 8 units of margin on either side of the 180.
        label->SetWordWrap(true);
        label->SetLeft(MulDiv(8, u.cx, 4));
        label->SetTop(MulDiv(8, u.cy, 8));
        label->SetWidth(MulDiv(164, u.cx, 4));
        label->SetCaption(prompt);

        auto* edit = new TEdit(form);
        edit->SetName("Edit");
        edit->SetParent(form);
        edit->SetMaxLength(kInputMaxLength);
        // Placed from the label's actual height, so a longer prompt pushes the edit and the
        // buttons down. A height that is not positive is replaced by 21.
        edit->SetBounds(label->Left(), label->Top() + label->Height() + 5, MulDiv(164, u.cx, 4),
                        edit->Height() > 0 ? edit->Height() : 21);
        edit->SetText(value.substr(0, kInputMaxLength));
        edit->SelectAll();
        form->SetActiveControl(edit);

        const int buttonTop = edit->Top() + edit->Height() + 15;
        const int bw = MulDiv(50, u.cx, 4), bh = MulDiv(14, u.cy, 8);
        // The captions come from the message dialog's table, not the stock one, so both kinds of
        // dialog read alike. The modal result makes a click end ShowModal.
        auto addButton = [&](const char* name, TMsgDlgBtn kind, TModalResult result, int left) {
            auto* button = new TButton(form);
            button->SetName(name);
            button->SetParent(form);
            button->SetCaption(MsgDlgTexts().Buttons[kind]);
            button->SetModalResult(result);
            button->SetBounds(left, buttonTop, bw, bh);
            return button;
        };
        // The pair is centred: 38 + 50 ends at 88, Cancel starts at 92 and ends at 142, leaving 38
        // of the 180 units on the right. Enter presses this button.
        addButton("OK", mbOK, mrOk, MulDiv(38, u.cx, 4))->SetDefault(true);
        TButton* cancelButton = addButton("Cancel", mbCancel, mrCancel, MulDiv(92, u.cx, 4));
        // Escape presses this button, so it ends the dialog with mrCancel and leaves value alone.
        cancelButton->SetCancel(true);
        form->SetClientHeight(cancelButton->Top() + cancelButton->Height() + 13);

        // Placed once its size is final, so it really is centred.
        if (owner)
            CenterOn(form, owner);
        else
            form->SetPosition(poScreenCenter);

        // The caller's string is written only here; closing the form in any other way leaves it
        // untouched.
        if (form->ShowModal() == mrOk) {
            value = edit->Text();
            ok = true;
        }
    } catch (...) {
        form->Free();
        throw;
    }
    form->Free();
    return ok;
}

// ---------------------------------------------------------------- monitors

void FitBoundsToWorkAreas(const std::vector<TRect>& workAreas, int& left, int& top, int& width,
                          int& height, bool* moved)
{
    // An empty list of work areas also returns without writing moved, so the caller must give it a
    // value beforehand.
    if (width <= 0 || height <= 0 || workAreas.empty())
        return;
    // Assumed true and taken back only when one work area holds the whole rectangle. A window
    // spanning two monitors therefore counts as moved, even if all of it was visible.
    if (moved)
        *moved = true;
    const TRect r = Bounds(left, top, width, height);
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < workAreas.size(); ++i) {
        TRect cut;
        if (!IntersectRect(cut, r, workAreas[i]))
            continue;
        // The intersection equals the rectangle only when the rectangle lies entirely inside this
        // area; nothing needs changing then.
        if (cut == r) {
            if (moved)
                *moved = false;
            return;
        }
        // Widened before multiplying, so large rectangles do not overflow int. The strict
        // comparison below keeps the earlier monitor when two overlaps are equal.
        const long long area = (long long)cut.Width() * cut.Height();
        if (area > bestArea) {
            bestArea = area;
            best = int(i);
        }
    }
    // No overlap with any monitor, for instance after one was unplugged: centre on the first. A
    // width of 800 in an area from 0 to 1920 gives left = 560.
    if (best < 0) {
        const TRect& w = workAreas[0];
        left = w.Left + (w.Width() - width) / 2;
        top = w.Top + (w.Height() - height) / 2;
        return;
    }
    const TRect& w = workAreas[size_t(best)];
    if (left < w.Left)
        left = w.Left;
    if (top < w.Top)
        top = w.Top;
    // With a bottom edge of 1000, top 900 and height 300, the window goes up by 200 to 700. If it
    // is taller than the area, its top is pinned to the area's top and the excess hangs out below.
    if (top + height > w.Bottom) {
        top -= top + height - w.Bottom;
        if (top < w.Top)
            top = w.Top;
    }
    // The same across: a window wider than the area keeps its left edge visible and sticks out on
    // the right.
    if (left + width > w.Right) {
        left -= left + width - w.Right;
        if (left < w.Left)
            left = w.Left;
    }
}

void FitBoundsToMonitor(int& left, int& top, int& width, int& height, bool* moved)
{
    FitBoundsToWorkAreas(WorkAreas(), left, top, width, height, moved);
}

void GetFormPlacement(TCustomForm* form, TRect& bounds, bool& maximized)
{
    // These values stand when no native window exists yet; otherwise the widget's state refines
    // them.
    bounds = form->BoundsRect();
    maximized = form->WindowState() == wsMaximized;
    if (!form->WidgetAllocated())
        return;
    QWidget* w = form->Widget();
    const QRect normal = w->normalGeometry();
    // While minimized or maximized, the current bounds are not the size the window returns to, so
    // Qt's normal geometry is taken if it is valid.
    if (normal.isValid() && (w->isMinimized() || w->isMaximized()))
        bounds = Bounds(normal.x(), normal.y(), normal.width(), normal.height());
    // Qt keeps the maximized flag beside the minimized one, so a window minimized from the
    // maximized state still counts as maximized. The form's own state is consulted only while the
    // window is not minimized.
    maximized = (w->windowState() & Qt::WindowMaximized) != 0 ||
                (!w->isMinimized() && form->WindowState() == wsMaximized);
}

TRect GetCursorMonitorWorkArea()
{
    TPoint p;
    // A pointer over a reserved panel lies in no work area and, like a failed query, ends at the
    // fallback below.
    if (GetCursorPos(p))
        for (const TRect& area : WorkAreas())
            if (area.Contains(p))
                return area;
    return Screen->WorkAreaRect();
}

void CenterOnCursorMonitor(int width, int height, int& left, int& top)
{
    const TRect area = GetCursorMonitorWorkArea();
    if (area.IsEmpty()) {
        left = top = 0;
        return;
    }
    left = area.Left + (area.Width() - width) / 2;
    top = area.Top + (area.Height() - height) / 2;
}

// ---------------------------------------------------------------- TTaskModalFormControl

TTaskModalFormControl::TTaskModalFormControl(TComponent* owner) : TComponent(owner) {}

TTaskModalFormControl::~TTaskModalFormControl()
{
    // The hook goes first, so no owner message reaches an object being destroyed. ReleaseForm then
    // takes back OnClose, which on a surviving form would point to this dead object.
    SetHook(false);
    // A form the caller handed over stays; the warning made here goes.
    ReleaseForm(FOwnsForm);
}

// Repeated calls with the same value do nothing, so adding and removing stay paired. An owner that
// is not a windowed control is never hooked.
void TTaskModalFormControl::SetHook(bool on)
{
    auto* owner = dynamic_cast<TWinControl*>(Owner());
    if (on == FHooked || !owner)
        return;
    const THookMethod method(this, &TTaskModalFormControl::OwnerHook);
    if (on)
        AddWindowHook(this, owner, method);
    else
        RemoveWindowHook(this, owner, method);
    FHooked = on;
}

void TTaskModalFormControl::ReleaseForm(bool free)
{
    TCustomForm* form = FForm;
    if (!form)
        return;
    // Cleared before the form is freed, so anything the freeing sets off finds no current form
    // here and does not act on it twice.
    FForm = nullptr;
    FOwnsForm = false;
    RemoveFreeNotification(form);
    form->OnClose = nullptr;  // the handler is ours
    if (!free)
        return;
    try {
        form->Free();
    } catch (...) {
        // A form that fails while going is gone for us all the same.
    }
}

void TTaskModalFormControl::ShowForm(TCustomForm* form)
{
    // Without this test, showing the current form again would free it in ReleaseForm just before
    // it is used.
    if (form == FForm)
        return;
    SetHook(false);
    // Frees the previous form whoever made it; ownership matters only in the destructor. Passing
    // null therefore just dismisses the current form.
    ReleaseForm(true);
    FForm = form;
    FOwnsForm = false;
    if (!FForm)
        return;
    // Asks to be told if the form is destroyed by someone else; Notification then drops the
    // pointer.
    FreeNotification(FForm);
    FForm->OnClose = TCloseEvent(this, &TTaskModalFormControl::FormClose);
    // With an owner that is not a form, the new form is kept and watched but neither hooked,
    // centred nor shown.
    auto* owner = dynamic_cast<TCustomForm*>(Owner());
    if (!owner)
        return;
    SetHook(true);
    CenterOn(FForm, owner);
    FForm->SetPopupParent(owner);
    FForm->Show();
}

void TTaskModalFormControl::ButtonClick(TObject*) { CloseForm(); }

void TTaskModalFormControl::ShowWarning(const std::string& msg)
{
    TForm* dlg = CreateMessageDialog(msg, mtWarning, {mbOK});
    for (int i = 0; i < dlg->ComponentCount(); ++i)
        if (auto* b = dynamic_cast<TButton*>(dlg->Components(i))) {
            // Not modal: the button closes the form instead of ending a
            // modal loop.
            b->SetModalResult(mrNone);
            b->OnClick = TNotifyEvent(this, &TTaskModalFormControl::ButtonClick);
        }
    ShowForm(dlg);
    // Must follow ShowForm, which resets the flag. It makes the destructor free this dialog, while
    // a form handed in by a caller is left alive.
    FOwnsForm = true;
}

// Only starts the closing; the state is cleared in FormClose, which the form calls through
// OnClose.
void TTaskModalFormControl::CloseForm()
{
    if (FForm)
        FForm->Close();
}

// Forgets the form before it goes: caFree lets it free itself after this handler, so the pointer
// must not be used again. This holds for handed-over forms as well as warnings.
void TTaskModalFormControl::FormClose(TObject*, TCloseAction& action)
{
    if (FForm) {
        RemoveFreeNotification(FForm);
        FForm = nullptr;
    }
    FOwnsForm = false;
    SetHook(false);
    action = caFree;
}

void TTaskModalFormControl::OwnerHook(THookComponent*, TComponent*,
                                      const TEvent<int, TMessage&>& next, TMessage& message,
                                      int index)
{
    // The owner handles the message first, so the form is raised over the finished result. FForm
    // is tested only afterwards, since that handling may have closed it.
    next(index, message);
    if (!FForm)
        return;
    if (message.Msg == WM_MOVE) {
        BringFormForward(false);
    } else if (message.Msg == WM_ACTIVATE) {
        // The low word of WParam holds the activation state. Deactivation is ignored, so the form
        // is not raised when the user leaves the owner.
        const uint32_t state = LoWord(message.WParam);
        if (state == WA_ACTIVE || state == WA_CLICKACTIVE)
            BringFormForward(true);
    }
}

void TTaskModalFormControl::BringFormForward(bool flash)
{
    if (!FForm)
        return;
    FForm->BringToFront();
    if (flash)
        FForm->Flash(true);
}

void TTaskModalFormControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // Reached when the form is destroyed without passing through FormClose or ReleaseForm. The
    // form is already going, so only the pointer, flag and hook are reset.
    if (Operation == opRemove && AComponent == FForm) {
        FForm = nullptr;
        FOwnsForm = false;
        SetHook(false);
    }
}
