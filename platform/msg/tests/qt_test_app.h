// The event loop the headless tests run on: one QCoreApplication for a test
// suite, with Synchronize bound to it, made and freed by the suite's fixture.
#pragma once

#include <QCoreApplication>

#include "platform/msg/qtsync.h"

class TQtTestApp {
public:
    // Makes the application unless one exists and, when asked, binds
    // Synchronize/Queue to its thread. Call from SetUpTestSuite.
    static void Start(bool bind_synchronize = true)
    {
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc_, argv_);
        if (bind_synchronize) {
            InstallQtSyncDispatcher();
            bound_ = true;
        }
    }
    // Undoes Start. Call from TearDownTestSuite.
    static void Stop()
    {
        if (bound_) UninstallQtSyncDispatcher();
        bound_ = false;
        delete app_;
        app_ = nullptr;
    }

private:
    static inline int argc_ = 1;
    static inline char arg0_[] = "kyv_test";
    static inline char* argv_[] = {arg0_, nullptr};
    static inline QCoreApplication* app_ = nullptr;
    static inline bool bound_ = false;
};
