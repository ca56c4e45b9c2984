#pragma once
// What the task windows' end-to-end suites share: one installation of a
// user (catalogue, task controller wired as the work window wires it, its
// exchange over the user's session) and the scripted answers to the
// windows' questions and edit forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/ui/FormTaskEdit.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"
#include "session/OnlineClient.h"

namespace kyv_taskui_test {

// One installation of one user: catalogue with the three users (or the
// names given), task
// controller and its exchange over the user's session.
struct TInstall {
  kyv_model_test::TModelWithDb M;
  TControlTasks C;
  std::string Folder;
  bool EnsureWindow = false;  // the option that opens windows for new messages
  void Start(int user, TOnlineClient* session,
             const std::vector<std::string>& names = {W("Петров Иван"), W("Сидорова Анна"), W("Кузнецов Олег")})
  {
    for (size_t i = 0; i < names.size(); ++i) M.AddBoth(kCatUsers, 1001 + int(i), names[i], "");
    char tmpl[] = "/tmp/kyv-taskwin-XXXXXX";
    Folder = mkdtemp(tmpl);
    C.DataFolder = Folder + "/";
    C.SetCatalogClient(&M.Client);
    C.SetUserId(user);
    ASSERT_TRUE(C.TryOpenDB());
    // What the work window does with the controller's hooks.
    C.OnOpenTaskWindow = [this](TTaskMsg& t) { ShowTaskWindow(C, &M.Client, t, false, false); };
    C.OnRefreshTaskWindow = [](TTaskMsg& t) { RefreshTaskWindow(t); };
    C.OnTasksApplied = [this](const TTaskBatch& b) { TaskWindowsApplied(C, &M.Client, b, EnsureWindow); };
    C.OnTasksReplaced = [] { CloseAllTaskWindows(); };
    C.StartExchange(session);
  }
  void Stop()
  {
    C.StopExchange();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  TTaskMsg* Task(int s, int n) { return C.AllTasks().Find(s, n); }
};

// The questions the windows ask, answered from a script and recorded.
struct TScript {
  std::vector<std::string> Asked, Shown;
  std::vector<TAnswer> Answers;  // taken in order; Yes when exhausted
  std::function<bool(TFormTaskEdit&)> Edit;
  int EditModes = 0;
  std::vector<int> Modes;
  void Install()
  {
    TTaskWindowDialogs& d = TaskWindowDialogs();
    d.Ask = [this](TCustomForm*, const std::string& text, TAskButtons) {
      Asked.push_back(text);
      if (Answers.empty()) return TAnswer::Yes;
      const TAnswer a = Answers.front();
      Answers.erase(Answers.begin());
      return a;
    };
    d.Show = [this](TCustomForm*, const std::string& text, bool) { Shown.push_back(text); };
    d.ItemNumber = [](TCustomForm*, std::string&, int&, const std::vector<int>&) { return true; };
    d.RunEditForm = [this](TFormTaskEdit& f) {
      Modes.push_back(f.State().Mode());
      return Edit ? Edit(f) : f.OkClick();
    };
  }
  bool WasAsked(const char* text) const
  {
    return std::find(Asked.begin(), Asked.end(), W(text)) != Asked.end();
  }
};

}  // namespace kyv_taskui_test
