// The tests' handle on the stand-in handset library: installs a copy of
// it as libylusbtel.so.<version> with the link libylusbtel.so beside it in
// a test folder, and opens that copy to reach its ylstub_ controls (the
// phone opening the same file gets the same loaded library).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct THandsetCommand {
    int Code = 0;
    intptr_t P[5] = {};
    std::string Text;
    bool Terminated = false;
};

class THandsetStandIn {
public:
    // Copies the stand-in into Folder under its versioned name and links
    // libylusbtel.so to it; Open false leaves the copy unopened (a test of
    // a refused version checks that the phone never maps it).
    THandsetStandIn(const std::string& Folder, const std::string& Version, bool Open = true)
    {
        namespace fs = std::filesystem;
        File = Folder + "/libylusbtel.so." + Version;
        Link = Folder + "/libylusbtel.so";
        // A fresh file each time: one still mapped is never written over.
        std::error_code Ec;
        fs::remove(File, Ec);
        fs::copy_file(KYV_TEST_YLUSBTEL, File);
        fs::remove(Link, Ec);
        fs::create_symlink(fs::path(File).filename(), Link);
        if (Open) OpenControls();
    }
    ~THandsetStandIn()
    {
        if (Handle) dlclose(Handle);
    }
    THandsetStandIn(const THandsetStandIn&) = delete;
    THandsetStandIn& operator=(const THandsetStandIn&) = delete;

    void OpenControls()
    {
        Handle = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle) return;
        Setup = reinterpret_cast<void (*)(int32_t, const char*, const char*, int16_t)>(dlsym(Handle, "ylstub_setup"));
        OpenFails = reinterpret_cast<void (*)(int)>(dlsym(Handle, "ylstub_open_fails"));
        Opened = reinterpret_cast<int (*)()>(dlsym(Handle, "ylstub_opened"));
        Clear = reinterpret_cast<void (*)()>(dlsym(Handle, "ylstub_clear"));
        Count = reinterpret_cast<int (*)()>(dlsym(Handle, "ylstub_count"));
        CommandAt = reinterpret_cast<int (*)(int, intptr_t*, char*, int)>(dlsym(Handle, "ylstub_command"));
        Event = reinterpret_cast<int (*)(intptr_t, intptr_t)>(dlsym(Handle, "ylstub_event"));
        EventText = reinterpret_cast<int (*)(const char*)>(dlsym(Handle, "ylstub_event_text"));
    }
    bool Ready() const { return Handle && Setup && Event && EventText && CommandAt; }

    std::vector<THandsetCommand> Commands() const
    {
        std::vector<THandsetCommand> Out;
        const int N = Count();
        for (int i = 0; i < N; ++i) {
            intptr_t A[6];
            char T[256];
            THandsetCommand C;
            C.Terminated = CommandAt(i, A, T, sizeof T) == 1;
            C.Code = int(A[0]);
            for (int k = 0; k < 5; ++k) C.P[k] = A[k + 1];
            C.Text = T;
            Out.push_back(C);
        }
        return Out;
    }
    // The codes of the commands so far, in order.
    std::vector<int> Codes() const
    {
        std::vector<int> Out;
        for (const THandsetCommand& C : Commands()) Out.push_back(C.Code);
        return Out;
    }

    std::string File, Link;
    void* Handle = nullptr;
    void (*Setup)(int32_t Version, const char* Mic, const char* Speaker, int16_t Line) = nullptr;
    void (*OpenFails)(int) = nullptr;
    int (*Opened)() = nullptr;
    void (*Clear)() = nullptr;
    int (*Count)() = nullptr;
    int (*CommandAt)(int, intptr_t*, char*, int) = nullptr;
    int (*Event)(intptr_t Code, intptr_t Value) = nullptr;
    int (*EventText)(const char* Utf8) = nullptr;
};
