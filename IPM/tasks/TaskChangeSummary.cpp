/*
 * Turns the fields present in a task message's XML into short Russian phrases and joins them with
 * commas, while the message text goes back separately. Summarize tests the fields in a fixed
 * order, so the phrases keep that order whatever the layout of the XML. Ids become names through
 * the lookups given to the object, and item names come from the history entries. The extended
 * rights of the last message that had them are kept between calls, so one object must be given one
 * history, oldest message first.
 */
#include "IPM/tasks/TaskChangeSummary.h"

#include <vector>

#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskXml.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

// The lookups keep the bare pointer and search at each call, so the catalogue must outlive the
// returned names. A null catalogue gives empty names.
TTaskSummaryNames CatalogSummaryNames(TBaseCatalogClient* catalog)
{
  TTaskSummaryNames names;
  names.UserName = [catalog](int id) {
    return catalog ? GetElementName(catalog->FindElement(id, kCatUsers)) : std::string();
  };
  names.CategoryName = [catalog](int id) {
    return catalog ? GetElementName(catalog->FindElement(id, kCatTasksCategory)) : std::string();
  };
  return names;
}

std::string SummaryDateText(int64_t time)
{
  // Zero stands for no date; without this test it would be formatted as a real date at the start
  // of Unix time.
  if (time == 0) return W("Нет данных");
  return FormatDateTime("ddd dd.mm.yy hh:nn", UnixToDateTime(time));
}

std::string TTaskChangeSummary::User(int id) const
{
  // An unset std::function throws when called, hence the test. An unset lookup and an unknown id
  // both end as "ошибка".
  std::string name = FNames.UserName ? FNames.UserName(id) : std::string();
  return name.empty() ? W("ошибка") : name;
}

namespace {

int IntOf(const std::string& text)
{
  // Text that is no number gives 0, which the callers read as a value: no user in an assignment, a
  // status under 100 in a status line.
  int n = 0;
  return TryStrToInt(TrimControls(text), n) ? n : 0;
}

std::string ItemStatusText(int status, const std::string& name)
{
  // The tests climb, so each relies on those before it: 150 gives "50%", 203 not checked, 208
  // checked. Above 210 the text is empty and no phrase appears.
  if (status < 100) return Format(W("Отменен пункт \"%s\""), name);
  if (status == 100) return Format(W("Пункт \"%s\" не выполнен"), name);
  if (status < 200) return Format(W("%d%% \"%s\""), status - 100, name);
  if (status == 200) return Format(W("Пункт \"%s\" выполнен"), name);
  if (status <= 205) return Format(W("Пункт \"%s\" не проверен"), name);
  if (status <= 210) return Format(W("Пункт \"%s\" проверен"), name);
  return {};
}

}  // namespace

std::string TTaskChangeSummary::Summarize(const TXMLTaskMsg& msg, std::string& messageText, int executorSoFar,
                                          int customerSoFar, const TTaskOneMsg* entry, bool firstEntry,
                                          const TTaskOneMsgContainer& entries)
{
  messageText = msg.GetString(kTxmlMessageText);
  std::vector<std::string> parts;
  // Dropping empty phrases lets the helpers return an empty string for "nothing to say" and keeps
  // stray commas out of the joined line.
  const auto add = [&](const std::string& part) {
    if (!part.empty()) parts.push_back(part);
  };
  // Presence is tested apart from the value: a date field that is present with 0 means the date
  // was removed, an absent one that it was not touched.
  const auto has = [&](int field) { return msg.IsPresent(field); };

  // 1. The item lines.
  if (has(kTxmlPars)) {
    for (const TItemLine& line : ReadItemLines(msg.GetString(kTxmlPars))) {
      // A new item brings its name in the line itself, so it needs no id. The lines below carry an
      // id, and their item's name must be found in the history; an item not found there is passed
      // over.
      if (line.Name == "parname") {
        add(Format(W("Создан пункт \"%s\""), TaskXmlUnescape(line.Content, false)));
        if (const int executor = msg.FirstItemExecutor(); executor != 0)
          add(Format(W("назначен \"%s\""), User(executor)));
        continue;
      }
      if (!line.HasId) continue;
      const TTaskOneMsg* item = entries.Find(line.ServerId, line.Number);
      if (!item) continue;
      if (line.Name == "parstatus") {
        add(ItemStatusText(IntOf(line.Content), item->ParName));
      } else {
        // A line with an id that is not "parstatus" is taken as an assignment, with the user id as
        // its content and 0 for nobody.
        const int user = IntOf(line.Content);
        add(user != 0 ? Format(W("Пункт \"%s\" назначен %s"), item->ParName, User(user))
                      : Format(W("Пункт \"%s\" назначение снято"), item->ParName));
      }
    }
  }
  // 2-4. Edits.
  if (has(kTxmlEditTaskMsg)) {
    int serverId = 0, number = 0;
    msg.GetEditedMessage(serverId, number);
    add(Format(W("изменено сообщение [url=#%s]...[/url] "), TaskDisplayNumber(serverId, number)));
  }
  if (entry && entry->Modified())
    add(Format(W("изменено \"%s\" в %s"), User(entry->ModUserId), SummaryDateText(entry->ModTime)));
  if (has(kTxmlSkinSubject)) add(W("изменена тема задачи"));
  // 5-7. Dates; a postponement is a start date without another state.
  const bool postponement = has(kTxmlDateStart) && (!has(kTxmlState) || msg.GetInt(kTxmlState) == kTaskStatePostponed);
  if (postponement) {
    const int64_t until = msg.GetInt(kTxmlDateStart);
    // The + binds tighter than the ?:, so the quoted date belongs to the second text alone.
    add(until == 0 ? W("Отложена бессрочно") : W("Отложена до") + " \"" + SummaryDateText(until) + "\"");
  }
  if (has(kTxmlDateBegin)) {
    const int64_t t = msg.GetInt(kTxmlDateBegin);
    add(t == 0 ? W("срок проработки отменен") : Format(W("проработать до \"%s\""), SummaryDateText(t)));
  }
  if (has(kTxmlDateEnd)) {
    const int64_t t = msg.GetInt(kTxmlDateEnd);
    add(t == 0 ? W("срок завершения отменен") : Format(W("завершить \"%s\""), SummaryDateText(t)));
  }
  // 8. Roles, category, priority.
  if (has(kTxmlCustomerId)) add(Format(W("заказчик \"%s\""), User(static_cast<int>(msg.GetInt(kTxmlCustomerId)))));
  if (has(kTxmlExecutorId)) add(Format(W("исполнитель \"%s\""), User(static_cast<int>(msg.GetInt(kTxmlExecutorId)))));
  if (has(kTxmlCategoryId)) {
    std::string name = FNames.CategoryName ? FNames.CategoryName(static_cast<int>(msg.GetInt(kTxmlCategoryId))) : "";
    add(Format(W("категория \"%s\""), name.empty() ? W("ошибка") : name));
  }
  if (has(kTxmlPriority)) add(Format(W("важность \"%s\""), TaskPriorityText(static_cast<int>(msg.GetInt(kTxmlPriority)))));
  // 9-10. State and stage.
  if (has(kTxmlState) && !(postponement && msg.GetInt(kTxmlState) == kTaskStatePostponed))
    add(Format(W("состояние \"%s\""), TaskStateText(static_cast<int>(msg.GetInt(kTxmlState)))));
  // The stage given as text wins over the stage code, so a message with both names one stage.
  if (has(kTxmlParLog))
    add(Format(W("стадия \"%s\""), msg.GetString(kTxmlParLog)));
  else if (has(kTxmlNewStatus))
    add(Format(W("стадия \"%s\""), TaskStageText(static_cast<int>(msg.GetInt(kTxmlNewStatus)))));
  // 11. Reminder.
  if (has(kTxmlFlagRemind)) {
    const int64_t flag = msg.GetInt(kTxmlFlagRemind);
    // Other flag values add no phrase.
    if (flag == 0) add(W("не напоминать"));
    if (flag == 2) add(Format(W("напомнить \"%s\""), SummaryDateText(msg.GetInt(kTxmlDateRemind))));
  }
  // 12. Extended rights, against the previous message's.
  if (has(kTxmlExRight)) {
    const int now = static_cast<int>(msg.GetInt(kTxmlExRight));
    // XOR leaves the bits that differ from the previous rights: 1 before and 3 now gives 2, so
    // only that bit is put into words.
    const int changed = now ^ FPrevExRight;
    const auto bit = [&](int mask, const char* on, const char* off) {
      if (changed & mask) add(W((now & mask) ? on : off));
    };
    bit(kExRightExecutorAsCustomer, "исполнитель имеет права заказчика", "у исполнителя нет прав заказчика");
    bit(kExRightParticipantsOnly, "приватная", "не приватная");
    // A request that ends in a message with an end date is not reported as cancelled, since the
    // date phrase already tells the outcome.
    if ((changed & kExRightRequest) && ((now & kExRightRequest) || !has(kTxmlDateEnd)))
      add(W((now & kExRightRequest) ? "запрошен срок исполнения" : "запрос срока отменен"));
    bit(kExRightFlags, "все участники могут управлять пунктами", "пунктами могут управлять только заказчики");
    // Stored after the comparison, and only when the field is present, so a message without rights
    // leaves the base for the next one unchanged.
    FPrevExRight = now;
  }
  // 13. Taking part and watching: the first present.
  if (has(kTxmlSubscribe)) add(W("соучастник"));
  else if (has(kTxmlUnsubscribe)) add(W("не соучастник"));
  else if (has(kTxmlWatchOn)) add(W("теперь отслеживает сообщения"));
  else if (has(kTxmlWatchOff)) add(W("не отслеживает сообщения"));
  // 14. Participants besides the executor and the customer.
  if (has(kTxmlSpectators)) {
    std::string names;
    for (int id : RefListUserIds(msg.GetString(kTxmlSpectators))) {
      // These two have phrases of their own. When nobody else is left the list counts as empty,
      // which is worth telling except in the first message, where nothing was removed.
      if (id == executorSoFar || id == customerSoFar) continue;
      if (!names.empty()) names += ", ";
      names += User(id);
    }
    if (!names.empty()) add(Format(W("соучастники \"%s\""), names));
    else if (!firstEntry) add(W("соучастники отсутствуют"));
  }
  // 15. Keywords as links to the tasks of each.
  if (has(kTxmlKeywords)) {
    const std::string links = KeywordLinksText(msg.GetString(kTxmlKeywords));
    if (!links.empty()) add(Format(W("ключевые слова \"%s\""), links));
  }

  std::string summary;
  for (const std::string& part : parts) summary += (summary.empty() ? "" : ", ") + part;
  // A message with text but no changes returns an empty summary, as the text speaks for itself.
  if (summary.empty() && messageText.empty()) summary = W("Нет данных");
  return summary;
}
