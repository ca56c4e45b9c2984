// libFuzzer target for task XML texts as other clients and the dispatch
// daemon write them: the text is read; what was read, written and read
// again gives the same fields and the same text; the item and edit readers
// run over what was read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "IPM/tasks/core/TaskXml.h"

namespace {

void check(bool ok)
{
  if (!ok) __builtin_trap();
}

void Quiet(const std::string&, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  SetTaskXmlAssertHandler(&Quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);
  TXMLTaskMsg m;
  m.SetXMLContent(text);
  check(!m.IsPresent(kTxmlStatus));
  (void)m.FirstItemName();
  (void)m.FirstItemExecutor();
  int s = 0, n = 0;
  m.GetEditedMessage(s, n);
  // A message with a header reads back exactly: its texts are escaped, so no
  // content can end its element early. (An old-form text written back stays
  // unescaped and may not.)
  if (m.HeaderFlag() != kTxmlNoHeader) {
    const std::string written = m.XMLContent();
    TXMLTaskMsg again;
    again.SetXMLContent(written);
    bool textsPlain = true;
    for (int i = 0; i < kTxmlFieldCount; ++i) {
      const std::string v = m.GetString(i);
      // Raw and plain text fields are written as stored: markup in them is
      // read as elements again.
      if (i != kTxmlNewTaskMessage && i != kTxmlMessageText && i != kTxmlSkinSubject && i != kTxmlKeywords &&
          v.find_first_of("<>") != std::string::npos)
        textsPlain = false;
    }
    if (textsPlain) {
      check(again.PresenceSet() == m.PresenceSet());
      for (int i = 0; i < kTxmlFieldCount; ++i)
        if (i != kTxmlStatus) check(again.GetTagValue(i) == m.GetTagValue(i));
      check(again.XMLContent() == written);
    }
  }
  return 0;
}
