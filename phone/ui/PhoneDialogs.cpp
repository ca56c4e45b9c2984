/*
 * Shows a popup for an incoming call and runs the dialog that transfers a call or adds a party. A
 * popup registers itself in a shared list, takes a free slot in its constructor, slides in and out
 * of that slot, and reports clicks and its own closing through OnPopupEvent. The dialog turns
 * buttons, phone keys and favourites into code strings that SendCode passes to the current call as
 * DTMF. FDialled records whether the number shown has already been sent, and FClosing keeps a
 * cancel code from going out twice. One global pointer tracks the open dialog, and the free
 * functions at the end work through it.
 */
#include "phone/ui/PhoneDialogs.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "SDK/gui/ImageRegistry.h"
#include "controls/ExVSTree.h"
#include "controls/PosControls.h"
#include "controls/WTButton.h"
#include "controls/WTSystemButton.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/ui/FavElements.h"
#include "phone/ui/HistoryCalls.h"
#include "phone/ui/PhoneChooser.h"
#include "platform/core/cp1251.h"
#include "platform/ui/messages.h"
#include "session/OnlineObjects.h"

namespace {

// The literals here are UTF-8 while the controls are given cp1251. FitWrappedText relies on that
// encoding too, since it cuts text byte by byte.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }

// Holds plain pointers and owns nothing: a popup adds itself at the end of its constructor and
// removes itself first thing in its destructor, so the order is that of creation.
std::vector<TFormPhonePopup*>& Popups()
{
    static std::vector<TFormPhonePopup*> list;
    return list;
}

// Does not own the dialog, which frees itself on closing. DoClose and the destructor both clear
// the pointer, so it does not outlive the form.
TFormRedirectDlg* GDialog = nullptr;

// The phone picture of the popup: the answer handset drawn at twice its
// size.
class TPopupPicture : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;

protected:
    void Paint() override
    {
        // The image is first drawn at its own size on a bitmap filled with the control's colour,
        // because the stretch below needs a whole bitmap as its source. With no image list or no
        // such image nothing is painted.
        TImageList* list = GetResImageList();
        const int index = GetResImageIndex("PHONE_TUBES", 0);
        if (!list || index < 0) return;
        TBitmap small(list->Width(), list->Height());
        small.Canvas()->Brush->Color = Color();
        small.Canvas()->FillRect(TRect(0, 0, small.Width(), small.Height()));
        list->Draw(small.Canvas(), 0, 0, index);
        Canvas()->StretchDraw(TRect(0, 0, Width(), Height()), &small);
    }
};

// Phone key codes the dialog handles.
constexpr int kKeyCall = 1, kKeyHangUp = 2, kKeyDigit0 = 17, kKeyDigit9 = 26, kKeyStar = 27, kKeyHash = 28;

}  // namespace

// ---------------------------------------------------------------- popup

TRect PopupWorkArea()
{
    // Falls back step by step: the main form's screen if its window exists, then the primary
    // screen, then a fixed 1024 by 768 area when there is no screen at all.
    QScreen* screen = nullptr;
    if (TCustomForm* main = Application->MainForm(); main && main->HandleAllocated())
        screen = main->Widget()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return TRect(0, 0, 1024, 768);
    const QRect r = screen->availableGeometry();
    // QRect::right() and bottom() name the last pixel inside, while TRect edges lie one past it. A
    // screen 1920 wide starting at 0 gives right() = 1919, hence Right = 1920.
    return TRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

int TFormPhonePopup::PopupCount() { return static_cast<int>(Popups().size()); }

TFormPhonePopup* TFormPhonePopup::PopupAt(int Index)
{
    // An index outside the list gives nullptr, so a caller can loop without checking the count
    // first.
    return Index >= 0 && Index < PopupCount() ? Popups()[static_cast<size_t>(Index)] : nullptr;
}

TFormPhonePopup::TFormPhonePopup() : TForm(nullptr)
{
    // Paired with RemoveRefRecourceImages in the destructor, and taken before the buttons below
    // ask for the image list.
    AddRefRecourceImages();
    SetBorderStyle(bsNone);
    SetFormStyle(fsStayOnTop);
    SetColor(clWhite);
    SetClientWidth(kClientWidth);
    SetClientHeight(kClientHeight);
    QWidget* w = Widget();
    // A tool window that refuses focus, together with the attribute below, lets a call appear
    // without taking the keyboard from the window the user is typing in.
    w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    w->setAttribute(Qt::WA_ShowWithoutActivating);

    Image1 = new TPopupPicture(this);
    Image1->SetParent(this);
    Image1->SetBounds(12, 14, 32, 32);
    Label1 = new TLabel(this);
    Label1->SetParent(this);
    Label1->SetBounds(54, 8, 190, 16);
    Label1->SetCaption(W("Входящий звонок от:"));
    lUserName = new TLabel(this);
    lUserName->SetParent(this);
    lUserName->SetBounds(54, 26, 200, 34);
    lUserName->SetAutoSize(false);
    lUserName->SetWordWrap(true);
    lUserName->SetCursor(crHandPoint);
    lUserName->Font()->SetName("Arial");
    lUserName->Font()->SetStyle({fsBold, fsUnderline});
    // The label and the three buttons share one handler, which tells them apart by Sender.
    lUserName->OnClick = TNotifyEvent(this, &TFormPhonePopup::OnEvent);
    bClose = new TWTSystemButton(this);
    bClose->SetParent(this);
    bClose->SetSysBtnType(sbtTooltipClose);
    bClose->SetBounds(kClientWidth - 22, 6, 16, 16);
    bClose->OnClick = TNotifyEvent(this, &TFormPhonePopup::OnEvent);
    bAccept = new TWTButton(this);
    bAccept->SetParent(this);
    bAccept->SetCaption(W("Ответить"));
    bAccept->SetImages(GetResImageList());
    bAccept->SetImageIndex(GetResImageIndex("PHONE_TUBES", 0));
    bAccept->SetBounds(54, 62, 100, 26);
    bAccept->OnClick = TNotifyEvent(this, &TFormPhonePopup::OnEvent);
    bReject = new TWTButton(this);
    bReject->SetParent(this);
    bReject->SetCaption(W("Отказ"));
    bReject->SetImages(GetResImageList());
    bReject->SetImageIndex(GetResImageIndex("PHONE_TUBES", 6));
    bReject->SetBounds(160, 62, 96, 26);
    bReject->OnClick = TNotifyEvent(this, &TFormPhonePopup::OnEvent);

    // The first slot no other open popup holds.
    const TRect area = PopupWorkArea();
    // As many slots as whole popups fit into the area, but at least one: a height of 1040 with
    // popups of 96 gives 10. If all are taken, FSlot stays 0 and the new popup lies over the one
    // in the bottom slot.
    const int slotCount = std::max(1, area.Height() / Height());
    FSlot = 0;
    for (int i = 0; i < slotCount; ++i) {
        bool used = false;
        for (TFormPhonePopup* p : Popups()) used |= p->FSlot == i;
        if (!used) {
            FSlot = i;
            break;
        }
    }
    // Slot 0 rests on the bottom edge and each higher slot sits one popup height above it, so slot
    // 2 has its top three heights above the bottom. The popup joins the list only after choosing,
    // so the search did not see it.
    SetBounds(area.Right - Width() - 20, area.Bottom - Height() * (FSlot + 1), Width(), Height());
    Popups().push_back(this);
    // The widget is both the target and the Qt parent of the animation, so the animation is
    // deleted with it and needs no delete here.
    FAnimation = new QPropertyAnimation(w, "pos", w);
    FAnimation->setDuration(kSlideMs);
}

TFormPhonePopup::~TFormPhonePopup()
{
    // Leaving the list is what frees the slot for the next popup.
    auto& list = Popups();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The animation moves the widget, so it is stopped before the components are torn down.
    if (FAnimation) FAnimation->stop();
    DestroyComponents();
    RemoveRefRecourceImages();
}

std::string FitWrappedText(const TFont& Font, const std::string& Text, int Width, int Height, bool* Cut)
{
    if (Cut) *Cut = false;
    TBitmap measure;
    TCanvas* c = measure.Canvas();
    c->Font->Assign(Font);
    // Blanks at the end are not counted, so a word that just fits is not pushed to the next line
    // by the blank after it.
    auto width = [c](std::string_view t) {
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return c->TextWidth(t);
    };
    // Both maxima guard small values: the line height is a divisor, and at least one line is shown
    // even when Height is less than a line.
    const int lineHeight = std::max(1, c->TextHeight("Ag"));
    const size_t maxLines = static_cast<size_t>(std::max(1, Height / lineHeight));
    // Lines broken after blanks and hyphens; a piece wider than a line is
    // broken where it reaches the edge.
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < Text.size()) {
        // A piece keeps the blank or hyphen that ends it, so joining pieces restores the text:
        // "Anna-Maria Berg" gives "Anna-", "Maria " and "Berg".
        size_t end = Text.find_first_of(" -", start);
        end = end == std::string::npos ? Text.size() : end + 1;
        const std::string piece = Text.substr(start, end - start);
        start = end;
        if (width(line + piece) <= Width) {
            line += piece;
            continue;
        }
        // The test avoids an empty first line when the very first piece is already too wide.
        if (!line.empty()) lines.push_back(line);
        line = piece;
        // Each round moves at least one byte to a finished line, since n stops at 1, so the loop
        // ends even if Width is narrower than a single character.
        while (line.size() > 1 && width(line) > Width) {
            size_t n = line.size() - 1;
            while (n > 1 && width(line.substr(0, n)) > Width) --n;
            lines.push_back(line.substr(0, n));
            line.erase(0, n);
        }
    }
    if (!line.empty()) lines.push_back(line);
    auto trimmed = [](std::string t) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    std::string out;
    const size_t shown = std::min(lines.size(), maxLines);
    for (size_t i = 0; i < shown; ++i) {
        std::string l = trimmed(lines[i]);
        // Only the last visible line is shortened, and only if lines were left out. With three
        // lines and room for two, the second loses characters until it fits together with the
        // ellipsis.
        if (i + 1 == shown && lines.size() > maxLines) {
            // The last line that shows ends with the ellipsis (cp1251 0x85).
            while (!l.empty() && width(l + "\x85") > Width) l.pop_back();
            l = trimmed(l) + "\x85";
            if (Cut) *Cut = true;
        }
        if (i > 0) out += "\n";
        out += l;
    }
    return out;
}

void TFormPhonePopup::SetCaller(const std::string& Name)
{
    // A long name keeps the box: cut with an ellipsis, whole in the hint.
    const std::string plain = PlainSipText(Name);
    bool cut = false;
    // The wrapping is done here with explicit line breaks, measured in the label's own font and
    // size, so the font has to be set before a caller is.
    lUserName->SetCaption(FitWrappedText(*lUserName->Font(), plain, lUserName->Width(), lUserName->Height(), &cut));
    lUserName->SetHint(cut ? plain : std::string());
    lUserName->SetShowHint(cut);
}

bool TFormPhonePopup::Animating() const
{
    return FAnimation && FAnimation->state() == QAbstractAnimation::Running;
}

void TFormPhonePopup::Slide(bool Up)
{
    QWidget* w = Widget();
    const TRect area = PopupWorkArea();
    // The resting place is worked out from the slot, not from the current position, so a slide
    // that interrupts another still ends where it should.
    const QPoint home(Left(), area.Bottom - Height() * (FSlot + 1));
    // From below the work area's bottom up to its place, or back.
    const QPoint away(home.x(), area.Bottom);
    FAnimation->stop();
    // Drops the hide handler of an earlier downward slide. If it stayed connected, the next upward
    // slide would hide the popup on arrival.
    QObject::disconnect(FAnimation, &QPropertyAnimation::finished, nullptr, nullptr);
    FAnimation->setStartValue(Up ? away : home);
    FAnimation->setEndValue(Up ? home : away);
    // The widget is hidden only when it has reached the bottom, so the way down stays visible.
    if (!Up) QObject::connect(FAnimation, &QPropertyAnimation::finished, w, [w] { w->hide(); });
    if (Up) {
        w->move(away);
        w->show();
    }
    FAnimation->start();
}

void TFormPhonePopup::ShowPopup()
{
    SetVisible(true);
    Slide(true);
    Invalidate();
}

void TFormPhonePopup::HidePopup()
{
    // The flag serves once: it makes this call hide the popup at once and is then cleared, so the
    // next call slides again.
    if (FNoAnimation) {
        FNoAnimation = false;
        SetVisible(false);
        return;
    }
    Slide(false);
}

void TFormPhonePopup::Paint()
{
    TForm::Paint();
    TCanvas* c = Canvas();
    const TRect r(0, 0, ClientWidth(), ClientHeight());
    // Two one-pixel frames in one colour form a two-pixel border, with a third frame in another
    // colour inside it. The outermost pixel ring keeps the form's background.
    c->Brush->Color = TColor(8741169);
    TRect outer(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    c->FrameRect(outer);
    c->FrameRect(TRect(outer.Left + 1, outer.Top + 1, outer.Right - 1, outer.Bottom - 1));
    c->Brush->Color = TColor(12693654);
    c->FrameRect(TRect(outer.Left + 2, outer.Top + 2, outer.Right - 2, outer.Bottom - 2));
}

void TFormPhonePopup::OnEvent(TObject* Sender)
{
    FNoAnimation = true;
    // The close, accept and reject buttons hide the popup at once, before the event goes out. A
    // click on the name leaves it on screen and resets the flag, so a later HidePopup slides.
    if (Sender == bClose || Sender == bAccept || Sender == bReject) HidePopup();
    else if (Sender == lUserName) FNoAnimation = false;
    // Comes last, and no member is touched after the handler returns.
    OnPopupEvent(this, Sender);
}

void TFormPhonePopup::DoClose(TCloseAction& Action)
{
    // The popup passes itself as the sender, which tells closing from a click. The handler must
    // not delete the popup, because the base class still works on it afterwards.
    OnPopupEvent(this, this);
    TForm::DoClose(Action);
    Action = caFree;
}

// ---------------------------------------------------------------- codes

std::string TransferOpenCode(int Mode, int FeatureMode)
{
    if (Mode == 1) {
        if (FeatureMode < 0) return "*##";
        if (FeatureMode > 0) return "##";
        // In mode 1 a feature mode of 0 needs no opening code, and SendCode ignores the empty
        // string.
        return {};
    }
    if (Mode == 2) return FeatureMode < 0 ? "*#7#5" : "#7#5";
    return {};
}

std::string TransferDialCode(const std::string& Number, bool Dialled)
{
    // For the number 205 this gives "205#9" the first time and "#5205#9" once a number has been
    // dialled.
    return (Dialled ? "#5" : "") + Number + "#9";
}

std::string TransferOkCode(int Mode, const std::string& Number, bool Dialled)
{
    // In mode 1 with number 205, OK sends "205#9#3" if the number was not dialled yet and just
    // "#3" if it was. Mode 2 ends in "#7" instead.
    const char* last = Mode == 2 ? "#7" : "#3";
    return Dialled ? std::string(last) : Number + "#9" + last;
}

std::string TransferCancelCode(int Mode) { return Mode == 2 ? "#8" : "#4"; }

// ---------------------------------------------------------------- dialog

TFormRedirectDlg::TFormRedirectDlg(TSIPvoip* UA, TOnlineObjInfo* Favourites, TBaseCatalogClient* Model)
    : TForm(nullptr), FUA(UA)
{
    SetBorderStyle(bsDialog);
    SetFormStyle(fsStayOnTop);
    SetColor(TColor(15790061));
    SetClientWidth(kClientWidth);
    SetClientHeight(kClientHeight);
    SetPosition(poScreenCenter);

    // The help on top, inside a margin.
    pHelp = new TPanel(this);
    pHelp->SetParent(this);
    pHelp->SetAlign(alTop);
    pHelp->SetHeight(44);
    pHelp->SetBevelOuter(bvNone);
    pHelp->SetBorderWidth(6);
    pHelp->SetParentColor(true);
    lHelpTop = new TLabel(this);
    lHelpTop->SetParent(pHelp);
    lHelpTop->SetAlign(alClient);
    lHelpTop->SetWordWrap(true);
    lHelpTop->SetTransparent(true);
    pTop = new TPanel(this);
    pTop->SetParent(this);
    pTop->SetAlign(alTop);
    pTop->SetTop(200);  // below the help
    pTop->SetHeight(40);
    pTop->SetBevelOuter(bvNone);
    pTop->SetParentColor(true);
    pBottom = new TPanel(this);
    pBottom->SetParent(this);
    pBottom->SetAlign(alBottom);
    pBottom->SetHeight(40);
    pBottom->SetBevelOuter(bvNone);
    pBottom->SetParentColor(true);
    pClient = new TPanel(this);
    pClient->SetParent(this);
    pClient->SetAlign(alClient);
    pClient->SetBevelOuter(bvNone);
    pClient->SetBorderWidth(6);
    pClient->SetParentColor(true);

    bCall = new TWTButton(this);
    bCall->SetParent(pTop);
    bCall->SetCaption(W("Позвонить"));
    bCall->SetBounds(0, 8, 96, 24);
    bCall->SetEnabled(false);
    bCall->OnClick = TNotifyEvent(this, &TFormRedirectDlg::CallClick);
    Chooser = new TCatChoosePhone(this);
    Chooser->SetParent(pTop);
    Chooser->SetTabOrder(0);
    Chooser->Edit()->OnChange = TNotifyEvent(this, &TFormRedirectDlg::NumberChanged);
    Chooser->Edit()->OnKeyDown = TKeyEvent(this, &TFormRedirectDlg::EditKeyDown);

    bOk = new TWTButton(this);
    bOk->SetParent(pBottom);
    bOk->SetCaption("Ok");
    bOk->SetModalResult(mrOk);
    bOk->SetBounds(0, 8, 90, 24);
    bOk->OnClick = TNotifyEvent(this, &TFormRedirectDlg::OkClick);
    bCancel = new TWTButton(this);
    bCancel->SetParent(pBottom);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetModalResult(mrCancel);
    bCancel->SetBounds(0, 8, 90, 24);
    bCancel->OnClick = TNotifyEvent(this, &TFormRedirectDlg::CancelClick);

    Favs = new TFavElementsVTV(this);
    Favs->SetReadOnly(true);
    // The catalogue and the favourites are handed over before Load is called.
    Favs->SetCatalog(Model);
    Favs->SetFavourites(Favourites);
    Favs->OnCallNumber = TFavCallNumberEvent(this, &TFormRedirectDlg::OnFavCallNumber);
    Favs->View()->SetParent(pClient);
    Favs->View()->SetAlign(alClient);
    Favs->Load();
    LayoutControls();
}

TFormRedirectDlg::~TFormRedirectDlg()
{
    if (GDialog == this) GDialog = nullptr;
    DestroyComponents();
}

void TFormRedirectDlg::SetMode(int Mode)
{
    // Mode 0 clears the texts and also keeps DoClose from sending a cancel code, which
    // CloseTransferDialog makes use of.
    FMode = Mode;
    const std::string begin = W("Наберите номер и нажмите кнопку \"Позвонить\". ");
    switch (Mode) {
    case 1:
        SetCaption(W("Перевести..."));
        lHelpTop->SetCaption(begin + W("ОК - Перевести.\r\nОтмена - возврат к исходному разговору без перевода "
                                       "звонка."));
        break;
    case 2:
        SetCaption(W("Подключить..."));
        lHelpTop->SetCaption(begin + W("ОК - Подключить.\r\nОтмена - возврат к исходному разговору без "
                                       "подключения нового собеседника."));
        break;
    default:
        SetCaption("...");
        lHelpTop->SetCaption("");
        break;
    }
    SizeHelp();
}

void TFormRedirectDlg::SizeHelp()
{
    // The help takes the height its wrapped lines need.
    TCanvas* c = Canvas();
    // Measuring uses the label's font, otherwise the wrapped height would not match what the label
    // draws.
    c->Font->Assign(*lHelpTop->Font());
    TRect r(0, 0, std::max(50, ClientWidth() - 2 * pHelp->BorderWidth()), 0);
    if (!lHelpTop->Caption().empty()) c->DrawText(lHelpTop->Caption(), r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // With a border of 6, text measured at 48 pixels gives a panel of 62: the text, both borders
    // and 2 spare. Without a caption the panel shrinks to nothing.
    pHelp->SetHeight(lHelpTop->Caption().empty() ? 0 : r.Height() + 2 * pHelp->BorderWidth() + 2);
}

void TFormRedirectDlg::SendCode(const std::string& Code)
{
    // Without a phone object or a current call the code is dropped silently, so callers that
    // depend on it check the call themselves.
    if (Code.empty() || !FUA) return;
    if (TSipJobCallBase* call = FUA->CurrentCall()) call->SendDtmf(Code);
}

bool TFormRedirectDlg::HandleKey(int Key)
{
    if (Key == kKeyCall) {
        const std::string number = Chooser->GetNumber();
        if (!number.empty()) {
            SendCode(TransferDialCode(number, FDialled));
            // The number counts as dialled only if there is a call that could carry the code.
            // Otherwise the button stays usable and OK would still send the full number.
            if (FUA && FUA->CurrentCall()) {
                bCall->SetEnabled(false);
                FDialled = true;
            }
        }
    } else if (Key == kKeyHangUp) {
        SendCode(TransferCancelCode(FMode));
        // Set before Close, so that DoClose does not send the cancel code a second time.
        FClosing = true;
        Close();
    } else if (Key >= kKeyDigit0 && Key <= kKeyDigit9) {
        // Key codes run in step with the digits: key 22 is 22 - 17 = 5 and appends "5".
        Chooser->SetNumber(Chooser->GetNumber() + static_cast<char>('0' + Key - kKeyDigit0));
    } else if (Key == kKeyStar) {
        Chooser->SetNumber(Chooser->GetNumber() + "*");
    } else if (Key == kKeyHash) {
        bCall->Click();
    }
    // Returned for unknown keys too, so the dialog swallows whatever the phone sends while it is
    // open.
    return true;
}

void TFormRedirectDlg::CallClick(TObject*) { HandleKey(kKeyCall); }

void TFormRedirectDlg::CancelClick(TObject*)
{
    if (!FClosing) HandleKey(kKeyHangUp);
}

void TFormRedirectDlg::OkClick(TObject*)
{
    const std::string number = Chooser->GetNumber();
    // With no number there is nothing to complete, so neither a code is sent nor Close called.
    if (number.empty()) return;
    SendCode(TransferOkCode(FMode, number, FDialled));
    FClosing = true;
    Close();
}

void TFormRedirectDlg::NumberChanged(TObject*)
{
    bCall->SetEnabled(!Chooser->GetNumber().empty());
    // An edited number is no longer the one that was dialled, so OK sends it in full again.
    FDialled = false;
}

void TFormRedirectDlg::EditKeyDown(TObject*, uint16_t& Key, TShiftState)
{
    if (Key != VK_RETURN || Chooser->GetNumber().empty()) return;
    // While the list is dropped down, Enter is left to it for picking an entry.
    if (Chooser->Edit()->IsDroppedDown()) return;
    Key = 0;
    // The first Enter dials and the next one completes: with 205 in mode 1 that sends "205#9" and
    // then "#3".
    if (FDialled) bOk->Click();
    else bCall->Click();
}

void TFormRedirectDlg::OnFavCallNumber(TObject*, TBaseElement* Element, const std::string& Number)
{
    Chooser->SelectElement(Element);
    // Set after the element is selected, so that the number clicked takes precedence. If it is
    // empty, the number the chooser then holds is dialled.
    if (!Number.empty()) Chooser->SetNumber(Number);
    HandleKey(kKeyCall);
}

void TFormRedirectDlg::LayoutControls()
{
    // A Resize can come while the constructor is still sizing the form, when these pointers are
    // null.
    if (!bCall || !Chooser) return;
    // At a panel width of 432 the 96-pixel button starts at 330, and the chooser runs from 6 to
    // 324, leaving 6 pixels between them.
    bCall->SetLeft(pTop->Width() - bCall->Width() - 6);
    Chooser->SetBounds(6, bCall->Top() + (bCall->Height() - Chooser->Height()) / 2,
                       std::max(10, bCall->Left() - 12), Chooser->Height());
    TControl* row[] = {bOk, bCancel};
    CenterControlsInRow(6, row, 1);
}

void TFormRedirectDlg::Resize()
{
    TForm::Resize();
    LayoutControls();
}

void TFormRedirectDlg::DoShow()
{
    TForm::DoShow();
    LayoutControls();
    // Failing to set the focus must not keep the dialog from showing, so the exception is dropped.
    try {
        if (Chooser->Edit()->CanFocus()) Chooser->Edit()->SetFocus();
    } catch (const std::exception&) {
    }
}

void TFormRedirectDlg::DoClose(TCloseAction& Action)
{
    // The close box: as the cancel button, so the exchange goes back to
    // the first call.
    if (!FClosing && ModalResult() == mrNone && FMode != 0) {
        FClosing = true;
        SendCode(TransferCancelCode(FMode));
    }
    // Cleared before the form is freed, so key and repaint calls arriving from here on find no
    // dialog.
    if (GDialog == this) GDialog = nullptr;
    TForm::DoClose(Action);
    Action = caFree;
}

TFormRedirectDlg* TransferDialog() { return GDialog; }

void OpenTransferDialog(int Mode, TSIPvoip* UA, TOnlineObjInfo* Favourites, TBaseCatalogClient* Model)
{
    // Ends an earlier dialog first, which keeps the number of open dialogs at one.
    CloseTransferDialog();
    auto* dlg = new TFormRedirectDlg(UA, Favourites, Model);
    GDialog = dlg;
    dlg->SetMode(Mode);
    TSipJobCallBase* call = UA ? UA->CurrentCall() : nullptr;
    // The opening code goes out before the dialog is shown, so it precedes the codes of the user's
    // keys.
    if (call) dlg->SendCode(TransferOpenCode(Mode, call->FeatureMode()));
    dlg->Show();
    if (call && call->Media) call->Media->SetMuted(false);
}

void CloseTransferDialog()
{
    if (!GDialog) return;
    TFormRedirectDlg* dlg = GDialog;
    try {
        // Mode 0 makes this a silent close: DoClose sends no cancel code, unlike the close box.
        dlg->SetMode(0);
        dlg->Close();
    } catch (const std::exception&) {
    }
    // After a normal close DoClose has already cleared the pointer. If it is still set, closing
    // failed or stopped short, and the form is released here. Until that test dlg may be gone, so
    // only its address is compared.
    if (GDialog == dlg) {
        GDialog = nullptr;
        dlg->Release();
    }
}

// False tells the caller that no dialog took the key.
bool TransferDialogKey(int Key) { return GDialog ? GDialog->HandleKey(Key) : false; }

void TransferDialogRepaint(int ElementId, int CatalogId)
{
    if (GDialog && GDialog->Favs) GDialog->Favs->RepaintIfShown(ElementId, CatalogId);
}
