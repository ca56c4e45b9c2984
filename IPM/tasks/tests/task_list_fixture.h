#pragma once
// A task controller over a fresh task database of user 1002 (users 1001-1003
// in the catalogue), and stored tasks made from records as the server sends
// them: the task list's tests share it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/model_fixture.h"
#include "session/OnlineObjects.h"

namespace kyv_task_test {

struct TTaskControlFixture {
  // Call from the test's SetUp (it asserts).
  // names: the users' names in place of "user<id>".
  void Open(const std::vector<std::string>& names = {})
  {
    for (int u : {1001, 1002, 1003}) {
      const size_t i = static_cast<size_t>(u - 1001);
      M.AddBoth(kCatUsers, u, i < names.size() ? names[i] : "user" + std::to_string(u), "");
    }
    C.DataFolder = M.Folder + "/users/";
    C.SetCatalogClient(&M.Client);
    C.OnlineObjects = &Objects;
    C.SetUserId(1002);
    ASSERT_TRUE(C.TryOpenDB());
  }
  // Task 1:number of 1001 for 1002 with its subject and first text, then
  // one message per further text (numbers after the task's), stored through
  // the worker's applier and the GUI thread's hand-over.
  void AddTask(int number, const std::string& subject, const std::vector<std::string>& texts)
  {
    std::vector<TTaskRecordIn> records;
    for (size_t i = 0; i < texts.size(); ++i) {
      TXMLTaskMsg x;
      if (i == 0) {
        x.SetInt(kTxmlCustomerId, 1001);
        x.SetInt(kTxmlExecutorId, 1002);
      }
      x.SetString(kTxmlMessageText, texts[i]);
      TTaskRecordIn r;
      r.ServerId = 1;
      r.Number = number + int(i);
      r.SenderId = 1001;
      r.Time = 1'700'000'000u + uint32_t(i);
      r.Bytes = i == 0 ? BuildTaskRecord(0, 0, subject, 0, 0, kTaskRecNewTask, x.XMLContent())
                       : BuildTaskRecord(1, number, "", 0, 0, kTaskRecMessage, x.XMLContent());
      records.push_back(std::move(r));
    }
    std::unique_ptr<TTaskApplier> a = C.MakeApplier();
    TTaskBatch batch;
    ASSERT_TRUE(a->ApplyBatch(records, batch));
    C.TaskBatchDone(batch);
  }

  kyv_model_test::TModelWithDb M;
  TOnlineObjContainer Objects;
  TControlTasks C;
};

}  // namespace kyv_task_test
