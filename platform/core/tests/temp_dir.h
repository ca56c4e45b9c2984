// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end (also entries a test made unwritable).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

struct TTempDir {
    std::filesystem::path dir;

    // The folder's name starts with kyv_<tag>_ and carries the process id
    // and a counter, so parallel test programs never share one.
    explicit TTempDir(const std::string& tag = "test")
    {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("kyv_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++n));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TTempDir()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto& p : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // A path inside the folder (ASCII, so its UTF-8 and windows-1251 forms agree).
    std::string File(const std::string& rel) const { return (dir / rel).string(); }
    // Writes a file inside the folder, making its parent folders.
    void Write(const std::string& rel, const std::string& text) const
    {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
};
