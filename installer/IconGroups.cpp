// Reading the icon-group section of an ELF module from its bytes.
#include "installer/IconGroups.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SDK/IconGroupSection.h"
#include "platform/core/cp1251.h"

namespace kyvinst {
namespace {

// The fields of the ELF headers we use, read in the file's byte order and
// word size.
class TElfReader {
public:
    explicit TElfReader(const TModuleBytes& m) : m_(m) {}

    // The range lies in the file.
    bool InFile(uint64_t offset, uint64_t size) const { return offset <= m_.Size && size <= m_.Size - offset; }
    // Reads `size` bytes at `offset` when the whole range lies in the file.
    bool ReadAt(uint64_t offset, void* to, size_t size) const {
        return InFile(offset, size) && m_.Read && m_.Read(offset, to, size);
    }

    bool ReadIdent() {
        unsigned char ident[EI_NIDENT];
        if (!ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
        if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64) return false;
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return false;
        wide_ = ident[EI_CLASS] == ELFCLASS64;
        big_ = ident[EI_DATA] == ELFDATA2MSB;
        return true;
    }

    // An unsigned field of `size` bytes (2, 4 or 8) at `pos` in `bytes`.
    uint64_t Field(const unsigned char* bytes, size_t pos, size_t size) const {
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i) {
            const unsigned b = bytes[pos + (big_ ? i : size - 1 - i)];
            v = (v << 8) | b;
        }
        return v;
    }

    bool Wide() const { return wide_; }

private:
    const TModuleBytes& m_;
    bool wide_ = false;
    bool big_ = false;
};

// One section header's fields.
struct TSection {
    uint32_t Name = 0;
    uint32_t Type = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint32_t Link = 0;
};

// The section headers of the file: where they are, how many, how long.
struct TSectionTable {
    uint64_t Offset = 0;
    uint64_t EntrySize = 0;
    uint64_t Count = 0;
    uint64_t NamesIndex = 0;
};

bool ReadSection(const TElfReader& elf, const TSectionTable& t, uint64_t index, TSection* s) {
    unsigned char h[sizeof(Elf64_Shdr)];
    const size_t need = elf.Wide() ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    if (index >= t.Count || t.EntrySize < need) return false;
    if (!elf.ReadAt(t.Offset + index * t.EntrySize, h, need)) return false;
    s->Name = static_cast<uint32_t>(elf.Field(h, 0, 4));
    s->Type = static_cast<uint32_t>(elf.Field(h, 4, 4));
    if (elf.Wide()) {
        s->Offset = elf.Field(h, 24, 8);
        s->Size = elf.Field(h, 32, 8);
        s->Link = static_cast<uint32_t>(elf.Field(h, 40, 4));
    } else {
        s->Offset = elf.Field(h, 16, 4);
        s->Size = elf.Field(h, 20, 4);
        s->Link = static_cast<uint32_t>(elf.Field(h, 24, 4));
    }
    return true;
}

// The bytes of a section with content, at most kMaxIconGroupSection.
bool ReadContent(const TElfReader& elf, const TSection& s, std::string* bytes) {
    if (s.Type == SHT_NOBITS || s.Size > kMaxIconGroupSection) return false;
    bytes->assign(s.Size, '\0');
    return s.Size == 0 || elf.ReadAt(s.Offset, bytes->data(), bytes->size());
}

bool ReadSectionTable(const TElfReader& elf, TSectionTable* t) {
    unsigned char h[sizeof(Elf64_Ehdr)];
    const size_t need = elf.Wide() ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!elf.ReadAt(0, h, need)) return false;
    if (elf.Wide()) {
        t->Offset = elf.Field(h, 40, 8);
        t->EntrySize = elf.Field(h, 58, 2);
        t->Count = elf.Field(h, 60, 2);
        t->NamesIndex = elf.Field(h, 62, 2);
    } else {
        t->Offset = elf.Field(h, 32, 4);
        t->EntrySize = elf.Field(h, 46, 2);
        t->Count = elf.Field(h, 48, 2);
        t->NamesIndex = elf.Field(h, 50, 2);
    }
    if (t->Offset == 0) return false;  // no section headers
    // Past 0xff00 sections the real count and the name table's index live
    // in the first section header.
    if (t->Count == 0 || t->NamesIndex == SHN_XINDEX) {
        TSectionTable first = *t;
        first.Count = 1;
        TSection s0;
        if (!ReadSection(elf, first, 0, &s0)) return false;
        if (t->Count == 0) t->Count = s0.Size;
        if (t->NamesIndex == SHN_XINDEX) t->NamesIndex = s0.Link;
    }
    if (t->Count == 0 || t->Count > kMaxSectionHeaders || t->NamesIndex >= t->Count) return false;
    // The whole table lies in the file (count and entry size are at most
    // 2^16 each, so the product cannot overflow).
    return elf.InFile(t->Offset, t->Count * t->EntrySize);
}

}  // namespace

bool ReadIconGroupNames(const TModuleBytes& module, std::vector<std::string>* names) {
    names->clear();
    TElfReader elf(module);
    TSectionTable table;
    if (!elf.ReadIdent() || !ReadSectionTable(elf, &table)) return false;
    TSection strtab;
    std::string sectionNames;
    if (!ReadSection(elf, table, table.NamesIndex, &strtab) || !ReadContent(elf, strtab, &sectionNames))
        return false;
    const std::string_view wanted(kIconGroupSectionName);
    for (uint64_t i = 0; i < table.Count; ++i) {
        TSection s;
        if (!ReadSection(elf, table, i, &s)) return false;
        if (s.Name >= sectionNames.size()) continue;
        const char* name = sectionNames.data() + s.Name;
        const size_t room = sectionNames.size() - s.Name;
        if (strnlen(name, room) != wanted.size() || std::memcmp(name, wanted.data(), wanted.size()) != 0) continue;
        std::string content;
        if (!ReadContent(elf, s, &content)) return false;
        if (content.size() < kIconGroupMagicSize || content.compare(0, kIconGroupMagicSize, kIconGroupMagic) != 0)
            return false;
        // Zero-terminated names up to the end; bytes after the last zero
        // make the section malformed.
        if (content.size() > kIconGroupMagicSize && content.back() != '\0') return false;
        for (size_t pos = kIconGroupMagicSize; pos < content.size();) {
            const size_t end = content.find('\0', pos);
            names->push_back(content.substr(pos, end - pos));
            pos = end + 1;
        }
        return true;
    }
    return false;
}

bool ReadIconGroupNamesFromFile(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    // Non-blocking, so that a FIFO in the module's place cannot hold us.
    const int fd = ::open(cp1251_to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        TModuleBytes bytes;
        bytes.Size = static_cast<uint64_t>(st.st_size);
        bytes.Read = [fd](uint64_t offset, void* to, size_t size) {
            auto* p = static_cast<char*>(to);
            while (size > 0) {
                const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;  // an error, or the file got shorter
                p += n;
                offset += static_cast<uint64_t>(n);
                size -= static_cast<size_t>(n);
            }
            return true;
        };
        ok = ReadIconGroupNames(bytes, names);
    }
    ::close(fd);
    return ok;
}

int GetResIcoIndex(const std::string& modulePath, std::string_view name) {
    std::vector<std::string> names;
    if (name.empty() || !ReadIconGroupNamesFromFile(modulePath, &names)) return 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return 0;
}

}  // namespace kyvinst
