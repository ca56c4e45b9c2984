// The help registry and the opening of help pages.

#include "SDK/gui/HelpSystem.h"

#include <QVariant>
#include <QWidget>

#include <filesystem>

#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "platform/core/cp1251.h"
#include "platform/os/opener.h"
#include "platform/ui/forms.h"

namespace {

// Null while nobody holds a reference; the functions below test it instead of creating the
// registry themselves.
THelpSystem* g_help = nullptr;
// The context is kept as a dynamic Qt property on the widget, so it disappears together with that
// widget.
constexpr char kHelpContextProperty[] = "kyvHelpContext";

// "Help\X.chm" -> "Help/X": the folder holding the file's pages.
std::string PagesFolderOf(const std::string& file)
{
    std::string f = file;
    for (char& c : f)
        if (c == '\\')
            c = '/';
    const size_t dot = f.rfind('.');
    const size_t slash = f.rfind('/');
    // A dot counts as an extension only after the last slash: "Help.d/X" stays whole, while
    // "Help/X.chm" loses ".chm".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        f.resize(dot);
    return f;
}

void Warn(const std::string& msg)
{
    ExMessageDlgFor(Screen->ActiveForm(), msg, mtWarning, {mbOK});
}

}  // namespace

// Topic 0 must exist from the start, because ShowFormHelp falls back on it when no control has a
// context.
THelpSystem::THelpSystem() : ProgramDir(GetProgramDir())
{
    HelpFiles.push_back("Help\\Vuro_daredideduze.chm");
    Topics.push_back({0, "::/1.About_Tivox/1.htm", 0});
}

// Topics refer to files by index, so replacing entry 0 redirects every topic registered for file
// 0.
void THelpSystem::SetHelpFile(const std::string& name)
{
    if (HelpFiles.empty())
        HelpFiles.push_back(name);
    else
        HelpFiles[0] = name;
}

std::string THelpSystem::TopicPage(int topic) const
{
    namespace fs = std::filesystem;
    if (topic < 0 || topic >= int(Topics.size()))
        return {};
    const THelpTopic& t = Topics[size_t(topic)];
    if (t.FileIndex < 0 || t.FileIndex >= int(HelpFiles.size()))
        return {};
    std::string path = t.Path;
    if (path.rfind("::", 0) == 0)
        path.erase(0, 2);
    // "::/a/b.htm" has become "/a/b.htm" and now ends as "a/b.htm". A leading slash would make the
    // path absolute, and joining it below would discard the folder.
    while (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        path.erase(0, 1);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Names are stored in CP1251 and converted to UTF-8 for the file system. Normalising resolves
    // ".." before the comparison below.
    const fs::path folder =
        fs::path(ProgramDir + cp1251_to_utf8(PagesFolderOf(HelpFiles[size_t(t.FileIndex)]))).lexically_normal();
    const fs::path page = (folder / cp1251_to_utf8(path)).lexically_normal();
    // The page must stay inside the help file's folder.
    const std::string f = folder.string(), p = page.string();
    // The character after the prefix must be a slash: "Help/X2/a.htm" begins with "Help/X" but
    // lies in another folder and is refused.
    if (path.empty() || p.size() <= f.size() || p.compare(0, f.size(), f) != 0 || p[f.size()] != '/')
        return {};
    return p;
}

THelpSystem* AddRefHelpSystem()
{
    if (!g_help)
        g_help = new THelpSystem();
    ++g_help->RefCount;
    return g_help;
}

void RemoveRefHelpSystem()
{
    if (!g_help)
        return;
    if (--g_help->RefCount <= 0) {
        delete g_help;
        g_help = nullptr;
    }
}

THelpSystem* HelpSystem() { return g_help; }

// Registering the same path, file and flag again gives the same index. The file index is not
// checked here; TopicPage returns an empty page for a bad one.
int RegisterHelpTopic(const std::string& path, int fileIndex, uint8_t flag)
{
    if (!g_help)
        return 0;
    for (size_t i = 0; i < g_help->Topics.size(); ++i) {
        const THelpTopic& t = g_help->Topics[i];
        if (t.FileIndex == fileIndex && t.Path == path && t.Flag == flag)
            return int(i);
    }
    g_help->Topics.push_back({fileIndex, path, flag});
    return int(g_help->Topics.size()) - 1;
}

// A control without a widget keeps no context, so the call has to come once the widget exists.
void SetHelpContext(TControl* control, int context)
{
    if (control && control->Widget())
        control->Widget()->setProperty(kHelpContextProperty, context);
}

int HelpContextOf(TControl* control)
{
    if (!control || !control->Widget())
        return 0;
    const QVariant v = control->Widget()->property(kHelpContextProperty);
    return v.isValid() ? v.toInt() : 0;
}

bool ShowFormHelp(TControl* control)
{
    if (!g_help)
        return false;
    int topic = 0;
    // The nearest positive context wins, so a control's own topic takes precedence over its
    // form's.
    for (TControl* c = control; c; c = c->Parent()) {
        if (HelpContextOf(c) > 0) {
            topic = HelpContextOf(c);
            break;
        }
    }
    const std::string page = g_help->TopicPage(topic);
    std::error_code ec;
    if (page.empty() || !std::filesystem::is_regular_file(page, ec)) {
        // With no page to name, the warning shows the program folder followed by the topic's raw
        // path.
        std::string shown = page;
        if (shown.empty() && topic >= 0 && topic < int(g_help->Topics.size()))
            shown = g_help->ProgramDir + cp1251_to_utf8(g_help->Topics[size_t(topic)].Path);
        Warn(W("Файл справки \"") + utf8_to_cp1251(shown) + W("\" не найден"));
        return false;
    }
    if (!os_open_document(utf8_to_cp1251(page), os_open_origin::own)) {
        Warn(W("Ошибка при открытии файла справки"));
        return false;
    }
    return true;
}

bool ShowActiveHelp()
{
    // A page of a page control carries its own context and is the active
    // control's parent, so the walk up from the active control finds it.
    TControl* target = Screen->ActiveControl();
    if (!target)
        target = Screen->ActiveForm();
    return ShowFormHelp(target);
}
