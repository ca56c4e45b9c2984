/*
 * Finds out whether a newer build is announced, reminds the user of it, and downloads and verifies
 * its package. The updater reads the announcement through ReadContent when the catalogue client
 * changes or its timer fires, and Check then shows the notice window, waits out a reminder or
 * schedules another look. The notice's install button leads to InstallUpdate, which downloads into
 * a private folder, checks the signature and offers to end the program. The path of an accepted
 * package is kept in PendingUpdatePackage until ShowPendingUpdatePackage takes it. Paths are
 * windows-1251 between these functions and UTF-8 at the file calls.
 */
#include "client/settings/AutoUpdater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/settings/SettingsKeys.h"
#include "controls/ProgressReport.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/http/session.h"
#include "platform/msg/timer.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/graphics.h"
#include "platform/ui/stdctrls.h"
#include "session/ProxyInfo.h"

namespace {

constexpr uint32_t kRecheckMs = 10800000;  // 3 hours
// Now() counts in days, so intervals in milliseconds are divided by this before they are added to
// it. Being a double, it also keeps the division from dropping the fraction.
constexpr double kMsPerDay = 86400000.0;

// Breaks a message into lines of at most Width characters at blanks.
std::string WrapAt(const std::string& text, size_t width)
{
    // The current line is collected in line and moves to out when it ends. Blanks after a word
    // stay with the line and count towards its width.
    std::string out, line;
    auto flush = [&] {
        out += line;
        line.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        // Line breaks already in the text are copied one character at a time. For a CR LF pair the
        // second flush adds nothing, because line is already empty.
        if (text[i] == '\r' || text[i] == '\n') {
            flush();
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\r' && text[j] != '\n')
            ++j;
        const std::string word = text.substr(i, j - i);
        // With width 10, "hello big world" first collects "hello big " (10 characters); adding
        // "world" would make 15, so the blank is dropped and a break goes in. A word wider than
        // the limit is not split: it gets a line to itself, which keeps long addresses whole.
        if (!line.empty() && line.size() + word.size() > width) {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            flush();
            out += "\r\n";
        }
        line += word;
        while (j < text.size() && text[j] == ' ')
            line += text[j++];
        i = j;
    }
    flush();
    return out;
}

void DefaultMessage(const std::string& text) { MessageDlg(text, mtError, TMsgDlgButtons() << mbOK); }

bool IsHttpsUrl(std::string_view url)
{
    // More than 8 characters means that something follows the scheme. The size test must come
    // first: a view need not end in a zero, and the comparison reads up to 8 characters.
    return url.size() > 8 && strncasecmp(url.data(), "https://", 8) == 0;
}

// A file name for the package from the last part of the address: letters,
// digits, '.', '-' and '_' only; "update.pkg" when nothing is left.
std::string PackageName(const std::string& url)
{
    // The query and fragment go first, since a '/' inside them would be taken for the last path
    // separator. Without '?' or '#' the whole text stays; without '/' rfind gives npos, and adding
    // 1 makes the start 0.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') + 1);
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            out += c;
    // Leading dots are dropped after the filtering, so the result is neither a hidden file nor
    // "..". For example "/a/..my%20app.pkg?x=1" gives "my20app.pkg".
    while (!out.empty() && out.front() == '.')
        out.erase(0, 1);
    return out.empty() ? "update.pkg" : out.substr(0, 100);
}

void RemoveDownload(const std::string& file, const std::string& dir)
{
    // The file goes before the folder because rmdir removes only an empty folder. Errors are
    // ignored, as the caller is already reporting a failure.
    if (!file.empty())
        unlink(file.c_str());
    if (!dir.empty())
        rmdir(dir.c_str());
}

THttpOptions DownloadOptions(const std::string& caFile, uint64_t cap)
{
    // Used for both the package and its signature, so the two requests take the same proxy and
    // certificate settings and differ only in the size cap. A proxy kind other than the two SOCKS
    // ones is treated as HTTP, and the name and password are passed on only when authentication is
    // switched on.
    THttpOptions o;
    o.max_body_bytes = cap;
    o.ca_file = caFile;
    const TProxyInfo proxy = GetProxyInfo();
    if (proxy.Enabled && !proxy.Host.empty()) {
        o.proxy_kind = proxy.Kind == kProxySocks4 ? THttpProxyKind::Socks4
                       : proxy.Kind == kProxySocks5 ? THttpProxyKind::Socks5
                                                    : THttpProxyKind::Http;
        o.proxy_host = proxy.Host;
        o.proxy_port = static_cast<uint16_t>(proxy.Port);
        if (proxy.Authenticate) {
            o.proxy_user = proxy.User;
            o.proxy_password = proxy.Password;
        }
    }
    return o;
}

TAutoUpdater* g_updater = nullptr;
int g_updaterRefs = 0;

}  // namespace

// ---------------------------------------------------------------- download

bool VerifyUpdateSignature(const std::string& FileUtf8, const std::string& Signature,
                           const std::string& PublicKeyFileUtf8, std::string& Error)
{
    // Answers true only when the signature over the file's SHA-256 digest matches the key. Each
    // failure leaves a text in Error, and a missing or unreadable key file counts as a failure,
    // not as permission to skip the check.
    FILE* f = fopen(PublicKeyFileUtf8.c_str(), "r");
    if (!f) {
        Error = W("Нет открытого ключа для проверки обновления");
        return false;
    }
    EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!key) {
        Error = W("Открытый ключ для проверки обновления не читается");
        return false;
    }
    bool ok = false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::ifstream in(FileUtf8, std::ios::binary);
    if (ctx && in && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1) {
        char buf[65536];
        bool readOk = true;
        while (in) {
            // The last read is usually short and puts the stream in a failed state, yet gcount
            // still tells how many bytes arrived. They are hashed before the loop tests the stream
            // again, so the file's tail is not lost.
            in.read(buf, sizeof buf);
            if (in.gcount() > 0 && EVP_DigestVerifyUpdate(ctx, buf, size_t(in.gcount())) != 1) {
                readOk = false;
                break;
            }
        }
        // OpenSSL answers 1 for a match, 0 for a mismatch and may answer a negative number for
        // other errors. The comparison with 1 is needed because a negative answer would otherwise
        // read as true.
        ok = readOk && EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(Signature.data()),
                                             Signature.size()) == 1;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok)
        Error = W("Подпись обновления неверна");
    return ok;
}

bool DownloadUpdate(const TUpdateDownload& D, std::string& File, std::string& Error)
{
    // File stays empty until every check has passed, so a caller never gets the path of an
    // unverified package. Each failure after the folder is made removes what was created.
    File.clear();
    Error.clear();
    if (!IsHttpsUrl(D.Url)) {
        Error = W("Обновление загружается только по защищенному адресу https");
        return false;
    }
    std::string data = cp1251_to_utf8(D.DataFolder);
    if (!data.empty() && data.back() != '/')
        data += '/';
    // mkdtemp replaces the six X in place, so after the call dir holds the real, unique folder
    // name.
    std::string dir = data + "update-XXXXXX";
    if (!mkdtemp(dir.data())) {
        Error = Format(W("Ошибка \"%d\". Нет доступа к папке \"%s\""), errno, utf8_to_cp1251(dir));
        return false;
    }
    chmod(dir.c_str(), 0700);
    const std::string file = dir + "/" + PackageName(cp1251_to_utf8(D.Url));
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a symbolic
    // link in its place. The descriptor written below therefore belongs to a file created here,
    // readable and writable only by its owner.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Error = Format(W("Ошибка \"%d\". Нет доступа к файлу \"%s\""), errno, utf8_to_cp1251(file));
        rmdir(dir.c_str());
        return false;
    }
    THttpSession http;
    http.SetOptions(DownloadOptions(D.CaFile, D.MaxBytes));
    bool writeFailed = false;
    uint64_t received = 0;
    // The body goes to disk piece by piece and is not held in memory. Returning false stops the
    // transfer, either after a short write or when the caller's Progress asks for it.
    const THttpResult result = http.Get(D.Url, [&](const char* p, size_t n) {
        if (write(fd, p, n) != ssize_t(n)) {
            writeFailed = true;
            return false;
        }
        received += n;
        if (!D.Progress)
            return true;
        // The length the server announced, from the headers seen so far.
        const std::string announced = http.Response().Header("Content-Length");
        // total stays 0 when the header is absent or not a number, which tells Progress that the
        // size is unknown.
        uint64_t total = 0;
        std::from_chars(announced.data(), announced.data() + announced.size(), total);
        return D.Progress(received, total);
    });
    // The sync comes before the close so that a write error the system reports late still counts
    // as a failed download.
    const bool synced = fsync(fd) == 0;
    close(fd);
    const THttpResponse& r = http.Response();
    // The disk failure is tested first: it stops the transfer from inside the callback, so the
    // result of the request would only report the interruption and hide the cause.
    if (writeFailed || !synced) {
        Error = Format(W("Ошибка \"-12\". Нет доступа к файлу \"%s\""), utf8_to_cp1251(file));
    } else if (result == THttpResult::TooLarge) {
        Error = W("Размер обновления превышает допустимый");
    } else if (result != THttpResult::Ok) {
        Error = http.LastError();
    } else if (r.status_code != 200) {
        Error = Format("%d %s", int(r.status_code), r.status_text);
    } else if (r.content_length < 0 || uint64_t(r.content_length) != received) {
        // Without the announced length a cut download cannot be told from
        // a whole one.
        Error = W("Размер загруженного обновления не совпадает с объявленным");
    }
    if (!Error.empty()) {
        RemoveDownload(file, dir);
        return false;
    }
    std::string signature;
    THttpSession sig;
    // The signature is fetched by a second session with its own small cap, and only after the
    // package arrived whole. An empty signature is refused like a missing one.
    sig.SetOptions(DownloadOptions(D.CaFile, kMaxSignatureBytes));
    const THttpResult sr = sig.GetText(D.Url + ".sig", &signature);
    if (sr != THttpResult::Ok || sig.Response().status_code != 200 || signature.empty()) {
        Error = W("Нет подписи обновления");
        RemoveDownload(file, dir);
        return false;
    }
    if (!VerifyUpdateSignature(file, signature, cp1251_to_utf8(D.PublicKeyFile), Error)) {
        RemoveDownload(file, dir);
        return false;
    }
    File = utf8_to_cp1251(file);
    return true;
}

std::string& PendingUpdatePackage()
{
    // Holds one path for the process. InstallUpdate fills it just before the program is told to
    // end; it is empty when no package awaits installation.
    static std::string path;
    return path;
}

void ShowPendingUpdatePackage()
{
    std::string path;
    // The swap empties the stored path, so a second call does nothing. If the file cannot be
    // selected in a file manager, its folder is opened instead.
    path.swap(PendingUpdatePackage());
    if (path.empty())
        return;
    if (!SelectFileInExplorer(path))
        os_open_document(path.substr(0, path.rfind('/') + 1), os_open_origin::own);
}

TUpdatePrompt& UpdatePrompt()
{
    // Replaceable hooks for messages, questions, the browser and closing the forms. The functions
    // below test each hook when they need it and use the real dialog or system call when it is
    // unset.
    static TUpdatePrompt prompt;
    return prompt;
}

namespace {

void Say(const std::string& text)
{
    if (UpdatePrompt().ShowMessage)
        UpdatePrompt().ShowMessage(text);
    else
        DefaultMessage(text);
}

bool Ask(const std::string& text)
{
    if (UpdatePrompt().AskYesNo)
        return UpdatePrompt().AskYesNo(text);
    return MessageDlg(text, mtConfirmation, TMsgDlgButtons() << mbYes << mbNo) == mrYes;
}

void OpenInBrowser(const std::string& url)
{
    // The address comes from outside the program, so it passes the link filter first. Mail
    // addresses are turned away too, and a refused address is dropped without a message.
    if (!os_outside_link_allowed(url) || strncasecmp(url.c_str(), "mailto:", 7) == 0)
        return;
    if (UpdatePrompt().OpenUrl)
        UpdatePrompt().OpenUrl(url);
    else
        os_open_document(url, os_open_origin::outside);
}

void DownloadFailed(const std::string& url, const std::string& error)
{
    // The order matters to the user: the message announces that the link goes to the browser, and
    // the browser is opened after it. The text is wrapped at 40 characters.
    WriteLog("update: download refused: " + error);
    Say(WrapAt(W("Не удалось загрузить обновление. \r\nОшибка \"") + error + "\"\r\n" +
                   W("Вы можете установить обновление вручную. ") + "\r\n" + W("Ссылка \"") + url +
                   W("\" будет передана вашему браузеру"),
               40));
    OpenInBrowser(url);
}

}  // namespace

void InstallUpdate(TForm* /*Window*/, const std::string& Url)
{
    // Without an updater (the hub has not made one) the browser takes it.
    if (!AutoUpdater()) {
        OpenInBrowser(Url);
        return;
    }
    TAutoUpdater* updater = AutoUpdater();
    TKYVForm* hub = KYVForm();
    TUpdateDownload d;
    d.Url = Url;
    // Values set on the updater win over the defaults. The data folder falls back to the hub's
    // and, without a hub, to the general one; the key file falls back to the one in the program
    // folder.
    d.DataFolder = !updater->DataFolder.empty() ? updater->DataFolder : hub ? hub->DataFolder() : GetDataFolder();
    d.PublicKeyFile =
        !updater->PublicKeyFile.empty() ? updater->PublicKeyFile : GetProgramFolder() + kUpdateKeyFile;
    d.CaFile = updater->CaFile;
    TProgressDialogWindow progress(nullptr);
    progress.SetText(W("Загружается обновление...          "));
    progress.SetMax(100);
    // Called for each piece received. With a known total, 50 of 200 bytes sets the bar to 25; with
    // total 0 the bar is left alone, which also avoids a division by zero. The download runs on
    // this thread, so pending messages are handled here to keep the windows alive. The answer is
    // true throughout: this caller does not cancel.
    d.Progress = [&](uint64_t received, uint64_t total) {
        if (total > 0)
            progress.SetPosition(int64_t(std::llround(double(received) * 100.0 / double(total))));
        if (!progress.Visible())
            progress.ShowNow();
        Application->ProcessMessages();
        return true;
    };
    std::string file, error;
    const bool ok = DownloadUpdate(d, file, error);
    progress.Hide();
    if (!ok) {
        DownloadFailed(Url, error);
        return;
    }
    WriteLog("update: package verified: " + file);
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    if (Ask(Format(W("Обновление загружено и проверено:\r\n%s\r\n\r\nЗавершить работу программы и открыть "
                     "папку с обновлением для установки?"),
                   file))) {
        // Closing can be refused, and then the program goes on and the user gets the same message
        // as after answering no. Without a hook or a hub there is nothing to close, which counts
        // as success.
        const bool closed = UpdatePrompt().CloseAllForms ? UpdatePrompt().CloseAllForms()
                            : hub                         ? hub->CloseAllForms(nullptr, false)
                                                          : true;
        if (closed) {
            // The path must be stored before the program is told to end, as it is what
            // ShowPendingUpdatePackage works from.
            PendingUpdatePackage() = file;
            Application->Terminate();
            return;
        }
    }
    Say(Format(W("Обновление сохранено в папке\r\n%s\r\nУстановите его после завершения работы программы."),
               folder));
}

// ---------------------------------------------------------------- notice

TFormNewVersionInfo::TFormNewVersionInfo(TComponent* AOwner) : TForm(AOwner)
{
    SetName("FormNewVersionInfo");
    SetCaption(W("Доступно обновление"));
    SetBorderStyle(bsDialog);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    OnClose = TCloseEvent(this, &TFormNewVersionInfo::FormClose);
    lText = new TLabel(this);
    lText->SetName("lText");
    lText->SetParent(this);
    lText->SetCaption(Format(W("Новая версия \"%s\" доступна по адресу"), W("Тивокс")));
    lText->SetLeft(16);
    lText->SetTop(14);
    lUrl = new TLabel(this);
    lUrl->SetName("lUrl");
    lUrl->SetParent(this);
    lUrl->Font()->SetColor(clBlue);
    lUrl->Font()->SetStyle(TFontStyles{fsUnderline});
    lUrl->SetCursor(crHandPoint);
    lUrl->SetLeft(16);
    lUrl->SetTop(36);
    lUrl->OnClick = TNotifyEvent(this, &TFormNewVersionInfo::Click);
    lRemind = new TLabel(this);
    lRemind->SetName("lRemind");
    lRemind->SetParent(this);
    lRemind->SetCaption(W("Напомнить через:"));
    lRemind->SetLeft(16);
    lRemind->SetTop(67);
    cbRemind = new TComboBox(this);
    cbRemind->SetName("cbRemind");
    cbRemind->SetParent(this);
    cbRemind->SetStyle(csDropDownList);
    for (const char* s : {"1 час", "3 часа", "5 часов", "7 часов", "1 день"})
        cbRemind->Items()->Add(W(s));
    cbRemind->SetItemIndex(0);
    cbRemind->SetBounds(130, 63, 100, 22);
    bInstall = new TWTButton(this);
    bInstall->SetName("bInstall");
    bInstall->SetParent(this);
    bInstall->SetCaption(W("Установить"));
    bInstall->SetBounds(0, 100, 110, 25);
    bInstall->OnClick = TNotifyEvent(this, &TFormNewVersionInfo::Click);
    bLater = new TWTButton(this);
    bLater->SetName("bLater");
    bLater->SetParent(this);
    bLater->SetCaption(W("Напомнить позже"));
    bLater->SetBounds(0, 100, 130, 25);
    bLater->OnClick = TNotifyEvent(this, &TFormNewVersionInfo::Click);
    SetClientHeight(136);
    // Lays the window out once with an empty address. It has to come last because SetUrl measures
    // the labels, the list and both buttons.
    SetUrl("");
}

void TFormNewVersionInfo::SetUrl(const std::string& Url)
{
    // Example: with texts 200 and 300 wide, the list reaches 130 + 100 - 16 = 214 and the buttons
    // take 110 + 8 + 130 = 248. The widest is 300, so the window is 332 wide, and the buttons
    // start at 42 and 160.
    lUrl->SetCaption(Url);
    // As wide as the wider text plus its margins, the buttons centred.
    const int width = std::max({lText->Width(), lUrl->Width(), cbRemind->Left() + cbRemind->Width() - 16,
                                bInstall->Width() + 8 + bLater->Width()}) +
                      2 * 16;
    SetClientWidth(width);
    const int total = bInstall->Width() + 8 + bLater->Width();
    bInstall->SetLeft((width - total) / 2);
    bLater->SetLeft(bInstall->Left() + bInstall->Width() + 8);
}

void TFormNewVersionInfo::Click(TObject* Sender)
{
    if (Sender == bInstall) {
        // Disabled before the call because the download handles window messages while it runs, and
        // a second click would start another one.
        bInstall->SetEnabled(false);
        if (OnInstall)
            OnInstall();
    } else if (Sender == bLater) {
        // The chosen interval is read and handed over before Close, since closing leads to
        // FormClose, which frees the window.
        if (OnLater)
            OnLater(cbRemind->ItemIndex());
        Close();
    } else if (Sender == lUrl) {
        // No installer beside the program on this system: the browser.
        OpenInBrowser(lUrl->Caption());
    }
}

void TFormNewVersionInfo::FormClose(TObject*, TCloseAction& Action)
{
    // The window frees itself on closing. OnClosed lets the updater forget its pointer, so the
    // next notice is a new window.
    Action = caFree;
    if (OnClosed)
        OnClosed();
}

// ---------------------------------------------------------------- updater

TAutoUpdater::TAutoUpdater(TComponent* AOwner) : TComponent(AOwner)
{
    FTimer = new TTimer(this);
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer(TNotifyEvent(this, &TAutoUpdater::TimerFired));
}

TAutoUpdater::~TAutoUpdater()
{
    FTimer->SetEnabled(false);
    if (FNotice) {
        // The notice has no owner, so it is deleted here. Its OnClosed refers to this updater and
        // is cleared first, so that it cannot be called during the destruction.
        TFormNewVersionInfo* n = FNotice;
        FNotice = nullptr;
        n->OnClosed = nullptr;
        delete n;
    }
}

void TAutoUpdater::SetIniFileName(const std::string& Name) { FIniFile = Name; }

void TAutoUpdater::SetCatalogClient(TBaseCatalogClient* Client)
{
    if (Client == FClient)
        return;
    FClient = Client;
    // The function looks at FClient when it is called, not when it is made. A null client reads as
    // empty content, which Evaluate takes as no update.
    ReadContent = [this] { return FClient ? ReadSettingContent(FClient, "CONTROL_VERSION") : std::string(); };
    Check();
}

bool TAutoUpdater::Evaluate()
{
    // Refreshes FAvailable and, only when a newer build is found, FUrl. Empty content and
    // exceptions both count as no update, so a failed read leads to another look later and not to
    // an error message.
    try {
        const std::string content = ReadContent ? ReadContent() : std::string();
        std::string url;
        if (content.empty() || !NewerBuildAvailable(BuildNumber, content, url)) {
            FAvailable = false;
            return false;
        }
        FUrl = url;
        FAvailable = true;
        return true;
    } catch (...) {
        FAvailable = false;
        return false;
    }
}

double TAutoUpdater::ReadEndTime()
{
    if (FIniFile.empty())
        return 0;
    TIniFile ini(cp1251_to_utf8(FIniFile));
    const std::string text = ini.ReadString(kUpdateSection, kUpdateEndTime, "0");
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a finite number: "45000.5x" gives 0, like a missing key. As 0 lies in
    // the past, Check then shows the notice without waiting.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v) ? v : 0;
}

void TAutoUpdater::WriteEndTime(double EndTime)
{
    const std::string path = cp1251_to_utf8(FIniFile);
    struct stat st;
    if (FIniFile.empty() || stat(path.c_str(), &st) != 0)
        return;  // kept only in an existing application file
    TIniFile ini(path);
    char buf[64];
    // to_chars ignores the locale, so the decimal point is the one ReadEndTime expects. Ten
    // decimals of a day are about 0.01 ms, finer than the timer's unit.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, EndTime, std::chars_format::fixed, 10);
    if (ec == std::errc())
        ini.WriteString(kUpdateSection, kUpdateEndTime, std::string(buf, end));
}

void TAutoUpdater::ScheduleRecheck()
{
    FTimer->SetEnabled(false);
    FTimer->SetInterval(kRecheckMs);
    // 10800000 / 86400000 is 0.125 day. The end time is stored as well as timed, so a Check
    // started by something other than the timer can tell how much of the wait is left.
    WriteEndTime(Now() + kRecheckMs / kMsPerDay);
    FTimer->SetEnabled(true);
}

void TAutoUpdater::Check()
{
    FTimer->SetEnabled(false);
    // Taken before Evaluate overwrites it. A build that has just become available is shown at
    // once, whatever end time is stored; the stored time only holds back a build already known to
    // this updater.
    const bool before = FAvailable;
    if (!Evaluate()) {
        ScheduleRecheck();
        return;
    }
    if (before) {
        const double remaining = ReadEndTime() - Now();
        if (remaining > 0) {
            // A Check that comes early, for example through a new catalogue client, resumes the
            // rest of the wait: 0.125 day left gives 10800000 ms. The cap of 4.0e9 keeps the value
            // within 32 bits, whose limit is about 4.29e9; a longer wait is taken in parts, since
            // the next Check reads the end time again.
            FTimer->SetInterval(uint32_t(std::min(remaining * kMsPerDay, 4.0e9)));
            FTimer->SetEnabled(true);
            return;
        }
    }
    try {
        ShowNotice();
    } catch (const std::exception& e) {
        WriteLog(std::string("update notice: ") + e.what());
        // Check stopped the timer at its start, so without this a failure to show the notice would
        // end the periodic checks.
        ScheduleRecheck();
    }
}

void TAutoUpdater::ShowNotice()
{
    // A notice still open is reused and only gets the current address, so there is at most one.
    // The callbacks hold this updater, which is why the destructor deals with the window first.
    if (!FNotice) {
        FNotice = new TFormNewVersionInfo(nullptr);
        FNotice->OnInstall = [this] { InstallUpdate(FNotice, FUrl); };
        FNotice->OnLater = [this](int index) { RemindLater(index); };
        FNotice->OnClosed = [this] { FNotice = nullptr; };
    }
    FNotice->SetUrl(FUrl);
    FNotice->Show();
}

void TAutoUpdater::RemindLater(int Index)
{
    // Works like ScheduleRecheck, with the interval chosen in the notice. When the timer fires,
    // the stored end time has normally passed and Check shows the notice again.
    const uint32_t ms = ReminderIntervalMs(Index);
    FTimer->SetEnabled(false);
    FTimer->SetInterval(ms);
    WriteEndTime(Now() + ms / kMsPerDay);
    FTimer->SetEnabled(true);
}

void TAutoUpdater::TimerFired(TObject*) { Check(); }

TAutoUpdater* AcquireAutoUpdater()
{
    // The first holder creates the shared updater and each call needs a matching
    // ReleaseAutoUpdater. The count is a plain number without a lock, so calls must not overlap on
    // different threads.
    if (!g_updater)
        g_updater = new TAutoUpdater(nullptr);
    ++g_updaterRefs;
    return g_updater;
}

void ReleaseAutoUpdater()
{
    // The last release deletes the updater, and with it an open notice. A release without a holder
    // is ignored, so the count does not go below zero.
    if (g_updaterRefs > 0 && --g_updaterRefs == 0) {
        delete g_updater;
        g_updater = nullptr;
    }
}

// Null while nobody holds the updater. This does not add a holder, so the pointer is good only
// until the last release.
TAutoUpdater* AutoUpdater() { return g_updater; }
