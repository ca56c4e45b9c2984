// The signal thread: stop and reload requests reach the daemon as signals,
// which are blocked everywhere and taken by one thread with sigwait, so the
// daemon's handler runs as ordinary code instead of in a signal context.

#include "platform/service/service_manager.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct SignalWaiter {
  std::mutex lock;                      // guards start and stop
  bool running = false;                 // the thread exists
  std::thread thread;                   // waits with sigwait
  std::atomic<bool> stopping{false};    // set before the thread is woken for the last time
  void (*callback)(int) = nullptr;      // the daemon's handler
  sigset_t old_mask;                    // caller's mask before the start, restored at stop
};

SignalWaiter& signal_waiter() {
  static SignalWaiter waiter;
  return waiter;
}

// The signals that carry the daemon's stop and reload requests.
sigset_t service_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Body of the signal thread: one callback per signal until stopped. The stop
// wakes the thread with a SIGHUP aimed at it, which is not passed on.
void signal_thread_main(SignalWaiter* waiter) {
  const sigset_t set = service_signal_set();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    if (waiter->stopping.load()) break;
    waiter->callback(signo);
  }
}

}  // namespace

int service_signals_start(void (*on_signal)(int signo)) {
  if (on_signal == nullptr) {
    errno = EINVAL;
    return -1;
  }
  SignalWaiter& waiter = signal_waiter();
  std::lock_guard<std::mutex> guard(waiter.lock);
  if (waiter.running) {
    errno = EBUSY;
    return -1;
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return -1;

  const sigset_t set = service_signal_set();
  int rc = pthread_sigmask(SIG_BLOCK, &set, &waiter.old_mask);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  waiter.callback = on_signal;
  waiter.stopping.store(false);
  try {
    waiter.thread = std::thread(signal_thread_main, &waiter);
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &waiter.old_mask, nullptr);
    errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
    return -1;
  }
  waiter.running = true;
  return 0;
}

void service_signals_stop() {
  SignalWaiter& waiter = signal_waiter();
  std::lock_guard<std::mutex> guard(waiter.lock);
  if (!waiter.running) return;
  waiter.stopping.store(true);
  pthread_kill(waiter.thread.native_handle(), SIGHUP);
  waiter.thread.join();
  pthread_sigmask(SIG_SETMASK, &waiter.old_mask, nullptr);
  waiter.running = false;
  waiter.callback = nullptr;
}
