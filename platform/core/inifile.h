#pragma once
// TIniFile: a settings file read and written with the rules of the profile
// functions the client's settings were always kept with.
//
// The file is windows-1251 text with CR LF line ends. "[Section]" lines
// start sections; "Key=Value" lines inside them hold values. Section and key
// names compare case-insensitively (windows-1251 letters too) and the first
// match wins; names and values are trimmed of blanks, and a value enclosed
// in double (or single) quotes loses them on reading. Lines starting with
// ';' and lines without '=' are kept but hold no value.
//
// Every write goes to disk at once: the new contents are written to a
// temporary file in the same folder, synced, and renamed over the file, so a
// reader sees either the old or the new file. A failed write answers false,
// leaves the file as it was and keeps the reason in LastError(). A new file is
// created with mode 0600; a rewrite keeps the file's mode. Reads see changes
// made by other objects or processes (the file is reread when it changed).
//
// Every method may be called from any thread; one object serialises its
// calls with a mutex.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/core/object.h"

class TStringList;

class TIniFile : public TObject {
public:
    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    // The value of Ident in Section; Default when the file, the section or
    // the key is missing or the file cannot be read.
    virtual std::string ReadString(std::string_view Section, std::string_view Ident,
                                   std::string_view Default);
    // Sets Ident in Section, adding the key at the end of the section or the
    // section at the end of the file. False when the file could not be
    // written, or when a name or the value holds a line break (or the key an
    // '=', the section a ']'), so it could not be read back as written.
    virtual bool WriteString(std::string_view Section, std::string_view Ident,
                             std::string_view Value);
    // The value as stored (trimmed), enclosing quotes kept: for values whose
    // own quoting ReadString would undo.
    std::string ReadRawString(std::string_view Section, std::string_view Ident,
                              std::string_view Default);

    // Decimal, or hexadecimal after "0x" or "$", optional sign, 32 bits;
    // anything else (or a value out of range) gives Default.
    int ReadInteger(std::string_view Section, std::string_view Ident, int Default);
    bool WriteInteger(std::string_view Section, std::string_view Ident, int Value);
    // An integer other than 0 is true; stored as "1" and "0".
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default);
    bool WriteBool(std::string_view Section, std::string_view Ident, bool Value);

    // The keys of Section, in file order (Strings is cleared first).
    void ReadSection(std::string_view Section, TStringList& Strings);
    // The names of all sections, each once, in file order.
    void ReadSections(TStringList& Strings);
    // "Key=Value" for every key of Section.
    void ReadSectionValues(std::string_view Section, TStringList& Strings);
    // True when the section has at least one key.
    bool SectionExists(std::string_view Section);
    bool ValueExists(std::string_view Section, std::string_view Ident);

    // Removes the key's line; true also when there was nothing to remove.
    bool DeleteKey(std::string_view Section, std::string_view Ident);
    // Removes the section's header and all its lines.
    bool EraseSection(std::string_view Section);
    // Writes are never held back, so there is nothing to flush: true.
    bool UpdateFile();

    // The reason of the last failed write or read ("" when none): the call,
    // the file and the system's error text.
    std::string LastError() const;
    // Forgets the last failure, so that a caller can tell whether the next
    // call failed.
    void ClearLastError();

private:
    struct FileStamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtime_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Range {
        size_t header = 0;  // index of the "[...]" line
        size_t end = 0;     // one past the section's last line
    };

    bool Load();
    bool Store(std::vector<std::string> Lines);
    // The stored value of Ident (trimmed, quotes kept); false when missing.
    bool FindValue(std::string_view Section, std::string_view Ident, std::string& Value);
    bool FindSection(std::string_view Section, Range& R) const;
    // Index of the first line of R holding Ident, or npos.
    size_t FindKey(const Range& R, std::string_view Ident) const;
    void KeysOf(std::string_view Section, std::vector<std::string>& Keys);
    void Fail(const std::string& What, int Err);

    const std::string FFileName;
    mutable std::mutex FLock;
    std::vector<std::string> FLines;  // the file as last read or written
    FileStamp FStamp;                 // of the file FLines came from
    bool FLoaded = false;
    std::string FLastError;
};
