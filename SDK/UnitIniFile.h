#pragma once
// The user's profile settings file and the settings-file class every window,
// list and service of the client reads and writes its options through.
//
// TIniFileEx is a TIniFile whose typed reads and writes never raise: a failed
// read answers the default, a failed write leaves the file as it was and
// answers false, and either is written to the log. An empty section name
// means the section "Options" (ReadInteger, ReadBool, WriteInteger and
// WriteBool of the base go through ReadString and WriteString, so the rule
// and the logging hold for them too).
//
// The profile file is `profile.ini` in the user's folder inside the data
// folder. One shared TIniFileEx is opened on it while somebody holds a
// reference (AddRefProfileIni ... RemoveRefProfileIni, or TProfileIniRef);
// the hub sets the profile path at every user change, and a new path takes
// effect with the next shared instance. The shared instance, the path and
// the object-settings callback belong to the GUI thread.
//
// Texts (sections, keys, values, the profile path) are windows-1251. The
// profile path is client text like every other path of the client; it is
// converted to UTF-8 only when the shared instance opens the file.

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/inifile.h"
#include "platform/core/object.h"

// Name of the profile file inside the user's folder.
inline constexpr std::string_view kProfileIniName = "profile.ini";
// Section used when a caller passes an empty section name.
inline constexpr std::string_view kDefaultIniSection = "Options";

// Where failures of TIniFileEx go: one windows-1251 text per failure, made
// of the entry's text, a blank and the reason (the file and the system's
// error text, or the message of the exception caught). Until the client's
// log is opened and hooked in, entries go to stderr (as UTF-8). May be
// called on any thread that uses a TIniFileEx.
using TIniLogHook = std::function<void(const std::string& text)>;
// Replaces the hook for every TIniFileEx; nullptr restores stderr.
void SetIniFileExLogHook(TIniLogHook hook);

// Stores (Store true) or restores (Store false) the settings of Component
// (window position and size, column layouts, custom colours...) under Name;
// answers whether it handled the component. The main window registers its
// own at program start.
using TObjectSettingsProc = std::function<bool(TComponent* Component, const std::string& Name,
                                               bool Store)>;
// Registers the process-wide callback; nullptr clears it. GUI thread.
void SetObjectSettingsProc(TObjectSettingsProc proc);

class TIniFileEx : public TIniFile {
public:
    // FileName is a file-system (UTF-8) path, as for TIniFile.
    explicit TIniFileEx(std::string FileName);

    // Users of the shared instance (AddRefProfileIni); 0 after construction.
    int RefCount() const { return FRefCount; }
    const std::string& DefSection() const { return FDefSection; }

    // The value, or Default when the file, the section or the key is
    // missing. A file that exists but cannot be read logs
    // "ReadString_err: sec=<section>, id=<ident>" and answers Default.
    std::string ReadString(std::string_view Section, std::string_view Ident,
                           std::string_view Default) override;
    // False, with "WriteString_err: sec=<section>, id=<ident>" in the log,
    // when the value could not be written; the file is then as it was.
    bool WriteString(std::string_view Section, std::string_view Ident,
                     std::string_view Value) override;

    // Typed reads: Default when the key is missing, the value is not one of
    // the type, or the read fails. Booleans are "1" and "0", any other
    // integer than 0 reads as true.
    bool RestoreBoolSetting(std::string_view Ident, bool Default, std::string_view Section = "");
    int RestoreIntSetting(std::string_view Ident, int Default, std::string_view Section = "");
    // Value := Default first, then the stored value when there is one.
    void RestoreStrSetting(std::string_view Ident, std::string_view Default, std::string& Value,
                           std::string_view Section = "");

    // Typed writes: true when the value is in the file.
    bool StoreBoolSetting(std::string_view Ident, bool Value, std::string_view Section = "");
    bool StoreIntSetting(std::string_view Ident, int Value, std::string_view Section = "");
    bool StoreStrSetting(std::string_view Ident, std::string_view Value,
                         std::string_view Section = "");

    // Hands Component to the object-settings callback to be stored (or
    // restored) under Name. No callback, or one that did not handle the
    // component, logs "StoreObjectSettings_err: <class name>"
    // ("RestoreObjectSettings_err: ...") and answers false.
    bool StoreObjectSettings(TComponent* Component, const std::string& Name);
    bool ReStoreObjectSettings(TComponent* Component, const std::string& Name);

private:
    friend TIniFileEx* AddRefProfileIni();
    friend void RemoveRefProfileIni();

    std::string_view SectionOrDefault(std::string_view Section) const;
    bool ObjectSettings(TComponent* Component, const std::string& Name, bool Store);

    int FRefCount = 0;
    const std::string FDefSection{kDefaultIniSection};
};

// ---------------------------------------------------------------------------
// The shared profile instance. GUI thread only.

// Sets the full path (windows-1251) of the current user's profile file; the
// next shared instance opens it. The hub calls this at every user change.
void SetProfileIniPath(std::string path);
// The path set last; empty before the first user.
std::string GetProfileIniPath();

// The shared instance, made on the current profile path when there is none;
// takes one reference. The object stays owned by this unit.
TIniFileEx* AddRefProfileIni();
// Drops one reference; at 0 the shared instance is freed. Nothing happens
// without an instance.
void RemoveRefProfileIni();
// Frees the shared instance whatever its references and clears the profile
// path (program end, and tests).
void FreeProfileIni();

// Holds one reference to the shared instance for its lifetime:
//   TProfileIniRef ini;
//   ini->StoreIntSetting("Width", w);
class TProfileIniRef {
public:
    TProfileIniRef() : FIni(AddRefProfileIni()) {}
    ~TProfileIniRef() { RemoveRefProfileIni(); }
    TProfileIniRef(const TProfileIniRef&) = delete;
    TProfileIniRef& operator=(const TProfileIniRef&) = delete;

    TIniFileEx* operator->() const { return FIni; }
    TIniFileEx& operator*() const { return *FIni; }

private:
    TIniFileEx* FIni;
};

// An empty Name: the profile path itself; otherwise the file Name in the
// profile's folder (windows-1251 paths).
std::string GetProfileFileName(std::string_view Name);

// Reads one boolean of the profile through a reference taken and released
// around the read; Default on any failure.
bool ReadProfileBool(std::string_view Ident, bool Default, std::string_view Section = "");

// The custom colours of a colour dialog, stored and restored under Name in
// the profile by the object-settings callback; false on any failure.
bool StoreColorDialogColors(TComponent* Dialog, const std::string& Name);
bool RestoreColorDialogColors(TComponent* Dialog, const std::string& Name);
