// A private kamailio on a free loopback port for the phone's end-to-end
// tests: an in-memory registrar with digest authentication (qop=auth,
// passwords in an htable), record-routing of initial INVITEs, requests
// without a Route header sent by lookup("location") on their request URI,
// and INFO answered 200 by kamailio itself with its body logged. The
// location table is read with kamcmd over the control socket.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "phone/tests/child_process.h"
#include "platform/core/tests/exec_args.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/read_file.h"
#include "platform/core/tests/temp_dir.h"

class TKamailio {
public:
    // Users and passwords of the htable.
    // With SqlUrl ("mysql://user@host:port/db"), users not in the table
    // authenticate by their digits-only user id with the session number the
    // message server keeps in user_online.is_online (sqlops over db_mysql).
    explicit TKamailio(const std::map<std::string, std::string>& Users, const std::string& SqlUrl = "")
        : dir_("kamailio"), sql_(SqlUrl)
    {
        port_ = FreeLoopbackPort();
        std::string users;
        for (const auto& [u, p] : Users) users += "    $sht(users=>" + u + ") = \"" + p + "\";\n";
        dir_.Write("kamailio.cfg", Config(users));
        log_ = dir_.File("kamailio.log");
        TExecArgs args({"/usr/sbin/kamailio", "-DD", "-E", "-f", dir_.File("kamailio.cfg"), "-Y", dir_.File(""),
                        "-P", dir_.File("kamailio.pid")});
        pid_ = StartLoggedChild(log_, args, false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (Rpc("core.uptime", nullptr)) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TKamailio() { StopChild(pid_); }
    TKamailio(const TKamailio&) = delete;
    TKamailio& operator=(const TKamailio&) = delete;

    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

    // Runs a kamcmd command; its output in Out. False when it failed.
    bool Rpc(const std::string& Command, std::string* Out) const
    {
        const std::string cmd = "kamcmd -s unix:" + dir_.File("ctl") + " " + Command + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return false;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        const int rc = pclose(p);
        if (Out) *Out = text;
        return rc == 0;
    }
    // The location table as kamcmd prints it.
    std::string Location() const
    {
        std::string out;
        Rpc("ul.dump", &out);
        return out;
    }
    std::string Log() const { return ReadFile(log_); }

private:
    std::string Config(const std::string& Users) const
    {
        return "#!KAMAILIO\n"
               "debug=2\nlog_stderror=yes\nchildren=2\nauto_aliases=no\n"
               "listen=udp:127.0.0.1:" + std::to_string(port_) + "\n"
               // No alias: a port-less alias would make every 127.0.0.1 URI
               // ours, and a BYE to the phone's contact would be routed back
               // to kamailio itself.
               "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
               "loadmodule \"kex.so\"\nloadmodule \"corex.so\"\nloadmodule \"tm.so\"\nloadmodule \"tmx.so\"\n"
               "loadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\nloadmodule \"maxfwd.so\"\n"
               "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
               "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
               "loadmodule \"htable.so\"\nloadmodule \"ctl.so\"\n"
               + (sql_.empty() ? std::string()
                               : "loadmodule \"db_mysql.so\"\nloadmodule \"sqlops.so\"\n"
                                 "modparam(\"sqlops\", \"sqlcon\", \"kyv=>" + sql_ + "\")\n") +
               "modparam(\"usrloc\", \"db_mode\", 0)\n"
               "modparam(\"htable\", \"htable\", \"users=>size=4;\")\n"
               "modparam(\"auth\", \"qop\", \"auth\")\n"
               "modparam(\"ctl\", \"binrpc\", \"unix:" + dir_.File("ctl") + "\")\n"
               "event_route[htable:mod-init] {\n" + Users + "}\n"
               "request_route {\n"
               "    xlog(\"L_ERR\", \"REQ $rm $ru from $si:$sp cseq=$cs\\n\");\n"
               "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
               "    if (is_method(\"REGISTER\")) {\n"
               "        route(PASSWORD);\n"
               "        if (!pv_auth_check(\"$fd\", \"$var(pw)\", \"0\", \"1\")) { auth_challenge(\"$fd\", \"1\"); exit; }\n"
               "        consume_credentials();\n"
               "        if (!save(\"location\")) sl_reply_error();\n"
               "        exit;\n"
               "    }\n"
               "    if (is_method(\"INFO\")) {\n"
               "        xlog(\"L_ERR\", \"DTMF-INFO ci=$ci body=[$rb]\\n\");\n"
               "        sl_send_reply(\"200\", \"OK\");\n"
               "        exit;\n"
               "    }\n"
               "    if (is_method(\"CANCEL\")) { if (t_check_trans()) route(RELAY); exit; }\n"
               "    if (has_totag()) {\n"
               "        if (loose_route()) { route(RELAY); exit; }\n"
               "    } else if (is_method(\"INVITE\")) {\n"
               "        route(PASSWORD);\n"
               "        if (!pv_auth_check(\"$fd\", \"$var(pw)\", \"0\", \"1\")) { auth_challenge(\"$fd\", \"1\"); exit; }\n"
               "        consume_credentials();\n"
               "        record_route();\n"
               "    }\n"
               "    if (is_method(\"ACK\")) {\n"
               "        if (!t_check_trans()) { if (lookup(\"location\")) forward(); exit; }\n"
               "        if (lookup(\"location\")) t_relay();\n"
               "        exit;\n"
               "    }\n"
               "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
               "    route(RELAY);\n"
               "}\n"
               "route[PASSWORD] {\n"
               "    $var(pw) = \"\";\n"
               "    if ($sht(users=>$fU) != $null) { $var(pw) = $sht(users=>$fU); return; }\n"
               + (sql_.empty() ? std::string()
                               : "    if (!($fU =~ \"^[0-9]+$\")) return;\n"
                                 "    sql_query(\"kyv\", \"SELECT is_online FROM user_online WHERE user_id=$fU AND is_online<>0\", \"ra\");\n"
                                 "    if ($dbr(ra=>rows) > 0) $var(pw) = $dbr(ra=>[0,0]);\n"
                                 "    sql_result_free(\"ra\");\n") +
               "}\n"
               "route[RELAY] {\n"
               "    if (!t_relay()) sl_reply_error();\n"
               "    exit;\n"
               "}\n";
    }

    TTempDir dir_;
    std::string sql_;
    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};
