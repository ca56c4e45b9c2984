#pragma once
// The update check. The server announces the newest build through the
// settings element "CONTROL_VERSION" of the catalogue (<ver>, <newver> and
// <url>). TAutoUpdater compares the newest build with the running one,
// shows a notice when a newer one exists, lets the user postpone it (the
// reminder time is kept in the application file, section "UPDATE", key
// "ENDTIME") and downloads the package on request.
//
// A download is taken only from an https address with the server's
// certificate verified, is capped at 256 MB and must match the length the
// server announced; it is written to a new 0600 file in a fresh 0700 folder
// of the data folder, and kept only when its detached signature (the
// address with ".sig" appended) verifies against the installation's public
// key, a file in the program folder. The client never starts what it
// downloaded: the user is told where the package is and may end the
// program to install it.
//
// GUI thread only, except the pure readers. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/settings/SettingsText.h"
#include "platform/core/object.h"
#include "platform/ui/forms.h"

class TBaseCatalogClient;
class TComboBox;
class TLabel;
class TTimer;
class TWTButton;

// ---- download ----------------------------------------------------------------

inline constexpr uint64_t kMaxUpdateBytes = 256ull * 1024 * 1024;
inline constexpr uint64_t kMaxSignatureBytes = 64 * 1024;
// The installation's public key, in the program folder.
inline constexpr const char* kUpdateKeyFile = "update-key.pem";

struct TUpdateDownload {
    std::string Url;            // windows-1251
    std::string DataFolder;     // windows-1251, with or without a trailing '/'
    std::string PublicKeyFile;  // windows-1251 path of the PEM public key
    std::string CaFile;         // UTF-8 PEM of trusted authorities; empty: the system's
    uint64_t MaxBytes = kMaxUpdateBytes;
    // Received and total bytes (total 0 when not announced); answer false to
    // stop the download.
    std::function<bool(uint64_t Received, uint64_t Total)> Progress;
};
// Downloads, checks and keeps the package. True with File (windows-1251)
// of the verified package; false with Error and nothing left on disk.
bool DownloadUpdate(const TUpdateDownload& Download, std::string& File, std::string& Error);
// Whether Signature is a valid detached signature (SHA-256) of the file's
// bytes under the PEM public key; false with Error otherwise.
bool VerifyUpdateSignature(const std::string& FileUtf8, const std::string& Signature,
                           const std::string& PublicKeyFileUtf8, std::string& Error);

// The package the user chose to install after the program ends (windows-
// 1251 path; empty when none). The program's last clean-up step shows it
// in its folder.
std::string& PendingUpdatePackage();
// Shows the pending package in its folder, once; nothing when none.
void ShowPendingUpdatePackage();

// ---- the notice ----------------------------------------------------------------

class TFormNewVersionInfo : public TForm {
public:
    explicit TFormNewVersionInfo(TComponent* AOwner);
    TLabel* lText = nullptr;
    TLabel* lUrl = nullptr;
    TLabel* lRemind = nullptr;
    TComboBox* cbRemind = nullptr;
    TWTButton* bInstall = nullptr;
    TWTButton* bLater = nullptr;
    // Shows the address and lays the notice out for it.
    void SetUrl(const std::string& Url);
    std::function<void()> OnInstall;
    std::function<void(int Index)> OnLater;
    // The notice closed; it is freed after this.
    std::function<void()> OnClosed;

private:
    void Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
};

// ---- the updater ------------------------------------------------------------------

class TAutoUpdater : public TComponent {
public:
    explicit TAutoUpdater(TComponent* AOwner = nullptr);
    ~TAutoUpdater() override;

    uint16_t BuildNumber = 0;
    // The content of "CONTROL_VERSION"; set by SetCatalogClient, tests set
    // their own.
    std::function<std::string()> ReadContent;
    // Trusted authorities for the download (tests); empty: the system's.
    std::string CaFile;
    // Where packages go and the key that checks them (windows-1251); empty:
    // the hub's data folder and kUpdateKeyFile in the program folder.
    std::string DataFolder;
    std::string PublicKeyFile;

    void SetIniFileName(const std::string& Name);  // windows-1251
    void SetCatalogClient(TBaseCatalogClient* Client);
    // Evaluates the announcement and schedules or shows the notice.
    void Check();
    bool Available() const { return FAvailable; }
    const std::string& Url() const { return FUrl; }
    TFormNewVersionInfo* Notice() const { return FNotice; }
    TTimer* Timer() const { return FTimer; }
    // "Напомнить позже" with the choice's index.
    void RemindLater(int Index);

private:
    bool Evaluate();
    void ScheduleRecheck();
    void WriteEndTime(double EndTime);
    double ReadEndTime();
    void TimerFired(TObject* Sender);
    void ShowNotice();

    std::string FIniFile;
    TBaseCatalogClient* FClient = nullptr;
    TTimer* FTimer = nullptr;
    bool FAvailable = true;
    std::string FUrl;
    TFormNewVersionInfo* FNotice = nullptr;
};

TAutoUpdater* AcquireAutoUpdater();
void ReleaseAutoUpdater();
TAutoUpdater* AutoUpdater();

// Downloads and checks the package at Url, then asks whether to end the
// program to install it. A refused address or a failed download tells the
// user and hands http/https addresses to the browser.
void InstallUpdate(TForm* Window, const std::string& Url);
// The dialogs of the update (tests replace them; nullptr restores).
struct TUpdatePrompt {
    std::function<void(const std::string& Text)> ShowMessage;
    std::function<bool(const std::string& Text)> AskYesNo;
    std::function<void(const std::string& Url)> OpenUrl;
    std::function<bool()> CloseAllForms;
};
TUpdatePrompt& UpdatePrompt();
