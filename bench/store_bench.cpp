// Benchmark of the client's local store: the catalogue database and the
// history database, each a fresh SQLite file made from its creation script
// in a temporary folder, driven through the same classes the client uses.
//
//   store_bench [options] SOURCE_DIR
//
// Figures, one line each on standard output:
//   - catalogue update records per second through the catalogue store, a
//     pass of new rows and a pass changing them: decoding and folding
//     (ParseMessage, CoalesceRecords), writing inside one BeginUpdate ..
//     EndUpdate (WriteRecord) and applying to the model (ApplyStoreRecords,
//     FinishApply), each stage and the whole;
//   - the load of the catalogue from the database into a new model
//     (LoadCache), elements and links per second;
//   - single-row inserts per second through the bridge into the history
//     database's message table, one statement per transaction and in
//     BeginUpdate .. EndUpdate batches;
//   - keyed reads per second: a message by its key through a result set,
//     and an element's content through the catalogue store.
// Progress and errors go to standard error. The exit status is 0 only when
// every figure was measured and every row written was read back.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogStore.h"
#include "catalogue/tests/record_builders.h"
#include "platform/core/cp1251.h"

namespace {

using bench::parse_int;

using bench_clock = std::chrono::steady_clock;
using kyvcat_test::ElRec;
using kyvcat_test::LinkRec;
using kyvcat_test::Msg;

constexpr int kUsersCatalog = 2;        // users: elements with phone numbers
constexpr int kDepartmentsCatalog = 10; // departments: the users' main parents
constexpr int kUsersPerDepartment = 50;
constexpr int kServerId = 1;            // the server that numbers the catalogue messages
constexpr int kUpdateMsgType = 1005;    // a catalogue section message
constexpr int kMessageDate = 1700000000;
constexpr int kMessageUser = 1001;      // the partner of the history rows
constexpr size_t kHistoryBodyBytes = 200;

struct store_options {
  std::string source;
  int elements = 20000;       // users in the catalogue (plus one department per 50 and one link each)
  int per_message = 500;      // update records per catalogue message
  int rows = 20000;           // history rows inserted in batches
  int batch = 1000;           // rows per BeginUpdate .. EndUpdate
  int single_rows = 2000;     // history rows inserted one statement per transaction
  int reads = 20000;          // keyed reads of each kind
  bool keep = false;          // keep the database files
};

void usage() {
  fprintf(stderr,
          "usage: store_bench [options] SOURCE_DIR\n"
          "  SOURCE_DIR         the source tree (res/sql with the creation scripts)\n"
          "options:\n"
          "  --elements N       users in the catalogue; one department per 50 users and a\n"
          "                     link per user are added (default 20000)\n"
          "  --per-message N    update records per catalogue message (default 500)\n"
          "  --rows N           history rows inserted in batches (default 20000)\n"
          "  --batch N          rows per BeginUpdate .. EndUpdate batch (default 1000)\n"
          "  --single-rows N    history rows inserted one transaction each (default 2000)\n"
          "  --reads N          keyed reads of each kind (default 20000)\n"
          "  --keep             keep the folder with the database files\n");
}

bool parse_args(int argc, char** argv, store_options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = nullptr;
    auto value = [&] {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--elements") ok = value() && parse_int(v, 1, 10000000, &o->elements);
    else if (a == "--per-message") ok = value() && parse_int(v, 1, 100000, &o->per_message);
    else if (a == "--rows") ok = value() && parse_int(v, 1, 10000000, &o->rows);
    else if (a == "--batch") ok = value() && parse_int(v, 1, 10000000, &o->batch);
    else if (a == "--single-rows") ok = value() && parse_int(v, 1, 10000000, &o->single_rows);
    else if (a == "--reads") ok = value() && parse_int(v, 1, 100000000, &o->reads);
    else if (a == "--keep") o->keep = true;
    else if (a == "-h" || a == "--help") return false;
    else if (!a.empty() && a[0] == '-') ok = false;
    else positional.push_back(a);
    if (!ok) {
      fprintf(stderr, "store_bench: bad option %s%s%s\n", a.c_str(), v ? " " : "", v ? v : "");
      return false;
    }
  }
  if (positional.size() != 1) return false;
  o->source = positional[0];
  return true;
}

double seconds_since(bench_clock::time_point t0) {
  return std::chrono::duration<double>(bench_clock::now() - t0).count();
}

// n per second over s seconds; 0 for a stage too short to time.
double rate(double n, double s) { return s > 0 ? n / s : 0; }

// ---- Catalogue ----------------------------------------------------------------

// The content of a user's card: the tags a directory entry carries, with
// two phone numbers, so that every element write also rewrites its PHONES
// rows.
std::string user_content(int id, int version) {
  std::string n = std::to_string(id);
  return "<defaultphone>cellular</defaultphone><cellular>+7 (900) 1" + n + "</cellular><internal_number>" +
         std::to_string(1000 + id % 9000) + "</internal_number><post>" + W("Инженер") + " " +
         std::to_string(version) + "</post><email>user" + n + "@example.org</email>";
}

// Catalogue messages of the whole directory: departments, users (ADD, or
// MOD with a changed card when `change`) and each user's main link to its
// department; at most per_message records per message.
std::vector<std::string> directory_messages(const store_options& o, bool change, int* records) {
  std::vector<std::string> out;
  std::string body;
  int in_body = 0;
  *records = 0;
  auto add = [&](std::string rec) {
    body += rec;
    ++*records;
    if (++in_body == o.per_message) {
      out.push_back(Msg(kUpdateMsgType, body));
      body.clear();
      in_body = 0;
    }
  };
  const int op = change ? kStoreOpMod : kStoreOpAdd;
  const int departments = (o.elements + kUsersPerDepartment - 1) / kUsersPerDepartment;
  for (int d = 1; d <= departments; ++d)
    add(ElRec(op, kDepartmentsCatalog, d, W("Отдел ") + std::to_string(d), "<code>" + std::to_string(d) + "</code>"));
  for (int u = 1; u <= o.elements; ++u) {
    add(ElRec(op, kUsersCatalog, u, W("Сотрудник ") + std::to_string(u), user_content(u, change ? 2 : 1)));
    if (!change) add(LinkRec(kStoreOpAdd, kDepartmentsCatalog, 1 + (u - 1) / kUsersPerDepartment, kUsersCatalog, u, 1));
  }
  if (in_body > 0) out.push_back(Msg(kUpdateMsgType, body));
  return out;
}

// One update pass as the catalogue receiver runs it, timed by stage. False
// when a record could not be written (the first error on standard error).
bool figure_catalogue_pass(const store_options& o, TBaseCatalogClient& model, bool change) {
  const char* pass = change ? "change" : "add";
  int records = 0;
  std::vector<std::string> messages = directory_messages(o, change, &records);
  fprintf(stderr, "store_bench: catalogue pass %s: %d records in %zu messages\n", pass, records, messages.size());

  auto t0 = bench_clock::now();
  uint32_t number = change ? 100000 : 0;
  for (const std::string& m : messages) model.ParseMessage(kServerId, ++number, kMessageDate, kUpdateMsgType, m);
  const int pending = model.CoalesceRecords();
  const double parse_s = seconds_since(t0);

  auto t1 = bench_clock::now();
  std::vector<std::string> errors;
  std::vector<bool> db_errors;
  const bool committed = kyvcat_test::WritePendingRecords(model, errors, db_errors);
  const double write_s = seconds_since(t1);
  const int failed = static_cast<int>(errors.size());
  const int written = static_cast<int>(model.Pending().size());  // a failed record leaves the list
  const std::string first_error = errors.empty() ? std::string() : errors.front();
  TADOSimpleBridge* bridge = model.Bridge();

  auto t2 = bench_clock::now();
  model.BeginUpdate();
  model.ApplyStoreRecords(model.Pending());
  model.FinishApply();
  model.EndUpdate();
  const double apply_s = seconds_since(t2);

  if (!committed || failed > 0 || pending != records) {
    fprintf(stderr, "store_bench: catalogue pass %s: %d of %d records pending, %d failed%s%s%s\n", pass, pending,
            records, failed, first_error.empty() ? "" : " (first: ", first_error.c_str(),
            first_error.empty() ? "" : ")");
    if (!committed) fprintf(stderr, "store_bench: the batch did not commit: %s\n", bridge->LastError().c_str());
    return false;
  }
  const double total_s = parse_s + write_s + apply_s;
  printf("catalogue pass=%s records=%d messages=%zu parse_fold_per_s=%.0f write_per_s=%.0f apply_per_s=%.0f "
         "total_per_s=%.0f total_s=%.3f\n",
         pass, records, messages.size(), rate(records, parse_s), rate(written, write_s), rate(written, apply_s),
         rate(records, total_s), total_s);
  fflush(stdout);
  return true;
}

// A new model on the same file, loaded as the client does at start: the
// departments and users with the links between them.
bool figure_load_cache(const store_options& o, const std::string& folder) {
  TBaseCatalogClient model(nullptr);
  model.SetDataFolder(folder);
  if (!model.Bridge()->Connect()) {
    fprintf(stderr, "store_bench: cannot open the catalogue again: %s\n", model.Bridge()->LastError().c_str());
    return false;
  }
  auto t0 = bench_clock::now();
  model.LoadCache({kDepartmentsCatalog}, {kUsersCatalog}, {kDepartmentsCatalog, kUsersCatalog});
  const double s = seconds_since(t0);
  TBaseCatalog* users = model.GetCatalog(kUsersCatalog);
  TBaseCatalog* departments = model.GetCatalog(kDepartmentsCatalog);
  const int n_users = users ? users->Count() : 0;
  const int n_departments = departments ? departments->Count() : 0;
  TBaseElement* last = model.FindElement(o.elements, kUsersCatalog);
  const bool linked = last != nullptr && last->GetParent() != nullptr;
  if (n_users != o.elements || !linked) {
    fprintf(stderr, "store_bench: LoadCache gave %d of %d users%s\n", n_users, o.elements,
            linked ? "" : ", the last one without its department");
    return false;
  }
  const int elements = n_users + n_departments;
  printf("load_cache elements=%d links=%d seconds=%.3f elements_per_s=%.0f\n", elements, n_users, s,
         rate(elements, s));
  fflush(stdout);
  model.Bridge()->Disconnect();
  return true;
}

// Keyed reads of elements' content through the store (any element of the
// directory, in a fixed random order).
bool figure_element_reads(const store_options& o, TBaseCatalogClient& model) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, o.elements);
  size_t bytes = 0;
  auto t0 = bench_clock::now();
  for (int i = 0; i < o.reads; ++i) {
    const int id = pick(rng);
    std::string content = model.ReadElementContent(id, kUsersCatalog);
    if (content.empty()) {
      fprintf(stderr, "store_bench: element %d has no content\n", id);
      return false;
    }
    bytes += content.size();
  }
  const double s = seconds_since(t0);
  printf("reads kind=element_content reads=%d reads_per_s=%.0f mean_bytes=%.0f\n", o.reads, rate(o.reads, s),
         static_cast<double>(bytes) / o.reads);
  fflush(stdout);
  return true;
}

// ---- History database -------------------------------------------------------

const char* const kInsertMessage =
    "INSERT INTO MSGS (MSG_SER_ID, MSG_NUM_ID, USER_ID, MSG_DIRECTION, MSG_DATE, MSG_CONTENT) "
    "VALUES (?, ?, ?, ?, ?, ?)";

std::string history_body(int n) {
  std::string s = W("Сообщение номер ") + std::to_string(n) + ": ";
  while (s.size() < kHistoryBodyBytes) s += W("текст переписки ");
  s.resize(kHistoryBodyBytes);
  return s;
}

localdb::TDbParams history_row(int server, int n) {
  return {localdb::TDbValue(server), localdb::TDbValue(n),          localdb::TDbValue(kMessageUser),
          localdb::TDbValue(n % 2),  localdb::TDbValue(kMessageDate + n), localdb::TDbValue(history_body(n))};
}

// Inserts count rows of server `server`, in batches of `batch` rows inside
// BeginUpdate .. EndUpdate, or one transaction per row when batch is 0.
bool insert_rows(TADOSimpleBridge& bridge, int server, int count, int batch) {
  try {
    for (int n = 1; n <= count;) {
      const int end = batch > 0 ? std::min(count, n + batch - 1) : n;
      if (batch > 0) bridge.BeginUpdate();
      for (; n <= end; ++n) bridge.ExecSQL(kInsertMessage, history_row(server, n));
      if (batch > 0 && !bridge.EndUpdate()) {
        fprintf(stderr, "store_bench: a batch did not commit: %s\n", bridge.LastError().c_str());
        return false;
      }
    }
  } catch (const std::exception& e) {
    if (batch > 0) bridge.EndUpdate(false);
    fprintf(stderr, "store_bench: insert failed: %s\n", e.what());
    return false;
  }
  return true;
}

// The inserts one by one, then in batches, then keyed reads of what was
// written.
bool figure_history(const store_options& o, TADOSimpleBridge& bridge) {
  constexpr int kSingleServer = 1, kBatchServer = 2;
  auto t0 = bench_clock::now();
  if (!insert_rows(bridge, kSingleServer, o.single_rows, 0)) return false;
  const double single_s = seconds_since(t0);
  printf("inserts mode=one_per_transaction rows=%d rows_per_s=%.0f\n", o.single_rows, rate(o.single_rows, single_s));
  fflush(stdout);

  auto t1 = bench_clock::now();
  if (!insert_rows(bridge, kBatchServer, o.rows, o.batch)) return false;
  const double batch_s = seconds_since(t1);
  printf("inserts mode=batched batch=%d rows=%d rows_per_s=%.0f\n", o.batch, o.rows, rate(o.rows, batch_s));
  fflush(stdout);

  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, o.rows);
  auto t2 = bench_clock::now();
  try {
    for (int i = 0; i < o.reads; ++i) {
      const int n = pick(rng);
      TBridgeSelect q(&bridge);
      q.Open("SELECT MSG_CONTENT FROM MSGS WHERE MSG_SER_ID = ? AND MSG_NUM_ID = ?",
             {localdb::TDbValue(kBatchServer), localdb::TDbValue(n)});
      if (q.Eof() || q.FieldAsString(0) != history_body(n)) {
        fprintf(stderr, "store_bench: message %d:%d was not read back\n", kBatchServer, n);
        return false;
      }
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "store_bench: keyed read failed: %s\n", e.what());
    return false;
  }
  const double read_s = seconds_since(t2);
  printf("reads kind=message_by_key reads=%d reads_per_s=%.0f\n", o.reads, rate(o.reads, read_s));
  fflush(stdout);
  return true;
}

// The SQLite settings that decide what a commit costs.
void print_settings(TADOSimpleBridge& bridge) {
  std::string values[2];
  const char* names[2] = {"journal_mode", "synchronous"};
  for (int i = 0; i < 2; ++i) {
    try {
      TBridgeSelect q(&bridge);
      q.Open(std::string("PRAGMA ") + names[i]);
      if (!q.Eof()) values[i] = q.FieldAsString(0);
    } catch (const std::exception&) {
      values[i] = "?";
    }
  }
  static const char* const levels[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
  if (values[1].size() == 1 && values[1][0] >= '0' && values[1][0] <= '3') values[1] = levels[values[1][0] - '0'];
  printf("sqlite journal_mode=%s synchronous=%s\n", values[0].c_str(), values[1].c_str());
  fflush(stdout);
}

bool run(const store_options& o, const std::string& folder) {
  bool ok = true;
  {
    TBaseCatalogClient model(nullptr);
    model.SetDataFolder(folder);
    if (!model.Bridge()->Connect()) {
      fprintf(stderr, "store_bench: cannot create the catalogue database: %s\n", model.Bridge()->LastError().c_str());
      return false;
    }
    print_settings(*model.Bridge());
    ok = figure_catalogue_pass(o, model, false) && figure_catalogue_pass(o, model, true) &&
         figure_element_reads(o, model);
    model.Bridge()->Disconnect();
  }
  if (ok) ok = figure_load_cache(o, folder);

  TADOSimpleBridge history(folder + "history.mdb");
  history.ScriptResource = "SQL_HISTORY";
  if (!history.Connect()) {
    fprintf(stderr, "store_bench: cannot create the history database: %s\n", history.LastError().c_str());
    return false;
  }
  if (!figure_history(o, history)) ok = false;
  history.Disconnect();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  store_options o;
  if (!parse_args(argc, argv, &o)) {
    usage();
    return 2;
  }
  const std::string sql = o.source + "/res/sql";
  if (access((sql + "/SQL_CATALOG.sql").c_str(), R_OK) != 0 || access((sql + "/SQL_HISTORY.sql").c_str(), R_OK) != 0) {
    fprintf(stderr, "store_bench: %s is not the source tree (no res/sql/SQL_CATALOG.sql, SQL_HISTORY.sql)\n",
            o.source.c_str());
    return 1;
  }
  SetSqlResourceFolder(utf8_to_cp1251(sql));

  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kyvstore.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    fprintf(stderr, "store_bench: cannot create %s: %s\n", tmpl.c_str(), strerror(errno));
    return 1;
  }
  const std::string folder = tmpl + "/";

  // The catalogue model announces its changes on the application's bus,
  // which needs an application object.
  int qt_argc = 1;
  char arg0[] = "store_bench";
  char* qt_argv[] = {arg0, nullptr};
  QCoreApplication app(qt_argc, qt_argv);

  printf("config elements=%d per_message=%d rows=%d batch=%d single_rows=%d reads=%d\n", o.elements, o.per_message,
         o.rows, o.batch, o.single_rows, o.reads);
  fflush(stdout);
  bool ok = false;
  try {
    ok = run(o, utf8_to_cp1251(folder));  // file names are windows-1251 in the store
  } catch (const std::exception& e) {
    fprintf(stderr, "store_bench: %s\n", e.what());
  }
  if (o.keep) {
    fprintf(stderr, "store_bench: databases kept in %s\n", tmpl.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
  if (!ok) fprintf(stderr, "store_bench: FAILED: not every figure could be measured\n");
  return ok ? 0 : 1;
}
