#pragma once
// The clipboard with windows-1251 text: text put on it is stored as
// Unicode (so other programs read Cyrillic correctly, which is what the
// Russian-locale marker achieves on Windows), text read from it is
// converted to windows-1251 ('?' for characters without a form there).
// GUI thread only.

#include <string>

class TClipboard {
public:
    std::string AsText() const;
    void SetAsText(const std::string& text);
    bool HasText() const;
    void Clear();
};

// The process-wide clipboard object.
TClipboard* Clipboard();
