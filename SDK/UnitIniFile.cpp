/*
 * Reads and writes settings through an ini file, turning failures into a default or false plus a
 * log entry, and shares one reference-counted instance for the user's profile. The typed methods
 * fill in the default section and call the base class's typed reads and writes, which come back
 * through the ReadString and WriteString overrides where failures are logged. The free functions
 * at the end take a reference for one operation and release it on leaving. The log hook has a
 * mutex because it may be used from several threads; the profile instance, its path and the object
 * callback have none and rely on the GUI thread.
 */
#include "SDK/UnitIniFile.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/core/cp1251.h"

namespace {

std::mutex g_log_lock;
TIniLogHook g_log_hook;  // empty: stderr

TObjectSettingsProc g_object_settings;   // GUI thread
std::string g_profile_path;              // GUI thread, windows-1251
std::unique_ptr<TIniFileEx> g_profile;   // GUI thread

void WriteIniLog(const std::string& text, const std::string& reason)
{
    // Without a reason the text goes out alone, with no trailing blank.
    std::string line = reason.empty() ? text : text + " " + reason;
    TIniLogHook hook;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        // The hook is copied under the lock and called after its release. The mutex is not
        // recursive, so a hook that logged or replaced itself while the lock was held would
        // deadlock.
        hook = g_log_hook;
    }
    if (hook) {
        hook(line);
        return;
    }
    std::string shown = cp1251_to_utf8(line);
    std::fprintf(stderr, "%s\n", shown.c_str());
}

// The class name of the object as the client writes it: without the
// namespaces the compiler adds.
std::string ClassNameOf(const TObject* obj)
{
    if (!obj)
        return "nil";
    // Through the reference, typeid gives the object's actual class, not TObject.
    const char* mangled = typeid(*obj).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && plain) ? plain : mangled;
    // The demangler allocates its result with malloc, so it is freed here once copied; after a
    // failure the pointer is null, which free accepts.
    std::free(plain);
    size_t colon = name.rfind("::");
    // "ui::TMainForm" becomes "TMainForm". A template name stays whole, because its last "::" may
    // lie inside the arguments: "TList<ui::TItem>" would be cut to "TItem>".
    if (colon != std::string::npos && name.find('<') == std::string::npos)
        name.erase(0, colon + 2);
    return name;
}

}  // namespace

void SetIniFileExLogHook(TIniLogHook hook)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    g_log_hook = std::move(hook);
}

void SetObjectSettingsProc(TObjectSettingsProc proc)
{
    g_object_settings = std::move(proc);
}

// ---------------------------------------------------------------------------
// TIniFileEx

TIniFileEx::TIniFileEx(std::string FileName) : TIniFile(std::move(FileName)) {}

std::string_view TIniFileEx::SectionOrDefault(std::string_view Section) const
{
    return Section.empty() ? std::string_view(FDefSection) : Section;
}

std::string TIniFileEx::ReadString(std::string_view Section, std::string_view Ident,
                                   std::string_view Default)
{
    std::string_view sec = SectionOrDefault(Section);
    try {
        // The base class answers the default for a missing key and for a
        // file it cannot read alike, and keeps the reason of the latter in
        // LastError().
        ClearLastError();
        std::string value = TIniFile::ReadString(sec, Ident, Default);
        // LastError was cleared before the read, so a reason found here belongs to this read and
        // not to an earlier one.
        std::string reason = LastError();
        if (!reason.empty())
            WriteIniLog("ReadString_err: sec=" + std::string(sec) + ", id=" + std::string(Ident),
                        reason);
        return value;
    } catch (const std::exception& e) {
        WriteIniLog("ReadString_err: sec=" + std::string(sec) + ", id=" + std::string(Ident),
                    e.what());
        return std::string(Default);
    }
}

bool TIniFileEx::WriteString(std::string_view Section, std::string_view Ident,
                             std::string_view Value)
{
    std::string_view sec = SectionOrDefault(Section);
    std::string reason;
    try {
        if (TIniFile::WriteString(sec, Ident, Value))
            return true;
        // A refused write and a thrown exception both end in the single log entry below; only
        // success returns early.
        reason = LastError();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    WriteIniLog("WriteString_err: sec=" + std::string(sec) + ", id=" + std::string(Ident), reason);
    return false;
}

bool TIniFileEx::RestoreBoolSetting(std::string_view Ident, bool Default, std::string_view Section)
{
    try {
        // The section is resolved here and again in ReadString, which is harmless: the second pass
        // gets a name that is no longer empty and keeps it.
        return ReadBool(SectionOrDefault(Section), Ident, Default);
    } catch (const std::exception& e) {
        WriteIniLog("RestoreBoolSetting_err: " + std::string(Ident), e.what());
        return Default;
    }
}

int TIniFileEx::RestoreIntSetting(std::string_view Ident, int Default, std::string_view Section)
{
    try {
        return ReadInteger(SectionOrDefault(Section), Ident, Default);
    } catch (const std::exception& e) {
        WriteIniLog("RestoreIntSetting_err: " + std::string(Ident), e.what());
        return Default;
    }
}

void TIniFileEx::RestoreStrSetting(std::string_view Ident, std::string_view Default,
                                   std::string& Value, std::string_view Section)
{
    // Assigned before the try, so the caller's variable holds the default even when the read
    // throws.
    Value = std::string(Default);
    try {
        Value = ReadString(SectionOrDefault(Section), Ident, Default);
    } catch (const std::exception& e) {
        WriteIniLog("RestoreStrSetting_err: " + std::string(Ident), e.what());
    }
}

// A write the file did not take was logged by WriteString already; the
// entries below are for exceptions raised on the way (by a descendant's
// WriteString, or memory).
bool TIniFileEx::StoreBoolSetting(std::string_view Ident, bool Value, std::string_view Section)
{
    try {
        return WriteBool(SectionOrDefault(Section), Ident, Value);
    } catch (const std::exception& e) {
        WriteIniLog("StoreBoolSetting_err: " + std::string(Ident) + "=" + (Value ? "True" : "False"),
                    e.what());
        return false;
    }
}

bool TIniFileEx::StoreIntSetting(std::string_view Ident, int Value, std::string_view Section)
{
    try {
        return WriteInteger(SectionOrDefault(Section), Ident, Value);
    } catch (const std::exception& e) {
        WriteIniLog("StoreIntSetting_err: " + std::string(Ident) + "=" + std::to_string(Value),
                    e.what());
        return false;
    }
}

bool TIniFileEx::StoreStrSetting(std::string_view Ident, std::string_view Value,
                                 std::string_view Section)
{
    try {
        return WriteString(SectionOrDefault(Section), Ident, Value);
    } catch (const std::exception& e) {
        WriteIniLog("StoreStrSetting_err: " + std::string(Ident) + "=" + std::string(Value),
                    e.what());
        return false;
    }
}

// The callback must exist and handle the component; anything else is an
// assertion failure, caught here and logged, never raised to the caller.
bool TIniFileEx::ObjectSettings(TComponent* Component, const std::string& Name, bool Store)
{
    // Taken outside the try because the handler needs it too; a null component gives "nil" instead
    // of failing.
    std::string cls = ClassNameOf(Component);
    const char* op = Store ? "StoreObjectSettings" : "ReStoreObjectSettings";
    try {
        // The order matters: the component and the callback are tested before the call, as an
        // empty std::function would throw its own error. Restoring a null component logs
        // "RestoreObjectSettings_err: nil TIniFileEx.ReStoreObjectSettings failed nil", the first
        // part from the handler and the rest from this exception.
        if (!Component || !g_object_settings || !g_object_settings(Component, Name, Store))
            throw Exception(std::string("TIniFileEx.") + op + " failed " + cls);
        return true;
    } catch (const std::exception& e) {
        WriteIniLog(std::string(Store ? "StoreObjectSettings_err: " : "RestoreObjectSettings_err: ") +
                        cls,
                    e.what());
        return false;
    }
}

bool TIniFileEx::StoreObjectSettings(TComponent* Component, const std::string& Name)
{
    return ObjectSettings(Component, Name, true);
}

bool TIniFileEx::ReStoreObjectSettings(TComponent* Component, const std::string& Name)
{
    return ObjectSettings(Component, Name, false);
}

// ---------------------------------------------------------------------------
// The shared profile instance

void SetProfileIniPath(std::string path)
{
    g_profile_path = std::move(path);
}

std::string GetProfileIniPath()
{
    return g_profile_path;
}

TIniFileEx* AddRefProfileIni()
{
    // An existing instance is returned even when the path has changed since; the new path is used
    // only after the last reference has gone.
    if (!g_profile)
        g_profile = std::make_unique<TIniFileEx>(cp1251_to_utf8(g_profile_path));
    // Counted after creation, so if the constructor throws, no reference is left to release.
    ++g_profile->FRefCount;
    return g_profile.get();
}

void RemoveRefProfileIni()
{
    if (!g_profile)
        return;
    // Pairs with AddRefProfileIni: with two holders the count goes 2, 1, 0, and the second release
    // frees the object, ending any pointer kept from it.
    if (--g_profile->FRefCount <= 0)
        g_profile.reset();
}

void FreeProfileIni()
{
    // The count is not consulted, so pointers from AddRefProfileIni must not be used after this. A
    // release that comes while there is no instance does nothing.
    g_profile.reset();
    g_profile_path.clear();
}

std::string GetProfileFileName(std::string_view Name)
{
    if (Name.empty())
        return g_profile_path;
    size_t slash = g_profile_path.rfind('/');
    // The slash is kept: with "/data/u1/profile.ini" it stands at 8, so nine characters,
    // "/data/u1/", go before Name. A path without a slash gives an empty folder and the result is
    // Name alone.
    std::string folder = slash == std::string::npos ? "" : g_profile_path.substr(0, slash + 1);
    return folder + std::string(Name);
}

bool ReadProfileBool(std::string_view Ident, bool Default, std::string_view Section)
{
    try {
        // Built inside the try, so a failure to create the instance also answers Default. If
        // nobody else holds a reference, the instance is made and freed within this call; holding
        // one across many reads avoids that.
        TProfileIniRef ini;
        return ini->RestoreBoolSetting(Ident, Default, Section);
    } catch (const std::exception&) {
        return Default;
    }
}

bool StoreColorDialogColors(TComponent* Dialog, const std::string& Name)
{
    try {
        // The reference is released before the function returns, by the destructor, also when an
        // exception passes.
        TProfileIniRef ini;
        return ini->StoreObjectSettings(Dialog, Name);
    } catch (const std::exception&) {
        return false;
    }
}

bool RestoreColorDialogColors(TComponent* Dialog, const std::string& Name)
{
    try {
        TProfileIniRef ini;
        // ObjectSettings has already logged a callback failure and answered false; the catch below
        // is for exceptions that escape it, such as one from creating the instance.
        return ini->ReStoreObjectSettings(Dialog, Name);
    } catch (const std::exception&) {
        return false;
    }
}
