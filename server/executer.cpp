// The executer pool. Jobs are posted by the network thread (and by the main
// thread for the pseudo connection) and taken by the executer threads from
// one queue in the order posted.
#include "server/executer.h"

#include <mysql.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/http_gate.h"
#include "server/log.h"
#include "server/net.h"
#include "server/route.h"
#include "server/server.h"
#include "server/work.h"

namespace {

int thread_count = KYV_EXECUTERS_DEFAULT;
kyv_db_params db_params;
std::atomic<int> thread_counter{0};

// One queue of jobs and the threads that take them. A thread that finds
// the queue empty waits until a job posted for it wakes it (a token);
// threads come back for the next job without being woken.
struct job_pool {
  std::mutex lock;
  std::condition_variable cv;         // idle threads wait here for a token
  std::condition_variable gather_cv;  // the gathering thread waits here
  std::deque<executer_job*> queue;
  bool stopping = false;
  size_t idle = 0;        // threads waiting for a token
  size_t tokens = 0;      // wake-ups given and not yet taken
  size_t grouping = 0;    // threads at work on a job that takes others of its group along
  bool gathering = false; // a woken thread waits for more jobs of a group (below)
  size_t takes = 0;       // jobs taken from the queue so far
  std::vector<std::thread> threads;
};

job_pool db_pool;    // database work: one MySQL connection per thread
job_pool http_pool;  // fetches of the HTTP gate, which may take long
job_pool rsa_pool;   // private-key decryption of secure logins (no database)
job_pool upkeep_pool;  // the server's own periodic jobs: their own thread and connection
executer_work_fn work_instead = nullptr;  // stands in for the database and the fetches

// Finished job records, kept with the room of their data for the next jobs:
// posting a job (on the network thread, for nearly every request) then
// takes nothing from the allocator. Executer threads give records back as
// their jobs finish and the network thread takes them; the lock is held
// for a pointer's move. Few and small, so idle the pool holds little.
constexpr size_t kSpareJobs = 1024;        // records kept at most
constexpr size_t kSpareJobData = 512;      // a record keeps at most this much room for data
std::mutex spare_lock;                     // the vector below
std::vector<executer_job*> spare_jobs;

// A job record for a connection's job with a copy of its data; null when
// memory is short (logged as the allocation that failed).
executer_job* new_job(client_data* c, int cmd, const void* data, size_t len) {
  executer_job* j = nullptr;
  {
    std::lock_guard<std::mutex> g(spare_lock);
    if (!spare_jobs.empty()) {
      j = spare_jobs.back();
      spare_jobs.pop_back();
    }
  }
  if (j == nullptr) j = new (std::nothrow) executer_job;
  if (j == nullptr) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(sizeof(executer_job)), "out of memory");
    return nullptr;
  }
  j->conn = c;
  j->cmd = cmd;
  try {
    if (len > 0) {
      j->data.assign(static_cast<const char*>(data), len);
    } else {
      j->data.clear();
    }
  } catch (const std::bad_alloc&) {
    delete j;
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(len), "out of memory");
    return nullptr;
  }
  return j;
}

// Gives a job record back once its job is over (any thread).
void free_job(executer_job* j) {
  // A login's data (its credential) does not stay in a kept record.
  if (j->cmd == C_PLAINAUTH || j->cmd == C_SECUREAUTH) OPENSSL_cleanse(j->data.data(), j->data.size());
  if (j->data.capacity() <= kSpareJobData) {
    j->conn = nullptr;
    std::lock_guard<std::mutex> g(spare_lock);
    if (spare_jobs.size() < kSpareJobs) {
      try {
        spare_jobs.push_back(j);
        return;
      } catch (const std::bad_alloc&) {
        // No room to keep it: it goes back to the allocator.
      }
    }
  }
  delete j;
}

// Frees the records kept (the pool's stop).
void free_spare_jobs() {
  std::lock_guard<std::mutex> g(spare_lock);
  for (executer_job* j : spare_jobs) delete j;
  std::vector<executer_job*>().swap(spare_jobs);
}

// A thread woken for jobs of a group while other threads are at work on
// groups waits until kGroupWakeJobs are queued for each of those threads,
// or no thread is at work on a group any more, or kGatherMs have passed
// without any thread taking a job (a group held up in the database), before
// it takes them: a thread taken from its sleep for each few jobs would make
// groups so small that the database did more work per message, and more
// executers would do worse than fewer. A thread back from its work takes
// what waits at once; the gathering one then waits on. Measured with 256
// senders one message each in flight, 4 and 16 executers: 16 jobs (8
// messages and their confirmations) a thread at work keep the database's
// connections busy about 0.6 of the time against 0.45 with 64, for a
// fifth more messages a second at 4 and no fewer at 16; the database does
// about a seventh more work a message in groups of that size.
constexpr size_t kGroupWakeJobs = 16;
constexpr auto kGatherMs = std::chrono::milliseconds(2);

// Whether the calling thread holds a job of its pool, and whether that job
// was one of a group (it counts in `grouping` until the thread is back).
thread_local bool holds_job = false;
thread_local bool holds_group = false;

bool is_group_job(const executer_job* j) { return executer_group_of(j) != KYV_GROUP_NONE; }

// Queues a job; false once the pool is stopping (the job is not taken).
// An idle thread is woken for it only when no thread will take it anyway:
// a job that is not of a group wakes one idle thread for each such job
// waiting; a job of a group wakes one when no thread has been woken or
// gathers, and a gathering thread hears when enough have come.
bool post_job(job_pool& p, executer_job* j) {
  bool wake = false, gathered = false;
  {
    std::lock_guard<std::mutex> g(p.lock);
    if (p.stopping) return false;
    p.queue.push_back(j);
    if (!is_group_job(j))
      wake = p.idle > p.tokens && p.tokens < p.queue.size();
    else
      wake = p.idle > p.tokens && p.tokens == 0 && !p.gathering;
    gathered = p.gathering && p.queue.size() >= kGroupWakeJobs * std::max<size_t>(p.grouping, 1);
    if (wake) ++p.tokens;
  }
  if (wake) p.cv.notify_one();
  if (gathered) p.gather_cv.notify_one();
  return true;
}

executer_job* take_job(job_pool& p) {
  std::unique_lock<std::mutex> g(p.lock);
  if (holds_job && holds_group && --p.grouping == 0 && p.gathering) p.gather_cv.notify_one();
  holds_job = holds_group = false;
  bool woken = false;
  for (;;) {
    if (p.stopping) return nullptr;
    if (!p.queue.empty()) {
      if (woken && !p.gathering && p.grouping > 0 && is_group_job(p.queue.front()) &&
          p.queue.size() < kGroupWakeJobs * p.grouping) {
        p.gathering = true;
        for (size_t seen = p.takes;; seen = p.takes) {
          const bool enough = p.gather_cv.wait_for(g, kGatherMs, [&p] {
            return p.stopping || p.grouping == 0 || p.queue.size() >= kGroupWakeJobs * p.grouping;
          });
          if (enough || p.queue.empty() || p.takes == seen) break;
        }
        p.gathering = false;
        woken = false;
        continue;
      }
      break;
    }
    ++p.idle;
    p.cv.wait(g, [&p] { return p.stopping || p.tokens > 0; });
    --p.idle;
    if (p.tokens > 0) --p.tokens;
    woken = true;
  }
  executer_job* j = p.queue.front();
  p.queue.pop_front();
  ++p.takes;
  holds_job = true;
  holds_group = is_group_job(j);
  if (holds_group) ++p.grouping;
  return j;
}

// Adds to `group` (which holds a job of a group) the waiting jobs of the
// same group, in the order posted, up to KYV_GROUP_JOBS jobs and
// KYV_GROUP_BYTES bytes of records; it does not wait for more. Each
// connection has one job at a time, so the jobs taken do not overtake one
// another's work.
void take_group(job_pool& p, std::vector<executer_job*>* group) {
  const int kind = executer_group_of(group->front());
  size_t bytes = group->front()->data.size();
  bool wake = false;
  std::unique_lock<std::mutex> g(p.lock);
  if (p.stopping) return;
  auto kept = p.queue.begin();
  for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
    executer_job* j = *it;
    if (group->size() < KYV_GROUP_JOBS && bytes + j->data.size() <= KYV_GROUP_BYTES &&
        executer_groups_join(kind, executer_group_of(j))) {
      group->push_back(j);
      bytes += j->data.size();
    } else {
      *kept++ = j;
    }
  }
  p.queue.erase(kept, p.queue.end());
  // Jobs left behind (of another group, or past the group's size) get a
  // thread of their own when one is idle and none is woken for them.
  if (!p.queue.empty() && p.idle > p.tokens && p.tokens == 0 && !p.gathering) {
    ++p.tokens;
    wake = true;
  }
  g.unlock();
  if (wake) p.cv.notify_one();
}

// Adds to `batch` (which holds one job) the jobs waiting in the queue, in
// the order posted, until it holds `max` or its share of what waits: the
// jobs waiting and its own divided among the pool's `threads`, so that a
// burst is split among the threads instead of one thread taking it all
// while the others sleep (each job of a decryption batch costs its thread
// about a tenth of a millisecond: a batch taken whole would keep its
// last login waiting for the whole batch). It does not wait for more; the
// idle threads are woken for what it leaves.
void take_more(job_pool& p, std::vector<executer_job*>* batch, size_t max, size_t threads) {
  size_t wake = 0;
  {
    std::lock_guard<std::mutex> g(p.lock);
    const size_t share = (batch->size() + p.queue.size() + threads - 1) / std::max<size_t>(threads, 1);
    const size_t limit = std::min(max, std::max<size_t>(share, 1));
    while (!p.stopping && batch->size() < limit && !p.queue.empty()) {
      batch->push_back(p.queue.front());
      p.queue.pop_front();
      ++p.takes;
    }
    if (!p.stopping && p.idle > p.tokens && p.tokens < p.queue.size()) {
      wake = std::min(p.idle - p.tokens, p.queue.size() - p.tokens);
      p.tokens += wake;
    }
  }
  for (size_t i = 0; i < wake; ++i) p.cv.notify_one();
}

// Hands a finished job's result to its connection and wakes the network
// thread for it.
void finish_job(executer_job* j, int result) {
  client_data* c = j->conn;
  LOG_AT(2, c, "executer() cmd=%d finished, result %d", j->cmd, result);
  free_job(j);
  c->job_result.store(result);
  // One atomic step: the job unit (128) goes, the posted-result bit (64) comes.
  c->state.fetch_sub(KYV_ST_JOB - KYV_ST_JOB_POSTED);
  kyv_net_postwork(c);
}

// Lets the pools take jobs again after a stop (jobs may be posted before
// the threads start: they wait in the queue).
void open_pools() {
  for (job_pool* p : {&db_pool, &http_pool, &rsa_pool, &upkeep_pool}) {
    std::lock_guard<std::mutex> g(p->lock);
    p->stopping = false;
  }
}

// A pool's loop when a stand-in does the work of the jobs.
void stand_in_loop(job_pool& p) {
  log_set_thread_name("ex(%d)", ++thread_counter);
  while (executer_job* j = take_job(p)) finish_job(j, work_instead(j));
}

// A job whose reply buffer is still busy runs again a little later; any
// other result goes to its connection.
void job_done(executer_job* j, int r) {
  if (r == KYV_AGAIN) {
    std::this_thread::sleep_for(std::chrono::milliseconds(KYV_EXECUTER_RETRY_MS));
    if (!post_job(db_pool, j)) finish_job(j, -60);
    return;
  }
  finish_job(j, r);
}

// Takes the next group of messages and delivery jobs when its first job is
// the first waiting and it has more than one job: false (nothing taken)
// otherwise.
bool take_next_group(job_pool& p, std::vector<executer_job*>* group) {
  group->clear();
  {
    std::lock_guard<std::mutex> g(p.lock);
    if (p.stopping || p.queue.size() < 2 ||
        !executer_groups_join(KYV_GROUP_MESSAGES, executer_group_of(p.queue.front())))
      return false;
    group->push_back(p.queue.front());
    p.queue.pop_front();
    ++p.takes;
  }
  take_group(p, group);
  return true;
}

// Groups of messages one after the other, the database never waiting for
// the executer in between: once a group's transaction is committed, the
// next group's is sent, and the committed group's jobs are finished while
// the database runs it. `f` has been sent; `g` is the spare flight.
void store_chain(MYSQL* db, executer_flight* f, executer_flight* g, std::vector<executer_job*>* next) {
  for (;;) {
    executer_flight_read(db, f);
    int sent = -2;  // nothing taken
    if (take_next_group(db_pool, next))
      sent = next->size() > 1 ? executer_flight_send(db, next->data(), next->size(), g) : -1;
    // With the next group's transaction under way the connection is not
    // free for the jobs' remaining work (see executer_flight_end).
    executer_flight_end(sent == 1 ? nullptr : db, f);
    const std::vector<executer_job*>& jobs = executer_flight_jobs(f);
    if (sent == 1)
      LOG_AT(2, nullptr, "group of %d jobs sent ahead while the last group's %d jobs finish",
             static_cast<int>(next->size()), static_cast<int>(jobs.size()));
    const std::vector<int>& results = executer_flight_results(f);
    for (size_t i = 0; i < jobs.size(); ++i) job_done(jobs[i], results[i]);
    if (sent == 1) {
      std::swap(f, g);
      continue;
    }
    if (sent == -2) return;
    // The group taken could not go ahead: done as any group is.
    std::vector<int> rs(next->size(), 0);
    if (next->size() > 1) {
      executer_work_group(db, next->data(), next->size(), rs.data());
    } else {
      rs[0] = executer_work(db, next->front());
    }
    for (size_t i = 0; i < next->size(); ++i) job_done((*next)[i], rs[i]);
    return;
  }
}

void executer_loop() {
  int no = ++thread_counter;
  log_set_thread_name("ex(%d)", no);
  LOG_AT(1, nullptr, "Executer loop started");
  MYSQL* db = nullptr;
  if (DB_init(&db, db_params) != 0) {
    log_msg(nullptr, "ERROR: executer %d has no database connection and ends", no);
    return;
  }
  std::vector<executer_job*> group, next;
  group.reserve(KYV_GROUP_JOBS);  // taking a group never allocates under the queue's lock
  next.reserve(KYV_GROUP_JOBS);
  std::vector<int> results;
  std::unique_ptr<executer_flight, void (*)(executer_flight*)> flights[2] = {
      {executer_flight_new(), executer_flight_free}, {executer_flight_new(), executer_flight_free}};
  const bool ahead = flights[0] && flights[1];
  while (executer_job* j = take_job(db_pool)) {
    if (executer_group_of(j) != KYV_GROUP_NONE) {
      group.assign(1, j);
      take_group(db_pool, &group);
      if (group.size() > 1 && ahead && executer_groups_join(KYV_GROUP_MESSAGES, executer_group_of(j)) &&
          executer_flight_send(db, group.data(), group.size(), flights[0].get()) == 1) {
        store_chain(db, flights[0].get(), flights[1].get(), &next);
        continue;
      }
      if (group.size() > 1) {
        // The answers leave once the group is committed, each with its own
        // result.
        results.assign(group.size(), 0);
        executer_work_group(db, group.data(), group.size(), results.data());
        for (size_t i = 0; i < group.size(); ++i) job_done(group[i], results[i]);
        continue;
      }
    }
    job_done(j, executer_work(db, j));
  }
  DB_end(db);
}

// Runs the server's own periodic jobs (the web fetch, the upkeep and the
// wide cleanup; one at a time, as they always were) and the history answers
// of peers' replication requests over a connection of their own, so that
// their scans of whole tables hold up no client's job.
// The wide cleanup reads at READ COMMITTED: rows it does not change are not
// kept locked, so the executers' writes to the same tables do not wait for
// its scans.
void upkeep_loop() {
  log_set_thread_name("upkeep");
  MYSQL* db = nullptr;
  if (DB_init(&db, db_params) != 0) {
    log_msg(nullptr, "ERROR: the upkeep thread has no database connection and ends");
    return;
  }
  while (executer_job* j = take_job(upkeep_pool)) {
    const bool wide = j->cmd == C_PERIODIC_WIDE;
    if (wide && db_query(db, nullptr, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED") != KYV_DB_OK)
      log_msg(nullptr, "WARNING: the cleanup reads at the default isolation level");
    finish_job(j, executer_work(db, j));
    if (wide) db_query(db, nullptr, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  }
  DB_end(db);
}

void http_loop(int no) {
  log_set_thread_name("http(%d)", no);
  void* handle = http_handle_new();
  if (handle == nullptr) {
    log_msg(nullptr, "ERROR: fetch thread %d has no HTTP handle and ends", no);
    return;
  }
  while (executer_job* j = take_job(http_pool)) {
    int r = http_fetch(handle, j->conn, j->data);
    finish_job(j, r);
    // Fetches are spaced out a little, as the gate is not a proxy for bulk.
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(KYV_EXECUTER_RETRY_MS));
  }
  http_handle_free(handle);
}

// Decrypts the login blocks of secure logins and, over a database
// connection of its own, checks their passwords at once, so that a login
// waits for no executer before its C_HSK. With the stand-in work of tests,
// or without a connection, it only decrypts and the executers check.
void rsa_loop(int no) {
  log_set_thread_name("rsa(%d)", no);
  MYSQL* db = nullptr;
  if (work_instead == nullptr && DB_init(&db, db_params) != 0) {
    log_msg(nullptr, "WARNING: decryption thread %d has no database connection: executers check its logins", no);
    db = nullptr;
  }
  std::vector<executer_job*> batch;
  try {
    batch.reserve(KYV_RSA_GROUP);  // taking a batch never allocates under the queue's lock
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "WARNING: decryption thread %d takes one login at a time", no);
  }
  while (executer_job* j = take_job(rsa_pool)) {
    // The logins waiting meanwhile come along, this thread's share of them:
    // their accounts are read in one round trip instead of one each, which
    // under a burst is what each login would otherwise wait for. Each is
    // answered as soon as its own check is done.
    batch.assign(1, j);
    take_more(rsa_pool, &batch, std::min(batch.capacity(), KYV_RSA_GROUP), KYV_RSA_THREADS);
    secure_login_group(db, batch.data(), batch.size(), [&batch](size_t i, int r) { finish_job(batch[i], r); });
  }
  if (db != nullptr) DB_end(db);
}

void start_rsa_threads() {
  for (int i = 1; i <= KYV_RSA_THREADS; ++i) rsa_pool.threads.emplace_back(rsa_loop, i);
}

void stop_pool(job_pool& p) {
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.stopping = true;
    for (executer_job* j : p.queue) delete j;
    p.queue.clear();
  }
  p.cv.notify_all();
  p.gather_cv.notify_all();
  for (std::thread& t : p.threads)
    if (t.joinable()) t.join();
  p.threads.clear();
}

}  // namespace

int executer_init(int count, const kyv_db_params& params) {
  thread_count = count > 0 ? count : KYV_EXECUTERS_DEFAULT;
  db_params = params;
  MYSQL* db = nullptr;
  int r = DB_init(&db, db_params);
  if (r != 0) return r;
  r = DB_server_init(db);
  DB_end(db);
  if (r != 0) return r;
  open_pools();
  return 0;
}

int executer_start() {
  LOG_AT(1, nullptr, "executer_start count = %d", thread_count);
  if (work_instead != nullptr) {
    open_pools();
    for (job_pool* p : {&db_pool, &http_pool, &upkeep_pool}) p->threads.emplace_back(stand_in_loop, std::ref(*p));
    start_rsa_threads();
    return 0;
  }
  for (int i = 0; i < thread_count; ++i) db_pool.threads.emplace_back(executer_loop);
  for (int i = 1; i <= KYV_HTTP_THREADS; ++i) http_pool.threads.emplace_back(http_loop, i);
  upkeep_pool.threads.emplace_back(upkeep_loop);
  start_rsa_threads();
  return 0;
}

void executer_set_work(executer_work_fn work) { work_instead = work; }

void executer_stop() {
  stop_pool(rsa_pool);
  stop_pool(http_pool);
  stop_pool(upkeep_pool);
  stop_pool(db_pool);
  free_spare_jobs();
  thread_counter.store(0);
  // Confirmations still kept (the database was away) are written now, so
  // their messages are not shown again after the restart.
  if (kyv_marks_kept() > 0) {
    MYSQL* db = nullptr;
    if (DB_init(&db, db_params) == 0) {
      kyv_marks_apply(db, nullptr, nullptr);
      DB_end(db);
    }
  }
}

int executer(client_data* c, int cmd, const void* data, size_t len) {
  LOG_AT(2, c, "executer() cmd=%d", cmd);
  c->state.fetch_add(KYV_ST_JOB);
  executer_job* j = new_job(c, cmd, data, len);
  if (j == nullptr) {
    c->state.fetch_sub(KYV_ST_JOB);
    return -60;
  }
  // Fetches of the HTTP gate have threads of their own, so a slow web
  // server never holds up the database work of other connections; so have
  // the decryptions of secure logins, which need no database, and the
  // server's own periodic jobs, whose scans of whole tables take long, with
  // the history answers of peers' requests (a full resynchronisation reads
  // every message).
  const bool upkeep = cmd == C_FETCH_WEB || cmd == C_PERIODIC || cmd == C_PERIODIC_WIDE || cmd == C_SYNCREQUEST;
  job_pool& pool = cmd == C_HTTP ? http_pool : cmd == C_SECUREAUTH ? rsa_pool : upkeep ? upkeep_pool : db_pool;
  if (!post_job(pool, j)) {
    free_job(j);
    c->state.fetch_sub(KYV_ST_JOB);
    return -60;
  }
  LOG_AT(2, c, "executer() cmd=%d OK", cmd);
  return 0;
}
