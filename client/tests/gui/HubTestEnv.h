// Helpers shared by the hub's and the entry's offscreen tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"

// Sets an environment variable for one test and puts the old value back.
class TEnvVar {
public:
    TEnvVar(const char* name, const std::string& value) : FName(name)
    {
        if (const char* old = std::getenv(name)) {
            FHad = true;
            FOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~TEnvVar()
    {
        if (FHad)
            setenv(FName, FOld.c_str(), 1);
        else
            unsetenv(FName);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* FName;
    bool FHad = false;
    std::string FOld;
};

// A client's own folders for one test: a temporary root holding the data
// home (made) and the settings home, both pointed at by the XDG variables
// while the object lives; removed with it.
class TClientFolders {
public:
    explicit TClientFolders(const std::string& prefix)
    {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        Root = tmpl;
        FDataHome = std::make_unique<TEnvVar>("XDG_DATA_HOME", Root + "/data");
        FConfigHome = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", Root + "/config");
        std::filesystem::create_directories(Root + "/data");
    }
    ~TClientFolders()
    {
        FDataHome.reset();
        FConfigHome.reset();
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    TClientFolders(const TClientFolders&) = delete;
    TClientFolders& operator=(const TClientFolders&) = delete;

    std::string Root;

private:
    std::unique_ptr<TEnvVar> FDataHome, FConfigHome;
};

// The hub's dialogs answered without a window: errors are kept, questions
// answered no.
struct TSilentHubPrompt : IHubPrompt {
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    bool AskYesNo(const std::string&) override { return false; }
    std::vector<std::string> Errors;
};

// A bus listener of a test: records what it hears and may answer one
// message.
class TBusProbe : public TComponent {
public:
    TBusProbe() : Events(new TKYVEvents(this))
    {
        Events->SetOnBusMessage(TBusMessageEvent(this, &TBusProbe::Heard));
    }
    void Heard(TObject*, TMessage& m)
    {
        Messages.push_back(m);
        if (m.Msg == AnswerMsg)
            m.Result = Answer;
    }
    int Count(uint32_t msg) const
    {
        int n = 0;
        for (const TMessage& m : Messages)
            n += m.Msg == msg;
        return n;
    }
    const TMessage* Last(uint32_t msg) const
    {
        for (auto it = Messages.rbegin(); it != Messages.rend(); ++it)
            if (it->Msg == msg)
                return &*it;
        return nullptr;
    }
    TKYVEvents* Events;
    std::vector<TMessage> Messages;
    uint32_t AnswerMsg = 0;
    LRESULT Answer = 0;
};

// Writes what a signed-in client of a test reads at its start into the data
// folder: an application file whose one server (loopback port 1) never
// answers, and user Me's contact list with one group (id 5, GroupName,
// windows-1251) of the Contacts. Returns the user's folder (with a slash).
inline std::string WriteOfflineClientFiles(const std::string& Data, int Me, const std::string& GroupName,
                                           const std::vector<int>& Contacts)
{
    const std::string user = Data + std::to_string(Me) + "/";
    std::filesystem::create_directories(user);
    std::ofstream(Data + "kyv-center.ini") << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\n"
                                              "ServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
    std::ofstream list(user + "profile.dat", std::ios::binary);
    list << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]" << GroupName << "\r\n";
    for (int id : Contacts)
        list << id << "=\r\n";
    return user;
}

// Makes a test's hub over the test's tray backend and prompt and runs its
// construction; the caller checks SetupFinished.
inline TKYVForm* MakeTestHub(TTrayBackend* tray, IHubPrompt* prompt)
{
    SetTrayBackend(tray);
    SetHubPrompt(prompt);
    auto* hub = new TKYVForm(Application);
    hub->AfterConstruction();
    return hub;
}

// Frees a test's hub, lets what it posted run, and puts back the
// process-wide settings a hub test sets: the profile, the prompt, the tray
// backend, the command line and the application's terminated flag.
inline void FreeTestHub(TKYVForm*& hub)
{
    if (hub)
        hub->Free();
    hub = nullptr;
    uitest::ProcessEvents();
    FreeProfileIni();
    SetHubPrompt(nullptr);
    SetTrayBackend(nullptr);
    SetCommandLineParams({"kyvcenter"});
    Application->ResetTerminated();
}
