#pragma once
// Binds TThread::Synchronize and TThread::Queue to the Qt event loop of the
// GUI thread.
//
// Once installed, a call handed over by a worker is queued and run by the
// QCoreApplication's thread from its event loop (or while that thread waits
// for a worker in TThread::WaitFor), in the order the calls came. A call
// made on the GUI thread itself runs at once.
//
// Shutting down: when the QCoreApplication is destroyed, or the dispatcher
// is uninstalled, calls still queued never run. A worker waiting on one of
// them (Synchronize) is released with an Exception raised in the worker,
// and so is every later Synchronize from a worker until a dispatcher is
// installed again; queued calls without a waiter (Queue) are dropped. So a
// worker synchronizing while the application ends never hangs; it ends its
// Execute through that exception.

// GUI thread, after the QCoreApplication exists: installs the dispatcher
// (making this thread the main thread of platform/core) and remembers the
// one bound before. False when there is no application or it runs on
// another thread. Installing twice has the effect of once.
bool InstallQtSyncDispatcher();

// GUI thread: binds the dispatcher that was bound before InstallQtSyncDispatcher
// and releases the calls still queued as described above. Nothing when not
// installed.
void UninstallQtSyncDispatcher();

// Whether the Qt dispatcher is installed and its application still exists.
bool QtSyncDispatcherActive();

// Calls from workers queued and not yet run or released (diagnostics and
// tests). Any thread.
int QtSyncPendingCount();
