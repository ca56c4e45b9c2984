/*
 * Builds the modal server dialog in code and runs it both for adding and for editing. A change of
 * either edit recomputes the accept button, so the caller gets back only an address and port that
 * passed its test. The texts are copied into the caller's strings after acceptance and stay
 * untouched on cancel.
 */
#include "client/settings/FormAddServer.h"

#include "client/settings/OptionKinds.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"

TFormAddServer::TFormAddServer(TComponent* AOwner, bool Editing) : TForm(AOwner)
{
    SetName("FormAddServer");
    SetCaption(W(Editing ? "Изменить сервер" : "Добавить сервер"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(300);
    SetClientHeight(112);

    auto label = [&](const char* name, const char* text, int top) {
        auto* l = new TLabel(this);
        l->SetName(name);
        l->SetParent(this);
        l->SetCaption(W(text));
        l->SetBounds(12, top + 3, 60, 16);
        return l;
    };
    auto edit = [&](const char* name, int top, int width) {
        auto* e = new TEdit(this);
        e->SetName(name);
        e->SetParent(this);
        e->SetBounds(76, top, width, 22);
        e->OnChange = TNotifyEvent(this, &TFormAddServer::UpdateButtons);
        return e;
    };
    lAddress = label("lAddress", "Адрес:", 12);
    eAddress = edit("eAddress", 12, 212);
    lPort = label("lPort", "Порт:", 42);
    ePort = edit("ePort", 42, 70);
    ePort->SetMaxLength(5);
    ePort->OnKeyPress = TKeyPressEvent(this, &TFormAddServer::PortKeyPress);

    bAccept = new TWTButton(this);
    bAccept->SetName("bAccept");
    bAccept->SetParent(this);
    bAccept->SetCaption(W("Принять"));
    bAccept->SetDefault(true);
    bAccept->SetModalResult(mrOk);
    bAccept->SetBounds(132, 78, 78, 25);
    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(this);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetCancel(true);
    bCancel->SetModalResult(mrCancel);
    bCancel->SetBounds(216, 78, 72, 25);
    UpdateButtons();
}

void TFormAddServer::PortKeyPress(TObject*, char& Key)
{
    // Digits and control keys (backspace, tab...) only.
    const auto c = static_cast<unsigned char>(Key);
    // A zeroed Key drops the keystroke. The unsigned cast matters: a windows-1251 letter is
    // negative as a signed char and would pass as a control key.
    if (c >= 32 && (c < '0' || c > '9'))
        Key = 0;
}

void TFormAddServer::UpdateButtons(TObject*)
{
    const std::string address = eAddress->Text();
    const std::string port = ePort->Text();
    // The order matters: std::stoi throws on an empty text, which IsValidPortText accepts, so
    // emptiness is tested first. Port "0" passes IsValidPortText and is refused here: "0" and
    // "65536" disable the button, "5060" leaves it to the address.
    bAccept->SetEnabled(!address.empty() && address.find('.') != std::string::npos && !port.empty() &&
                        IsValidPortText(port) && std::stoi(port) != 0);
}

namespace {

bool RunServerDialog(bool editing, std::string& address, std::string& port)
{
    TFormAddServer form(nullptr, editing);
    form.eAddress->SetText(address);
    form.ePort->SetText(port);
    form.UpdateButtons();
    if (form.ShowModal() != mrOk)
        return false;
    const std::string a = form.eAddress->Text(), p = form.ePort->Text();
    // An edit that changed nothing answers like a cancel, so the caller has nothing to save.
    // Adding skips this test.
    if (editing && a == address && p == port)
        return false;
    address = a;
    port = p;
    return true;
}

}  // namespace

bool ShowAddServerDialog(std::string& Address, std::string& Port) { return RunServerDialog(false, Address, Port); }

bool ShowEditServerDialog(std::string& Address, std::string& Port) { return RunServerDialog(true, Address, Port); }
