#pragma once
// Window handles, sent and posted messages and numbered timers, over QtCore.
//
// The client's units talk to each other through numbered messages sent or
// posted to windows. Here a window is an id from a process-wide table with a
// procedure (a std::function) behind it; ids count up and are never reused,
// so a message posted to a window that was freed meanwhile is dropped instead
// of reaching a newer window that took its number.
//
// Every window belongs to the thread that allocated it, which is the GUI
// thread (the one running the QCoreApplication's event loop). Posted
// messages and timer ticks are delivered by that thread's event loop;
// nothing is delivered while no loop (exec or processEvents) runs.
//
// WPARAM, LPARAM and LRESULT are pointer-sized, so a pointer carried in a
// message fits on 64-bit systems; numbers the client exchanges in them stay
// 32-bit values.

#include <cstdint>
#include <exception>
#include <functional>

using HWND = uintptr_t;     // 0 is no window
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// The procedure of a window: answers through Message.Result.
using TWndMethod = std::function<void(TMessage&)>;

constexpr uint32_t WM_NULL = 0;
constexpr uint32_t WM_TIMER = 275;
constexpr uint32_t WM_USER = 1024;

// Smallest timer period; shorter requests are raised to it.
constexpr uint32_t kMinTimerIntervalMs = 10;

// Makes a hidden utility window whose procedure is `proc`. GUI thread.
// The window lives until DeallocateHWnd or until the QCoreApplication is
// destroyed, whichever comes first.
HWND AllocateHWnd(TWndMethod proc);
// Frees the window and its timers; messages still queued for it are dropped
// and senders waiting on it get 0. A window may free itself from its own
// procedure. Unknown or already freed handles are ignored. GUI thread.
void DeallocateHWnd(HWND wnd);
// Whether the handle names a live window. Any thread.
bool IsWindow(HWND wnd);

// Runs the window's procedure and answers its result. On the window's own
// thread this is a direct call (an exception of the procedure reaches the
// caller). From another thread the message is queued to the window's thread
// and the caller waits until it ran; an exception there goes to the message
// exception handler and the answer is 0. A dead or unknown handle answers 0,
// and so does a window freed before the message reached it.
LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam);

// Queues the message for the window's event loop; any thread. False for a
// dead or unknown handle. Messages posted by one thread arrive in the order
// they were posted. An exception of the procedure goes to the message
// exception handler.
bool PostMessage(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam);

// Messages sent from other threads that are still waiting for their
// window's thread (diagnostics and tests). Any thread.
int PendingSendCount();

// The default procedure: answers 0 for every message.
LRESULT DefWindowProc(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam);

// Numbered timers of a window: WM_TIMER with wparam = id every `ms`
// milliseconds (at least kMinTimerIntervalMs). Setting an id that runs
// already restarts it with the new period. SetTimer answers id, or 0 for a
// dead handle or id 0; KillTimer answers whether such a timer ran.
// GUI thread.
uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t ms);
bool KillTimer(HWND wnd, uintptr_t id);

// Where exceptions go that nobody can catch: those raised by procedures run
// from the event loop (posted messages, timers, messages sent from other
// threads), by TTimer handlers and by queued calls. The default writes the
// message to stderr. The UI layer routes them to the application's
// exception handler. `handler` may be empty to restore the default.
using TMsgExceptionHandler = std::function<void(std::exception_ptr)>;
void SetMsgExceptionHandler(TMsgExceptionHandler handler);
// Hands the exception to the current handler; never raises.
void HandleMsgException(std::exception_ptr error);
