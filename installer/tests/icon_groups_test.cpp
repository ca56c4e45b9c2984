// Icon groups read from modules without loading them: a small test module,
// the program itself against its icon table, and module files damaged in
// each of the ways the reader must survive.
#include "installer/IconGroups.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SDK/IconGroupSection.h"
#include "SDK/gui/ProgramResources.h"
#include "installer/tests/db_fixture.h"
#include "platform/core/tests/temp_dir.h"

namespace fs = std::filesystem;
using kyvinst::GetResIcoIndex;
using kyvinst::ReadIconGroupNamesFromFile;

namespace {

const std::vector<std::string> kModuleGroups = {"FIRST", "second", "THIRD", "Fourth"};

// The test module's bytes with the places a mutation patches.
struct TModuleImage {
    std::string bytes;
    // The casts read the fields as 64-bit ELF in the host's byte order, so the type fits only such
    // a module. The pointers lead into bytes and go stale on a resize.
    Elf64_Ehdr* Header() { return reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
    Elf64_Shdr* Section(size_t i) { return reinterpret_cast<Elf64_Shdr*>(bytes.data() + Header()->e_shoff) + i; }
    // The icon-group section's header.
    Elf64_Shdr* Icons()
    {
        // Section names are offsets into the string table that e_shstrndx selects, so each
        // candidate is compared at that table's file offset plus its own sh_name. The lookup
        // relies on these fields as they stand and has to run while they are intact.
        const Elf64_Shdr* names = Section(Header()->e_shstrndx);
        for (size_t i = 0; i < Header()->e_shnum; ++i)
            if (std::strcmp(bytes.data() + names->sh_offset + Section(i)->sh_name, kIconGroupSectionName) == 0)
                return Section(i);
        return nullptr;
    }
};

// A minimal module of the given word size and byte order: the ELF header,
// then the section names, the icon-group section, and the section headers
// (none, names, icons) at the end.
std::string BuildModule(bool wide, bool big, const std::string& icons)
{
    std::string out;
    // Appends the low size bytes of v in the module's byte order, whatever the host's: 0x0102 in
    // two bytes becomes 01 02 when big is set and 02 01 otherwise.
    auto put = [&](uint64_t v, size_t size) {
        for (size_t i = 0; i < size; ++i)
            out += static_cast<char>(v >> (8 * (big ? size - 1 - i : i)));
    };
    const size_t word = wide ? 8 : 4;
    const size_t ehsize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const size_t shsize = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // Explicit lengths are needed because the literals hold zero bytes. The table has an empty
    // name at 0, ".text" at 1 and the icon section's name at 7, the offsets the section headers
    // below use.
    const std::string names = std::string("\0.text\0", 7) + kIconGroupSectionName + std::string(1, '\0');
    // The parts follow each other without padding, so these offsets hold only if the header fields
    // written below add up to exactly ehsize (64 or 52 bytes) and the appends keep this order.
    const uint64_t namesAt = ehsize, iconsAt = namesAt + names.size(), headersAt = iconsAt + icons.size();
    out += std::string(ELFMAG, SELFMAG);
    out += static_cast<char>(wide ? ELFCLASS64 : ELFCLASS32);
    out += static_cast<char>(big ? ELFDATA2MSB : ELFDATA2LSB);
    out += static_cast<char>(EV_CURRENT);
    out.resize(EI_NIDENT, '\0');
    put(ET_DYN, 2), put(EM_NONE, 2), put(EV_CURRENT, 4);
    put(0, word), put(0, word), put(headersAt, word);  // entry, program headers, section headers
    put(0, 4), put(ehsize, 2), put(0, 2), put(0, 2);   // flags, header size, program header size, count
    put(shsize, 2), put(3, 2), put(1, 2);              // section header size, count, names' index
    out += names + icons;
    // Section headers have the same field order in both word sizes, so one routine serves both:
    // four 4-byte fields and six words make 40 bytes or 64.
    auto section = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        put(name, 4), put(type, 4), put(0, word), put(0, word), put(offset, word), put(size, word);
        put(0, 4), put(0, 4), put(1, word), put(0, word);
    };
    section(0, SHT_NULL, 0, 0);
    section(1, SHT_STRTAB, namesAt, names.size());
    section(7, SHT_PROGBITS, iconsAt, icons.size());
    return out;
}

}  // namespace

TEST(IconGroupsTest, TestModuleGroupsByExactName)
{
    std::vector<std::string> names;
    ASSERT_TRUE(ReadIconGroupNamesFromFile(TEST_MODULE_PATH, &names));
    EXPECT_EQ(names, kModuleGroups);
    struct Row {
        const char* name;
        int want;
    };
    // 0 is both the first group's index and the answer for no match. Ignoring case, ignoring a
    // trailing space or accepting a prefix would give 2 for "third", "THIRD " or "THIR", so those
    // rows show that the match is exact.
    const Row rows[] = {
        {"FIRST", 0}, {"second", 1}, {"THIRD", 2}, {"Fourth", 3},
        {"third", 0}, {"THIRD ", 0}, {"THIR", 0},  {"", 0}, {"Fifth", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetResIcoIndex(TEST_MODULE_PATH, r.name), r.want);
    }
}

// Modules of both word sizes and byte orders, and the section's own
// bounds: no names, an empty name holding a place.
TEST(IconGroupsTest, EveryWordSizeAndByteOrder)
{
    TTempDir tmp("icons");
    const std::string path = tmp.File("module");
    const std::string groups = std::string(kIconGroupMagic) + std::string("FIRST\0second\0THIRD\0Fourth\0", 26);
    for (bool wide : {false, true})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big-endian" : " little-endian"));
            tmp.Write("module", BuildModule(wide, big, groups));
            std::vector<std::string> names;
            ASSERT_TRUE(ReadIconGroupNamesFromFile(path, &names));
            EXPECT_EQ(names, kModuleGroups);
            // A name with a non-zero index is used because a failed read would give 0 as well.
            EXPECT_EQ(GetResIcoIndex(path, "THIRD"), 2);
        }
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> names;
        bool ok;
    };
    // The mark with nothing after it is a valid, empty list, while content too short to hold the
    // mark is a failure; both leave names empty, so ok tells them apart.
    const Row rows[] = {
        {"the mark alone", kIconGroupMagic, {}, true},
        {"an empty place", std::string(kIconGroupMagic) + std::string("\0B\0", 3), {"", "B"}, true},
        {"shorter than the mark", "KYVICO", {}, false},
        {"empty", "", {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tmp.Write("module", BuildModule(true, false, r.content));
        std::vector<std::string> names;
        EXPECT_EQ(ReadIconGroupNamesFromFile(path, &names), r.ok);
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(GetResIcoIndex(path, ""), 0) << "an empty name never matches";
    }
}

// The module's code never runs: its load constructor would leave a mark.
TEST(IconGroupsTest, ModuleIsReadNotLoaded)
{
    TTempDir tmp("icons");
    const std::string mark = tmp.File("loaded");
    // The variable must be set before the lookup: the module's constructor writes the file only
    // when it finds a path there, so without it a load would go unseen.
    setenv("KYV_TEST_MODULE_MARK", mark.c_str(), 1);
    EXPECT_EQ(GetResIcoIndex(TEST_MODULE_PATH, "THIRD"), 2);
    EXPECT_FALSE(fs::exists(mark));
    // The mark works: loading the module does leave it.
    void* lib = dlopen(TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    // A constructor runs when the module enters the process, so the mark appearing after this
    // dlopen also shows that nothing earlier still had it loaded.
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_TRUE(fs::exists(mark));
    dlclose(lib);
    unsetenv("KYV_TEST_MODULE_MARK");
}

TEST(IconGroupsTest, ProgramSectionFollowsItsIconTable)
{
    std::vector<std::string> table;
    for (int i = 0; i < kBuiltInIconCount; ++i)
        table.push_back(kBuiltInIcons[i].Name);
    // With three or more entries the last one has an index of at least 2, so the 0 expected for it
    // from the module without the section cannot be its real place.
    ASSERT_GE(table.size(), 3u);
    std::vector<std::string> names;
    ASSERT_TRUE(ReadIconGroupNamesFromFile(KYVCENTER_PATH, &names));
    EXPECT_EQ(names, table);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i]);
        // One name has one answer, so this loop also fails if the table repeats a name: the second
        // copy would need a different index.
        EXPECT_EQ(GetResIcoIndex(KYVCENTER_PATH, table[i]), static_cast<int>(i));
    }
    // The program's main icon, the one its windows and tray show.
    const auto main = std::find(table.begin(), table.end(), "APPMNICON");
    ASSERT_NE(main, table.end());
    EXPECT_EQ(GetResIcoIndex(KYVCENTER_PATH, "APPMNICON"), main - table.begin());
    // A module without the section.
    EXPECT_FALSE(ReadIconGroupNamesFromFile(KYVINST_PATH, &names));
    EXPECT_EQ(GetResIcoIndex(KYVINST_PATH, table.back()), 0);
}

TEST(IconGroupsTest, WhatIsNotSuchAModuleGivesZero)
{
    TTempDir tmp("icons");
    tmp.Write("text", "THIRD FIRST second\n");
    tmp.Write("empty", "");
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape. The result is 4 bytes, short of the 16-byte ELF identification.
    tmp.Write("elf-magic-only", "\x7f" "ELF");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo(tmp.File("fifo").c_str(), 0600), 0);
    fs::create_directories(tmp.File("folder"));
    for (const std::string& path : {tmp.File("missing"), tmp.File("text"), tmp.File("empty"),
                                    tmp.File("elf-magic-only"), tmp.File("fifo"), tmp.File("folder"),
                                    std::string()}) {
        SCOPED_TRACE(path);
        std::vector<std::string> names;
        EXPECT_FALSE(ReadIconGroupNamesFromFile(path, &names));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(GetResIcoIndex(path, "THIRD"), 0);
    }
}

// The test module damaged one way at a time: sizes and offsets that run
// past the file, counts past their limits, a malformed section. Each gives
// 0, never a crash or a large allocation (the sanitizers watch); the
// extended section numbering is read as ELF defines it.
TEST(IconGroupsTest, DamagedModulesAreRefused)
{
    TTempDir tmp("icons");
    const std::string original = kyvtest::FileBytes(TEST_MODULE_PATH);
    {
        // Checks once that the mutations may use the 64-bit headers and dereference Icons().
        TModuleImage m{original};
        ASSERT_EQ(m.Header()->e_ident[EI_CLASS], ELFCLASS64);
        ASSERT_NE(m.Icons(), nullptr);
    }
    struct Row {
        const char* name;
        std::function<void(TModuleImage&)> damage;
        int want;
    };
    // Some values defeat simple arithmetic. In the wrapping row the offset is 2^64 - 4, so offset
    // plus size comes out as size - 4 and seems to fit the file.
    const Row rows[] = {
        {"unchanged", [](TModuleImage&) {}, 2},
        {"not ELF", [](TModuleImage& m) { m.bytes[1] = 'X'; }, 0},
        {"unknown class", [](TModuleImage& m) { m.bytes[EI_CLASS] = 3; }, 0},
        {"unknown byte order", [](TModuleImage& m) { m.bytes[EI_DATA] = 7; }, 0},
        {"cut inside the header", [](TModuleImage& m) { m.bytes.resize(40); }, 0},
        {"cut inside the section headers",
         [](TModuleImage& m) { m.bytes.resize(m.Header()->e_shoff + 3 * sizeof(Elf64_Shdr) + 7); }, 0},
        {"section running past the end", [](TModuleImage& m) { m.Icons()->sh_offset = m.bytes.size() - 5; }, 0},
        {"section size past the file", [](TModuleImage& m) { m.Icons()->sh_size = m.bytes.size() + 1; }, 0},
        {"section size oversized", [](TModuleImage& m) { m.Icons()->sh_size = uint64_t{1} << 40; }, 0},
        {"section offset wraps", [](TModuleImage& m) { m.Icons()->sh_offset = ~uint64_t{0} - 3; }, 0},
        {"no content", [](TModuleImage& m) { m.Icons()->sh_type = SHT_NOBITS; }, 0},
        {"name table past the file",
         [](TModuleImage& m) { m.Section(m.Header()->e_shstrndx)->sh_size = m.bytes.size() * 2; }, 0},
        {"name offset past the name table", [](TModuleImage& m) { m.Icons()->sh_name = 0xfffffff0u; }, 0},
        {"section count past the file", [](TModuleImage& m) { m.Header()->e_shnum = 0xfeff; }, 0},
        {"section header offset past the file",
         [](TModuleImage& m) { m.Header()->e_shoff = m.bytes.size() - 10; }, 0},
        {"no section headers", [](TModuleImage& m) { m.Header()->e_shoff = 0; }, 0},
        {"entry size too small", [](TModuleImage& m) { m.Header()->e_shentsize = 12; }, 0},
        {"name table index out of range", [](TModuleImage& m) { m.Header()->e_shstrndx = m.Header()->e_shnum; }, 0},
        {"wrong mark", [](TModuleImage& m) { m.bytes[m.Icons()->sh_offset] = 'X'; }, 0},
        {"last name not ended",
         [](TModuleImage& m) { m.bytes[m.Icons()->sh_offset + m.Icons()->sh_size - 1] = 'X'; }, 0},
        {"extended numbering",
         [](TModuleImage& m) {
             // Extended numbering keeps the real count in section 0's sh_size and the real
             // name-table index in its sh_link. Both are copied before the header fields that hold
             // them are overwritten.
             m.Section(0)->sh_size = m.Header()->e_shnum;
             m.Section(0)->sh_link = m.Header()->e_shstrndx;
             m.Header()->e_shnum = 0;
             m.Header()->e_shstrndx = SHN_XINDEX;
         },
         2},
        {"extended count oversized",
         [](TModuleImage& m) {
             // 2^33 headers of 64 bytes would take 512 GiB, yet the same count cut to 32 bits is
             // 0, so only a full-width comparison with the file's size shows it is too large.
             m.Section(0)->sh_size = uint64_t{1} << 33;
             m.Header()->e_shnum = 0;
         },
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TModuleImage m{original};
        r.damage(m);
        const std::string path = tmp.File("module.so");
        tmp.Write("module.so", m.bytes);
        std::vector<std::string> names;
        // want doubles as the success flag: "THIRD" has index 2 in a readable module, so 0 can
        // only mean a refusal.
        EXPECT_EQ(ReadIconGroupNamesFromFile(path, &names), r.want != 0);
        EXPECT_EQ(GetResIcoIndex(path, "THIRD"), r.want);
    }
}
