#pragma once
// The server entry dialog of the settings dialog's server list: an address
// and a port, "Принять" and "Отмена". "Принять" is enabled only for an
// address holding a full stop and a port from 1 to 65535; the port edit
// takes digits only. GUI thread only; texts are windows-1251.

#include <string>

#include "platform/ui/forms.h"

class TEdit;
class TLabel;
class TWTButton;

class TFormAddServer : public TForm {
public:
    // Editing: caption "Изменить сервер", else "Добавить сервер".
    TFormAddServer(TComponent* AOwner, bool Editing);

    TLabel* lAddress = nullptr;
    TLabel* lPort = nullptr;
    TEdit* eAddress = nullptr;
    TEdit* ePort = nullptr;
    TWTButton* bAccept = nullptr;
    TWTButton* bCancel = nullptr;

    // Recomputes whether "Принять" is enabled.
    void UpdateButtons(TObject* Sender = nullptr);

private:
    void PortKeyPress(TObject* Sender, char& Key);
};

// Opens the dialog on the texts and hands back the edited ones; true when
// accepted. Adding starts from an empty address and the port "0".
bool ShowAddServerDialog(std::string& Address, std::string& Port);
// The same for editing; true only when accepted with a changed address or
// port.
bool ShowEditServerDialog(std::string& Address, std::string& Port);
