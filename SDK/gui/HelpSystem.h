#pragma once
// F1 help: the process-wide registry of help files and topics, and the
// opening of a window's topic.
//
// The help comes as pages beside the program: topic "::/a/b.htm" of help
// file "Help\X.chm" is the page "Help/X/a/b.htm" in the program's folder,
// opened with the desktop's default program. Only pages inside the help
// folder are opened.
//
// GUI thread.

#include <cstdint>
#include <string>
#include <vector>

class TControl;

struct THelpTopic {
    int FileIndex = 0;
    std::string Path;  // "::/folder/page.htm"
    uint8_t Flag = 0;  // kept for callers; every topic opens the same way
};

class THelpSystem {
public:
    THelpSystem();

    int RefCount = 0;
    // Help file names relative to the program folder ("Help\X.chm").
    std::vector<std::string> HelpFiles;
    // Index = the help context windows keep.
    std::vector<THelpTopic> Topics;
    // The folder the help files are found in, with a trailing '/' (UTF-8);
    // the program's folder unless a test points it elsewhere.
    std::string ProgramDir;

    // Replaces file 0 (adds it to an empty list).
    void SetHelpFile(const std::string& name);
    // The page a topic opens (UTF-8); empty for an unknown topic or file,
    // or a page that would lie outside the help file's folder.
    std::string TopicPage(int topic) const;
};

// The help system, made on first use; one holder more.
THelpSystem* AddRefHelpSystem();
// One holder less; the last frees it.
void RemoveRefHelpSystem();
// The help system, or nullptr when nobody holds one.
THelpSystem* HelpSystem();

// The index of an equal topic, else of a new one appended; 0 without a
// help system.
int RegisterHelpTopic(const std::string& path, int fileIndex, uint8_t flag);

// A control's help context (0: none).
void SetHelpContext(TControl* control, int context);
int HelpContextOf(TControl* control);

// Opens the topic of the control (the first positive help context on it or
// its parents; topic 0 when none). A missing page gives the warning "Файл
// справки \"<page>\" не найден" and false; a page the desktop cannot open
// gives "Ошибка при открытии файла справки" and false.
bool ShowFormHelp(TControl* control);
// ShowFormHelp on the screen's active control, else on the active form.
bool ShowActiveHelp();
