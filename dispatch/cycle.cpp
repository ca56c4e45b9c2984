// kyvrn's run: the main dispatch cycle, the one-shot sending run, the
// service callback and the stop.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "daemon-common/service.h"
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "dispatch/webusers.h"
#include "platform/service/service_manager.h"
#include "protocol/wire.h"

namespace {

bool stopping() { return dispatch_stop.load() != 0 || socket_wait_failed.load(); }

// Waits up to `seconds`, looking at the stop flag every second.
void wait_stoppable(int seconds) {
  for (int i = 0; i < seconds && !stopping(); ++i) sleep(1);
}

bool has(int bit) { return (dispatch_conf.mode & bit) != 0; }

// -201 (a C_ERROR from the server) does not end the session.
int exchange_step(server_conn* conn) {
  int r = recv_server_traffic(conn);
  return r == KYV_RN_ERROR ? 0 : r;
}

// The tasks step of the initialisation, from type index *next on. 0 also
// when a pending server command interrupted the list (*next tells where to
// go on); done is set after the last type.
int init_tasks(server_conn* conn, size_t* next, bool* done) {
  dispatch_settings& c = dispatch_conf;
  log_msg("INIT TASKS i=%d", static_cast<int>(*next));
  int r = 0;
  if (!c.guid_list.empty()) {
    r = send_status(conn, c.kyvid, 11, c.guid_list.data(), c.guid_list.size());
    if (r != 0) return r;
  }
  r = DB_get_last_infotimes(c.types.data(), static_cast<int>(c.types.size()));
  if (r != 0) return r;
  for (; *next < c.types.size(); ++*next) {
    if (conn->pending_cmd != 0) return 0;
    uint32_t type = static_cast<uint32_t>(c.types[*next].type);
    r = kyv_subscribepm(conn, c.kyvid, MakeTypeCode(type, 8));
    if (r == 0 && has(MODE_GUID)) r = kyv_subscribepm(conn, c.kyvid, MakeTypeCode(type, 9));
    if (r == 0) r = kyv_getinfomsgt(conn, type, static_cast<uint32_t>(c.types[*next].lasttime), produce_buf);
    if (r != 0) return r;
    if (!conn->held_record.empty()) {
      std::string rec = std::move(conn->held_record);
      conn->held_record.clear();
      process_server_record(rec.size(), reinterpret_cast<const uint8_t*>(rec.data()), conn);
    }
  }
  log_msg("INIT TASKS DONE");
  *done = true;
  return 0;
}

// Initialisation of the mode's jobs on a fresh session. 0 or the failure.
int dispatch_initialise(server_conn* conn) {
  dispatch_settings& c = dispatch_conf;
  int todo = c.mode & (MODE_WEBSTATUS | MODE_WEBCLIENTS | MODE_TASKS);
  size_t next_type = 0;
  while (todo != 0 && !stopping()) {
    int r = exchange_step(conn);
    if (r != 0) return r;
    log_msg_debug("INIT ATEMPT");
    if ((todo & MODE_WEBSTATUS) && conn->pending_cmd == 0) {
      log_msg_debug("INIT WEBSTATUS");
      subscribe_init();
      log_msg_debug("INIT WEBSTATUS DONE");
      todo &= ~MODE_WEBSTATUS;
    }
    if ((todo & MODE_WEBCLIENTS) && conn->pending_cmd == 0) {
      log_msg_debug("INIT WEBCLIENTS");
      DB_kyv_deadusers(c.kyvid);
      // Messages taken by an earlier run and never confirmed go again.
      int again = 0;
      if (DB_kyv_messages_reset(&again) == 0 && again > 0)
        log_msg("%d taken web messages of an earlier run are sent again", again);
      r = DB_kyv_offline_cleanup(c.kyvid);
      if (r != 0) return r;
      get_kyv_subscriptions();
      log_msg_debug("INIT WEBCLIENTS DONE");
      todo &= ~MODE_WEBCLIENTS;
    }
    if ((todo & MODE_TASKS) && conn->pending_cmd == 0) {
      bool done = false;
      r = init_tasks(conn, &next_type, &done);
      if (r != 0) return r;
      if (done) todo &= ~MODE_TASKS;
    }
  }
  log_msg_debug("INIT DONE");
  return 0;
}

// One dispatch round. Returns 0 or -21; *count is the items it handled.
int dispatch_round(int* count) {
  for (;;) {
    if (stopping()) return 0;
    if (has(MODE_REGISTER)) {
      if (!has(MODE_WEBCLIENTS) && DB_user_offline_expire() == kDbFailed) return kDbFailed;
      int r = ad_register_step();
      if (r != 0 && r != KYV_RN_NOTHING) return r;
      // The row's records go out and are confirmed before the next row.
      time_t deadline = time(nullptr) + kRowConfirmWaitS;
      server_conn* conn = &dispatch_conn;
      while (r == 0 && ad_row_in_flight() && !stopping() && time(nullptr) < deadline) {
        int e = 0;
        if (conn->pending_cmd == 0 && conn->held_record.empty() && outgoing_queue_size() > 0) {
          // Straight out, without the exchange step's wait for input.
          size_t before = outgoing_queue_size();
          outgoing_queue_send(conn);
          if (outgoing_queue_size() == before) e = KYV_RN_LOST;
        } else {
          e = exchange_step(conn);
        }
        if (e != 0) return e;
      }
      if (r == 0 && ++*count < kRoundBurst) continue;
    }
    if (has(MODE_TASKS)) {
      if (DB_set_last_infotimes(dispatch_conf.types.data(), static_cast<int>(dispatch_conf.types.size())) ==
          kDbFailed)
        return kDbFailed;
      int r = get_kyv_tasks();
      if (r == kDbFailed) return r;
      if (r == 0) continue;
    }
    if (has(MODE_WEBCLIENTS)) {
      int users = get_kyv_users();
      int subs = get_kyv_subscriptions();
      int msgs = get_kyv_messages();
      if (users == kDbFailed || subs == kDbFailed || msgs == kDbFailed) return kDbFailed;
      if (msgs == 0) ++*count;
      if ((users == 0 || subs == 0 || msgs == 0) && *count < kRoundBurst) continue;
    }
    return 0;
  }
}

// The dispatch loop of one session; its last result.
int dispatch_loop(server_conn* conn) {
  const int period = dispatch_conf.period;
  time_t next_round = time(nullptr);
  time_t last_keepalive = 0;  // the first keep-alive comes right away
  int last = 0;
  while (!stopping() && last == 0) {
    time_t now = time(nullptr);
    // A row whose records were confirmed late lets the next one go at once.
    const bool waiting = ad_row_in_flight();
    if (now >= next_round && conn->pending_cmd == 0 && !conn->applied) {
      int count = 0;
      last = dispatch_round(&count);
      if (last != 0) break;
      next_round = time(nullptr) + (count >= kRoundBurst ? 1 : period);
    }
    last = exchange_step(conn);
    if (last != 0) break;
    if (waiting && !ad_row_in_flight()) next_round = 0;
    now = time(nullptr);
    if (!conn->applied && conn->pending_cmd == 0 && now - last_keepalive > kKeepAliveEvery) {
      if (has(MODE_WEBCLIENTS)) {
        web_slots_reap();
        DB_kyv_deadusers(dispatch_conf.kyvid);
      }
      int r = kyv_keepalive(conn);
      if (r < 0) {
        last = r;
      } else if (r == 1) {
        last_keepalive = now;
        log_msg_debug("keep-alive acknowledged");
      }
    }
  }
  // A stop finishes the row in hand: its queued records go out and are
  // confirmed, within a bounded time.
  if (last == 0 && stopping()) {
    time_t deadline = time(nullptr) + kStopDrainS;
    while ((outgoing_queue_size() > 0 || ad_row_in_flight()) && time(nullptr) < deadline && !socket_wait_failed) {
      last = exchange_step(conn);
      if (last != 0) break;
    }
  }
  return last;
}

// Ends a session: C_END with the negated result, or only the socket after
// the server's own C_END.
void end_session(server_conn* conn, int last) {
  if (last == KYV_RN_END) {
    kyv_drop(conn);
  } else {
    kyv_close(conn, -last);
  }
}

void remove_pidfile() {
  if (!dispatch_conf.pidfile.empty()) unlink(dispatch_conf.pidfile.c_str());
}

}  // namespace

void catch_signal(int signo) { dispatch_stop = signo; }

int dispatch_cycle() {
  dispatch_settings& c = dispatch_conf;
  server_conn* conn = &dispatch_conn;
  while (!stopping()) {
    int r = kyv_connect(conn, c.kyvserv.c_str(), c.kyvport, c.auth, &dispatch_kept);
    if (r != 0) {
      log_msg("kyv_connect() failed: %s", err_text(r).c_str());
      wait_stoppable(kRetryWait);
      continue;
    }
    log_msg_debug("INIT STARTED");
    if (DB_init() != 0) {
      wait_stoppable(kRetryWait);
      continue;
    }
    int last = send_status(conn, c.kyvid, 1, kOnlineText, 6);
    if (last == 0) last = dispatch_initialise(conn);
    if (last == 0) last = dispatch_loop(conn);
    if (has(MODE_TASKS)) DB_set_last_infotimes(c.types.data(), static_cast<int>(c.types.size()));
    DB_end();
    if (last != 0) log_msg("session ended: %s", err_text(last).c_str());
    end_session(conn, last);
    outgoing_queue_session_lost();
    if (last != 0) wait_stoppable(kRetryWait);
  }
  if (conn->connected) kyv_close(conn, 0);
  // The web users' threads end their step in hand and their sessions.
  if (!web_threads_wait(kStopDrainS)) log_msg("WARNING: %d web user threads still running", web_threads_running());
  log_msg("%s shutdown complete", kServiceName);
  log_close();
  remove_pidfile();
  service_report_state(APP_STATE_STOPPED);
  return socket_wait_failed.load() ? 1 : 0;
}

int dispatch_initdata() {
  dispatch_settings& c = dispatch_conf;
  server_conn* conn = &dispatch_conn;
  log_msg("DISPATCH INITDATA STARTED");
  if (kyv_connect(conn, c.kyvserv.c_str(), c.kyvport, c.auth, nullptr) != 0) {
    log_msg("DISPATCH INITDATA: Can't kyv_connect()");
    remove_pidfile();
    return kExitInitRun;
  }
  if (DB_init() != 0) {
    log_msg("DISPATCH INITDATA: Can't DB_init()");
    kyv_close(conn, 0);
    remove_pidfile();
    return kExitInitRun;
  }
  // Every row's queued records are sent and confirmed before the next row.
  int last = 0;
  while (!stopping()) {
    int r = ad_register_step();
    if (r == KYV_RN_NOTHING && !ad_row_in_flight()) break;
    if (r != 0 && r != KYV_RN_NOTHING) {
      last = r;
      break;
    }
    time_t deadline = time(nullptr) + kStopDrainS;
    while ((outgoing_queue_size() > 0 || ad_row_in_flight()) && time(nullptr) < deadline && last == 0) {
      size_t before = outgoing_queue_size();
      if (before > 0) {
        outgoing_queue_send(conn);
        if (outgoing_queue_size() == before) last = KYV_RN_LOST;  // the send failed
      } else {
        last = exchange_step(conn);
      }
    }
    if (last != 0 || ad_row_in_flight()) break;
  }
  DB_end();
  kyv_close(conn, -last);
  log_msg("DISPATCH INITDATA FINISH");
  log_close();
  remove_pidfile();
  return 0;
}

int app_control(int code) {
  switch (code) {
    case APP_CONTROL_REOPEN_LOG:
      log_reopen();
      return 0;
    case APP_CONTROL_RUN: {
      int r = dispatch_init();
      if (r != 0) return r;
      service_report_state(APP_STATE_RUNNING);
      log_msg("%s ready for dispatch ", kServiceName);
      r = dispatch_conf.init_only ? dispatch_initdata() : dispatch_cycle();
      service_signals_stop();
      return r;
    }
    case APP_CONTROL_STOP:
      dispatch_stop = 2;
      return 0;
    default:
      dispatch_stop = 1;
      return 0;
  }
}
