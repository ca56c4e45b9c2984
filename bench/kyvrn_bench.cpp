// The dispatch daemon against the real kyvd on a private MariaDB: the time
// a History row takes to its server's confirmation, web messages both ways
// with their latency, and the CPU that 200 idle web users cost the daemon,
// each beside its goal.
//
//   kyvrn_bench <kyvd> <kyvrn> <source dir> [--rows N] [--messages N]
//               [--users N] [--idle-seconds S]
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_env.h"
#include "bench/bench_stats.h"
#include "protocol/crypto.h"

namespace {

// The id ranges are kept apart: the idle users take kIdleFirst and up, so the default 200 are 5001
// to 5200, clear of 500, 3001 and 4001. Several SQL texts in run() repeat 500, 3001 and 4001 as
// literals, so a change here must be made there too.
constexpr int kDaemon = 500;
// Exactly 16 characters, because run() copies 16 bytes of it as the credential without looking for
// an end. The same text goes into the daemon's configuration, so the digest stored for the account
// and the password the daemon sends agree.
constexpr const char* kDaemonPassword = "dispatchpassword";
constexpr int kUser = 3001;
constexpr int kWebUser = 4001;
constexpr int kIdleFirst = 5001;
constexpr uint32_t kGroup = 1005;
constexpr double kRowGoalMs = 20;
constexpr double kIdleGoalPercent = 5;
// Written into the daemon's configuration; it also scales the time allowed for the History rows
// and the gap that separates one round from the next.
constexpr int kPeriod = 1;  // seconds between the daemon's rounds

struct options {
  std::string kyvd, kyvrn, source;
  int rows = 200, messages = 50, users = 200, idle_seconds = 30;
};

// The one connection that sql(), rows_of() and value() share. run() opens it after the private
// database has started, so none of them may be called earlier, and they are used from the main
// thread.
MYSQL* db = nullptr;

// Any result set is fetched and freed even though nobody reads it: left pending, it would make the
// next query on this connection fail as out of sync.
bool sql(const std::string& q) {
  if (mysql_real_query(db, q.data(), q.size()) == 0) {
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
    return true;
  }
  fprintf(stderr, "kyvrn_bench: %s\n  %s\n", mysql_error(db), q.c_str());
  return false;
}

// A failed query gives no rows and prints nothing, so a polling caller just sees "not yet". NULL
// becomes an empty string and can't be told from one.
std::vector<std::vector<std::string>> rows_of(const std::string& q) {
  std::vector<std::vector<std::string>> out;
  if (mysql_real_query(db, q.data(), q.size()) != 0) return out;
  MYSQL_RES* r = mysql_store_result(db);
  if (r == nullptr) return out;
  unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    std::vector<std::string> v;
    for (unsigned i = 0; i < n; ++i) v.emplace_back(row[i] ? row[i] : "");
    out.push_back(std::move(v));
  }
  mysql_free_result(r);
  return out;
}

// First column of the first row, or "" when there is no row, so a comparison such as value(...) ==
// "2" stays false until the row exists.
std::string value(const std::string& q) {
  auto r = rows_of(q);
  return r.empty() || r[0].empty() ? "" : r[0][0];
}

// The id is an input of the digest, so a digest has to be made for each user even where the
// passwords are equal. Each snprintf writes two digits and a terminator that the next pair
// overwrites; the last terminator lands in hex[32], hence 33 bytes.
std::string digest_hex(int uid, const uint8_t cred[16]) {
  uint8_t d[16];
  kyv_passwd_digest(static_cast<uint32_t>(uid), cred, d);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", d[i]);
  return std::string(hex, 32);
}

// Polls every 2 ms, so a latency taken through it includes up to one sleep plus the time of the
// query. The check after the deadline catches a condition that came true during the last sleep.
bool wait_for(const std::function<bool()>& done, int seconds) {
  auto end = bench_clock::now() + std::chrono::seconds(seconds);
  while (bench_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// The process's user and system CPU time in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last ')'. Skipping it and the blank after it makes the state, field 3,
  // the first one read.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = atol(field.c_str());
    if (i == 15) stime = atol(field.c_str());
  }
  return utime + stime;
}

// The goal is only text to print; nothing is compared with it here.
void print(const char* name, bench::Latencies& l, const char* goal) {
  printf("%-44s n=%-5zu p50 %8.2f ms  p99 %8.2f ms   goal: %s\n", name, l.Count(), l.Percentile(50), l.Percentile(99),
         goal);
}

// Returns 1 when the setup or the user's login fails. A missed goal or a message that never
// arrives shows only in the printed figures, and the result is still 0.
int run(const options& o) {
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/kyvrn_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string work = tmpl;
  const std::string script = o.source + "/scripts/mariadb-private";
  bench::PrivateDb mdb(script, work + "/db");
  bench::start_watcher(script, work + "/db", work);
  std::string err, out;
  if (!mdb.Start(&err)) {
    fprintf(stderr, "kyvrn_bench: %s\n", err.c_str());
    return 1;
  }
  // Two databases: kyvbench holds the server's tables for kyvd, kyvbench_web the web tables
  // through which this program and kyvrn exchange rows.
  if (!mdb.Client({"-e", "CREATE DATABASE kyvbench CHARACTER SET cp1251; CREATE DATABASE kyvbench_web CHARACTER SET cp1251"},
                  "", &out) ||
      !mdb.Client({"kyvbench"}, o.source + "/server/sql/schema.sql", &out) ||
      !mdb.Client({"kyvbench_web"}, o.source + "/dispatch/sql/web.sql", &out)) {
    fprintf(stderr, "kyvrn_bench: schema: %s\n", out.c_str());
    return 1;
  }
  db = mysql_init(nullptr);
  // Must come before the connect, where the option takes effect; it matches the character set of
  // both databases.
  mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "cp1251");
  if (mysql_real_connect(db, "127.0.0.1", "root", "", "kyvbench", static_cast<unsigned>(mdb.port()), nullptr, 0) ==
      nullptr) {
    fprintf(stderr, "kyvrn_bench: %s\n", mysql_error(db));
    return 1;
  }
  uint8_t cred[16];
  memcpy(cred, kDaemonPassword, 16);
  // Sixteen characters with no terminator, so it must not be used as a C string.
  const uint8_t user_pass[16] = {'b', 'e', 'n', 'c', 'h', '-', 'u', 's', 'e', 'r', '-', 'p', 'a', 's', 's', '1'};
  const uint8_t none[16] = {};
  std::string users = "(" + std::to_string(kDaemon) + ", '" + digest_hex(kDaemon, cred) + "', 65535), (" +
                      std::to_string(kUser) + ", '" + digest_hex(kUser, user_pass) + "', 5), (" +
                      std::to_string(kWebUser) + ", '" + digest_hex(kWebUser, none) + "', 5)";
  for (int i = 0; i < o.users; ++i)
    users += ", (" + std::to_string(kIdleFirst + i) + ", '" + digest_hex(kIdleFirst + i, none) + "', 5)";
  if (!sql("INSERT INTO userright (kyvid, pass, right_) VALUES " + users) ||
      !sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (500, 1005, 16383)"))
    return 1;

  const int port = bench::free_port();
  bench::KyvdProcess kyvd;
  std::string conf = "selfid = 7\nport = " + std::to_string(port) + "\nhost = 127.0.0.1\npasswd = peer\nlogfile = \"" +
                     work + "/kyv.log\"\nmysql_server = \"127.0.0.1:" + std::to_string(mdb.port()) +
                     "\"\nmysql_user = root\nmysql_passwd = \"\"\nmysql_db = kyvbench\n";
  if (!kyvd.Start(o.kyvd, work, conf, port, &err)) {
    fprintf(stderr, "kyvrn_bench: %s\n", err.c_str());
    return 1;
  }
  {
    std::ofstream f(work + "/kyvrn.conf");
    f << "mode = \"register webclients\"\nkyvserv = 127.0.0.1\nkyvport = " << port << "\nkyvid = " << kDaemon
      << "\nkyvpassword = " << kDaemonPassword << "\nmysql_server = \"127.0.0.1:" << mdb.port()
      << "\"\nmysql_user = root\nmysql_passwd = \"\"\nmysql_db = kyvbench_web\nlu_rights = 1\nperiod = " << kPeriod
      << "\nlogfile = \"" << work << "/kyvrn.log\"\n";
  }
  pid_t rn = fork();
  // The child asks for SIGTERM on its parent's death, a setting that survives execl, so a return
  // from run() before the kill at its end leaves no daemon behind. If execl fails, _exit leaves
  // without running the destructors and stdio flushes that belong to the parent.
  if (rn == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execl(o.kyvrn.c_str(), o.kyvrn.c_str(), "-c", (work + "/kyvrn.conf").c_str(), "-m", "2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Flag 2 on the daemon's own row is taken as the sign that it is up; the later steps wait for
  // the same value on the web users' rows.
  if (!wait_for([] { return value("SELECT flag FROM kyvbench_web.kyv_ownusers WHERE user_id=500") == "2"; }, 60)) {
    fprintf(stderr, "kyvrn_bench: kyvrn did not start; see %s/kyvrn.log\n", work.c_str());
    return 1;
  }

  // 1. History rows: element rows of a catalogue of the group, all at once.
  // A row's time is from the end of the one before it to its own
  // confirmation, within a burst of the daemon's round (the daemon takes up
  // to five rows a round; the wait between rounds is its period).
  sql("INSERT INTO kyvbench_web.Catalogue (CAT_ID, CAT_MSGTYPE, CAT_NAME) VALUES (5, '1005', 'Bench')");
  std::string els, hist;
  for (int i = 0; i < o.rows; ++i) {
    els += std::string(i ? "," : "") + "(" + std::to_string(1000 + i) + ", 5, 'element " + std::to_string(i) + "')";
    hist += std::string(i ? "," : "") + "(UNIX_TIMESTAMP(), 14, 1, " + std::to_string(1000 + i) + ", '5')";
  }
  // The elements go in before the History rows that name them, because the daemon is already
  // making its rounds and may take a History row as soon as it appears.
  sql("INSERT INTO kyvbench_web.Elements (EL_ID, CAT_ID, EL_NAME) VALUES " + els);
  const auto rows_start = bench_clock::now();
  sql("INSERT INTO kyvbench_web.History (His_Datetime, His_Table, His_Action, His_InId, His_AdditionKeyOrID) VALUES " +
      hist);
  std::map<std::string, bench_clock::time_point> done_at;
  // Allows three times the rounds needed at five rows each, plus a minute: 200 rows give 200 / 5 *
  // 1 * 3 + 60 = 180 seconds. emplace keeps the first time a row was seen, so later polls, which
  // read the finished rows again, don't move it.
  wait_for([&] {
    for (auto& r : rows_of("SELECT His_id FROM kyvbench_web.History WHERE His_Flag=2"))
      done_at.emplace(r[0], bench_clock::now());
    return static_cast<int>(done_at.size()) >= o.rows;
  }, o.rows / 5 * kPeriod * 3 + 60);
  const double rows_s = bench::ms_of(bench_clock::now() - rows_start) / 1000;
  std::vector<bench_clock::time_point> times;
  for (auto& [id, t] : done_at) times.push_back(t);
  // The map is ordered by the id as text ("10" before "9"), so the times are sorted before
  // neighbours are subtracted.
  std::sort(times.begin(), times.end());
  bench::Latencies row_lat;
  // A gap of half a period or more is the wait between rounds and is left out. With 200 rows in 40
  // full rounds, 39 of the 199 gaps go and 160 count.
  for (size_t i = 1; i < times.size(); ++i)
    if (bench::ms_of(times[i] - times[i - 1]) < 500.0 * kPeriod) row_lat.Add(times[i] - times[i - 1]);
  print("History row to its confirmation", row_lat, "p99 <= 20 ms");
  printf("%-44s %zu of %d rows in %.1f s (rounds every %d s, five rows a round)\n", "History rows done", done_at.size(),
         o.rows, rows_s, kPeriod);

  // 2. Web messages both ways between a web user and a logged-in user.
  sql("INSERT INTO kyvbench_web.kyv_ownusers (user_id, flag, data, last_date) VALUES (4001, 0, 'online', "
      "UNIX_TIMESTAMP())");
  bench::BenchConn u;
  // One deadline for both the login and going online.
  const auto dl = bench_clock::now() + std::chrono::seconds(60);
  const uint8_t key[16] = {0xB1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  if (!u.Login(port, kUser, user_pass, key, dl) || !u.GoOnline(dl)) {
    fprintf(stderr, "kyvrn_bench: user login: %s\n", u.error().c_str());
    return 1;
  }
  wait_for([] { return value("SELECT flag FROM kyvbench_web.kyv_ownusers WHERE user_id=4001") == "2"; }, 60);
  bench::Latencies to_user, to_web;
  for (int i = 0; i < o.messages; ++i) {
    const std::string text = "web message " + std::to_string(i);
    const auto t0 = bench_clock::now();
    sql("INSERT INTO kyvbench_web.kyv_messages (direction, user_from, user_to, data) VALUES ('outgoing', 4001, 3001, '" +
        text + "')");
    kyv_record r;
    bool got = false;
    // Every record received is confirmed, but only one of type 4 with this very text ends the
    // wait; the number in the text tells it from earlier messages. A message that doesn't come
    // adds no sample, so n falls below the number sent.
    while (!got && u.WaitRipm(&r, bench_clock::now() + std::chrono::seconds(30))) {
      u.Confirm(r);
      got = r.w[3] == 4 && r.data == text;
    }
    if (got) to_user.Add(bench_clock::now() - t0);
  }
  for (int i = 0; i < o.messages; ++i) {
    const std::string text = "answer " + std::to_string(i);
    const auto t0 = bench_clock::now();
    kyv_record m{{0, 0, static_cast<uint32_t>(kWebUser), 4, 0, 3600}, text};
    kyv_confirm c;
    if (!u.SendRecord(m) || !u.WaitConfirm(&c, bench_clock::now() + std::chrono::seconds(30))) break;
    // The clock started before the send, so the sample covers the server's confirmation and the
    // daemon's insert until the row can be read by SQL.
    if (wait_for([&] {
          return value("SELECT COUNT(*) FROM kyvbench_web.kyv_messages WHERE direction='incoming' AND data='" + text +
                       "'") == "1";
        }, 30))
      to_web.Add(bench_clock::now() - t0);
  }
  print("web message: web side to the user", to_user, "p99 <= period + 1 s = 2000 ms");
  print("web message: the user to the web side", to_web, "p99 <= period + 1 s = 2000 ms");

  // 3. Idle web users: their threads logged in, then nothing to do.
  std::string idle;
  for (int i = 0; i < o.users; ++i)
    idle += std::string(i ? "," : "") + "(" + std::to_string(kIdleFirst + i) + ", 0, 'online', UNIX_TIMESTAMP())";
  sql("INSERT INTO kyvbench_web.kyv_ownusers (user_id, flag, data, last_date) VALUES " + idle);
  // Counting from kIdleFirst leaves out the daemon's own row and user 4001. A timeout doesn't stop
  // the measurement; it only adds "not all" to the printed line.
  const bool all = wait_for([&] {
    return value("SELECT COUNT(*) FROM kyvbench_web.kyv_ownusers WHERE flag=2 AND user_id>=" +
                 std::to_string(kIdleFirst)) == std::to_string(o.users);
  }, 300);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last logins settle
  const long t0 = cpu_ticks(rn);
  const auto w0 = bench_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  const long t1 = cpu_ticks(rn);
  const double wall = bench::ms_of(bench_clock::now() - w0) / 1000;
  // Ticks to seconds, over the measured wall time: 45 ticks at 100 a second over 30 s are 1.5 %.
  // The ticks are those of the whole process, all threads together, so the figure could pass 100.
  const double percent = 100.0 * static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
  printf("%-44s %5.2f %% of one core over %.0f s (%s%d users online)   goal: <= %.0f %%\n", "CPU of idle web users",
         percent, wall, all ? "" : "not all ", o.users, kIdleGoalPercent);

  // The daemon is stopped and reaped first, while kyvd and the database it uses still run; the
  // work directory goes last, as it holds their data and logs.
  kill(rn, SIGTERM);
  int st = 0;
  waitpid(rn, &st, 0);
  mysql_close(db);
  if (!kyvd.Stop(&err)) fprintf(stderr, "kyvrn_bench: %s\n", err.c_str());
  mdb.Stop();
  std::string rm = "rm -rf '" + work + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "kyvrn_bench: could not remove %s\n", work.c_str());
  (void)kRowGoalMs;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value from the next argument and moves i past it. An option that comes last, with
    // no value, keeps its default.
    auto num = [&](int* v) {
      if (i + 1 < argc) *v = atoi(argv[++i]);
    };
    if (a == "--rows") num(&o.rows);
    else if (a == "--messages") num(&o.messages);
    else if (a == "--users") num(&o.users);
    else if (a == "--idle-seconds") num(&o.idle_seconds);
    else pos.push_back(a);
  }
  if (pos.size() != 3) {
    fprintf(stderr, "usage: kyvrn_bench <kyvd> <kyvrn> <source dir> [--rows N] [--messages N] [--users N] "
                    "[--idle-seconds S]\n");
    return 64;
  }
  o.kyvd = pos[0];
  o.kyvrn = pos[1];
  o.source = pos[2];
  return run(o);
}
