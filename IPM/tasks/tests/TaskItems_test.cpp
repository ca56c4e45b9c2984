// Task history entries and items: order, next number, the number check,
// items typed into the editor, labels, marking all items and the links.

#include <gtest/gtest.h>

#include <string>

#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskXml.h"
#include "platform/core/cp1251.h"

namespace {

TTaskOneMsg* AddEntry(TTaskOneMsgContainer& c, int serverId, int number, const std::string& name, int status)
{
  auto e = std::make_unique<TTaskOneMsg>();
  e->ServerId = serverId;
  e->Number = number;
  e->ParName = name;
  e->ParStatus = status;
  return c.Add(std::move(e));
}

std::vector<std::string> PanelNames(const TTaskOneMsgContainer& c)
{
  std::vector<std::string> names;
  for (TTaskOneMsg* e : PanelItems(c)) names.push_back(e->ParName.empty() ? std::to_string(e->Number) : e->ParName);
  return names;
}

// The item status lines of a message as "s:n=status ".
std::string StatusLines(const TXMLTaskMsg& msg)
{
  std::string out;
  for (const TItemLine& l : ReadItemLines(msg.GetString(kTxmlPars)))
    if (l.Name == "parstatus" && l.HasId)
      out += std::to_string(l.ServerId) + ":" + std::to_string(l.Number) + "=" + l.Content + " ";
  return out;
}

TEST(TaskItems, PanelOrderNumbersAsIntegersAutomaticFirst)
{
  TTaskOneMsgContainer c;
  AddEntry(c, 1, 1, "", 0);          // the task's message, no item
  AddEntry(c, 1, 2, "10.", 100);
  AddEntry(c, 1, 3, "9.", 200);
  AddEntry(c, 1, 4, "2a.", 100);
  AddEntry(c, 1, 5, "3.", 0);        // cancelled: not in the panel
  AddEntry(c, 1, 6, "", 70);         // automatic items first, newest first
  AddEntry(c, 1, 7, "", 70);
  AddEntry(c, 1, 8, W("2Б."), 100);
  AddEntry(c, 1, 9, "2.1.", 100);
  // Entry 1 is no item and entry 5 is cancelled, so both stay out. The rest sort by the leading
  // number as a value, 2 before 9 before 10, where a plain text comparison would put 10. ahead of
  // 2.1. and 9.; within 2, a further number comes before letters.
  EXPECT_EQ(PanelNames(c), (std::vector<std::string>{"7", "6", "2.1.", "2a.", W("2Б."), "9.", "10."}));

  struct Row {
    const char* a;
    const char* b;
    int sign;
  };
  // Digits compare as numbers at each level, so 1.2. is below 1.10. and 010. is above 9. in the
  // order. Letters compare without case, Cyrillic included. The twenty-digit number does not fit
  // in 64 bits, so a comparison that simply converted it to an integer would overflow.
  const Row rows[] = {
      {"", "", 0},     {"1.", "1.", 0},   {"1", "1.", -1},     {"2.", "10.", -1}, {"010.", "9.", 1},
      {"a.", "A.", 0}, {"б.", "Б.", 0},   {"1.2.", "1.10.", -1}, {"x", "1", 1},
      {"99999999999999999999.", "2.", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    const int c1 = CompareItemNames(W(r.a), W(r.b));
    EXPECT_EQ(c1 < 0 ? -1 : c1 > 0 ? 1 : 0, r.sign);
  }
}

TEST(TaskItems, CountsNextNumberAndCancelling)
{
  TTaskOneMsgContainer c;
  EXPECT_EQ(NextItemNumber(c), "1.");
  AddEntry(c, 1, 1, "", 0);
  TTaskOneMsg* done = AddEntry(c, 1, 2, "1.", 200);
  TTaskOneMsg* open = AddEntry(c, 1, 3, "12a.", 100);
  AddEntry(c, 1, 4, "x.", 150);
  int total = 0, ndone = 0;
  // CountItems sets both variables instead of adding to them, so the same pair serves the later
  // calls. Entry 1 has no name and is left out; x. with status 150 is in the total but not done.
  CountItems(c, total, ndone);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(ndone, 1);
  // The next number is one above the highest leading number, not the first gap: 12a. gives 13.
  // although 2. is free, and x. has no number to count.
  EXPECT_EQ(NextItemNumber(c), "13.");
  // Cancelling a done item lowers both counts, an undone one only the total.
  done->SetParStatus(kParStatusCancelled);
  CountItems(c, total, ndone);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(ndone, 0);
  EXPECT_TRUE(done->IsCancelled());
  open->SetParStatus(kParStatusCancelled);
  CountItems(c, total, ndone);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(ndone, 0);
}

TEST(TaskItems, NumberCheck)
{
  TTaskOneMsgContainer c;
  AddEntry(c, 1, 2, "1.", 100);
  AddEntry(c, 1, 3, "2.", 100);
  const std::string n60(60, '7'), n61(61, '7');
  struct Row {
    std::string input;
    int executor;
    std::string old;
    int oldExecutor;
    TItemNumberCheck result;
    std::string number;
    std::string error;
  };
  // A number and executor equal to the old pair give Unchanged before the blank check, so the
  // blank rows pass executor 5 to reach the refusal. The text ends at the first NUL, which makes
  // the third input empty and the fourth 3. without the junk. Explicit lengths keep the NUL in the
  // string, and the literal is split after it because \03 would be read as one octal escape. An
  // item's own old number is no duplicate: 1. is valid with a new executor although the container
  // holds it.
  const Row rows[] = {
      {"", 0, "", 0, TItemNumberCheck::Unchanged, "", ""},
      {"  ", 5, "", 0, TItemNumberCheck::Refused, "", W("Номер пункта не может быть пустым")},
      {std::string("\0" "3.", 3), 5, "", 0, TItemNumberCheck::Refused, "", W("Номер пункта не может быть пустым")},
      {std::string("3.\0" "junk", 7), 0, "", 0, TItemNumberCheck::Valid, "3.", ""},
      {" 4. ", 0, "", 0, TItemNumberCheck::Valid, "4.", ""},
      {n60, 0, "", 0, TItemNumberCheck::Valid, n60, ""},
      {n61, 0, "", 0, TItemNumberCheck::Refused, n61, W("Длина номера не должна превышать \"60\" символов")},
      {"2.", 0, "1.", 0, TItemNumberCheck::Refused, "2.", W("Пункт \"2.\" уже существует")},
      {"1.", 0, "1.", 0, TItemNumberCheck::Unchanged, "1.", ""},
      {"1.", 1002, "1.", 0, TItemNumberCheck::Valid, "1.", ""},  // only the executor changes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string number, error;
    EXPECT_EQ(CheckItemNumber(r.input, r.executor, r.old, r.oldExecutor, c, number, error), r.result);
    EXPECT_EQ(number, r.number);
    EXPECT_EQ(error, r.error);
  }
}

TEST(TaskItems, TypedItems)
{
  TTaskOneMsgContainer existing;
  AddEntry(existing, 1, 2, "2.", 100);
  struct Row {
    std::string text;
    bool withExisting;
    std::string before;
    std::vector<TParRec> items;
    bool renumbered;
    std::string caption;
  };
  // Lines that start no item join the item above them, or the text before the items while there is
  // none yet. The second 1. becomes 2., and the caption marks such a change with an asterisk. The
  // caption names at most four numbers: with five items it ends in dots after 13. instead of
  // naming 14. too.
  const Row rows[] = {
      {"", false, "", {}, false, ""},
      {"hello\r\nworld", false, "hello\r\nworld", {}, false, ""},
      {"Intro\r\n1. first\r\n1. second", false, "Intro", {{"1.", "first"}, {"2.", "second"}}, true,
       "\"1.\", \"2.\" *"},
      // A line holding only a number starts no item.
      {"1. a\r\n3.\r\nmore", false, "", {{"1.", "a\r\n3.\r\nmore"}}, false, "\"1.\""},
      {"3.\r\n1. a", false, "3.", {{"1.", "a"}}, false, "\"1.\""},
      // One character, no digit first, no dot: no item.
      {"1 a\r\nx. b\r\n5 c", false, "1 a\r\nx. b\r\n5 c", {}, false, ""},
      {"  7.\tseven", false, "", {{"7.", "seven"}}, false, "\"7.\""},
      // An existing item's number is replaced by the first free one, not
      // by one a later line holds.
      {"2. x\r\n1. y", true, "", {{"3.", "x"}, {"1.", "y"}}, true, "\"3.\", \"1.\" *"},
      {"10. a\r\n11. b\r\n12. c\r\n13. d\r\n14. e", false, "", {{"10.", "a"}, {"11.", "b"}, {"12.", "c"}, {"13.", "d"}, {"14.", "e"}},
       false, "\"10.\", \"11.\", \"12.\", \"13.\"..."},
  };
  TTaskOneMsgContainer none;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TParsArr items;
    std::string before;
    bool renumbered = false;
    EXPECT_EQ(ParseTypedItems(r.text, items, before, r.withExisting ? existing : none, renumbered),
              static_cast<int>(r.items.size()));
    EXPECT_EQ(before, r.before);
    ASSERT_EQ(items.size(), r.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].Number, r.items[i].Number);
      EXPECT_EQ(items[i].Text, r.items[i].Text);
    }
    EXPECT_EQ(renumbered, r.renumbered);
    EXPECT_EQ(TypedItemsCaption(items, renumbered), r.caption);
  }
  // Starts as true so that false proves the call wrote it: with no items the command is disabled
  // but still has a caption.
  bool enabled = true;
  EXPECT_EQ(SendTypedItemsCaption({}, false, enabled), W("Отправить пункты..."));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(SendTypedItemsCaption({{"1.", ""}}, false, enabled), W("Отправить пункт \"1.\""));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(SendTypedItemsCaption({{"1.", ""}, {"2.", ""}}, true, enabled), W("Отправить пункты: \"1.\", \"2.\" *"));
}

TEST(TaskItems, LabelsMarkAllAndLinks)
{
  TTaskOneMsgContainer c;
  TTaskOneMsg* item = AddEntry(c, 1, 2, "1.", 100);
  EXPECT_EQ(ItemLabel(*item, W("Иван"), W("Петров")), "1.");  // no executor
  item->ExecutorId = 1002;
  EXPECT_EQ(ItemLabel(*item, W("Иван"), W("Петров")), W("И.Петров.1."));
  // This longer surname is cut to nine letters, while the next one, with exactly ten, stays whole.
  EXPECT_EQ(ItemLabel(*item, W("Иван"), W("Константинопольский")), W("И.Константи.1."));
  EXPECT_EQ(ItemLabel(*item, W("Иван"), W("Шереметьев")), W("И.Шереметьев.1."));  // 10 stay
  TTaskOneMsg* automatic = AddEntry(c, 1, 44, "", 70);
  EXPECT_EQ(ItemLabel(*automatic, "", ""), "44");
  AddEntry(c, 1, 3, "2.", 200);
  AddEntry(c, 1, 4, "3.", 150);
  AddEntry(c, 1, 5, "4.", 0);

  TXMLTaskMsg msg;
  // Items already in the wanted state get no line, nor do the cancelled and the automatic one; the
  // result is the number of lines written. Status 150 changes both ways. The lines go only to the
  // message and the container keeps its statuses, so the undo below still lists entry 3 and not
  // entry 2.
  EXPECT_EQ(MarkAllItems(true, msg, c), 2);
  EXPECT_EQ(StatusLines(msg), "1:2=200 1:4=200 ");
  TXMLTaskMsg undo;
  EXPECT_EQ(MarkAllItems(false, undo, c), 2);
  EXPECT_EQ(StatusLines(undo), "1:3=100 1:4=100 ");

  struct Row {
    const char* link;
    TTaskLinkKind kind;
    const char* rest;
  };
  // The rest is what follows the prefix for anchors, edited views and keywords, and is empty for
  // outside and refused links. The keyword prefix matches in either case. A local path or a scheme
  // such as file or javascript is refused, not passed outside.
  const Row rows[] = {
      {"#12", TTaskLinkKind::Anchor, "12"},
      {"?editedview=1:5", TTaskLinkKind::EditedView, "1:5"},
      {"keywordtasks:отчёт", TTaskLinkKind::Keyword, "отчёт"},
      {"KEYWORDTASKS:x", TTaskLinkKind::Keyword, "x"},
      {"https://example.org/", TTaskLinkKind::Outside, ""},
      {"mailto:a@b", TTaskLinkKind::Outside, ""},
      {"file:///etc/passwd", TTaskLinkKind::Refused, ""},
      {"/usr/bin/xterm", TTaskLinkKind::Refused, ""},
      {"javascript:alert(1)", TTaskLinkKind::Refused, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.link);
    std::string rest;
    EXPECT_EQ(ClassifyTaskLink(W(r.link), rest), r.kind);
    EXPECT_EQ(rest, W(r.rest));
  }
}

TEST(TaskItems, PaletteAndExecutorChoices)
{
  struct Row {
    int kind;
    bool flag, old;
    TColor colour;
  };
  const Row rows[] = {
      {0, false, false, 0x4B38FF}, {0, true, false, 0x90C954}, {2, true, false, 0xFFFFFF}, {2, true, true, 0x90C954},
      {3, true, false, 0x7E9A72},  {3, false, true, 0xFFFFFF},  {4, true, false, 0xD7F5CB}, {4, true, true, clWindow},
      {5, false, false, 0xE7EBFF}, {7, true, false, 0xEEEEEE},  {7, false, true, clWindow}, {8, false, false, clNone},
      {-1, true, true, clNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(TaskPaletteColour(r.kind, r.flag, r.old), r.colour);
  }
  const auto name = [](int id) { return id == 1001 ? W("Яковлев") : id == 1002 ? W("Алексеев") : W("борисов"); };
  // 1001 is added although the list lacks it, the repeated 1003 appears once, and the order is by
  // name without case. In cp1251 small letters have higher codes than capitals, so a byte
  // comparison would put 1003 last.
  EXPECT_EQ(ItemExecutorChoices({1003, 1002, 1003}, 1002, 1001, name), (std::vector<int>{1002, 1003, 1001}));
  EXPECT_EQ(ItemExecutorChoices({}, 0, 1001, name), (std::vector<int>{1001}));
}

TEST(TaskItems, AskItemNumberRepeatsUntilValid)
{
  TTaskOneMsgContainer c;
  AddEntry(c, 1, 2, "1.", 100);
  AddEntry(c, 1, 3, "2.", 100);
  // The user types a taken number, then a blank one, then a good one.
  std::vector<std::string> inputs = {"2.", " ", std::string("5.\0x", 4)};
  std::vector<std::string> offered, errors;
  const auto dialog = [&](std::string& n, int& e) {
    offered.push_back(n);
    // The dialog gives up once the inputs run out, so a check that kept refusing would end the
    // loop instead of running on forever.
    if (inputs.empty()) return false;
    n = inputs.front();
    inputs.erase(inputs.begin());
    e = 1003;
    return true;
  };
  const auto show = [&](const std::string& error) { errors.push_back(error); };
  std::string number;
  int executor = 0;
  ASSERT_TRUE(AskItemNumber(number, executor, c, dialog, show));
  EXPECT_EQ(number, "5.");
  EXPECT_EQ(executor, 1003);
  EXPECT_EQ(offered.front(), "3.");  // the next free number first
  EXPECT_EQ(errors, (std::vector<std::string>{W("Пункт \"2.\" уже существует"), W("Номер пункта не может быть пустым")}));
  // Cancelled, or OK on the same values: nothing.
  std::string same = "1.";
  int sameExecutor = 0;
  // An unchanged OK returns false just as a cancel does, so the caller need not tell them apart.
  // That 1. is already in the container is no error here, since it is the item's own number.
  EXPECT_FALSE(AskItemNumber(same, sameExecutor, c, [](std::string&, int&) { return true; }, show));
  EXPECT_FALSE(AskItemNumber(same, sameExecutor, c, [](std::string&, int&) { return false; }, show));
  EXPECT_EQ(same, "1.");
}

}  // namespace
