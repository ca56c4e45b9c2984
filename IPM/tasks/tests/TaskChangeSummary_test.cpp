// The summary line of a task message in its history, field by field.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "IPM/tasks/TaskChangeSummary.h"
#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskXml.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"

namespace {

// Feeds task messages, one or a few fields at a time, to the object that words a message's line in
// the task history, and compares the result with the exact Russian text. A table covers the fields
// one by one, with a new summary object for each row; the second test keeps one object through
// several messages, because it remembers the last rights value and tells what differs from it.
// User and category names come from the callbacks set up here, where an unknown id gives an empty
// name, and item names come from the entries passed with each call.
TTaskSummaryNames Names()
{
  // The map is static because the callbacks are used after this function returns; the lambda
  // reaches it without a capture.
  static const std::map<int, std::string> users = {
      {1001, W("Иванов И.")}, {1002, W("Петров П.")}, {1003, W("Сидоров С.")}};
  TTaskSummaryNames n;
  n.UserName = [](int id) {
    auto it = users.find(id);
    return it == users.end() ? std::string() : it->second;
  };
  n.CategoryName = [](int id) { return id == 7 ? W("Отчёты") : std::string(); };
  return n;
}

// 2026-03-05 14:30 as Unix seconds of local wall time (a Thursday).
const int64_t kT = DateTimeToUnix(EncodeDate(2026, 3, 5) + (14.0 * 60 + 30) / 1440.0);

TEST(TaskChangeSummary, EachField)
{
  TTaskOneMsgContainer entries;
  auto item = std::make_unique<TTaskOneMsg>();
  // Item 5:9 is the one the table's status and executor rows refer to. A summary quotes its name
  // "1." from here, and 5:10, which is absent, adds nothing to the summary.
  item->ServerId = 5;
  item->Number = 9;
  item->ParName = "1.";
  item->ParStatus = 100;
  entries.Add(std::move(item));

  using Build = void (*)(TXMLTaskMsg&);
  struct Row {
    const char* name;
    Build build;
    const char* summary;
  };
  // An item status between not done (100) and done (200) is told as a percentage: 140 - 100 = 40%.
  // In the participants row the customer 1001 and the executor 1002 are left out, and so is 6:7,
  // which leaves 1003. The rights value 15 is 1 + 2 + 4 + 8 and gives four phrases.
  const Row rows[] = {
      {"watch_off alone", [](TXMLTaskMsg& m) { m.SetBool(kTxmlWatchOff, true); }, "не отслеживает сообщения"},
      {"watch_on", [](TXMLTaskMsg& m) { m.SetBool(kTxmlWatchOn, true); }, "теперь отслеживает сообщения"},
      {"subscribe wins", [](TXMLTaskMsg& m) { m.SetBool(kTxmlWatchOn, true); m.SetBool(kTxmlSubscribe, true); },
       "соучастник"},
      {"unsubscribe", [](TXMLTaskMsg& m) { m.SetBool(kTxmlUnsubscribe, true); }, "не соучастник"},
      {"nothing", [](TXMLTaskMsg&) {}, "Нет данных"},
      {"new item with executor", [](TXMLTaskMsg& m) { m.AddItemName(0, 0, "2.<"); m.AddItemExecutor(0, 0, 1002); },
       "Создан пункт \"2.<\", назначен \"Петров П.\""},
      {"item done", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 200); }, "Пункт \"1.\" выполнен"},
      {"item 40%", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 140); }, "40% \"1.\""},
      {"item cancelled", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 0); }, "Отменен пункт \"1.\""},
      {"item not done", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 100); }, "Пункт \"1.\" не выполнен"},
      {"item not checked", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 205); }, "Пункт \"1.\" не проверен"},
      {"item checked", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 210); }, "Пункт \"1.\" проверен"},
      {"item status above 210", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 9, 211); }, "Нет данных"},
      {"unknown item", [](TXMLTaskMsg& m) { m.AddItemStatus(5, 10, 200); }, "Нет данных"},
      {"item executor", [](TXMLTaskMsg& m) { m.AddItemExecutor(5, 9, 1003); }, "Пункт \"1.\" назначен Сидоров С."},
      {"item executor removed", [](TXMLTaskMsg& m) { m.AddItemExecutor(5, 9, 0); }, "Пункт \"1.\" назначение снято"},
      {"subject", [](TXMLTaskMsg& m) { m.SetString(kTxmlSkinSubject, "s"); }, "изменена тема задачи"},
      {"postponed", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateStart, kT); m.SetInt(kTxmlState, 1); },
       "Отложена до \"Чт 05.03.26 14:30\""},
      {"postponed forever", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateStart, 0); }, "Отложена бессрочно"},
      {"reopened", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateStart, 0); m.SetInt(kTxmlState, 0); },
       "состояние \"Открыта\""},
      {"work out", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateBegin, kT); }, "проработать до \"Чт 05.03.26 14:30\""},
      {"work out off", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateBegin, 0); }, "срок проработки отменен"},
      {"finish", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateEnd, kT); }, "завершить \"Чт 05.03.26 14:30\""},
      {"finish off", [](TXMLTaskMsg& m) { m.SetInt64(kTxmlDateEnd, 0); }, "срок завершения отменен"},
      {"roles", [](TXMLTaskMsg& m) { m.SetInt(kTxmlExecutorId, 1002); m.SetInt(kTxmlCustomerId, 1001); },
       "заказчик \"Иванов И.\", исполнитель \"Петров П.\""},
      {"unknown user", [](TXMLTaskMsg& m) { m.SetInt(kTxmlExecutorId, 4444); }, "исполнитель \"ошибка\""},
      {"category", [](TXMLTaskMsg& m) { m.SetInt(kTxmlCategoryId, 7); }, "категория \"Отчёты\""},
      {"priority", [](TXMLTaskMsg& m) { m.SetInt(kTxmlPriority, 3); }, "важность \"Критическая\""},
      {"stage", [](TXMLTaskMsg& m) { m.SetInt(kTxmlNewStatus, 90); }, "стадия \"Ознакомлен\""},
      {"stage by items", [](TXMLTaskMsg& m) { m.SetInt(kTxmlNewStatus, 150); m.SetString(kTxmlParLog, "1/2"); },
       "стадия \"1/2\""},
      {"no reminder", [](TXMLTaskMsg& m) { m.SetInt(kTxmlFlagRemind, 0); }, "не напоминать"},
      {"reminder", [](TXMLTaskMsg& m) { m.SetInt(kTxmlFlagRemind, 2); m.SetInt64(kTxmlDateRemind, kT); },
       "напомнить \"Чт 05.03.26 14:30\""},
      {"rights on", [](TXMLTaskMsg& m) { m.SetInt(kTxmlExRight, 15); },
       "исполнитель имеет права заказчика, приватная, запрошен срок исполнения, все участники могут управлять пунктами"},
      {"spectators", [](TXMLTaskMsg& m) { m.SetString(kTxmlSpectators, "2:1001;2:1003;6:7;2:1002"); },
       "соучастники \"Сидоров С.\""},
      {"no spectators left", [](TXMLTaskMsg& m) { m.SetString(kTxmlSpectators, "2:1001"); }, "соучастники отсутствуют"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new object per row, so the rights remembered from one row can't change what the next one
    // tells.
    TTaskChangeSummary summary(Names());
    TXMLTaskMsg m;
    r.build(m);
    std::string text;
    // 1001 customer and 1002 executor so far; not the first entry.
    EXPECT_EQ(summary.Summarize(m, text, 1002, 1001, nullptr, false, entries), W(r.summary));
    // The message's own text is returned through this argument and not in the summary; no row sets
    // one.
    EXPECT_EQ(text, "");
  }

  // The edited message's number and the keywords' links come in their
  // own forms.
  TTaskChangeSummary summary(Names());
  std::string text;
  TXMLTaskMsg edit;
  // The edited message is named by a link to its display number, and the phrase ends in a space.
  edit.SetEditedMessage(5, 9, "x");
  EXPECT_EQ(summary.Summarize(edit, text, 0, 0, nullptr, false, entries),
            W("изменено сообщение [url=#") + TaskDisplayNumber(5, 9) + "]...[/url] ");
  TXMLTaskMsg keywords;
  keywords.SetString(kTxmlKeywords, W("Отчёт, план"));
  EXPECT_EQ(summary.Summarize(keywords, text, 0, 0, nullptr, false, entries),
            W("ключевые слова \"") + KeywordLinksText(W("Отчёт, план")) + "\"");
  // The comparison above uses KeywordLinksText on both sides, so this check makes sure that it
  // really produces links.
  EXPECT_NE(KeywordLinksText(W("Отчёт, план")).find("[url=keywordtasks:"), std::string::npos);
}

TEST(TaskChangeSummary, TextRightsHistoryAndOrder)
{
  TTaskOneMsgContainer entries;
  TTaskChangeSummary summary(Names());
  std::string text;

  // A text alone has no summary; the first entry names no lost participants.
  TXMLTaskMsg first;
  first.SetString(kTxmlMessageText, W("Сделать отчёт"));
  // The list holds just the customer 1001, which would read as no participants left; passing true
  // for the first entry suppresses that.
  first.SetString(kTxmlSpectators, "2:1001");
  first.SetInt(kTxmlExRight, 4);
  EXPECT_EQ(summary.Summarize(first, text, 1002, 1001, nullptr, true, entries), W("запрошен срок исполнения"));
  EXPECT_EQ(text, W("Сделать отчёт"));
  // The first message's value is kept as the base for the next comparison.
  EXPECT_EQ(summary.PreviousExRight(), 4);

  // Only changed bits are told; the request's end is silent when the same
  // message names the finish date.
  TXMLTaskMsg second;
  // The rights go from 4 to 2, so bit 4 ends and bit 2 begins. The end of the request is left out
  // because the finish date set next answers it.
  second.SetInt(kTxmlExRight, 2);
  second.SetInt64(kTxmlDateEnd, kT);
  EXPECT_EQ(summary.Summarize(second, text, 1002, 1001, nullptr, false, entries),
            W("завершить \"Чт 05.03.26 14:30\", приватная"));
  TXMLTaskMsg third;
  // From 2 to 0, so bit 2 is told as ended.
  third.SetInt(kTxmlExRight, 0);
  EXPECT_EQ(summary.Summarize(third, text, 1002, 1001, nullptr, false, entries), W("не приватная"));
  TXMLTaskMsg fourth;
  fourth.SetInt(kTxmlExRight, 4);
  // Called for its effect on the remembered rights, which it sets to 4; the returned text isn't
  // needed.
  summary.Summarize(fourth, text, 1002, 1001, nullptr, false, entries);
  TXMLTaskMsg fifth;
  // From 4 to 0 ends the request again, but without a finish date, so this time it is told.
  fifth.SetInt(kTxmlExRight, 0);
  EXPECT_EQ(summary.Summarize(fifth, text, 1002, 1001, nullptr, false, entries), W("запрос срока отменен"));

  // A modified entry tells who changed it and when; parts keep their order.
  TTaskOneMsg entry;
  entry.ModTime = kT;
  entry.ModUserId = 1003;
  TXMLTaskMsg sixth;
  // The fields are set as stage, executor, watch, yet the executor comes before the stage in the
  // result: the order belongs to the summary and not to the message.
  sixth.SetInt(kTxmlNewStatus, 200);
  sixth.SetInt(kTxmlExecutorId, 1003);
  sixth.SetBool(kTxmlWatchOff, true);
  EXPECT_EQ(summary.Summarize(sixth, text, 1002, 1001, &entry, false, entries),
            W("изменено \"Сидоров С.\" в Чт 05.03.26 14:30, исполнитель \"Сидоров С.\", стадия \"100% выполнено\", "
              "не отслеживает сообщения"));
}

}  // namespace
