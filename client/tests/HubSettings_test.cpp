// Opening the local databases and reading kyv-center.ini, on temporary
// folders with the hub's dialogs and the session's server list recorded.
#include "client/HubSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "platform/core/tests/read_file.h"
#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/tests/run_unprivileged.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/os/protect.h"
#include "session/ProxyInfo.h"

namespace fs = std::filesystem;

namespace {

// The hub's dialogs: what was shown and asked, and the answer to give.
struct TRecordingPrompt : IHubPrompt {
    // Unless a test sets it, the recorded user refuses.
    bool answer = false;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
};

struct TRecordingServers : IServerList {
    std::string list;  // "host:port:name;" per added server
    int clears = 0;
    // Starts at -1, which no uint16_t can give, so a build number that was not set shows up as a
    // mismatch.
    int build = -1;
    // Empties the list as well as counting, so servers added before the clear are lost and a wrong
    // order of calls shows in the result.
    void ClearServers() override
    {
        ++clears;
        list.clear();
    }
    void AddServer(const std::string& host, int port, const std::string& name) override
    {
        list += host + ":" + std::to_string(port) + ":" + name + ";";
    }
    void SetClientBuild(uint16_t b) override { build = b; }
};

// The shared log opened on a file of the test's own, and the script
// resources pointed at the test's folder.
class HubSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before the folder is changed below, as TearDown puts this value back.
        savedRes_ = GetSqlResourceFolder();
        std::ofstream(tmp_.File("TEST_HUB.sql")) << "CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(50)); // items\n";
        // The first statement is valid and the second is not, so the script fails after it has
        // already made a table.
        std::ofstream(tmp_.File("TEST_HUB_BAD.sql")) << "CREATE TABLE A (X INTEGER);\nNOT SQL;\n";
        SetSqlResourceFolder(tmp_.dir.string());
        // Paired with ReleaseLog in TearDown, which also runs when the assertion on the next line
        // fails.
        log_ = AcquireLog();
        ASSERT_TRUE(log_->Open(tmp_.File("kyv.log"), -1, ""));
        // Keeps the key files of ProtectText in the test's own folder. It has to be set before a
        // test protects its first text.
        setenv("KYV_PROTECT_DIR", tmp_.File("keys").c_str(), 1);
    }
    void TearDown() override
    {
        ReleaseLog();
        SetSqlResourceFolder(savedRes_);
        unsetenv("KYV_PROTECT_DIR");
    }
    // The whole file as it stands. All rows of one test write to the same log, so it also holds
    // the lines of earlier rows.
    std::string Log() const { return ReadFile(tmp_.File("kyv.log")); }

    // A catalogue database with 20 rows whose first bytes are then spoilt.
    void MakeDamagedDb(const std::string& file)
    {
        // Connecting to a file that does not exist yet runs the TEST_HUB script, which makes the
        // ITEMS table filled below.
        TADOSimpleBridge b(file);
        b.ScriptResource = "TEST_HUB";
        ASSERT_TRUE(b.Connect());
        for (int i = 0; i < 20; ++i) b.ExecSQL("INSERT INTO ITEMS (ID, NAME) VALUES (?, 'x')", {i});
        // Moves the rows from the write-ahead log into the main file. Left in the log, they might
        // not be there to recover once the header of the main file is spoilt.
        b.Db().Pragma("wal_checkpoint(TRUNCATE)");
        b.Disconnect();
        // Opened for reading and writing together, since output alone would cut the file to
        // nothing.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // An SQLite file begins with a 16-byte signature. Exactly these 16 bytes are replaced: the
        // file no longer opens as a database, but the pages with the 20 rows stay whole for the
        // repair.
        f.write("garbage garbage!", 16);
    }

    TTempDir tmp_;
    std::string savedRes_;
    TLogObject* log_ = nullptr;
};

// The tail shared by the messages after which the program cannot go on. It begins with a line
// break, so it is joined straight to the sentence before it.
const std::string kCloses = "\r\n" + W("Приложение закрывается.");

// Each row runs one path through the opening: create, fail to create, refuse the repair, repair,
// or fail to repair. The result, the dialogs, the log and the surviving rows are checked together,
// because a failure has to be told to the user exactly once.
TEST_F(HubSettingsTest, OpenLocalDatabase)
{
    struct Row {
        const char* name;
        // Decides which word the repair question uses for the database, history or catalogues.
        int kind;
        std::string resource;
        bool damaged;
        bool answer;          // to the repair question
        bool result;
        int questions;
        std::string error;    // the one error shown ("" none); "%s" the file
        std::string logPart;  // the log holds it ("" nothing checked)
        int rows;             // rows of ITEMS afterwards (-1 not checked)
    };
    const Row rows[] = {
        {"missing folder chain made, database created", kDbCatalog, "TEST_HUB", false, false, true, 0, "", "", 0},
        {"script fails", kDbCatalog, "TEST_HUB_BAD", false, false, false, 0,
         W("Не удалось создать базу данных \"%s\"") + "." + kCloses, "", -1},
        {"damaged, user refuses", kDbCatalog, "TEST_HUB", true, false, false, 1, "",
         W("Пользователь отказался ремонтировать базу данных каталогов. Приложение закрывается."), -1},
        {"damaged history, repaired", kDbHistory, "TEST_HUB", true, true, true, 1, "", "SQLState=3343", 20},
        {"damaged, repair impossible", kDbCatalog, "NO_SCRIPT", true, true, false, 1,
         W("Нет возможности восстановить базу данных каталогов. Приложение закрывается."),
         W("Не удалось найти файл"), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new folder for each row, so a/b/c does not exist at the start and no database is left
        // over from the row before.
        TTempDir dir;
        const std::string file = dir.File("a/b/c/KYVCatalog.db");
        if (r.damaged) {
            // An assertion that fails inside the helper leaves only the helper; this wrapper makes
            // it end the test too.
            ASSERT_NO_FATAL_FAILURE(MakeDamagedDb(file));
        }
        TADOSimpleBridge bridge(file);
        // NO_SCRIPT names no file in the script folder. The repair needs the script to build a new
        // database, so that row fails after the user has agreed and logs the file that was not
        // found.
        bridge.ScriptResource = r.resource;
        TRecordingPrompt prompt;
        prompt.answer = r.answer;
        EXPECT_EQ(OpenLocalDatabase(bridge, r.kind, prompt), r.result) << bridge.LastError();
        // The bridge is connected exactly when the call succeeds; a failed opening must not leave
        // it connected.
        EXPECT_EQ(bridge.IsConnected(), r.result);
        // Fatal on a mismatch, since questions[0] is read below.
        ASSERT_EQ(static_cast<int>(prompt.questions.size()), r.questions);
        if (r.questions) {
            const std::string name = r.kind == kDbHistory ? W("истории") : W("каталогов");
            // The question is a fixed start with the file name, then the database's own error
            // text, then a fixed end. The middle depends on the library, so only the two ends are
            // compared.
            const std::string want_start = W("Не удалось подключиться к базе данных \"") + file + "\". ";
            const std::string want_end = ".\r\n" + W("База данных ") + name + W(" повреждена. Пробовать отремонтировать?");
            EXPECT_EQ(prompt.questions[0].rfind(want_start, 0), 0u) << prompt.questions[0];
            EXPECT_EQ(prompt.questions[0].substr(prompt.questions[0].size() - want_end.size()), want_end);
        }
        std::string error = r.error;
        // The file lies in a folder made for this row, so its name cannot stand in the table and
        // is filled in here.
        if (size_t p = error.find("%s"); p != std::string::npos) error.replace(p, 2, file);
        if (error.empty()) {
            EXPECT_TRUE(prompt.errors.empty()) << prompt.errors[0];
        } else {
            ASSERT_EQ(prompt.errors.size(), 1u);
            EXPECT_EQ(prompt.errors[0], error);
            // What the user was shown must also be in the log, word for word.
            EXPECT_NE(Log().find(error), std::string::npos);
        }
        if (!r.logPart.empty()) {
            EXPECT_NE(Log().find(r.logPart), std::string::npos) << Log();
        }
        // A newly created database has 0 rows. The repaired one must have all 20 again, which
        // shows that the data was recovered and not just replaced by an empty table.
        if (r.rows >= 0) {
            TBridgeSelect sel(&bridge);
            sel.Open("SELECT COUNT(*) FROM ITEMS");
            EXPECT_EQ(sel.FieldAsInt(0), r.rows);
        }
    }
}

// Folders a user without rights cannot make or write: the user is told and
// the answer is false. Checked in a child that gave up root.
TEST_F(HubSettingsTest, OpenLocalDatabaseWithoutRights)
{
    struct Row {
        const char* name;
        std::string rel;      // the database's folder under the locked folder
        std::string message;  // start of the error shown
    };
    const Row rows[] = {
        {"folder cannot be written", "locked/", W("Отсутствуют права на папку \"")},
        {"folder cannot be made", "locked/sub/", W("Нет возможности создать папку \"")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TTempDir dir;
        fs::create_directories(dir.dir / "locked");
        // Read and enter but not write. Root ignores these bits, which is why the opening runs in
        // a child without root's rights.
        chmod(dir.File("locked").c_str(), 0555);
        // The child runs as another user and has to pass through the outer folder to reach the
        // locked one.
        chmod(dir.dir.c_str(), 0755);
        // Ends with a slash in both rows, as the message shows it that way and the file name is
        // appended directly.
        const std::string folder = dir.File(r.rel);
        const std::string want =
            r.message + folder + W("\". Обратитесь к администратору. ") + kCloses;
        // Test assertions made in a child process would not reach this one, so each check returns
        // its own exit code: 10 opened after all, 11 not exactly one error, 12 another text, 13 a
        // file was left behind.
        const int code = RunUnprivileged([&] {
            TADOSimpleBridge bridge(folder + "KYVCatalog.db");
            bridge.ScriptResource = "TEST_HUB";
            TRecordingPrompt prompt;
            if (OpenLocalDatabase(bridge, kDbCatalog, prompt)) return 10;
            if (prompt.errors.size() != 1) return 11;
            if (prompt.errors[0] != want) return 12;
            if (fs::exists(folder + "KYVCatalog.db")) return 13;
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

// Servers come either from the catalogue's content or from the ini file. The rows cover which
// source wins, which entries are dropped and what is logged.
TEST_F(HubSettingsTest, ServerList)
{
    struct Row {
        const char* name;
        std::string ini;       // the file's text
        std::string content;   // of the catalogue's KYV_SERVERS element
        // The value returned, which is the AutoSetKyvServers setting and not the source used: the
        // second row returns true although its servers come from the file. Without the key it is
        // on.
        bool automatic;
        std::string servers;
        std::string logPart;
    };
    // The server section comes last, so a row can append a key such as Server_1_Actual to it.
    // Other sections are put in front.
    const std::string file_servers =
        "[KYV_Servers]\r\nServersNumber=2\r\nServer_1_Host=h1\r\nServer_1_Port=101\r\n"
        "Server_2_Host=h2\r\nServer_2_Port=102\r\n";
    // A server from the file takes its host as its name, giving h1:101:h1, while one from the
    // content without a name keeps it empty, as in b:2:;. In the row with three entries, the first
    // has port x and the third an empty address, so only b remains. The count "two" yields no
    // servers, and the file is not used because the content is not empty.
    const Row rows[] = {
        {"empty file, no content", "", "", true, "", W("Применяем пользовательские настройки серверов. Количество 0")},
        {"automatic without content falls back to the file", file_servers, "", true, "h1:101:h1;h2:102:h2;",
         W("Применяем пользовательские настройки серверов. Количество 2")},
        {"automatic with content", file_servers,
         "<Count>2</Count><ip_1>a</ip_1><port_1>1</port_1><name_1>" + W("Первый") +
             "</name_1><ip_2>b</ip_2><port_2>2</port_2><name_2>B</name_2>",
         true, "a:1:" + W("Первый") + ";b:2:B;", W("Применяем автоматические настройки серверов. Количество 2")},
        {"unreadable automatic entry skipped", file_servers,
         "<Count>3</Count><ip_1>a</ip_1><port_1>x</port_1><ip_2>b</ip_2><port_2>2</port_2><ip_3></ip_3>"
         "<port_3>3</port_3>",
         true, "b:2:;", ""},
        {"count not a number: no servers, no fallback", file_servers, "<Count>two</Count><ip_1>a</ip_1>", true, "",
         ""},
        {"automatic off takes the file", "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n" + file_servers,
         "<Count>1</Count><ip_1>a</ip_1><port_1>1</port_1>", false, "h1:101:h1;h2:102:h2;", ""},
        {"server 1 not actual", file_servers + "Server_1_Actual=0\r\n", "", true, "h2:102:h2;", ""},
        {"no host or port 0 skipped",
         "[KYV_Servers]\r\nServersNumber=3\r\nServer_1_Port=101\r\nServer_2_Host=h2\r\nServer_3_Host=h3\r\n"
         "Server_3_Port=103\r\n",
         "", true, "h3:103:h3;", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = tmp_.File("kyv-center.ini");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // TIniFile reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << r.ini;
        TIniFile ini(path);
        TRecordingServers servers;
        // An entry from before the call; it must be gone afterwards, even in the rows that add no
        // server.
        servers.list = "stale;";
        EXPECT_EQ(ReadServerSettings(ini, r.content, servers), r.automatic);
        EXPECT_EQ(servers.clears, 1);
        EXPECT_EQ(servers.list, r.servers);
        // The build number is passed on in every row, also when the server list ends up empty.
        EXPECT_EQ(servers.build, GetProgramBuildNumber());
        if (!r.logPart.empty()) {
            EXPECT_NE(Log().find(r.logPart), std::string::npos);
        }
    }
}

// The proxy fields are process-wide and are read by the same call as the servers. Each row starts
// from known old values, to show which fields the ini file replaces and which it leaves.
TEST_F(HubSettingsTest, ProxySettings)
{
    const std::string protected_pw = ProtectText("secret");
    // This prefix tells a protected password from a plain one. The last row has none, and its text
    // is taken as it stands.
    ASSERT_EQ(protected_pw.rfind("prot1:", 0), 0u);
    struct Row {
        const char* name;
        std::string ini;
        TProxyInfo want;
    };
    // Values that the ini texts below do not contain, so a field that was left alone can be told
    // from one that was read.
    TProxyInfo before;
    before.Enabled = true;
    before.Authenticate = true;
    before.Port = 9;
    before.Host = "old";
    before.User = "olduser";
    before.Password = "oldpw";
    before.Kind = kProxySocks5;
    auto with = [&](bool enabled, int kind, const std::string& host, int port, bool auth, const std::string& user,
                    const std::string& pw) {
        TProxyInfo p;
        p.Enabled = enabled;
        p.Kind = kind;
        p.Host = host;
        p.Port = port;
        p.Authenticate = auth;
        p.User = user;
        p.Password = pw;
        return p;
    };
    const std::string use = "[Connecting]\r\nConnectingUseProxy=1\r\nProxyAdres=px\r\nProxyPort=3128\r\n";
    // With the proxy off only Enabled changes: ConnectionType=Http is ignored and the kind stays
    // Socks5. With it on, a missing type or exactly "Socks4" gives Socks4, and http in any case
    // anywhere in the word, as in xhTTps, gives Http. Other words give Socks5, even "socks4" in
    // lower case. Without ProxyAuth, Authenticate becomes false but the old user and password
    // stay.
    const Row rows[] = {
        {"not used: the other fields stay", "[Connecting]\r\nConnectionType=Http\r\nProxyAdres=px\r\n",
         with(false, kProxySocks5, "old", 9, true, "olduser", "oldpw")},
        {"default type is Socks4", use, with(true, kProxySocks4, "px", 3128, false, "olduser", "oldpw")},
        {"Socks4 exactly", use + "ConnectionType=Socks4\r\n", with(true, kProxySocks4, "px", 3128, false, "olduser", "oldpw")},
        {"socks4 in lower case is kind 1", use + "ConnectionType=socks4\r\n",
         with(true, kProxySocks5, "px", 3128, false, "olduser", "oldpw")},
        {"Socks5", use + "ConnectionType=Socks5\r\n", with(true, kProxySocks5, "px", 3128, false, "olduser", "oldpw")},
        {"Http", use + "ConnectionType=Http\r\n", with(true, kProxyHttp, "px", 3128, false, "olduser", "oldpw")},
        {"anything holding http", use + "ConnectionType=xhTTps\r\n",
         with(true, kProxyHttp, "px", 3128, false, "olduser", "oldpw")},
        {"protected password", use + "ProxyAuth=1\r\nProxyLogin=me\r\nProxyPasswd=" + protected_pw + "\r\n",
         with(true, kProxySocks4, "px", 3128, true, "me", "secret")},
        {"plain password of an older version", use + "ProxyAuth=1\r\nProxyLogin=me\r\nProxyPasswd=plain\r\n",
         with(true, kProxySocks4, "px", 3128, true, "me", "plain")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Undoes what the row before has stored, so the rows do not depend on their order.
        SetProxyInfo(before);
        const std::string path = tmp_.File("kyv-center.ini");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << r.ini;
        TIniFile ini(path);
        TRecordingServers servers;
        // Only the proxy part matters here; the server list is needed for the call and is not
        // checked.
        ReadServerSettings(ini, "", servers);
        const TProxyInfo got = GetProxyInfo();
        EXPECT_EQ(got.Enabled, r.want.Enabled);
        EXPECT_EQ(got.Kind, r.want.Kind);
        EXPECT_EQ(got.Host, r.want.Host);
        EXPECT_EQ(got.Port, r.want.Port);
        EXPECT_EQ(got.Authenticate, r.want.Authenticate);
        EXPECT_EQ(got.User, r.want.User);
        EXPECT_EQ(got.Password, r.want.Password);
    }
    // Leaves the shared settings at their defaults for later tests.
    SetProxyInfo(TProxyInfo());
}

TEST_F(HubSettingsTest, ColorSettings)
{
    struct Row {
        const char* name;
        std::string ini;
        bool raises;
        TListColors want;
    };
    const TListColors defaults;
    TListColors changed = defaults;
    // The lowest byte is red, so clRed is 0x0000FF and clMaroon below is 0x000080. A number in the
    // file is hexadecimal after a dollar sign: $123456 is 0x123456.
    changed.EvenLine = 0x0000FF;
    changed.MsgRcv8Hour = 0x123456;
    // The expected state after an error: the even line was read before the odd line failed, and it
    // is not rolled back.
    TListColors partly = defaults;
    partly.EvenLine = 0x000080;
    const Row rows[] = {
        {"missing section keeps the start values", "", false, defaults},
        {"names and numbers", "[Colors]\r\nCOLOR_EVEN_LINE=clRed\r\nCOLOR_MSG_RCV_8_HOUR=$123456\r\n", false, changed},
        {"not a colour raises after the keys before it",
         "[Colors]\r\nCOLOR_EVEN_LINE=clMaroon\r\nCOLOR_ODD_LINE=reddish\r\n", true, partly},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = tmp_.File("colors.ini");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << r.ini;
        TIniFile ini(path);
        // Starts from the defaults in each row, so a key missing from the file has to leave its
        // default standing.
        TListColors colors;
        if (r.raises) {
            EXPECT_THROW(ReadColorSettings(ini, colors), EConvertError);
        } else {
            EXPECT_NO_THROW(ReadColorSettings(ini, colors));
        }
        EXPECT_EQ(colors.EvenLine, r.want.EvenLine);
        EXPECT_EQ(colors.OddLine, r.want.OddLine);
        EXPECT_EQ(colors.MsgRcv1Hour, r.want.MsgRcv1Hour);
        EXPECT_EQ(colors.MsgRcv2Hour, r.want.MsgRcv2Hour);
        EXPECT_EQ(colors.MsgRcv4Hour, r.want.MsgRcv4Hour);
        EXPECT_EQ(colors.MsgRcv8Hour, r.want.MsgRcv8Hour);
    }
    // The reads above filled only the local object, so the shared colours still have their start
    // values.
    EXPECT_EQ(ListColors().MsgRcv1Hour, clRed);
    EXPECT_EQ(ListColors().EvenLine, 0xF2F2F2u);
}

}  // namespace
