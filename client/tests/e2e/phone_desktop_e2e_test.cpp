// The real program's phone on a real X desktop (Xvfb, openbox), driven as a
// new user would with xdotool: after the login the phone registers at a
// real kamailio, which takes the user id and the session number the
// message server keeps in user_online; F12 opens the phone window, the
// number typed and Enter call a real baresip, which answers; Esc hangs up
// and the call is in the history database.
#include <gtest/gtest.h>

#include <fstream>

#include "client/tests/e2e/desktop_fixture.h"
#include "phone/tests/baresip_fixture.h"
#include "phone/tests/kamailio_fixture.h"
#include "platform/core/cp1251.h"

namespace {

using namespace kyvdesk;

class PhoneDesktopE2ETest : public DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        if (HasFatalFailure()) return;
        kamailio_ = std::make_unique<TKamailio>(
                std::map<std::string, std::string>{{"300", "pw300"}},
                "mysql://root@" + TcpParams().server + "/" + db_name());
        ASSERT_TRUE(kamailio_->Ready()) << kamailio_->Log();
        WriteIni();
    }
    // The application's settings with the SIP server.
    void WriteIni()
    {
        std::ofstream ini(client_ + "/data/kyv-center/kyv-center.ini");
        ini << "[KYV_Servers]\nServersNumber=1\nServer_1_Host=127.0.0.1\nServer_1_Port=" << port_
            << "\n[Connecting]\nAuthUrl=http://127.0.0.1:" << login_port_
            << "/auth?login=__LOGIN__&pwd=__PWD__\nsip_host=" << kamailio_->Server() << "\n";
    }
    // Another installation of the same user: empty data and settings.
    void SecondInstallation()
    {
        client_ = dir_ + "/client2";
        for (const char* sub : {"", "/data", "/config", "/run", "/data/kyv-center"})
            ASSERT_TRUE(MakeDir(client_ + sub));
        WriteIni();
    }

    std::string ProgramLog() const { return ReadFile(client_ + "/data/kyv-center/KYV-Center.log"); }
    std::string HistoryDb() const { return client_ + "/data/kyv-center/" + std::to_string(kUser) + "/history.mdb"; }
    std::string Sqlite(const std::string& sql) const
    {
        std::string out;
        RunCapture({"sqlite3", HistoryDb(), sql}, &out, {}, 10000);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    template <class F>
    bool WaitFor(F done, int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
    void Shot(const std::string& id, const std::string& png)
    {
        kyvdesk::Shot shot;
        int x = 0, y = 0, w = 0, h = 0;
        if (desk_.Capture(&shot) && desk_.Geometry(id, &x, &y, &w, &h)) SavePng(shot, x - 4, y - 24, w + 8, h + 28, png);
    }

    std::unique_ptr<TKamailio> kamailio_;
};

TEST_F(PhoneDesktopE2ETest, F12TheNumberAndEnterCallBaresipEscHangsUp)
{
    TBaresip baresip("300", "pw300", kamailio_->Server(), true);
    ASSERT_TRUE(baresip.Ready()) << baresip.Log();
    DeskProc client;
    client.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter.txt");
    TypeLogin();
    ASSERT_TRUE(WaitOnlineMark(kUser, 60000)) << ProgramLog();
    // The phone registers under the user id with the session number.
    const std::string uid = std::to_string(kUser);
    ASSERT_TRUE(WaitFor([&] { return kamailio_->Location().find("sip:" + uid + "@") != std::string::npos; }, 60000))
            << kamailio_->Log() << ProgramLog();
    ASSERT_TRUE(WaitFor([&] { return kamailio_->Location().find("sip:300") != std::string::npos; }, 30000))
            << baresip.Log();
    // The presence the server keeps carries the phone flag.
    const std::string presence = "SELECT data FROM presentity WHERE type = 1 AND id = " + uid;
    EXPECT_TRUE(WaitFor([&] { return Value(presence).find("sipvoip") != std::string::npos; }, 30000)) << Value(presence);

    const std::string main = desk_.WaitWindow("^Контакты$", 60000);
    ASSERT_FALSE(main.empty()) << ProgramLog();
    ASSERT_TRUE(desk_.Key(main, "F12"));
    const std::string phone = desk_.WaitWindow("^Сомфон$", 30000);
    ASSERT_FALSE(phone.empty()) << "F12 opened no phone window" << ProgramLog();
    ASSERT_TRUE(desk_.Type(phone, "300", 60));
    Shot(phone, "phone_desktop_number.png");
    ASSERT_TRUE(desk_.Key(phone, "Return"));
    ASSERT_TRUE(WaitFor([&] { return baresip.Saw("CALL_ESTABLISHED"); }, 30000))
            << baresip.Events() << kamailio_->Log();
    // A busy line is in the presence too.
    EXPECT_TRUE(WaitFor([&] { return Value(presence).find("sipvoip linebusy") != std::string::npos; }, 30000))
            << Value(presence);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // for the picture only: the talk time runs
    Shot(phone, "phone_desktop_talking.png");
    ASSERT_TRUE(desk_.Key(phone, "Escape"));
    ASSERT_TRUE(WaitFor([&] { return baresip.Saw("CALL_CLOSED"); }, 30000)) << baresip.Events();
    ASSERT_TRUE(WaitFor([&] { return Sqlite("SELECT COUNT(*) FROM SIPCALLS WHERE SC_OUT1=1 AND SC_NUMBER='300'") == "1"; },
                        30000))
            << Sqlite("SELECT * FROM SIPCALLS") << ProgramLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // for the picture only: the list repaints
    Shot(phone, "phone_desktop_history.png");
    EXPECT_EQ(HandOver(SocketPath(), 1174), 10);
    EXPECT_EQ(client.Wait(60000), 0) << ReadFile(dir_ + "/kyvcenter.txt");

    // The row went to the server on closing: the user's second installation
    // (a fresh history database) receives it.
    SecondInstallation();
    DeskProc second;
    second.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter2.txt");
    TypeLogin();
    ASSERT_TRUE(WaitFor([&] { return Sqlite("SELECT COUNT(*) FROM SIPCALLS WHERE SC_OUT1=1 AND SC_NUMBER='300'") == "1"; },
                        60000))
            << Sqlite("SELECT * FROM SIPCALLS") << ProgramLog();
    EXPECT_EQ(HandOver(SocketPath(), 1174), 10);
    EXPECT_EQ(second.Wait(60000), 0) << ReadFile(dir_ + "/kyvcenter2.txt");
}

}  // namespace
