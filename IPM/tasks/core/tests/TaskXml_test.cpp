// The task XML: writing and reading back, the old form without header, the
// legacy stage element, conversions and the item lines.

#include "IPM/tasks/core/TaskXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// RecordAssertion is a free function without access to the fixture, so its reports land in this
// global; SetUp empties it, which lets a test count only its own reports.
std::vector<std::string> gAssertions;

void RecordAssertion(const std::string& text, const char* source)
{
  // Text and source are joined into one string, so a test compares both at once, as in
  // "GetTagValue(27) unknown index @UnitTaskXML".
  gAssertions.push_back(text + " @" + source);
}

class TaskXmlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    gAssertions.clear();
    SetTaskXmlAssertHandler(&RecordAssertion);
  }
  // gtest runs TearDown even when an ASSERT has ended the test early, so the recorder does not
  // stay installed for a later test.
  void TearDown() override { SetTaskXmlAssertHandler(nullptr); }
};

TEST_F(TaskXmlTest, NewObjectWritesHeaderAndFieldsInIndexOrder)
{
  TXMLTaskMsg m;
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.HeaderFlag(), kTxmlHeader10);
  EXPECT_EQ(m.XMLContent(), "<?task version=\"1.0\"?>");

  // The message text is set first but comes fifth in the output, since writing follows the field
  // index and not the order of the calls. Quotes stay as they are in element text, and the bytes
  // above 0x7f must pass through unchanged; they are not valid UTF-8.
  m.SetString(kTxmlMessageText, "a < b & \"c\" 'd' \xc7\xe0\xe4\xe0\xf7\xe0");
  m.SetInt(kTxmlPriority, 3);
  m.SetInt64(kTxmlDateEnd, 4102444800LL);
  m.SetBool(kTxmlSubscribe, true);
  m.SetBool(kTxmlCreatePars, true);
  m.SetInt(kTxmlNewStatus, 150);
  // Line breaks stand between elements, with none after the last one. The two flags differ in
  // form: subscribe is an empty tag, create_pars carries a 1.
  EXPECT_EQ(m.XMLContent(),
            "<?task version=\"1.0\"?>\r\n"
            "<priority>3</priority>\r\n"
            "<newstatus>150</newstatus>\r\n"
            "<date_end>4102444800</date_end>\r\n"
            "<subscribe/>\r\n"
            "<message_text>a &lt; b &amp; \"c\" 'd' \xc7\xe0\xe4\xe0\xf7\xe0</message_text>\r\n"
            "<create_pars>1</create_pars>");
  // Bit i stands for the field with index i, so the set bits 0, 5, 9, 11, 19 and 22 name the six
  // elements in the order they were written.
  EXPECT_EQ(m.PresenceSet(), (1u << 0) | (1u << 5) | (1u << 9) | (1u << 11) | (1u << 19) | (1u << 22));
}

// Every field set, written, read back: the same values, the same text.
TEST_F(TaskXmlTest, RoundTripOfEveryField)
{
  TXMLTaskMsg m;
  for (int i = 0; i < kTxmlFieldCount; ++i) {
    // The legacy stage has no value of its own: GetTagValue reports an assertion for its index,
    // which would break the check for an empty gAssertions at the end.
    if (i == kTxmlStatus) continue;
    switch (i) {
      case kTxmlDateStart: case kTxmlDateEnd: case kTxmlDateBegin: case kTxmlDateRemind:
        // The values need more than 32 bits, so a truncated date would show; adding i keeps them
        // distinct, so two swapped fields would show too.
        m.SetInt64(i, 5000000000LL + i);
        break;
      case kTxmlParLog: case kTxmlSpectators: case kTxmlEditTaskMsg: case kTxmlPeriodTaskParams:
        m.SetString(i, "t" + std::to_string(i));
        break;
      case kTxmlNewTaskMessage: case kTxmlMessageText: case kTxmlSkinSubject: case kTxmlKeywords:
        // The text already holds tags and an entity, so it comes back equal only if it is escaped
        // once and unescaped once.
        m.SetString(i, "<b>&amp;</b> " + std::to_string(i));
        break;
      // Left out here because the AddItem calls after the loop fill this field.
      case kTxmlPars:
        break;
      case kTxmlSubscribe: case kTxmlUnsubscribe: case kTxmlWatchOn: case kTxmlWatchOff:
      case kTxmlCreatePars: case kTxmlPeriodTaskAllow:
        m.SetBool(i, true);
        break;
      default:
        m.SetInt(i, -100 - i);
    }
  }
  m.AddItemName(0, 0, "first <one>");
  m.AddItemExecutor(0, 0, 1002);
  m.AddItemStatus(7, 99, 200);
  const std::string text = m.XMLContent();

  TXMLTaskMsg r;
  r.SetXMLContent(text);
  EXPECT_EQ(r.HeaderFlag(), kTxmlHeader10);
  EXPECT_EQ(r.PresenceSet(), m.PresenceSet());
  for (int i = 0; i < kTxmlFieldCount; ++i) {
    if (i == kTxmlStatus) continue;
    SCOPED_TRACE(std::string(TaskXmlTagName(i)));
    EXPECT_EQ(r.GetTagValue(i), m.GetTagValue(i));
  }
  // Writing the message that was read must give the same bytes, which also covers field order and
  // line breaks.
  EXPECT_EQ(r.XMLContent(), text);
  EXPECT_EQ(r.FirstItemName(), "first <one>");
  EXPECT_EQ(r.FirstItemExecutor(), 1002);
  EXPECT_TRUE(gAssertions.empty());
}

TEST_F(TaskXmlTest, HeaderFlagFromTheText)
{
  struct Row {
    const char* text;
    int flag;
  };
  // The version attribute decides: 1.0 and any other non-empty version give different flags, while
  // an empty or absent version counts as no header at all. The attribute name may be in capitals,
  // the value in single quotes, and another attribute may come first.
  const Row rows[] = {
      {"", kTxmlNoHeader},
      {"<priority>1</priority>", kTxmlNoHeader},
      {"<?task version=\"1.0\"?>", kTxmlHeader10},
      {"<?task VERSION='1.0'?><priority>1</priority>", kTxmlHeader10},
      {"<?task version=\"2.5\"?>", kTxmlHeaderOther},
      {"<?task other=\"1\" version=\"1.0\"?>", kTxmlHeader10},
      {"<?task version=\"\"?>", kTxmlNoHeader},
      {"<?task?>", kTxmlNoHeader},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TXMLTaskMsg m;
    m.SetXMLContent(row.text);
    EXPECT_EQ(m.HeaderFlag(), row.flag);
  }
  // Another version is written back as 1.0.
  TXMLTaskMsg m;
  m.SetXMLContent("<?task version=\"2.5\"?>\r\n<message_text>&lt;x&gt;</message_text>");
  // A header with another version still means escaped texts, so the entities are decoded just as
  // under 1.0.
  EXPECT_EQ(m.GetString(kTxmlMessageText), "<x>");
  EXPECT_EQ(m.XMLContent(), "<?task version=\"1.0\"?>\r\n<message_text>&lt;x&gt;</message_text>");
}

TEST_F(TaskXmlTest, EmptyTextIsAnEmptyMessage)
{
  TXMLTaskMsg m;
  // Set beforehand to show that SetXMLContent replaces the whole message, header flag included,
  // and does not merge into it.
  m.SetInt(kTxmlPriority, 5);
  m.SetXMLContent("");
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.HeaderFlag(), kTxmlNoHeader);
  EXPECT_EQ(m.GetNewStatus(-7), -7);
  // GetInt gives -1 for these two absent fields, while GetNewStatus hands back the caller's own
  // default.
  EXPECT_EQ(m.GetInt(kTxmlNewStatus), -1);
  EXPECT_EQ(m.GetInt(kTxmlState), -1);
  // Without a header flag none is written, so the text stays empty, unlike that of a newly made
  // object.
  EXPECT_EQ(m.XMLContent(), "");
}

// Old form: no header, texts not escaped. A raw closing tag of another
// element inside message_text stays in the content; a second message_text
// later is swallowed by the extension to the last closing tag.
TEST_F(TaskXmlTest, OldFormKeepsRawMarkupInTexts)
{
  TXMLTaskMsg m;
  m.SetXMLContent("<priority>2</priority><message_text>see <b>x</b></priority> & done</message_text>"
                  "<state>1</state><message_text>second</message_text><executor_id>1003</executor_id>");
  EXPECT_EQ(m.HeaderFlag(), kTxmlNoHeader);
  EXPECT_EQ(m.GetString(kTxmlMessageText),
            "see <b>x</b></priority> & done</message_text><state>1</state><message_text>second");
  // This element lies inside the stretch taken as message text, so it never becomes a field;
  // reading goes on after the last closing tag, which is why executor_id is still found.
  EXPECT_FALSE(m.IsPresent(kTxmlState));
  EXPECT_EQ(m.GetInt(kTxmlExecutorId), 1003);
  EXPECT_EQ(m.GetInt(kTxmlPriority), 2);
  // Written back without header and unescaped.
  TXMLTaskMsg w;
  w.SetXMLContent("<message_text>a<b</message_text>");
  EXPECT_EQ(w.XMLContent(), "<message_text>a<b</message_text>");
  // Without a header the entity is ordinary text and stays; the same content under a header is
  // decoded.
  EXPECT_EQ(TaskXmlMessageText("<message_text>a &lt; b</message_text>"), "a &lt; b");
  EXPECT_EQ(TaskXmlMessageText("<?task version=\"1.0\"?><message_text>a &lt; b</message_text>"), "a < b");
}

TEST_F(TaskXmlTest, LegacyStatusElement)
{
  struct Row {
    const char* text;
    int newstatus;
    const char* written;
  };
  // Old stages -1, 0, 1, 2 and 3 become 80, 90, 96, 150 and 200, and another number such as 175 is
  // taken as it is. An explicit newstatus wins whether it stands before or after the old element.
  const Row rows[] = {
      {"<status>2</status>", 150, "<newstatus>150</newstatus>"},
      {"<status>-1</status>", 80, "<newstatus>80</newstatus>"},
      {"<status>0</status>", 90, "<newstatus>90</newstatus>"},
      {"<status>1</status>", 96, "<newstatus>96</newstatus>"},
      {"<status>3</status>", 200, "<newstatus>200</newstatus>"},
      {"<status>175</status>", 175, "<newstatus>175</newstatus>"},
      {"<newstatus>100</newstatus><status>3</status>", 100, "<newstatus>100</newstatus>"},
      // newstatus after status overrides the converted value.
      {"<status>3</status><newstatus>125</newstatus>", 125, "<newstatus>125</newstatus>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TXMLTaskMsg m;
    m.SetXMLContent(row.text);
    EXPECT_EQ(m.GetNewStatus(-5), row.newstatus);
    EXPECT_FALSE(m.IsPresent(kTxmlStatus));
    // Only the newstatus bit is set; the old element leaves no trace, so the message is written in
    // the new form.
    EXPECT_EQ(m.PresenceSet(), 1u << kTxmlNewStatus);
    EXPECT_EQ(m.XMLContent(), row.written);
  }
}

TEST_F(TaskXmlTest, ConversionsOfElementContents)
{
  struct Row {
    const char* text;
    int index;
    TTaskXmlValue value;
  };
  // Content that is no number reads as 0, and spaces around a number are ignored. 3000000000 does
  // not fit the 32-bit priority and gives 0, but fits the 64-bit date_end. create_pars is true for
  // a non-zero number, whereas subscribe and watch_off are true by being there, whatever they
  // contain.
  const Row rows[] = {
      {"<priority>abc</priority>", kTxmlPriority, int64_t{0}},
      {"<priority> 12 </priority>", kTxmlPriority, int64_t{12}},
      {"<priority>3000000000</priority>", kTxmlPriority, int64_t{0}},
      {"<date_end>3000000000</date_end>", kTxmlDateEnd, int64_t{3000000000LL}},
      {"<date_end>x1</date_end>", kTxmlDateEnd, int64_t{0}},
      {"<create_pars>yes</create_pars>", kTxmlCreatePars, false},
      {"<create_pars>2</create_pars>", kTxmlCreatePars, true},
      {"<create_pars>0</create_pars>", kTxmlCreatePars, false},
      {"<subscribe/>", kTxmlSubscribe, true},
      {"<subscribe>anything at all</subscribe>", kTxmlSubscribe, true},
      {"<watch_off x=\"1\" />", kTxmlWatchOff, true},
      {"<state>-1</state>", kTxmlState, int64_t{-1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TXMLTaskMsg m;
    m.SetXMLContent(row.text);
    EXPECT_TRUE(m.IsPresent(row.index));
    // The bit is set even where the content could not be converted, so a present field with value
    // 0 differs from an absent one.
    EXPECT_EQ(m.PresenceSet(), 1u << row.index);
    EXPECT_EQ(m.GetTagValue(row.index), row.value);
  }
  // Null: zero, false, empty text; the bit is set all the same.
  TXMLTaskMsg m;
  m.SetTagValue(kTxmlCategoryId, TTaskXmlValue{});
  m.SetTagValue(kTxmlPeriodTaskAllow, TTaskXmlValue{});
  m.SetTagValue(kTxmlKeywords, TTaskXmlValue{});
  EXPECT_EQ(m.GetTagValue(kTxmlCategoryId), TTaskXmlValue(int64_t{0}));
  EXPECT_EQ(m.GetTagValue(kTxmlPeriodTaskAllow), TTaskXmlValue(false));
  EXPECT_EQ(m.GetTagValue(kTxmlKeywords), TTaskXmlValue(std::string()));
  // Fields set to null are still written, with 0 or an empty pair of tags, because their bits are
  // set.
  EXPECT_EQ(m.XMLContent(),
            "<?task version=\"1.0\"?>\r\n<category_id>0</category_id>\r\n<keywords></keywords>\r\n"
            "<period_task_allow>0</period_task_allow>");
}

// Unknown elements and everything inside them are skipped; item lines
// inside pars are not fields; a broken tag is passed over.
TEST_F(TaskXmlTest, UnknownAndNestedElements)
{
  TXMLTaskMsg m;
  m.SetXMLContent("junk <unknown><priority>9</priority></unknown><pars><parexctr>1005</parexctr>"
                  "<priority>8</priority></pars><executor_id>1002</executor_id><customer_id>1001 <state>4");
  EXPECT_FALSE(m.IsPresent(kTxmlPriority));
  EXPECT_TRUE(m.IsPresent(kTxmlPars));
  EXPECT_EQ(m.GetInt(kTxmlExecutorId), 1002);
  // customer_id and state have no closing tag, so neither becomes a field and the number after the
  // tag is dropped.
  EXPECT_FALSE(m.IsPresent(kTxmlCustomerId));
  EXPECT_FALSE(m.IsPresent(kTxmlState));
  // The executor comes from the content kept for pars, although the lines in it are not read as
  // fields.
  EXPECT_EQ(m.FirstItemExecutor(), 1005);
  // An open tag without its closing tag: the elements inside are read.
  TXMLTaskMsg o;
  o.SetXMLContent("<message_text><priority>4</priority><Priority>5</Priority>");
  EXPECT_EQ(o.GetInt(kTxmlPriority), 4);
  // The unclosed message_text sets no bit, and the capitalised Priority does not replace the 4.
  EXPECT_EQ(o.PresenceSet(), 1u << kTxmlPriority);
}

TEST_F(TaskXmlTest, ItemLinesAndFirstItem)
{
  TXMLTaskMsg m;
  EXPECT_EQ(m.FirstItemName(), "");
  EXPECT_EQ(m.FirstItemExecutor(), 0);
  m.AddItemName(3, 17, "old");
  EXPECT_EQ(m.GetString(kTxmlPars), "<parname id=\"3:17\">old</parname>\r\n");
  EXPECT_EQ(m.FirstItemName(), "");  // only a line without id counts
  // With both numbers 0 the line gets no id attribute, and that makes it the one FirstItemName
  // looks for; one non-zero number is enough for an id, as in "0:5" below.
  m.AddItemName(0, 0, "a&b");
  m.AddItemExecutor(0, 5, 1003);
  m.AddItemStatus(0, 0, 100);
  // Each line ends with a line break and a further one goes before the next line, hence the blank
  // lines. The name is stored escaped and FirstItemName decodes it.
  EXPECT_EQ(m.GetString(kTxmlPars),
            "<parname id=\"3:17\">old</parname>\r\n\r\n"
            "<parname>a&amp;b</parname>\r\n\r\n"
            "<parexctr id=\"0:5\">1003</parexctr>\r\n\r\n"
            "<parstatus>100</parstatus>\r\n");
  EXPECT_EQ(m.FirstItemName(), "a&b");
  // The only executor line has the id "0:5", so it does not count and the result is 0.
  EXPECT_EQ(m.FirstItemExecutor(), 0);
}

TEST_F(TaskXmlTest, EditedMessageReference)
{
  TXMLTaskMsg m;
  // Starting from -1 shows that both outputs are set to 0 when the field is absent, not left
  // alone.
  int s = -1, n = -1;
  m.GetEditedMessage(s, n);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(n, 0);
  m.SetEditedMessage(2, 345, "new <text>");
  EXPECT_EQ(m.GetString(kTxmlEditTaskMsg), "\r\n<serid>2</serid>\r\n<numid>345</numid>\r\n");
  TXMLTaskMsg r;
  r.SetXMLContent(m.XMLContent());
  r.GetEditedMessage(s, n);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(n, 345);
  EXPECT_EQ(r.GetString(kTxmlNewTaskMessage), "new <text>");
  // The first non-zero values win; a bad number reads 0.
  TXMLTaskMsg x;
  // numid x reads 0, so the search goes on and takes 9; serid is already 1 when 5 comes, so 5 is
  // ignored.
  x.SetString(kTxmlEditTaskMsg, "<numid>x</numid><serid>1</serid><numid>9</numid><serid>5</serid>");
  x.GetEditedMessage(s, n);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(n, 9);
}

TEST_F(TaskXmlTest, StateAndNewStatusDefaults)
{
  TXMLTaskMsg m;
  EXPECT_EQ(m.GetState(7), 7);
  EXPECT_EQ(m.GetNewStatus(8), 8);
  m.SetInt(kTxmlState, 0);
  m.SetInt(kTxmlNewStatus, 210);
  // A stored 0 is a real state; the default is used only when the field is absent.
  EXPECT_EQ(m.GetState(7), 0);
  EXPECT_EQ(m.GetNewStatus(8), 210);
}

TEST_F(TaskXmlTest, UnknownIndexIsAnAssertion)
{
  TXMLTaskMsg m;
  EXPECT_EQ(m.GetTagValue(kTxmlStatus), TTaskXmlValue{});
  EXPECT_EQ(m.GetTagValue(30), TTaskXmlValue{});
  EXPECT_EQ(m.GetTagValue(-1), TTaskXmlValue{});
  // A setter with an unknown index stores nothing and reports once, which with the three reads
  // above makes four reports.
  m.SetInt(31, 1);
  EXPECT_TRUE(m.IsEmpty());
  // ASSERT and not EXPECT, since the lines below index the vector and must not run if it is too
  // short.
  ASSERT_EQ(gAssertions.size(), 4u);
  EXPECT_EQ(gAssertions[0], "GetTagValue(27) unknown index @UnitTaskXML");
  EXPECT_EQ(gAssertions[1], "GetTagValue(30) unknown index @UnitTaskXML");
}

TEST_F(TaskXmlTest, EscapingPair)
{
  struct Row {
    const char* plain;
    bool quotes;
    const char* escaped;
  };
  // The quotes flag must be the same in both directions. The last row shows that decoding is a
  // single pass: "&amp;lt;" gives "&lt;" and not "<".
  const Row rows[] = {
      {"", false, ""},
      {"a&b<c>d", false, "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", false, "\"q\" 'a'"},
      {"\"q\" 'a'", true, "&quot;q&quot; &apos;a&apos;"},
      {"&lt;", false, "&amp;lt;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    EXPECT_EQ(TaskXmlEscape(row.plain, row.quotes), row.escaped);
    EXPECT_EQ(TaskXmlUnescape(row.escaped, row.quotes), row.plain);
  }
  // A number outside the old stages passes through unchanged.
  EXPECT_EQ(LegacyTaskStage(4), 4);
  EXPECT_EQ(LegacyTaskStage(-1), 80);
}

}  // namespace
