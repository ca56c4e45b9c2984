#include "IPM/tasks/TaskRecords.h"

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/core/format.h"
#include "platform/core/markup.h"
#include "platform/core/stringlist.h"

namespace {

// The (server id, number) of an item line's id attribute: "id="s:n"".
bool ItemLineId(std::string attributes, int& serverId, int& number)
{
  while (!attributes.empty()) {
    std::string name, value;
    ExtractHtmlAttribute(attributes, name, value);
    if (name != "id") continue;
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    int s = 0, n = 0;
    if (!TryStrToInt(TrimControls(std::string_view(value).substr(0, colon)), s)) s = 0;
    if (!TryStrToInt(TrimControls(std::string_view(value).substr(colon + 1)), n)) n = 0;
    serverId = s;
    number = n;
    return true;
  }
  return false;
}

int IntOf(const std::string& text)
{
  int n = 0;
  return TryStrToInt(TrimControls(text), n) ? n : 0;
}

std::string FirstLine(const std::string& text)
{
  const size_t eol = text.find_first_of("\r\n");
  return eol == std::string::npos ? text : text.substr(0, eol);
}

}  // namespace

void ApplyItemEdits(TADOSimpleBridge& bridge, int serverId, int number, bool idsRequired, const std::string& pars)
{
  std::string text = pars;
  std::string name, attributes, content, before;
  while (!text.empty()) {
    if (!ExtractXmlTag(text, name, attributes, content, false, before)) continue;
    if (name != "parname" && name != "parstatus" && name != "parexctr") continue;
    int s = serverId, n = number;
    if (!ItemLineId(attributes, s, n) && idsRequired) continue;
    if (name == "parname")
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_NAME=?, MSG_PAR_STATUS=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                        "item name", {TaskXmlUnescape(content, false), kItemOpen, s, n});
    else if (name == "parstatus")
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_STATUS=? WHERE MSG_SERID=? AND MSG_NUMID=?", "item status",
                        {IntOf(content), s, n});
    else
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_EXECUTORID=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                        "item executor", {IntOf(content), s, n});
  }
}

bool ApplyMessageEdit(TADOSimpleBridge& bridge, int taskServerId, int taskNumber, const TTaskMsg* task,
                      const TXMLTaskMsg& xml, int editorId, int64_t editTime)
{
  int serverId = 0, number = 0;
  xml.GetEditedMessage(serverId, number);
  if (serverId == 0 && number == 0) return false;
  int64_t prevTime = 0;
  int prevAuthor = 0;
  std::string oldXml;
  {
    TBridgeSelect q(&bridge);
    q.Open("SELECT MSG_SENDER_ID, MSG_DATE_CREATED, MSG_XML, MSG_MOD_USERID, MSG_MOD_DATE  FROM HISTORY "
           "WHERE MSG_SERID=? AND MSG_NUMID=? AND  MSG_TASK_SERID=? AND MSG_TASK_NUMID=?",
           {serverId, number, taskServerId, taskNumber});
    if (q.Eof()) return false;
    oldXml = q.FieldAsString(2);
    if (q.FieldAsInt64(4) == 0) {
      prevAuthor = q.FieldAsInteger(0);
      prevTime = q.FieldAsInt64(1);
    } else {
      prevAuthor = q.FieldAsInteger(3);
      prevTime = q.FieldAsInt64(4);
    }
  }
  TXMLTaskMsg old;
  old.SetXMLContent(oldXml);
  std::string version = oldXml;
  // The root message's first line stood for the subject; when the subject
  // was given apart, the kept version carries it in front.
  if (task && serverId == taskServerId && number == taskNumber) {
    const std::string oldText = old.GetString(kTxmlMessageText);
    if (FirstLine(oldText) != task->Subject) {
      TXMLTaskMsg withSubject;
      withSubject.SetXMLContent(oldXml);
      withSubject.SetString(kTxmlMessageText, task->Subject + "\r\n" + oldText);
      version = withSubject.XMLContent();
    }
  }
  if (!bridge.TryExecSQL("INSERT INTO TASK_EDITED VALUES(?, ?, ?, ?, ?, ?, ?)", "edited version",
                         {taskServerId, taskNumber, serverId, number, prevTime, prevAuthor, version}))
    return false;
  old.SetString(kTxmlMessageText, xml.GetString(kTxmlNewTaskMessage));
  return bridge.TryExecSQL("UPDATE HISTORY SET MSG_XML=?, MSG_MOD_DATE=?, MSG_MOD_USERID=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                           "edited message", {old.XMLContent(), editTime, editorId, serverId, number});
}
