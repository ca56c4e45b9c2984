// The support mail of the log file.

#include "SDK/gui/SupportMail.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "platform/core/cp1251.h"
#include "platform/os/mail.h"
#include "platform/os/shell.h"

namespace {

// Guards the two settings below. Readers copy the value under the lock and use the copy after
// releasing it.
std::mutex g_lock;
TSupportMailQuestion g_question;
std::string g_default_address;

bool Ask(const std::string& text)
{
    // The question is called without the lock: it may wait long for the user, and a question that
    // called SetSupportMailQuestion would otherwise block on the mutex.
    TSupportMailQuestion question;
    {
        std::lock_guard<std::mutex> g(g_lock);
        question = g_question;
    }
    if (question)
        return question(text);
    // This copy has no window of its own; the running copy's main window
    // may stay on top of others: the question comes above it.
    return ExMessageDlgOnTop(text, mtWarning, TMsgDlgButtons() << mbYes << mbNo) == mrYes;
}

}  // namespace

void SetSupportMailQuestion(TSupportMailQuestion question)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_question = std::move(question);
}

void SetSupportMailDefaultAddress(const std::string& address)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_default_address = address;
}

void ResolveLogFilePath(const std::string& path, std::string& real)
{
    // Set first, so that every failure below leaves the path as it was given.
    real = path;
    // Paths are kept in windows-1251, while the system call gets UTF-8.
    const int fd = open(cp1251_to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string behind = GetFileNameFromHandle(fd);
    close(fd);
    if (!behind.empty())
        real = behind;
}

bool SendSupportMail()
{
    if (!HasCmdLineSwitch("-SUPPORTMAIL"))
        return false;
    std::string address;
    {
        std::lock_guard<std::mutex> g(g_lock);
        address = g_default_address;
    }
    std::string logPath;
    ResolveLogFilePath(GetDataFolder() + std::string(kLogFileName), logPath);
    // The configured address is already in place when the option is read, so -EMAIL takes
    // precedence over it.
    GetCmdLineOption("-EMAIL", &address);
    std::string error;
    const std::string body = std::string(" \r\n \r\n") + W("Здесь Вы можете указать суть проблемы");
    if (SendMailWithAttachment(W("Техническая поддержка"), address, "LogFile", error, logPath, body))
        return true;
    // Sending can fail without a reason, and the message below quotes one.
    if (error.empty())
        error = W("Неизвестная ошибка MAPI");
    const std::string text = W("Не удалось подключиться к Вашему почтовому агенту.") + "\r\n" +
                             W("Ошибка ") + "\"" + error + "\"." + "\r\n" +
                             W("Открыть папку, содержащую лог-файл? Адрес технической поддержки ") +
                             "\"" + address + "\"";
    if (Ask(text))
        ShowFileInExplorer(logPath, true, true);
    // True means the switch was handled, not that the mail went out, so it is also the answer
    // after a failure or a refusal.
    return true;
}
