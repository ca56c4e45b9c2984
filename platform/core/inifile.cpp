/*
 * Keeps the settings file in memory as a plain list of lines and edits single lines, so comments,
 * blank lines and the order of entries survive a write. Lookups and edits take FLock, let Load
 * bring FLines up to the disk, then find a section's index range and a key's line within it.
 * Writers change a copy of FLines and hand it to Store, which adopts it only after the file was
 * replaced. Load, Store, FindSection, FindKey and Fail do not lock, so call them with FLock held.
 * The mutex is not recursive: code holding it must not call a method that locks.
 */
#include "platform/core/inifile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/stringlist.h"

namespace {

// Settings files are small; a bigger one is not ours and is not loaded.
constexpr off_t kMaxIniFileBytes = 64 * 1024 * 1024;

// The section name of a "[name]" line; false for other lines.
bool SectionOf(std::string_view line, std::string_view& name)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    size_t close = line.find(']');
    // Text after the first ']' is ignored, and a header without one takes the rest of the line: "[
    // Main ] x" and "[Main" both give "Main".
    name = TrimBlanks(close == std::string_view::npos ? line : line.substr(0, close));
    return true;
}

// Key and value of a "key=value" line; false for blank, comment and other
// lines.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value)
{
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives key "a" and
    // value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimBlanks(t.substr(0, eq));
    value = TrimBlanks(t.substr(eq + 1));
    return true;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write() may take only part of the data, so the loop goes on from done; a call
        // interrupted by a signal is simply repeated.
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Decimal or hexadecimal ("0x", "$") 32-bit integer with an optional sign.
bool ParseInt(std::string_view s, int& out)
{
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The size checks demand at least one digit after the prefix: a bare "0x" or "$" stays decimal
    // and fails in the loop on 'x' or '$'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    // Hexadecimal covers the full 32 bits ("0xFFFFFFFF" is -1); decimal
    // must fit a signed integer.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (neg ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so v never exceeds 32 bits before the next multiplication and
        // the 64-bit arithmetic cannot overflow.
        if (v > limit)
            return false;
    }
    uint32_t bits = static_cast<uint32_t>(v);
    // Negating as unsigned avoids signed overflow: "-2147483648" gives v = 0x80000000, whose
    // negation is the same bit pattern, the smallest int.
    if (neg)
        bits = 0u - bits;
    out = static_cast<int>(bits);
    return true;
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::LastError() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FLastError;
}

void TIniFile::ClearLastError()
{
    std::lock_guard<std::mutex> g(FLock);
    FLastError.clear();
}

void TIniFile::Fail(const std::string& What, int Err)
{
    FLastError = What + " " + FFileName + ": " + std::strerror(Err);
}

// Brings FLines up to the file on disk. A missing file is an empty one;
// false (FLines untouched) when the file exists but cannot be read.
bool TIniFile::Load()
{
    struct stat st {};
    FileStamp stamp;
    // For a missing file the stamp keeps its defaults and the line list ends up empty. When the
    // file appears later, its stamp differs and it is read.
    if (::stat(FFileName.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        Fail("stat", errno);
        return false;
    }
    // FLoaded is false while FStamp may not describe FLines, as before the first load and right
    // after Store; then the file is read whatever the stamps say.
    if (FLoaded && stamp == FStamp)
        return true;
    // Collected apart from FLines, so every failing return below keeps the last good lines
    // together with their stamp.
    std::vector<std::string> lines;
    if (stamp.exists) {
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxIniFileBytes) {
            Fail("load", S_ISREG(st.st_mode) ? EFBIG : EISDIR);
            return false;
        }
        int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Fail("open", errno);
            return false;
        }
        std::string data;
        char buf[65536];
        for (;;) {
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                // Recorded before close(), which may overwrite errno.
                Fail("read", errno);
                ::close(fd);
                return false;
            }
            if (r == 0)
                break;
            data.append(buf, static_cast<size_t>(r));
            // The size is checked again here because the file can grow after the stat() above.
            if (data.size() > static_cast<size_t>(kMaxIniFileBytes)) {
                Fail("read", EFBIG);
                ::close(fd);
                return false;
            }
        }
        ::close(fd);
        // Splits at LF and drops one CR before it: "a=1\r\n\r\nb=2" gives "a=1", "" and "b=2". A
        // line end at the very end of the file adds no empty line.
        size_t p = 0;
        while (p < data.size()) {
            size_t nl = data.find('\n', p);
            size_t end = nl == std::string::npos ? data.size() : nl;
            size_t stop = end;
            if (stop > p && data[stop - 1] == '\r')
                --stop;
            lines.emplace_back(data, p, stop - p);
            p = nl == std::string::npos ? data.size() : nl + 1;
        }
    }
    FLines = std::move(lines);
    // This stamp was taken before the contents were read, so a change made during the read shows
    // up as a different stamp on the next call.
    FStamp = stamp;
    FLoaded = true;
    return true;
}

// Rewrites the file with Lines through a synced temporary file and a rename.
bool TIniFile::Store(std::vector<std::string> Lines)
{
    // Every line gets CR LF, including the last, so a file that had bare LF line ends is converted
    // by its first rewrite.
    std::string data;
    for (const std::string& l : Lines) {
        data += l;
        data += "\r\n";
    }
    struct stat old {};
    bool existed = ::stat(FFileName.c_str(), &old) == 0;
    // The temporary file sits beside the target because rename() cannot cross file systems.
    // mkostemp replaces the X's in tmp, so tmp afterwards holds the real name.
    std::string tmp = FFileName + ".tmpXXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        Fail("create temporary file for", errno);
        return false;
    }
    // The first failing step sets what and err, and the later steps are skipped except close().
    // err is saved at once because close() and unlink() may change errno.
    int err = 0;
    const char* what = nullptr;
    // The mask drops the file type bits that st_mode also carries: 0100644 becomes 0644. Setting
    // the mode before the rename means the file never appears under its final name with the
    // temporary mode.
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) {
        err = errno;
        what = "chmod";
    } else if (!WriteAll(fd, data)) {
        err = errno;
        what = "write";
    } else if (::fsync(fd) != 0) {
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name pointing at incomplete contents.
        err = errno;
        what = "fsync";
    }
    if (::close(fd) != 0 && !what) {
        err = errno;
        what = "close";
    }
    if (!what && ::rename(tmp.c_str(), FFileName.c_str()) != 0) {
        err = errno;
        what = "rename";
    }
    if (what) {
        ::unlink(tmp.c_str());
        Fail(what, err);
        return false;
    }
    // Make the rename itself durable.
    std::string dir = FFileName.substr(0, FFileName.rfind('/') + 1);
    // A name without '/' gives an empty dir, because npos + 1 is 0, and then "." is synced. A
    // failure here is not reported, since the new file is already in place.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    FLines = std::move(Lines);
    FLoaded = false;  // the next call takes the new file's stamp
    Load();
    return true;
}

// Section is trimmed before comparing. The range ends at the next header of any name, or at the
// end of the file; a section with only a header has end == header + 1.
bool TIniFile::FindSection(std::string_view Section, Range& R) const
{
    std::string_view name;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!SectionOf(FLines[i], name) || !Cp1251SameText(name, TrimBlanks(Section)))
            continue;
        R.header = i;
        R.end = i + 1;
        while (R.end < FLines.size() && !SectionOf(FLines[R.end], name))
            ++R.end;
        return true;
    }
    return false;
}

// R must come from FindSection on the current FLines; a reload in between could shift the indexes.
size_t TIniFile::FindKey(const Range& R, std::string_view Ident) const
{
    std::string_view key, value;
    for (size_t i = R.header + 1; i < R.end; ++i)
        if (KeyOf(FLines[i], key, value) && Cp1251SameText(key, TrimBlanks(Ident)))
            return i;
    return std::string::npos;
}

bool TIniFile::FindValue(std::string_view Section, std::string_view Ident, std::string& Value)
{
    std::lock_guard<std::mutex> g(FLock);
    Range r;
    if (!Load() || !FindSection(Section, r))
        return false;
    size_t i = FindKey(r, Ident);
    if (i == std::string::npos)
        return false;
    std::string_view key, value;
    KeyOf(FLines[i], key, value);
    // Copied out because value is only a view of the stored line, which may be replaced once FLock
    // is released.
    Value = std::string(value);
    return true;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default)
{
    std::string value;
    if (!FindValue(Section, Ident, value))
        return std::string(Default);
    // The length check keeps a lone quote from counting as both ends. One pair is removed, and
    // only if both ends match: "'a'" in double quotes gives 'a' with its single quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string TIniFile::ReadRawString(std::string_view Section, std::string_view Ident,
                                    std::string_view Default)
{
    std::string value;
    return FindValue(Section, Ident, value) ? value : std::string(Default);
}

bool TIniFile::WriteString(std::string_view Section, std::string_view Ident,
                           std::string_view Value)
{
    std::lock_guard<std::mutex> g(FLock);
    std::string_view key = TrimBlanks(Ident);
    // Refuses what Load would read back differently: a line break would start a new line, a key
    // starting with ';' would become a comment and one starting with '[' a header.
    if (HasLineBreak(Section) || HasLineBreak(Ident) || HasLineBreak(Value) ||
        Section.find(']') != std::string_view::npos || key.empty() ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        FLastError = "write " + FFileName + ": name or value not storable";
        return false;
    }
    if (!Load())
        return false;
    // FindSection and FindKey search FLines, but their indexes fit this copy as well, since it is
    // unchanged until they are used.
    std::vector<std::string> lines = FLines;
    Range r;
    if (!FindSection(Section, r)) {
        // Sets a new section off with one blank line, unless the file is empty or already ends in
        // a blank line.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(std::string("[").append(Section).append("]"));
        lines.push_back(std::string(key) + "=" + std::string(Value));
    } else {
        size_t i = FindKey(r, Ident);
        if (i != std::string::npos) {
            std::string_view oldKey, oldValue;
            KeyOf(lines[i], oldKey, oldValue);
            // The key keeps its stored spelling: writing "port" over "Port = 80" gives "Port=..."
            // without the blanks.
            std::string line = std::string(oldKey) + "=" + std::string(Value);
            if (line == lines[i])
                return true;  // already so on disk
            lines[i] = line;
        } else {
            // After the section's last non-blank line, so blank lines
            // between sections stay between them.
            size_t at = r.end;
            while (at > r.header + 1 && TrimBlanks(lines[at - 1]).empty())
                --at;
            // With "[A]", "x=1", "" and "[B]", end is 3 and at steps back to 2, so the new key
            // lands directly below "x=1".
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         std::string(key) + "=" + std::string(Value));
        }
    }
    return Store(std::move(lines));
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, int Default)
{
    int v = Default;
    // The empty default makes a missing key fail in ParseInt, which leads to Default. Enclosing
    // quotes are already gone, so a quoted number is read too.
    if (!ParseInt(ReadString(Section, Ident, ""), v))
        return Default;
    return v;
}

bool TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int Value)
{
    return WriteString(Section, Ident, std::to_string(Value));
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default)
{
    // Words such as "true" are not integers and therefore give Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value)
{
    return WriteString(Section, Ident, Value ? "1" : "0");
}

// Appends to Keys and leaves it as it was when the file cannot be read or the section is missing.
// A key that occurs twice is listed twice.
void TIniFile::KeysOf(std::string_view Section, std::vector<std::string>& Keys)
{
    std::lock_guard<std::mutex> g(FLock);
    Range r;
    if (!Load() || !FindSection(Section, r))
        return;
    std::string_view key, value;
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (KeyOf(FLines[i], key, value))
            Keys.emplace_back(key);
}

void TIniFile::ReadSection(std::string_view Section, TStringList& Strings)
{
    std::vector<std::string> keys;
    KeysOf(Section, keys);
    // FLock is already released here, so nothing Strings does while being filled runs under the
    // lock.
    Strings.BeginUpdate();
    Strings.Clear();
    for (const std::string& k : keys)
        Strings.Add(k);
    Strings.EndUpdate();
}

void TIniFile::ReadSections(TStringList& Strings)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (Load()) {
            std::string_view name;
            for (const std::string& l : FLines) {
                if (!SectionOf(l, name))
                    continue;
                // Names differing only in case count as one section, and the first spelling is
                // kept.
                bool seen = false;
                for (const std::string& n : names)
                    seen = seen || Cp1251SameText(n, name);
                if (!seen)
                    names.emplace_back(name);
            }
        }
    }
    Strings.BeginUpdate();
    Strings.Clear();
    for (const std::string& n : names)
        Strings.Add(n);
    Strings.EndUpdate();
}

void TIniFile::ReadSectionValues(std::string_view Section, TStringList& Strings)
{
    std::vector<std::string> keys;
    KeysOf(Section, keys);
    Strings.BeginUpdate();
    Strings.Clear();
    // ReadString takes FLock itself, which works because KeysOf has released it. Values arrive
    // without their enclosing quotes.
    for (const std::string& k : keys)
        Strings.Add(k + "=" + ReadString(Section, k, ""));
    Strings.EndUpdate();
}

bool TIniFile::SectionExists(std::string_view Section)
{
    std::vector<std::string> keys;
    KeysOf(Section, keys);
    return !keys.empty();
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Ident)
{
    std::vector<std::string> keys;
    KeysOf(Section, keys);
    for (const std::string& k : keys)
        if (Cp1251SameText(k, TrimBlanks(Ident)))
            return true;
    return false;
}

bool TIniFile::DeleteKey(std::string_view Section, std::string_view Ident)
{
    std::lock_guard<std::mutex> g(FLock);
    if (!Load())
        return false;
    Range r;
    if (!FindSection(Section, r))
        return true;
    size_t i = FindKey(r, Ident);
    // Nothing to remove means no rewrite, so the file on disk keeps its stamp.
    if (i == std::string::npos)
        return true;
    std::vector<std::string> lines = FLines;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    return Store(std::move(lines));
}

bool TIniFile::EraseSection(std::string_view Section)
{
    std::lock_guard<std::mutex> g(FLock);
    if (!Load())
        return false;
    Range r;
    if (!FindSection(Section, r))
        return true;
    std::vector<std::string> lines = FLines;
    // The range runs up to the next header, so comments and blank lines before that header go too.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(r.header),
                lines.begin() + static_cast<std::ptrdiff_t>(r.end));
    return Store(std::move(lines));
}

bool TIniFile::UpdateFile()
{
    return true;
}
