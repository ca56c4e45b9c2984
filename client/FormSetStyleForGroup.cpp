/*
 * Edits one contact group's colours and font style in a dialog that stays open beside the rest of
 * the program. ShowGroupStyle looks the group's id up in the OpenDialogs registry, makes a form
 * only when none is found, and has LoadGroup copy the group's style into the controls. From then
 * on a click or colour choice ends in UpdatePreview, and the group itself stays untouched until OK
 * runs Apply. The constructor enters the form in the registry and the destructor takes it out, so
 * closing, which frees the form, also ends its entry.
 */
#include "client/FormSetStyleForGroup.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "client/ContactList.h"
#include "controls/WTButton.h"
#include "controls/WTGroupBox.h"
#include "controls/WTPanels.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "richformat/ColorDropDown.h"

namespace {

// The open dialogs, one per group id.
std::vector<TFormSetStyleForGroup*>& OpenDialogs()
{
    // Holds plain pointers and owns none of the forms. An entry lasts from the end of the
    // constructor to the destructor.
    static std::vector<TFormSetStyleForGroup*> dialogs;
    return dialogs;
}

constexpr int kBorder = 8;
constexpr int kButtonGap = 6;
constexpr int kChooserWidth = 130;
constexpr int kRowHeight = 24;

}  // namespace

TFormSetStyleForGroup::TFormSetStyleForGroup(TComponent* owner, int32_t groupId)
    : TForm(owner), FGroupId(groupId)
{
    SetName("FormSetStyleForGroup");
    SetCaption(W("Стиль группы"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    OnClose = TCloseEvent(this, &TFormSetStyleForGroup::FormClose);

    lResult = new TLabel(this);
    lResult->SetParent(this);
    lResult->SetCaption(W("Результат"));
    lResult->SetLeft(kBorder);
    lResult->SetTop(kBorder);

    bpResult = new TBrdPanel(this);
    bpResult->SetName("bpResult");
    bpResult->SetParent(this);
    bpResult->SetBevelOuter(bvNone);
    bpResult->SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
    bpResult->SetBorderColor(clBtnShadow);
    bpResult->SetHeight(30);

    gbStyle = new TWTGroupBox(this);
    gbStyle->SetName("gbStyle");
    gbStyle->SetParent(this);
    gbStyle->SetCaption(W("Выбор цвета и начертания"));

    // Both pointers come in by reference, so the lambda fills the form's own members. The three
    // choosers share their handlers; ColorReset tells them apart by its sender.
    auto chooser = [&](TWTSplitButton*& button, TChooseColor*& color, const char* name, const char* caption,
                       bool background) {
        button = new TWTSplitButton(this);
        button->SetName(name);
        button->SetParent(gbStyle);
        button->SetCaption(W(caption));
        color = new TChooseColor(this);
        color->BackgroundPalette = background;
        color->SetButton(button);
        color->OnColorChosen = TNotifyEvent(this, &TFormSetStyleForGroup::ColorChosen);
        color->OnColorAuto = TNotifyEvent(this, &TFormSetStyleForGroup::ColorReset);
    };
    chooser(sbFontColor, FontColor, "sbFontColor", "Цвет шрифта", false);
    chooser(sbBgColor, BgColor, "sbBgColor", "Цвет фона", true);
    chooser(sbBgCntColor, BgCntColor, "sbBgCntColor", "Фон контактов", true);
    FontColor->SetColor(0);
    BgColor->SetColor(clNone);
    BgCntColor->SetColor(clNone);

    auto check = [&](const char* name, const char* caption) {
        auto* c = new TCheckBox(this);
        c->SetName(name);
        c->SetParent(gbStyle);
        c->SetCaption(W(caption));
        c->OnClick = TNotifyEvent(this, &TFormSetStyleForGroup::CheckClick);
        return c;
    };
    chBold = check("chBold", "Утолщенный");
    chItalic = check("chItalic", "Наклонный");
    chUnderline = check("chUnderline", "Подчеркнутый");
    chStrikeOut = check("chStrikeOut", "Зачеркнутый");
    // Setting the box can raise OnClick; with FUpdating above zero, CheckClick's call to
    // UpdatePreview returns at once. The preview waits for LoadGroup.
    ++FUpdating;
    chBold->SetChecked(true);
    --FUpdating;

    pButtons = new TPanel(this);
    pButtons->SetName("pButtons");
    pButtons->SetParent(this);
    pButtons->SetBevelOuter(bvNone);
    pButtons->SetHeight(37);
    pButtons->SetAlign(alBottom);
    // PlaceButtons reads bOk and bCancel, which are null until made below, so nothing may resize
    // the panel between this line and their creation.
    pButtons->OnResize = TNotifyEvent(this, &TFormSetStyleForGroup::PlaceButtons);
    bOk = new TWTButton(this);
    bOk->SetName("bOk");
    bOk->SetParent(pButtons);
    bOk->SetCaption("OK");
    bOk->SetDefault(true);
    bOk->SetBounds(0, 6, 75, 25);
    bOk->OnClick = TNotifyEvent(this, &TFormSetStyleForGroup::bOkClick);
    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(pButtons);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetCancel(true);
    bCancel->SetBounds(0, 6, 75, 25);
    bCancel->OnClick = TNotifyEvent(this, &TFormSetStyleForGroup::bCancelClick);

    PlaceControls();
    // Comes last because a constructor that throws doesn't get its own destructor run: an entry
    // made earlier would stay in the registry, pointing at a dead form.
    OpenDialogs().push_back(this);
}

TFormSetStyleForGroup::~TFormSetStyleForGroup()
{
    auto& d = OpenDialogs();
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
}

// The choosers in a column at the left, the check boxes beside them; the
// form is as wide as the check boxes need.
void TFormSetStyleForGroup::PlaceControls()
{
    const int top = 18;
    TWTSplitButton* buttons[] = {sbFontColor, sbBgColor, sbBgCntColor};
    for (int i = 0; i < 3; ++i)
        buttons[i]->SetBounds(kBorder, top + i * kRowHeight, kChooserWidth, 22);
    TCheckBox* checks[] = {chBold, chItalic, chUnderline, chStrikeOut};
    TCanvas measure;
    measure.Font->Assign(*Font());
    int checkWidth = 0;
    for (TCheckBox* c : checks)
        checkWidth = std::max(checkWidth, measure.TextWidth(c->Caption()) + 24);
    const int checkLeft = kBorder + kChooserWidth + 16;
    for (int i = 0; i < 4; ++i)
        checks[i]->SetBounds(checkLeft, top - 2 + i * 19, checkWidth, 17);
    // With a widest check box of 100, checkLeft is 8 + 130 + 16 = 154, the group is 154 + 100 + 8
    // = 262 wide and the client area 278. The height of 18 + 3 * 24 + 6 = 96 holds the last check
    // box, which ends at 16 + 3 * 19 + 17 = 90.
    const int groupWidth = checkLeft + checkWidth + kBorder;
    const int groupHeight = top + 3 * kRowHeight + 6;
    lResult->SetTop(kBorder);
    bpResult->SetBounds(kBorder, kBorder + 16, groupWidth, 30);
    gbStyle->SetBounds(kBorder, bpResult->Top() + bpResult->Height() + 8, groupWidth, groupHeight);
    SetClientWidth(groupWidth + 2 * kBorder);
    SetClientHeight(gbStyle->Top() + gbStyle->Height() + 2 + pButtons->Height());
    PlaceButtons(nullptr);
}

void TFormSetStyleForGroup::PlaceButtons(TObject*)
{
    // Centres the pair: in a panel 278 wide, two 75-pixel buttons and the gap take 156, so OK
    // starts at 61 and Cancel at 61 + 75 + 6 = 142.
    int total = bOk->Width() + kButtonGap + bCancel->Width();
    int left = (pButtons->Width() - total) / 2;
    bOk->SetLeft(left);
    bCancel->SetLeft(left + bOk->Width() + kButtonGap);
}

uint8_t TFormSetStyleForGroup::StyleBits() const
{
    uint8_t bits = 0;
    if (chBold->Checked())
        bits |= kContactStyleBold;
    if (chItalic->Checked())
        bits |= kContactStyleItalic;
    if (chUnderline->Checked())
        bits |= kContactStyleUnderline;
    if (chStrikeOut->Checked())
        bits |= kContactStyleStrikeOut;
    return bits;
}

// Refills the controls even when the dialog was already open, so choices not yet confirmed give
// way to the group's current style. The list is kept as a plain pointer that Apply uses later, so
// it has to outlive the dialog; the group pointer isn't kept.
void TFormSetStyleForGroup::LoadGroup(TBaseGroup* group, TBaseContactList* list)
{
    FList = list;
    if (!group)
        return;
    bpResult->SetCaption(group->Name);
    ++FUpdating;
    uint8_t bits = group->Style.FontStyle;
    chBold->SetChecked(bits & kContactStyleBold);
    chItalic->SetChecked(bits & kContactStyleItalic);
    chUnderline->SetChecked(bits & kContactStyleUnderline);
    chStrikeOut->SetChecked(bits & kContactStyleStrikeOut);
    FontColor->SetColor(group->Style.FontColor);
    BgColor->SetColor(group->Style.Background);
    BgCntColor->SetColor(group->Style.MemberBackground);
    // Must drop before the call below, which would otherwise return without drawing.
    --FUpdating;
    UpdatePreview();
}

void TFormSetStyleForGroup::UpdatePreview()
{
    if (FUpdating > 0)
        return;
    TFontStyles style;
    if (chBold->Checked())
        style << fsBold;
    if (chItalic->Checked())
        style << fsItalic;
    if (chUnderline->Checked())
        style << fsUnderline;
    if (chStrikeOut->Checked())
        style << fsStrikeOut;
    bpResult->Font()->SetStyle(style);
    bpResult->Font()->SetColor(FontColor->Color());
    // clNone means "no background" and can't be painted, so the preview shows the window colour
    // instead. Apply still stores clNone itself.
    bpResult->SetColor(BgColor->Color() == clNone ? clWindow : BgColor->Color());
    bpResult->Invalidate();
}

void TFormSetStyleForGroup::Apply()
{
    if (!FList)
        return;
    // Looks the group up again by id, since it may have gone while the dialog was open; then there
    // is nothing to change.
    TBaseGroup* group = FList->FindGroup(FGroupId);
    if (!group)
        return;
    try {
        // Starts from a copy of the group's present style, so whatever else the style holds passes
        // through unchanged.
        TContactGroupStyle style = group->Style;
        style.FontColor = FontColor->Color();
        style.Background = BgColor->Color();
        style.FontStyle = StyleBits();
        style.MemberBackground = BgCntColor->Color();
        FList->SetStyle(group, style);
    } catch (const std::exception&) {
        // The style stays as it was; the dialog closes anyway.
    }
}

void TFormSetStyleForGroup::CheckClick(TObject*)
{
    UpdatePreview();
}

void TFormSetStyleForGroup::ColorChosen(TObject*)
{
    UpdatePreview();
}

void TFormSetStyleForGroup::ColorReset(TObject* sender)
{
    // Automatic means 0 for the font but clNone for either background, the same values the
    // constructor starts with.
    if (sender == FontColor)
        FontColor->SetColor(0);
    else if (auto* c = dynamic_cast<TChooseColor*>(sender))
        c->SetColor(clNone);
    UpdatePreview();
}

void TFormSetStyleForGroup::FormClose(TObject*, TCloseAction& action)
{
    // Both buttons end here through Close. Freeing the form runs the destructor and so clears its
    // registry entry; a form merely hidden would be found and reused.
    action = caFree;
}

void TFormSetStyleForGroup::bOkClick(TObject*)
{
    // Has to come before Close, which leads to the form being freed.
    Apply();
    Close();
}

void TFormSetStyleForGroup::bCancelClick(TObject*)
{
    Close();
}

TFormSetStyleForGroup* ShowGroupStyle(TBaseGroup* group, TBaseContactList* list)
{
    if (!group)
        return nullptr;
    TFormSetStyleForGroup* form = nullptr;
    for (TFormSetStyleForGroup* f : OpenDialogs())
        if (f->GroupId() == group->ID)
            form = f;
    // The form gets no owner, so its life ends through FormClose. A caller must not use the
    // returned pointer once the dialog has closed.
    if (!form)
        form = new TFormSetStyleForGroup(nullptr, group->ID);
    form->LoadGroup(group, list);
    form->Show();
    if (form->WindowState() == wsMinimized)
        form->SetWindowState(wsNormal);
    form->BringToFront();
    return form;
}
