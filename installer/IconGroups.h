#pragma once
// Finding an icon group in a module (the program or a library) without
// loading it: the names the build wrote into the module's icon-group
// section (SDK/IconGroupSection.h) are read straight from the ELF file.
//
// Every offset and size the file gives is checked against the file's size
// before anything is read or allocated; the section may hold at most
// kMaxIconGroupSection bytes. Any thread; nothing here raises.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kyvinst {

// The largest icon-group section read (and the largest section-name table).
inline constexpr uint64_t kMaxIconGroupSection = 1 << 20;
// The most section headers a module may have for it to be read.
inline constexpr uint64_t kMaxSectionHeaders = 1 << 16;

// Bytes of a module: its size and a reader of `size` bytes at `offset`
// (false when they cannot be read). The reader is only asked for ranges
// inside the size.
struct TModuleBytes {
    uint64_t Size = 0;
    std::function<bool(uint64_t offset, void* to, size_t size)> Read;
};

// The names of the module's icon groups in the order of its table; false
// when the bytes are not an ELF module (32 or 64 bits, either byte order)
// with a well-formed icon-group section.
bool ReadIconGroupNames(const TModuleBytes& module, std::vector<std::string>* names);
// The same for a file, opened for reading only (never loaded). False for a
// missing or unreadable file and for anything but a regular file.
bool ReadIconGroupNamesFromFile(const std::string& path, std::vector<std::string>* names);

// The 0-based position of the icon group named exactly `name` (letter case
// counts) in the module file; 0 when there is no such group, and for a
// module that is missing, unreadable or not such a module. The path is
// windows-1251 text, as the system's file names are.
int GetResIcoIndex(const std::string& modulePath, std::string_view name);

}  // namespace kyvinst
