// The update check: the announcement's readers as tables, the reminder
// kept across a restart, and the download against a loopback HTTPS server
// whose certificate authority and signing key openssl makes for the test:
// a signed package is kept (0600 in a fresh 0700 folder), a tampered file,
// a wrong or missing signature, a missing key, an http address, an
// untrusted server, an oversize body and a body shorter or longer than
// announced are refused with nothing left on disk. Screenshots of the
// notice and of the progress window.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/settings/AutoUpdater.h"
#include "client/settings/SettingsKeys.h"
#include "controls/ProgressReport.h"
#include "controls/WTButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/inifile.h"
#include "platform/http/tests/py_server.h"
#include "platform/msg/timer.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Runs NewerBuildAvailable over whole announcements. A build counts as newer only when its number
// is above the running one and an address comes with it, so 120 over 100 without a url is still
// refused.
TEST(UpdateReaders, ControlVersion)
{
    struct Row {
        const char* name;
        const char* content;
        // Rows with a malformed number use 0, the lowest build: if the 12 of "12x" were accepted,
        // it would count as newer and the row would fail.
        uint16_t running;
        bool newer;
        // Stays "" in the refused rows, because the reader writes its output only on success.
        const char* url;
    };
    const Row rows[] = {
        {"newer build", "<ver>120</ver><newver>120</newver><url>https://u/p.deb</url>", 100, true, "https://u/p.deb"},
        {"same build", "<ver>100</ver><url>https://u/p.deb</url>", 100, false, ""},
        {"older build", "<ver>99</ver><url>https://u/p.deb</url>", 100, false, ""},
        {"newer without url", "<ver>120</ver>", 100, false, ""},
        {"empty url", "<ver>120</ver><url> </url>", 100, false, ""},
        {"ver not a number", "<ver>12x</ver><url>https://u/p.deb</url>", 0, false, ""},
        {"negative ver", "<ver>-5</ver><url>https://u/p.deb</url>", 0, false, ""},
        {"unterminated tag", "<ver>120<url>https://u/p.deb</url>", 0, false, ""},
        {"nothing that reads", "garbage \x01\xff", 0, false, ""},
        {"empty", "", 0, false, ""},
        {"first occurrence wins", "<ver>5</ver><ver>900</ver><url>https://a/</url><url>https://b/</url>", 4, true,
         "https://a/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string url;
        EXPECT_EQ(NewerBuildAvailable(r.running, r.content, url), r.newer);
        EXPECT_EQ(url, r.url);
    }
}

TEST(UpdateReaders, UpdatesPageComparison)
{
    struct Row {
        const char* current;
        const char* content;
        bool newer;
        const char* text;
    };
    const Row rows[] = {
        {"1.0.0.1", "<newver>7</newver><url>https://u/</url>", true, "1.0.0.7"},
        {" 2.3.4.5 ", "<newver> 6 </newver><url>https://u/</url>", true, "2.3.4.6"},
        {"1.0.0.7", "<newver>7</newver><url>https://u/</url>", false, ""},
        {"1.0.0", "<newver>7</newver><url>https://u/</url>", false, ""},
        {"1.0.x.1", "<newver>7</newver><url>https://u/</url>", false, ""},
        {"1.0.0.1", "<newver>seven</newver><url>https://u/</url>", false, ""},
        {"1.0.0.1", "<newver>7</newver>", false, ""},
        {"1.0.0.1", "<url>https://u/</url>", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.current) + " " + r.content);
        std::string url, text;
        EXPECT_EQ(PageNewerVersion(r.current, r.content, url, text), r.newer);
        EXPECT_EQ(text, r.text);
    }
}

TEST(UpdateReaders, ReminderIntervals)
{
    // Both sides of the valid range 0..4 are covered: -1 and 5 must give 0 instead of reading
    // outside the table.
    const std::pair<int, uint32_t> rows[] = {{-1, 0},       {0, 3600000},  {1, 10800000}, {2, 18000000},
                                             {3, 25200000}, {4, 86400000}, {5, 0},        {100, 0}};
    for (auto [index, ms] : rows)
        EXPECT_EQ(ReminderIntervalMs(index), ms) << index;
}

// Drives TAutoUpdater without a network: the announcement is a string given to Make, the running
// build is 100, and the reminder lives in a settings file in a temporary folder. A restart is
// played by destroying one updater and making another on the same file.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // A writable array, not a literal, because mkdtemp replaces the X letters in place.
        char tmpl[] = "/tmp/kyv-update-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        Ini = (Dir / "kyv-center.ini").string();
        std::ofstream(Ini) << "[Main]\r\n";
        // UpdatePrompt() hands out shared state, so it is set back to its defaults before the
        // hooks of this test go in.
        UpdatePrompt() = TUpdatePrompt();
        UpdatePrompt().ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        UpdatePrompt().OpenUrl = [this](const std::string& u) { Opened.push_back(u); };
    }
    void TearDown() override
    {
        // The hooks hold this fixture's pointer; they must be gone before the fixture is
        // destroyed.
        UpdatePrompt() = TUpdatePrompt();
        fs::remove_all(Dir);
    }
    std::unique_ptr<TAutoUpdater> Make(const std::string& content)
    {
        auto u = std::make_unique<TAutoUpdater>();
        u->BuildNumber = 100;
        // The updater is given its file name in windows-1251, while the test itself keeps the path
        // in UTF-8 for the file system.
        u->SetIniFileName(utf8_to_cp1251(Ini));
        // The text is captured by value, since the updater calls this after Make has returned.
        u->ReadContent = [content] { return content; };
        return u;
    }
    fs::path Dir;
    std::string Ini;
    std::vector<std::string> Messages, Opened;
};

TEST_F(UpdaterTest, NoNewerBuildRechecksInThreeHours)
{
    // Four ways to have nothing to offer: no content, the same build (100 against 100), a higher
    // build without an address, and text without tags.
    for (const char* content : {"", "<ver>100</ver><url>https://u/</url>", "<ver>200</ver>", "not xml"}) {
        SCOPED_TRACE(content);
        auto u = Make(content);
        u->Check();
        EXPECT_FALSE(u->Available());
        EXPECT_EQ(u->Notice(), nullptr);
        EXPECT_TRUE(u->Timer()->Enabled());
        EXPECT_EQ(u->Timer()->Interval(), 10800000u);
        const double end = std::stod(TIniFile(Ini).ReadString(kUpdateSection, kUpdateEndTime, "0"));
        // ENDTIME is a date in days, so three hours are 3/24 = 0.125. The tolerance of 0.01 day is
        // about 14 minutes.
        EXPECT_NEAR(end - Now(), 3.0 / 24, 0.01);
    }
}

// Follows one reminder through three updaters that share only the settings file: the first shows
// the notice and postpones it, the second stays quiet because ENDTIME lies ahead, and the third
// shows the notice again once ENDTIME is past.
TEST_F(UpdaterTest, RemindLaterOneDaySurvivesARestart)
{
    const std::string content = "<ver>120</ver><url>https://updates.example/kyvcenter.deb</url>";
    auto u = Make(content);
    u->Check();
    ASSERT_TRUE(u->Available());
    TFormNewVersionInfo* notice = u->Notice();
    ASSERT_NE(notice, nullptr) << "a newer build shows the notice";
    EXPECT_EQ(notice->Caption(), W("Доступно обновление"));
    EXPECT_EQ(notice->lUrl->Caption(), "https://updates.example/kyvcenter.deb");
    EXPECT_EQ(notice->cbRemind->Text(), W("1 час")) << "the default choice";
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(notice), "update_notice");
    // A long address must not run out of the window: the label has to end at least 16 pixels
    // before the right edge.
    EXPECT_LE(notice->lUrl->Left() + notice->lUrl->Width(), notice->ClientWidth() - 16);
    // The space left of bInstall is compared with the space right of bLater; one pixel of
    // difference is allowed for an odd remainder.
    EXPECT_LE(std::abs(notice->bInstall->Left() -
                       (notice->ClientWidth() - notice->bLater->Left() - notice->bLater->Width())),
              1)
        << "buttons centred";
    // Choice 4 is the last one, 86400000 ms or one day, and so differs from the default hour.
    notice->cbRemind->SetItemIndex(4);
    uitest::Click(notice->bLater, {5, 5});
    uitest::ProcessEvents();
    EXPECT_EQ(u->Notice(), nullptr) << "the notice closed and was forgotten";
    EXPECT_EQ(u->Timer()->Interval(), 86400000u);
    const double end = std::stod(TIniFile(Ini).ReadString(kUpdateSection, kUpdateEndTime, "0"));
    EXPECT_NEAR(end - Now(), 1.0, 0.01);
    // Ends the first run, so that whatever the next updater knows comes from the settings file.
    u.reset();

    // A restart within the day: no notice until ENDTIME.
    auto again = Make(content);
    again->Check();
    // The newer build is still recognised; only its notice is held back.
    EXPECT_TRUE(again->Available());
    EXPECT_EQ(again->Notice(), nullptr);
    EXPECT_TRUE(again->Timer()->Enabled());
    // The timer is set to what remains until ENDTIME, a little under the full day, hence the
    // tolerance of two minutes.
    EXPECT_NEAR(double(again->Timer()->Interval()), 86400000.0, 120000.0);
    again.reset();

    // Once ENDTIME has passed the notice comes back.
    TIniFile(Ini).WriteString(kUpdateSection, kUpdateEndTime, "1.5");
    // ENDTIME now holds 1.5, a day number far behind Now(), so the reminder counts as expired.
    auto later = Make(content);
    later->Check();
    EXPECT_NE(later->Notice(), nullptr);
}

// Draws the progress window alone, at 40 of 100, without a download behind it.
TEST_F(UpdaterTest, ProgressWindowScreenshot)
{
    TProgressDialogWindow progress(nullptr);
    progress.SetText(W("Загружается обновление...          "));
    progress.SetMax(100);
    progress.SetPosition(40);
    progress.ShowNow();
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(&progress), "update_progress");
    progress.Hide();
}

// ---- the download against a real HTTPS server ----

const std::string kUpdateServer = std::string(kyvtest::kPyPagesScript) + R"PY(
import ssl

class Handler(PagesHandler):
    def do_GET(self):
        p = self.path
        if p.startswith("/nolength/"):
            body = open("files/" + p[10:], "rb").read()
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif p.startswith("/long/"):
            body = open("files/" + p[6:], "rb").read()
            self.reply(200, "OK", body, length=len(body) - 10)
        elif self.common_page(p):
            pass
        else:
            name = "files/" + p.lstrip("/").replace("/", "")
            if os.path.isfile(name):
                self.reply(200, "OK", open(name, "rb").read())
            else:
                self.reply(404, "Not Found", b"none")

tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
tls.socket = context.wrap_socket(tls.socket, server_side=True)
serve(tls)
)PY";

// Runs DownloadUpdate and InstallUpdate against one HTTPS server shared by the suite, while each
// test gets an empty data folder of its own. The tests only read the server's files, so their
// order does not matter to it.
class UpdateDownloadTest : public ::testing::Test {
protected:
    // Runs once for the suite, since making the RSA keys and certificates is slow. The files
    // differ in one respect each: tampered.deb has one extra byte under the original signature,
    // wrongsig.deb has the right bytes signed with another key, and nosig.deb has no signature
    // file.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(web_.MakeDir("update"));
        const std::string d = web_.dir;
        // A test authority, a server certificate for 127.0.0.1 signed by it,
        // a signing key and a second one for the wrong signature.
        const std::string script =
            "cd '" + d + "' && mkdir -p files && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=KyvTestCA -keyout ca.key -out ca.pem && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext "
            "-out server.pem && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out sign.key && "
            "openssl pkey -in sign.key -pubout -out update-key.pem && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=OtherCA -keyout other-ca.key "
            "-out other-ca.pem && "
            "head -c 300000 /dev/urandom > files/kyvcenter.deb && "
            "openssl dgst -sha256 -sign sign.key -out files/kyvcenter.deb.sig files/kyvcenter.deb && "
            "cp files/kyvcenter.deb files/tampered.deb && printf X >> files/tampered.deb && "
            "cp files/kyvcenter.deb.sig files/tampered.deb.sig && "
            "cp files/kyvcenter.deb files/wrongsig.deb && "
            "openssl dgst -sha256 -sign other.key -out files/wrongsig.deb.sig files/wrongsig.deb && "
            "cp files/kyvcenter.deb files/nosig.deb";
        // The parentheses put the whole chain under one redirection, so the log holds the output
        // of each command. Joined with &&, the chain stops at the first failure and its status is
        // not 0.
        ASSERT_EQ(std::system(("(" + script + ") > '" + d + "/openssl.log' 2>&1").c_str()), 0);
        ASSERT_TRUE(fs::exists(d + "/files/kyvcenter.deb.sig")) << "openssl made the test files";
        ASSERT_TRUE(web_.Start(kUpdateServer, 1)) << "the loopback HTTPS server did not start";
    }
    static void TearDownTestSuite()
    {
        // Stop reports the server's trouble as a text; without this check an error inside the
        // server could pass unnoticed.
        const std::string error = web_.Stop();
        if (!error.empty())
            ADD_FAILURE() << error;
    }
    void SetUp() override
    {
        uitest::App();
        char tmpl[] = "/tmp/kyv-update-data-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Data = tmpl;
    }
    void TearDown() override { fs::remove_all(Data); }
    static std::string Url(const std::string& path)
    {
        return "https://127.0.0.1:" + std::to_string(web_.ports[0]) + "/" + path;
    }
    // Gives settings with which the good package is accepted. A test that expects a refusal
    // changes one thing in them, so the refusal can be traced to that change.
    TUpdateDownload Download(const std::string& path)
    {
        TUpdateDownload d;
        d.Url = Url(path);
        d.DataFolder = utf8_to_cp1251(Data.string());
        d.PublicKeyFile = utf8_to_cp1251(web_.dir + "/update-key.pem");
        d.CaFile = web_.dir + "/ca.pem";
        return d;
    }
    bool DataFolderEmpty() { return fs::is_empty(Data); }

    static kyvtest::TPyWebServer web_;
    fs::path Data;
};

// A static member that is not inline needs this one definition outside the class.
kyvtest::TPyWebServer UpdateDownloadTest::web_;

// Checks the accepted case in full: the progress reported, the place and access rights of the kept
// file, and its size.
TEST_F(UpdateDownloadTest, SignedPackageIsKeptPrivately)
{
    TUpdateDownload d = Download("kyvcenter.deb");
    uint64_t lastReceived = 0, lastTotal = 0;
    d.Progress = [&](uint64_t r, uint64_t t) {
        lastReceived = r;
        lastTotal = t;
        return true;
    };
    std::string file, error;
    ASSERT_TRUE(DownloadUpdate(d, file, error)) << cp1251_to_utf8(error);
    // 300000 is the size the setup script gave the package with head -c.
    EXPECT_EQ(lastReceived, 300000u);
    EXPECT_EQ(lastTotal, 300000u) << "the progress knows the announced length";
    const std::string path = cp1251_to_utf8(file);
    ASSERT_TRUE(fs::exists(path));
    // Two steps up from the file is the data folder: the package lies in a folder of its own
    // directly below it.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), Data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: 0600 lets only the
    // owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(path), fs::file_size(web_.dir + "/files/kyvcenter.deb"));

    // A second download goes to a fresh folder of its own.
    std::string second;
    // This download sets no Progress handler, so it also shows that the handler is optional.
    ASSERT_TRUE(DownloadUpdate(Download("kyvcenter.deb"), second, error));
    EXPECT_NE(fs::path(cp1251_to_utf8(second)).parent_path(), fs::path(path).parent_path());
}

// Refusals as a table. Whatever the reason, the caller must get false, an empty file name, an
// error text and an untouched data folder.
TEST_F(UpdateDownloadTest, RefusedDownloadsLeaveNothing)
{
    struct Row {
        const char* name;
        // A function rather than a finished value, so that a row's settings are built when its
        // turn comes.
        std::function<TUpdateDownload()> make;
    };
    const Row rows[] = {
        {"tampered file", [&] { return Download("tampered.deb"); }},
        {"wrong signature", [&] { return Download("wrongsig.deb"); }},
        {"no signature", [&] { return Download("nosig.deb"); }},
        {"no public key", [&] {
             TUpdateDownload d = Download("kyvcenter.deb");
             // The setup script never makes absent.pem, so the key cannot be read and even the
             // correctly signed package has to be refused.
             d.PublicKeyFile = utf8_to_cp1251(web_.dir + "/absent.pem");
             return d;
         }},
        {"http address", [&] {
             TUpdateDownload d = Download("kyvcenter.deb");
             // Same host, port and package; only the scheme differs.
             d.Url = "http://127.0.0.1:" + std::to_string(web_.ports[0]) + "/kyvcenter.deb";
             return d;
         }},
        {"server not trusted", [&] {
             TUpdateDownload d = Download("kyvcenter.deb");
             // other-ca.pem is a valid authority, but not the one that signed the server's
             // certificate.
             d.CaFile = web_.dir + "/other-ca.pem";
             return d;
         }},
        {"oversize body", [&] {
             TUpdateDownload d = Download("kyvcenter.deb");
             // The limit of 100000 bytes is below the package's 300000.
             d.MaxBytes = 100000;
             return d;
         }},
        {"no announced length", [&] { return Download("nolength/kyvcenter.deb"); }},
        {"body shorter than announced", [&] { return Download("short"); }},
        {"body longer than announced", [&] { return Download("long/kyvcenter.deb"); }},
        {"missing package", [&] { return Download("absent.deb"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file, error;
        EXPECT_FALSE(DownloadUpdate(r.make(), file, error));
        EXPECT_TRUE(file.empty());
        EXPECT_FALSE(error.empty());
        // Holds for the next row too: the folder is shared by the rows, so anything left behind by
        // one would show up in those after it.
        EXPECT_TRUE(DataFolderEmpty()) << "no file and no folder left";
    }
}

// Takes InstallUpdate through three refusals: without an updater, with an http address, and with
// an ftp address. They differ in whether the user gets a message and whether the browser opens.
TEST_F(UpdateDownloadTest, InstallRefusalTellsTheUserAndOpensTheBrowser)
{
    std::vector<std::string> messages, opened;
    UpdatePrompt().ShowMessage = [&](const std::string& t) { messages.push_back(t); };
    UpdatePrompt().OpenUrl = [&](const std::string& u) { opened.push_back(u); };
    UpdatePrompt().AskYesNo = [](const std::string&) { return false; };
    const std::string url = "http://updates.example/kyvcenter.deb";
    // Without an updater the address only goes to the browser.
    InstallUpdate(nullptr, url);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(opened, std::vector<std::string>{url});
    opened.clear();
    // From here on InstallUpdate finds a shared updater and tries the download itself;
    // ReleaseAutoUpdater below is the matching call.
    AcquireAutoUpdater();
    InstallUpdate(nullptr, url);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(W("Не удалось загрузить обновление.")), std::string::npos);
    // The message carries the address too, so the user can still fetch the package by hand.
    EXPECT_NE(messages[0].find(url), std::string::npos);
    EXPECT_EQ(opened, std::vector<std::string>{url}) << "the address goes to the browser";
    messages.clear();
    opened.clear();
    InstallUpdate(nullptr, "ftp://updates.example/x");
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(opened.empty()) << "only http and https go to the browser";
    ReleaseAutoUpdater();
    // The hooks refer to this test's local vectors, so they are removed before those go out of
    // scope.
    UpdatePrompt() = TUpdatePrompt();
}

// Goes through InstallUpdate three times with one updater: answer "No", answer "Yes", then a file
// that fails verification. The data folder is not emptied in between, and the last count relies on
// that.
TEST_F(UpdateDownloadTest, SignedPackageReachesTheQuestion)
{
    TAutoUpdater* updater = AcquireAutoUpdater();
    // InstallUpdate is not given the updater, so the test authority, key and folder reach it
    // through this shared instance.
    updater->CaFile = web_.dir + "/ca.pem";
    updater->PublicKeyFile = utf8_to_cp1251(web_.dir + "/update-key.pem");
    updater->DataFolder = utf8_to_cp1251(Data.string());
    std::vector<std::string> messages, questions;
    // Captured by reference, so changing yes between the calls changes the user's next answer.
    bool yes = false, closed = false;
    UpdatePrompt().ShowMessage = [&](const std::string& t) { messages.push_back(t); };
    UpdatePrompt().AskYesNo = [&](const std::string& t) {
        questions.push_back(t);
        return yes;
    };
    // Assigns and returns in one step: it notes the call and answers true, as if every window had
    // closed.
    UpdatePrompt().CloseAllForms = [&] { return closed = true; };
    std::vector<std::string> opened;
    UpdatePrompt().OpenUrl = [&](const std::string& u) { opened.push_back(u); };

    // "No": the package stays and the user is told where.
    InstallUpdate(nullptr, Url("kyvcenter.deb"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(W("Завершить работу программы")), std::string::npos);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(W("Обновление сохранено в папке")), std::string::npos);
    EXPECT_FALSE(DataFolderEmpty()) << "the verified package is kept";
    // Keeping the file and scheduling it are separate: after "No" the package is on disk, but
    // nothing is remembered for the program's end.
    EXPECT_TRUE(PendingUpdatePackage().empty());
    EXPECT_FALSE(closed);

    // "Yes": every window closes, the program ends and remembers the
    // package for its last step; it never starts it.
    yes = true;
    InstallUpdate(nullptr, Url("kyvcenter.deb"));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_NE(PendingUpdatePackage().find("kyvcenter.deb"), std::string::npos);
    EXPECT_TRUE(fs::exists(cp1251_to_utf8(PendingUpdatePackage())));
    // Both the remembered package and the terminated flag outlive this call, so they are reset
    // before the next install and for later tests.
    PendingUpdatePackage().clear();
    Application->ResetTerminated();

    // A tampered file never reaches the question.
    questions.clear();
    messages.clear();
    InstallUpdate(nullptr, Url("tampered.deb"));
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(W("Подпись")), std::string::npos) << "the verification's error text";
    // opened is not cleared during this test, so a single entry also proves that the two
    // successful downloads did not open the browser.
    EXPECT_EQ(opened, std::vector<std::string>{Url("tampered.deb")}) << "the address goes to the browser";
    // One folder comes from the "No" run and one from the "Yes" run, since each download makes its
    // own.
    EXPECT_EQ(std::distance(fs::directory_iterator(Data), fs::directory_iterator()), 2)
        << "the two verified packages only; nothing of the tampered one";
    ReleaseAutoUpdater();
    UpdatePrompt() = TUpdatePrompt();
}

}  // namespace
