#pragma once
// The keys the settings dialog binds, in the order they are registered:
// for each its file, section, key, control kind, page, caption and default.
// The dialog builds its bound controls from this table and the tests read
// it, so the two cannot drift apart. Texts are windows-1251.

#include <cstdint>
#include <string>
#include <vector>

// Which settings file holds a key.
enum class TSettingsFile { App, Profile };

// How a key is shown.
enum class TSettingKind {
    Check,        // check box, "1"/"0"
    Edit,         // one-line edit
    Port,         // one-line edit of a TCP port, digits only, at most 65535
    Password,     // password edit, stored protected
    ComboText,    // combo box of fixed texts, stored as the text
    Radio,        // group of radio buttons, stored as the checked one's number
    Track,        // track bar Min..Max with a " %" label
    Spin,         // spin edit Min..Max
    Color,        // colour panel
    SoundFile,    // panel with a sound file path and its two buttons
    InputDevice,  // sound input device, quoted
    OutputDevice, // sound output device, quoted
    DisplayName,  // display-name style
};

// The dialog's pages, with the codes that select them from outside.
enum TSettingsPage : int {
    spContacts,
    spMessages,
    spForum,
    spTasks,
    spGeneral,
    spColors,
    spStatus,
    spVoice,
    spUsb,
    spSounds,
    spServers,
    spProxy,
    spStartup,
    spUpdates,
    spPageCount
};

struct TSettingsPageInfo {
    const char* Caption;  // windows-1251
    uint8_t Code;
    bool Child;           // shown under the page above it
};
// The pages in tree order.
const TSettingsPageInfo& SettingsPage(int Page);

struct TSettingKey {
    TSettingsFile File;
    const char* Section;
    const char* Key;
    TSettingKind Kind;
    int Page;
    const char* Caption;      // windows-1251; the label of an edit, the check box's text
    const char* Default;      // as stored; nullptr: computed (DefaultOf)
    int Min = 0, Max = 0;     // track bars and spin edits
    int Step = 1;             // spin edits
    std::vector<const char*> Items = {};  // combo texts, radio captions (windows-1251)
    int32_t NotifyCode = -1;
    const char* Parent = nullptr;  // key of the group option it belongs to
};

// The bound keys of both files in registration order.
const std::vector<TSettingKey>& SettingsKeys();
// The key of that file and name, or nullptr.
const TSettingKey* FindSettingKey(TSettingsFile File, const std::string& Key);
// The default of a key: the table's text, else the colour in force (the
// six colours) or the program's sound file (the two sound files).
std::string DefaultOf(const TSettingKey& Key);

// The reminder key the update check keeps in the application file.
inline constexpr const char* kUpdateSection = "UPDATE";
inline constexpr const char* kUpdateEndTime = "ENDTIME";
