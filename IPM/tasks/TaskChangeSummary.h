#pragma once
// The one-line summary of what a task message changed, as the task's
// history shows it above the message text ("исполнитель "...", стадия
// "..."").
//
// Plain object; the names of users and categories come through lookups so
// the summary needs no widgets (CatalogSummaryNames gives the catalogue's).
// Texts are windows-1251. GUI thread.

#include <cstdint>
#include <functional>
#include <string>

class TBaseCatalogClient;
class TTaskOneMsg;
class TTaskOneMsgContainer;
class TXMLTaskMsg;

struct TTaskSummaryNames {
  // Empty when the id is unknown ("ошибка" is shown then).
  std::function<std::string(int userId)> UserName;
  std::function<std::string(int categoryId)> CategoryName;
};

// Users from catalogue 2 and categories from catalogue 6 of the client.
TTaskSummaryNames CatalogSummaryNames(TBaseCatalogClient* catalog);

// A date of the summary: "ddd dd.mm.yy hh:nn" of Unix seconds of local
// wall time, "Нет данных" for 0.
std::string SummaryDateText(int64_t time);

// Summarises the messages of one history in their order: the extended
// rights are compared with the previous message's (the first with 0).
class TTaskChangeSummary {
 public:
  explicit TTaskChangeSummary(TTaskSummaryNames names) : FNames(std::move(names)) {}

  // The summary of msg; messageText gets its message text. executorSoFar
  // and customerSoFar are the latest named by the history up to this
  // message; entry (may be null) is the message's history entry, entries
  // the history (items named by id are looked up there); firstEntry tells
  // that the message is the history's first. "Нет данных" when neither a
  // change nor a text is there.
  std::string Summarize(const TXMLTaskMsg& msg, std::string& messageText, int executorSoFar, int customerSoFar,
                        const TTaskOneMsg* entry, bool firstEntry, const TTaskOneMsgContainer& entries);

  int PreviousExRight() const { return FPrevExRight; }

 private:
  std::string User(int id) const;

  TTaskSummaryNames FNames;
  int FPrevExRight = 0;
};
