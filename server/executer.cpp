// The executer pool. Jobs are posted by the network thread (and by the main
// thread for the pseudo connection) and taken by the executer threads from
// one queue in the order posted.
#include "server/executer.h"

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"

namespace {

int thread_count = KYV_EXECUTERS_DEFAULT;
kyv_db_params db_params;
std::atomic<int> thread_counter{0};

std::mutex queue_lock;
std::condition_variable queue_cv;
std::deque<executer_job*> queue;
bool stopping = false;
std::vector<std::thread> threads;

// Queues a job; false once the pool is stopping (the job is not taken).
bool post_job(executer_job* j) {
  {
    std::lock_guard<std::mutex> g(queue_lock);
    if (stopping) return false;
    queue.push_back(j);
  }
  queue_cv.notify_one();
  return true;
}

executer_job* take_job() {
  std::unique_lock<std::mutex> g(queue_lock);
  queue_cv.wait(g, [] { return stopping || !queue.empty(); });
  if (stopping) return nullptr;
  executer_job* j = queue.front();
  queue.pop_front();
  return j;
}

// Hands a finished job's result to its connection and wakes the network
// thread for it.
void finish_job(executer_job* j, int result) {
  client_data* c = j->conn;
  LOG_AT(2, c, "executer() cmd=%d finished, result %d", j->cmd, result);
  delete j;
  c->job_result.store(result);
  // One atomic step: the job unit (128) goes, the posted-result bit (64) comes.
  c->state.fetch_sub(KYV_ST_JOB - KYV_ST_JOB_POSTED);
  kyv_net_postwork(c);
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
  while (executer_job* j = take_job()) {
    int r = executer_work(db, j);
    if (r == KYV_AGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(KYV_EXECUTER_RETRY_MS));
      if (!post_job(j)) finish_job(j, -60);
      continue;
    }
    finish_job(j, r);
  }
  DB_end(db);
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
  std::lock_guard<std::mutex> g(queue_lock);
  stopping = false;
  return 0;
}

int executer_start() {
  LOG_AT(1, nullptr, "executer_start count = %d", thread_count);
  for (int i = 0; i < thread_count; ++i) threads.emplace_back(executer_loop);
  return 0;
}

void executer_stop() {
  {
    std::lock_guard<std::mutex> g(queue_lock);
    stopping = true;
    for (executer_job* j : queue) delete j;
    queue.clear();
  }
  queue_cv.notify_all();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
  thread_counter.store(0);
}

int executer(client_data* c, int cmd, const void* data, size_t len) {
  LOG_AT(2, c, "executer() cmd=%d", cmd);
  c->state.fetch_add(KYV_ST_JOB);
  executer_job* j = new (std::nothrow) executer_job;
  if (j == nullptr) {
    c->state.fetch_sub(KYV_ST_JOB);
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(sizeof(executer_job)), "out of memory");
    return -60;
  }
  j->conn = c;
  j->cmd = cmd;
  try {
    if (len > 0) j->data.assign(static_cast<const char*>(data), len);
  } catch (const std::bad_alloc&) {
    delete j;
    c->state.fetch_sub(KYV_ST_JOB);
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(len), "out of memory");
    return -60;
  }
  if (!post_job(j)) {
    delete j;
    c->state.fetch_sub(KYV_ST_JOB);
    return -60;
  }
  LOG_AT(2, c, "executer() cmd=%d OK", cmd);
  return 0;
}
