// Process-wide helpers of the client application.

#include "client/AppHelpers.h"

#include <QProcess>
#include <QStringList>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "client/AboutForm.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/Jobs.h"

namespace {

// How long the error balloon stays, in seconds.
constexpr int kErrorBalloonSeconds = 10;

std::string g_fallbackAddress;
// Empty means that SendLogToSupport uses StartDetached.
TProgramStarter g_starter;

bool StartDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    // The arguments go over as a list, so a space or quote inside one cannot split it. They are
    // converted from windows-1251, while argv[0] is taken as UTF-8 already.
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromUtf8(cp1251_to_utf8(argv[i]));
    return QProcess::startDetached(QString::fromUtf8(argv[0]), args);
}

}  // namespace

std::string FormatJobError(const std::string& Prefix, TObject* Job)
{
    // Null is tested first because the cast below also gives null for an object of another class,
    // and the two cases have different texts.
    if (!Job)
        return Format(W("%s. Ошибку определить не удалось. Не указана работа."), Prefix);
    if (auto* job = dynamic_cast<TJob*>(Job))
        return Format(W("%s. Ошибка[%d] \"%s\"."), Prefix, job->ErrorCode(), job->ErrorText());
    return Format(W("%s. Ошибку определить не удалось. Неверный класс работы = \"%s\""), Prefix,
                  ClassNameOf(Job));
}

void ShowErrorBalloon(TObject* /*Window*/, const std::string& Text, const std::string& Title)
{
    ShowTrayBalloon(Title, Text, true, kErrorBalloonSeconds, nullptr);
}

void SetSupportFallbackAddress(const std::string& Address) { g_fallbackAddress = Address; }

const std::string& SupportFallbackAddress() { return g_fallbackAddress; }

std::string GetSupportAddress(TBaseCatalogClient* Client)
{
    std::string address;
    if (Client)
        address = ReadSettingValue(Client, "KYV_SERVERS", "supp_email", "");
    if (address.empty())
        address = g_fallbackAddress;
    return address;
}

bool IsSafeSupportAddress(std::string_view Address)
{
    if (Address.empty() || Address.front() == '-')
        return false;
    const size_t at = Address.find('@');
    // "a@b" passes. "@b" fails because nothing precedes the sign, "a@" because at + 1 equals the
    // size, and "a@b@c" because a second sign is found.
    if (at == std::string_view::npos || at == 0 || at + 1 == Address.size() ||
        Address.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : Address) {
        // The unsigned value keeps windows-1251 letters from 0x80 up out of the control range; as
        // a signed char they would be negative and be refused. The quote is refused because the
        // address is placed between quotes in -EMAIL="address".
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || c == '"')
            return false;
    }
    return true;
}

void SetProgramStarter(TProgramStarter Starter) { g_starter = std::move(Starter); }

// True means only that the second copy of the program was started, not that a mail was sent. The
// address is checked before it gets into a command line.
bool SendLogToSupport(TBaseCatalogClient* Client)
{
    const std::string address = GetSupportAddress(Client);
    if (!IsSafeSupportAddress(address)) {
        WriteLog("SendLogToSupport: no usable support address \"" + address + "\"");
        ShowErrorBalloon(nullptr, W("Адрес технической поддержки не задан или неверен."), W("Тивокс"));
        return false;
    }
    const std::vector<std::string> argv = SupportMailCommandLine(GetProgramFile(), address);
    const bool started = g_starter ? g_starter(argv) : StartDetached(argv);
    if (!started) {
        WriteLog("SendLogToSupport: the program did not start");
        ShowErrorBalloon(nullptr, W("Не удалось запустить отправку лог-файла."), W("Тивокс"));
    }
    return started;
}
