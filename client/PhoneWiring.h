#pragma once
// The program's phone and the hub: the phone controller is made with the
// hub and bound to what the hub holds (session, catalogue model, the
// favourites object, the history database, the main window's phone
// button, the contact list for the incoming-call policy); its element
// actions "actShowSIPPhone" (F12) and "actCallToElement" (the numbers of a
// contact as a submenu) are registered here. GUI thread.

#include <string>

class TKYVForm;
class TFormContact;

// Makes the controller (one reference) and its hooks; the call-history
// synchroniser comes with it.
void StartProgramPhone(TKYVForm* Hub);
// At every user change: the phone goes offline, reads the user's options,
// takes his history database, the favourites object and the SIP server.
void ProgramPhoneUserChanged(TKYVForm* Hub);
// Going offline at the server: the phone unregisters.
void ProgramPhoneOffline();
// Drops the controller's reference (the window closes with it).
void StopProgramPhone();
// " sipvoip" / " sipvoip linebusy" while registered, else empty.
std::string ProgramPhoneStatusSuffix();
// The SIP server: "sip_host" of the catalogue's "KYV_SERVERS" setting, else
// key "sip_host" of section "Connecting" of the application ini.
std::string ProgramSipHost(TKYVForm* Hub);
// Opens the phone window (the main window's phone button, "-PHONE").
void OpenProgramPhone();
