// kyvinst-finish: finishes an installation of the client from a package's
// maintainer script or by hand, and answers icon-group positions.
//
//   kyvinst-finish [--files A,B] [FOLDER]
//       indexes the message histories and compacts the client's databases
//       under FOLDER (by default the user's data folder); A,B are further
//       data files handled as well. Exit 0 when all was done (also when
//       FOLDER does not exist), 1 when a database could not be compacted
//       (the walk stopped there; the file and the reason go to standard
//       error), 2 on a usage error.
//   kyvinst-finish --icon-index MODULE NAME
//       prints the 0-based position of the icon group NAME in MODULE (0
//       when it is not there).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "SDK/UnitPath.h"
#include "installer/FinalizeInstall.h"
#include "installer/IconGroups.h"
#include "platform/core/cp1251.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: kyvinst-finish [--files A,B] [FOLDER]\n"
    "       kyvinst-finish --icon-index MODULE NAME\n";

int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "kyvinst-finish: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// The windows-1251 form of a command-line text; false when it has none.
bool ToCp1251(std::string_view utf8, std::string* text) {
    *text = utf8_to_cp1251(utf8);
    return cp1251_to_utf8(*text) == utf8;
}

// The file names of a "--files" list: bare names, split at commas.
bool ParseFiles(std::string_view list, std::vector<std::string>* names, std::string* problem) {
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        const std::string_view name = list.substr(pos, comma - pos);
        std::string cp;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
            *problem = "--files takes bare file names separated by commas";
            return false;
        }
        if (!ToCp1251(name, &cp)) {
            *problem = "the file name " + std::string(name) + " has no windows-1251 form";
            return false;
        }
        names->push_back(cp);
        pos = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (!args.empty() && args[0] == "--icon-index") {
        if (args.size() != 3) return Usage("--icon-index takes a module and a group name");
        std::string module, name;
        if (!ToCp1251(args[1], &module) || !ToCp1251(args[2], &name))
            return Usage("the module and the name must have a windows-1251 form");
        std::printf("%d\n", kyvinst::GetResIcoIndex(module, name));
        return kExitDone;
    }

    std::vector<std::string> files;
    std::string folder;
    bool haveFolder = false, optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        std::string problem;
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && (a == "--files" || a.rfind("--files=", 0) == 0)) {
            std::string_view list;
            if (a == "--files") {
                if (i + 1 >= args.size()) return Usage("--files needs a list");
                list = args[++i];
            } else {
                list = a.substr(std::strlen("--files="));
            }
            if (!ParseFiles(list, &files, &problem)) return Usage(problem);
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + std::string(a));
        } else if (haveFolder) {
            return Usage("one folder at most");
        } else {
            if (!ToCp1251(a, &folder)) return Usage("the folder's name has no windows-1251 form");
            haveFolder = true;
        }
    }
    if (!haveFolder) folder = GetDataFolder();

    kyvinst::SetFurtherDataFiles(files);
    kyvinst::TFinalizeReport report;
    if (kyvinst::FinalizeInstall(folder, &report) < 0) {
        std::fprintf(stderr, "kyvinst-finish: stopped at %s: %s\n", cp1251_to_utf8(report.FailedFile).c_str(),
                     cp1251_to_utf8(report.Reason).c_str());
        return kExitStopped;
    }
    std::printf("kyvinst-finish: %d database files indexed and compacted under %s\n", report.FilesDone,
                cp1251_to_utf8(folder).c_str());
    return kExitDone;
}
