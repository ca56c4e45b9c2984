#pragma once
// The private folders a test's client runs in: "run", "data" and "config"
// under the test's folder, each 0700 as the desktop's own are.

#include <sys/stat.h>

#include <filesystem>
#include <string>

// Makes the three folders under Root; answers the client's data folder
// ("<Root>/data/kyv-center/", left to the caller or the program to make).
inline std::string MakeClientFolders(const std::string& Root)
{
    for (const char* d : {"/run", "/data", "/config"}) {
        std::filesystem::create_directories(Root + d);
        ::chmod((Root + d).c_str(), 0700);
    }
    return Root + "/data/kyv-center/";
}
