// The notes controller over a history database made from the client's
// script, with the user's server-kept objects and an offline session of
// user 1001, the clock held at 2025-12-19 12:00 local time; the window
// hooks record what they were asked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "IPM/messages/tests/history_db.h"
#include "IPM/notes/ControlNotepad.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

inline constexpr uint32_t kNotesUser = 1001;
inline constexpr int64_t kLocalNow = 1766145600;  // 2025-12-19 12:00:00 on the local clock
inline constexpr int kNoteNow = static_cast<int>(kLocalNow - kNoteEpoch);

class NotesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetClockForTests(nullptr, [] { return UnixToDateTime(kLocalNow); });
        db_ = h_.Open();
        client_ = std::make_unique<TOnlineClient>();
        client_->SetUser(kNotesUser, std::string(32, 'k'));
        objs_ = std::make_unique<TOnlineObjContainer>();
        objs_->SetBridge(db_);
        c_ = std::make_unique<TControlNotepad>(objs_.get());
        c_->SetClient(client_.get());
        c_->OpenEditor = [this](TOneNote* n, bool minimised) -> TForm* {
            opened_.emplace_back(n, minimised);
            return nullptr;
        };
        c_->OnNotesChanged = [this](const TNoteArr& notes) { announced_.push_back(notes); };
        c_->Confirm = [](const std::string&) { return true; };
        c_->ShowError = [](const std::string&) {};
        c_->SetDatabase(db_);
    }
    void TearDown() override
    {
        c_.reset();
        objs_.reset();
        client_.reset();
        h_.Close();
        SetClockForTests(nullptr, nullptr);
    }
    void Rebind()
    {
        c_->SetDatabase(nullptr);
        c_->SetDatabase(db_);
    }

    THistoryDb h_;
    TADOSimpleBridge* db_ = nullptr;
    std::unique_ptr<TOnlineClient> client_;
    std::unique_ptr<TOnlineObjContainer> objs_;
    std::unique_ptr<TControlNotepad> c_;
    std::vector<std::pair<TOneNote*, bool>> opened_;
    std::vector<TNoteArr> announced_;
};
