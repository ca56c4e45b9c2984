// Update records of catalogue messages: decoding, folding, writing to a real
// catalogue database made from the program's script, applying to the model,
// and reloading the model from the database.
#include "catalogue/CatalogStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "SDK/KYVEvents.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/tests/record_builders.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

namespace fs = std::filesystem;

namespace {

using namespace kyvcat_test;

// ---- The model over a fresh catalogue database -------------------------------

struct TBusLog : TObject {
    // Message and WParam pairs in order of arrival, so a test can check the order as well as the
    // count.
    std::vector<std::pair<uint32_t, WPARAM>> seen;
    TKYVEvents listener;
    TBusLog() { listener.SetOnBusMessage(TBusMessageEvent(this, &TBusLog::OnBus)); }
    // Other bus traffic is skipped, which lets a test demand an exact number of entries.
    void OnBus(TObject*, TMessage& m)
    {
        if (m.Msg == RM_CATALOGSTORE_ENDCASH || m.Msg == RM_CATALOG_CHANGED)
            seen.emplace_back(m.Msg, m.WParam);
    }
};

// Each test gets its own folder and database, while the Qt application is started once for the
// suite. Tests feed messages through Pass, or call the steps themselves, then compare the database
// with the model.
class CatalogStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }

    // Must stay declared before model: members are built in order, and NewModel needs the folder
    // to exist. Destruction runs the other way, so the model goes before its folder.
    TTempDir tmp;
    std::unique_ptr<TBaseCatalogClient> model = NewModel();
    std::vector<std::string> logs;
    std::vector<bool> dbErrors;  // per failed record of the last pass

    // Each call opens another model on the same folder, which is how the reload tests read back
    // what the first model wrote. A failed connection is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<TBaseCatalogClient> NewModel()
    {
        auto m = std::make_unique<TBaseCatalogClient>(nullptr);
        // The folder sets the database and script paths, so it has to come before Connect.
        m->SetDataFolder(tmp.dir.string());
        EXPECT_TRUE(m->Bridge()->Connect()) << m->Bridge()->LastError();
        // Hooked after Connect. The first call runs from the initializer of model, when logs is
        // not yet constructed, so a line logged that early must not reach OnLog.
        m->OnLog = TStoreLogEvent(this, &CatalogStoreTest::OnLog);
        return m;
    }
    void OnLog(TObject*, const std::string& text) { logs.push_back(text); }
    // Matches any part of any line collected since the last clear, so tests that reuse the fixture
    // clear logs first.
    bool Logged(const std::string& part) const
    {
        for (const auto& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    // One update pass as the catalogue receiver runs it; answers the error
    // texts of the records that failed.
    std::vector<std::string> Pass(const std::vector<std::string>& messages, int type = 1005)
    {
        // Messages of a pass are numbered from 101 and share one date, so records of the same row
        // fold in order of arrival.
        uint32_t number = 100;
        for (const auto& m : messages)
            model->ParseMessage(1, ++number, 1700000000, type, m);
        std::vector<std::string> errors;
        dbErrors.clear();
        // Folding turns the parsed records into the pending list. Writing then takes the failed
        // ones out of that list and adds an entry for each to errors and dbErrors.
        if (model->CoalesceRecords() > 0) {
            EXPECT_TRUE(WritePendingRecords(*model, errors, dbErrors));
        }
        // What is left pending was written.
        if (!model->Pending().empty()) {
            // The update bracket holds change notifications back until EndUpdate. FinishApply
            // stays inside it, so that the store's end-of-pass message goes out before the
            // catalogue's change message.
            model->BeginUpdate();
            model->ApplyStoreRecords(model->Pending());
            model->FinishApply();
            model->EndUpdate();
        } else {
            // Needed even with nothing to apply: parsed records pile up until FinishApply clears
            // them, and the next pass would fold them again.
            model->FinishApply();
        }
        return errors;
    }

    // Reads the first column of the first row, which suits COUNT(*) because that query answers a
    // row even for an empty table.
    int Count(const std::string& sql, const localdb::TDbParams& params = {})
    {
        TBridgeSelect q(model->Bridge());
        q.Open(sql, params);
        return q.FieldAsInteger(0);
    }
    // Returns all values as text, so numbers are compared as strings such as "0". Queries that
    // expect several rows carry an ORDER BY, as the row order is otherwise undefined.
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> rows;
        TBridgeSelect q(model->Bridge());
        for (q.Open(sql); !q.Eof(); q.Next()) {
            rows.emplace_back();
            for (int i = 0; i < q.FieldCount(); ++i)
                rows.back().push_back(q.FieldAsString(i));
        }
        return rows;
    }
};

// ---- Decoding ------------------------------------------------------------------

TEST_F(CatalogStoreTest, ParseMessageBoundaries)
{
    // The body is four numbers and then the texts. It claims a name of 1000 bytes, but only 3
    // bytes follow the numbers.
    std::string tooLongText;
    PutInt(tooLongText, 5);
    PutInt(tooLongText, 2);
    PutInt(tooLongText, 1000);  // name length beyond the body
    PutInt(tooLongText, 0);
    tooLongText += "abc";
    std::string hugeText;
    PutInt(hugeText, 5);
    PutInt(hugeText, 2);
    // Adding the 16 bytes before the texts to 0x7FFFFFFF overflows a signed 32-bit number, and the
    // second length is negative. A bounds check that only sums the lengths could let such values
    // through.
    PutInt(hugeText, 0x7FFFFFFF);
    PutInt(hugeText, -1);
    std::string shortLink;
    PutInt(shortLink, 1);  // a link body of 4 bytes instead of 20

    // The field records counts the records that survive parsing, and log is a part of the expected
    // log line. An empty log demands that nothing was logged at all.
    struct Row {
        const char* name;
        int type;
        std::string msg;
        int records;
        std::string log;
    };
    // Two outcomes are told apart. A bad text or field drops one record and parsing goes on with
    // the next, since the frame length is still good. An unknown table, a body past the end or a
    // partial header ends the message, and only earlier records are kept.
    const Row rows[] = {
        {"full-catalogue message of 20 bytes", 1006, Msg(1006, ""), 0, ""},
        {"section message of 4 bytes", 1005, Msg(1005, ""), 0, ""},
        {"empty message", 1005, "", 0, ""},
        {"full-catalogue records start at 20", 1006, Msg(1006, ElRec(1, 2, 7, "a")), 1, ""},
        {"unknown table stops the message", 1005,
         Msg(1005, ElRec(1, 2, 7, "a") + Rec(1, 7, "xxxx") + ElRec(1, 2, 8, "b")), 1,
         "MSG=1:5 Class=UNKNOWN dropped Header.opTable=7"},
        {"text longer than its body drops that record only", 1005,
         Msg(1005, Rec(1, 2, tooLongText) + ElRec(1, 2, 8, "b")), 1,
         "MSG=1:5 Class=TElementStoreObject dropped with message=" + W("Длина строки превышает максимальное значение")},
        {"huge and negative lengths", 1005, Msg(1005, Rec(2, 2, hugeText)), 0, "dropped with message="},
        {"field past the body", 1005, Msg(1005, Rec(1, 3, shortLink) + LinkRec(1, 1, 1, 2, 2, 1)), 1,
         "Class=TLinkStoreObject dropped with message="},
        {"body past the message end keeps earlier records", 1005,
         Msg(1005, ElRec(1, 2, 7, "a") + ElRec(1, 2, 8, "bbbb").substr(0, 10)), 1, "past the end"},
        {"partial header keeps earlier records", 1005, Msg(1005, ElRec(1, 2, 7, "a") + "\x01\x02"), 1,
         "past the end"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        model->ParseMessage(1, 5, 1700000000, r.type, r.msg);
        EXPECT_EQ(static_cast<int>(model->Records().size()), r.records);
        if (!r.log.empty())
            EXPECT_TRUE(Logged(r.log)) << (logs.empty() ? "" : logs.back());
        else
            EXPECT_TRUE(logs.empty()) << logs.front();
        // ParseMessage adds to the records already held, so each row has to empty the list before
        // the next one is counted.
        model->FinishApply();
        EXPECT_TRUE(model->Records().empty());
    }
}

// A message cut at every byte keeps exactly the records that lie whole
// before the cut, and never reads past it.
TEST_F(CatalogStoreTest, ParseMessageCutAtEveryByte)
{
    // Covers the three tables, additions and deletions, and texts both empty and filled, so cuts
    // fall inside different body layouts.
    const std::vector<std::string> records = {CatRec(1, 11, "c", "<a>"), ElRec(1, 2, 7, W("Имя"), "<b>1</b>"),
                                              ElRec(3, 2, 8), LinkRec(1, 10, 1, 2, 7, 1), CatRec(3, 12)};
    const std::string msg = Msg(1005, records[0] + records[1] + records[2] + records[3] + records[4]);
    std::vector<size_t> ends;
    // Records start after the 4-byte title. Each entry of ends is the offset just past one record.
    size_t end = 4;
    for (const auto& r : records)
        ends.push_back(end += r.size());
    for (size_t cut = 0; cut <= msg.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly `cut` bytes, so a read past it is caught.
        const std::string part = msg.substr(0, cut);
        model->ParseMessage(1, 1, 1, 1005, part);
        // A record counts once the cut reaches its end: a cut at ends[1] keeps two records, and
        // one byte less keeps one. Cuts within the title keep none.
        const auto whole = static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        EXPECT_EQ(model->Records().size(), whole);
        model->FinishApply();
    }
}

TEST_F(CatalogStoreTest, ParseMessageFields)
{
    const std::string bom = "\xEF\xBB\xBF";
    // The message number is above the signed 32-bit range, so it must be held and printed as
    // unsigned. The third record's name starts with a UTF-8 byte-order mark, while the first one's
    // is windows-1251 and must stay as it is.
    model->ParseMessage(3, 4000000000u, 1234, 1005,
                        Msg(1005, CatRec(1, 11, W("Ключевые"), "<c>1</c>") + CatRec(3, 12) +
                                      ElRec(2, 2, 77, bom + "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "<x>") +
                                      ElRec(3, 1, 5) + LinkRec(1, 10, 4, 2, 77, 1)));
    ASSERT_EQ(model->Records().size(), 5u);
    const auto& r = model->Records();
    auto* c = dynamic_cast<TCatalogStoreObject*>(r[0].get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->CatalogID, 11);
    EXPECT_EQ(c->Name, W("Ключевые"));
    EXPECT_EQ(c->Content, "<c>1</c>");
    EXPECT_EQ(c->ServerID, 3);
    EXPECT_EQ(c->MsgNumber, 4000000000u);
    EXPECT_EQ(c->Date, 1234);
    EXPECT_EQ(c->MsgType, 1005);
    // The sequence number is the record's position in its message, counted from 0; the third
    // record below has 2.
    EXPECT_EQ(c->SeqNumber, 0);
    // A catalogue deletion is parsed and kept in the list but marked as not applicable. Folding
    // later leaves such records out.
    EXPECT_FALSE(dynamic_cast<TCatalogStoreObject*>(r[1].get())->IsApplicable());
    auto* e = dynamic_cast<TElementStoreObject*>(r[2].get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, W("Иван"));  // decoded from UTF-8
    EXPECT_EQ(e->ElementID, 77);
    EXPECT_EQ(e->CatalogID, 2);
    EXPECT_EQ(e->State, 0);
    EXPECT_EQ(e->SeqNumber, 2);
    auto* d = dynamic_cast<TElementStoreObject*>(r[3].get());
    EXPECT_EQ(d->Operation, kStoreOpDel);
    EXPECT_EQ(d->ElementID, 5);
    auto* l = dynamic_cast<TLinkStoreObject*>(r[4].get());
    ASSERT_NE(l, nullptr);
    // LinkRec takes catalogue before element for each end, the reverse of the encoder's order. The
    // four numbers differ, so a swapped pair would show.
    EXPECT_EQ(l->ElementID1, 4);
    EXPECT_EQ(l->CatalogID1, 10);
    EXPECT_EQ(l->ElementID2, 77);
    EXPECT_EQ(l->CatalogID2, 2);
    EXPECT_EQ(l->Tag, 1);
    // CCount is the content's length, 8 for "<c>1</c>", so the log shows the size without the
    // text. Elements are logged as element:catalogue, here 77:2.
    EXPECT_EQ(c->GetLogText(), W("ADD:CTL Msg[3:4000000000] DATE=1234 ID=11 Name=Ключевые CCount=8"));
    EXPECT_EQ(e->GetLogText(), W("MOD:ELM Msg[3:4000000000] DATE=1234 State=0 77:2 Name=Иван CCount=3"));
    EXPECT_EQ(l->GetLogText(), "ADD:LNK Msg[3:4000000000] DATE=1234 FCatID1=10 FElID1=4 FCatID2=2 FElID2=77");
    model->FinishApply();

    // A text is decoded once: UTF-8 letters whose windows-1251 bytes look
    // like a byte-order mark stay those letters.
    model->ParseMessage(3, 5, 1234, 1005, Msg(1005, ElRec(1, 2, 78, bom + "п»їx", bom + "п»ї<y>")));
    ASSERT_EQ(model->Records().size(), 1u);
    // In windows-1251 these three letters are the bytes EF BB BF. Decoding the result a second
    // time would take them for a mark and leave only "x".
    EXPECT_EQ(model->Records()[0]->Name, W("п»їx"));
    EXPECT_EQ(model->Records()[0]->Content, W("п»ї<y>"));
    model->FinishApply();
}

// ---- Folding -------------------------------------------------------------------

TEST_F(CatalogStoreTest, CoalesceFoldsRecordsOfOneRow)
{
    // One record for the same element, sent as a message of its own so that each step can have its
    // own date.
    struct Step {
        int op;
        int date;
        const char* name;
    };
    // The fields op, state and wantName describe the single record left after folding. State 1
    // means the row is to be written as deleted.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int op, state;
        const char* wantName;
    };
    // A deletion after an addition or change keeps the first operation and the name and only sets
    // state to 1, so the row is still written. A deletion that comes first ignores a later change,
    // but a later addition replaces it. In the last row sorting by date puts the addition of 10
    // before the change of 20, which gives an addition named "new".
    const Row rows[] = {
        {"single add", {{1, 10, "a"}}, 1, 0, "a"},
        {"add then mod", {{1, 10, "a"}, {2, 10, "b"}}, 1, 0, "b"},
        {"add then del", {{1, 10, "a"}, {3, 10, ""}}, 1, 1, "a"},
        {"del then mod", {{3, 10, ""}, {2, 10, "b"}}, 3, 0, ""},
        {"del then add", {{3, 10, ""}, {1, 10, "c"}}, 1, 0, "c"},
        {"mod then del", {{2, 10, "b"}, {3, 10, ""}}, 2, 1, "b"},
        {"mod then mod", {{2, 10, "b"}, {2, 10, "c"}}, 2, 0, "c"},
        {"add, del, add", {{1, 10, "a"}, {3, 10, ""}, {1, 10, "d"}}, 1, 0, "d"},
        {"later date wins although it came first", {{2, 20, "new"}, {1, 10, "old"}}, 1, 0, "new"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const Step& s : r.steps)
            model->ParseMessage(1, 9, s.date, 1005, Msg(1005, ElRec(s.op, 2, 42, s.name)));
        ASSERT_EQ(model->CoalesceRecords(), 1);
        auto* e = dynamic_cast<TElementStoreObject*>(model->Pending()[0]);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Operation, r.op);
        EXPECT_EQ(e->State, r.state);
        EXPECT_EQ(e->Name, r.wantName);
        // Without this the next row, which uses the same key, would fold into this one.
        model->FinishApply();
    }

    // Catalogue deletions are dropped; links never fold; rows differ by key.
    model->ParseMessage(1, 9, 10, 1005,
                        Msg(1005, CatRec(3, 5) + LinkRec(1, 1, 1, 2, 2, 1) + LinkRec(1, 1, 1, 2, 2, 1) + ElRec(1, 2, 1) +
                                      ElRec(1, 1, 1) + CatRec(1, 5, "x") + CatRec(2, 5, "y")));
    // Of seven records the catalogue deletion is dropped, and the addition and change of catalogue
    // 5 become one, which leaves five.
    ASSERT_EQ(model->CoalesceRecords(), 5);
    const auto& p = model->Pending();
    EXPECT_EQ(p[0]->Table, kStoreTableCatalog);
    EXPECT_EQ(p[0]->Name, "y");
    EXPECT_EQ(p[0]->Operation, kStoreOpAdd);
    EXPECT_EQ(p[1]->Table, kStoreTableElement);
    // The pending list is ordered by table, then by catalogue: element 1 of catalogue 1 comes
    // before that of catalogue 2 although it was sent later. Links come last, so both their ends
    // have been handled by then.
    EXPECT_EQ(dynamic_cast<TElementStoreObject*>(p[1])->CatalogID, 1);
    EXPECT_EQ(dynamic_cast<TElementStoreObject*>(p[2])->CatalogID, 2);
    EXPECT_EQ(p[3]->Table, kStoreTableLink);
    EXPECT_EQ(p[4]->Table, kStoreTableLink);
    model->FinishApply();
}

// ---- Writing and applying -------------------------------------------------------

TEST_F(CatalogStoreTest, AddThenModWritesOneRowAndOneElement)
{
    // The catalogue is created before the pass because the change handler needs an object to sit
    // on.
    TBaseCatalog* users = model->GetOrCreateCatalog(2);
    int changes = 0;
    users->OnChange = TCatalogChangeEvent(&changes, +[](int* n, TBaseCatalog*, const TElements&) { ++*n; });
    TBusLog bus;
    const auto errors =
        Pass({Msg(1005, ElRec(1, 2, 10, "old", "<a>1</a>") + ElRec(1, 2, 11, "second")),
              Msg(1005, ElRec(2, 2, 10, "new", "<a>2</a>"))});
    EXPECT_TRUE(errors.empty());
    // Three records but two keys: the change from the second message folds into the addition from
    // the first, so element 10 is written once, with its final values.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ELEMENTS"), 2);
    EXPECT_EQ(Rows("SELECT EL_NAME, EL_CONTENT, EL_STATE, EL_DATE FROM ELEMENTS WHERE EL_ID=10"),
              (std::vector<std::vector<std::string>>{{"new", "<a>2</a>", "0", "1700000000"}}));
    ASSERT_NE(model->FindElement(10, 2), nullptr);
    EXPECT_EQ(model->FindElement(10, 2)->Name(), "new");
    EXPECT_EQ(users->Count(), 2);
    EXPECT_EQ(model->ReadElementContent(10, 2), "<a>2</a>");
    // An unknown element answers an empty text, the same as one whose content is empty.
    EXPECT_EQ(model->ReadElementContent(99, 2), "");
    // One notification for the whole pass, after the store's end-of-pass
    // message.
    EXPECT_EQ(changes, 1);
    // An ASSERT, because the lines below index the list.
    ASSERT_EQ(bus.seen.size(), 2u);
    EXPECT_EQ(bus.seen[0].first, RM_CATALOGSTORE_ENDCASH);
    EXPECT_NE(bus.seen[0].second, 0u);
    EXPECT_EQ(bus.seen[1].first, RM_CATALOG_CHANGED);
    EXPECT_EQ(bus.seen[1].second, 2u);
    EXPECT_TRUE(Logged("Start view update"));
    EXPECT_TRUE(Logged("End view update"));
    EXPECT_TRUE(model->Records().empty());
    EXPECT_TRUE(model->Pending().empty());
}

// Catalogue numbers from a record never size the model's slot list: a
// number past the range the model takes drops its record with a log line,
// and nothing of it reaches the database or the model; names longer than
// their column are cut to it.
TEST_F(CatalogStoreTest, HostileCatalogueNumbersAndNamesAreBounded)
{
    // The expected count is the sum over the three tables, so a record that landed in the wrong
    // one would be noticed too.
    struct Row {
        const char* name;
        std::string records;
        int written;  // rows of CATALOGS, ELEMENTS and LINKS together
    };
    const Row rows[] = {
        {"catalogue ADD 0x7FFFFFFF", CatRec(1, 0x7FFFFFFF, "x"), 0},
        {"catalogue ADD 2^28", CatRec(1, 1 << 28, "x"), 0},
        {"catalogue ADD one past the range", CatRec(1, kMaxCatalogNumber + 1, "x"), 0},
        {"element in catalogue 0x7FFFFFFF", ElRec(1, 0x7FFFFFFF, 5, "x"), 0},
        {"element in a negative catalogue", ElRec(1, -3, 5, "x"), 0},
        {"link to catalogue 2^28", LinkRec(1, 1, 1, 1 << 28, 2, 1), 0},
        {"the last number of the range is taken", CatRec(1, kMaxCatalogNumber, "x"), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The tables are emptied for each row, so the sum counts only what that row wrote.
        for (const char* table : {"CATALOGS", "ELEMENTS", "LINKS"})
            model->Bridge()->ExecSQL(std::string("DELETE FROM ") + table, {});
        logs.clear();
        Pass({Msg(1005, r.records)});
        EXPECT_EQ(Count("SELECT COUNT(*) FROM CATALOGS") + Count("SELECT COUNT(*) FROM ELEMENTS") +
                      Count("SELECT COUNT(*) FROM LINKS"),
                  r.written);
        // Slots run from 0 to the highest number, hence the one extra. A rejected number must not
        // have grown the list either.
        EXPECT_LE(model->SlotCount(), kMaxCatalogNumber + 1);
        if (r.written == 0) {
            EXPECT_TRUE(Logged("out of range")) << (logs.empty() ? "" : logs.back());
        }
    }
    // Asking the model directly is bounded in the same way: a number past the range gives null and
    // no new slot.
    EXPECT_EQ(model->GetOrCreateCatalog(0x7FFFFFFF), nullptr);
    EXPECT_EQ(model->GetOrCreateCatalog(1 << 28), nullptr);
    EXPECT_LE(model->SlotCount(), kMaxCatalogNumber + 1);

    // A name of 60,000 characters is kept as its 255 first ones, in the
    // database and in the model, and so again when the database is loaded.
    const std::string longName(60000, 'n');
    Pass({Msg(1005, ElRec(1, 1, 77, longName, "<a>1</a>"))});
    ASSERT_NE(model->FindElement(77, 1), nullptr);
    EXPECT_EQ(model->FindElement(77, 1)->Name(), longName.substr(0, kStoreNameMaxLength));
    EXPECT_EQ(Rows("SELECT EL_NAME FROM ELEMENTS WHERE EL_ID=77"),
              (std::vector<std::vector<std::string>>{{longName.substr(0, kStoreNameMaxLength)}}));
    // The long name is put in by plain SQL, past the cut made when records are written. Loading
    // therefore has to shorten it by itself.
    model->Bridge()->ExecSQL("UPDATE ELEMENTS SET EL_NAME=? WHERE EL_ID=77", {longName});
    auto reloaded = NewModel();
    // Naming catalogue 1 in the third list is enough to load its elements.
    reloaded->LoadCache({}, {}, {1});
    ASSERT_NE(reloaded->FindElement(77, 1), nullptr);
    EXPECT_EQ(reloaded->FindElement(77, 1)->Name().size(), kStoreNameMaxLength);
}

TEST_F(CatalogStoreTest, UserPhonesWithDefaultKeyComeFirst)
{
    // The default key names cellular, so its numbers must come first although user_phone stands
    // earlier in the text. The home number has only a comma and a space and gives no row.
    const std::string content = "<user_phone>(495) 111-22-33</user_phone><defaultphone>cellular</defaultphone>"
                                "<cellular> +7 (916) 123-45-67 , 8-903-765-43-21</cellular>"
                                "<home_phone>, </home_phone><subnumber>12" +
                                W("доб") + "5</subnumber>";
    EXPECT_TRUE(Pass({Msg(1005, ElRec(1, 2, 20, "u", content) + ElRec(1, 1, 30, "org", "<phone>1,2</phone><subnumber>3</subnumber>") +
                               ElRec(1, 3, 40, "region", "<phone>4</phone>"))})
                    .empty());
    // Numbers are split at commas and cut down to digits: "+7 (916) 123-45-67" becomes
    // 79161234567, and PH_NUMB7 takes its last seven digits, 1234567. Letters inside the extension
    // become one #, so the text gives 12#5, whose short form is the part before the #.
    EXPECT_EQ(Rows("SELECT PH_IID, PH_TYPE, PH_DELST, PH_NUMB, PH_NUMB7 FROM PHONES WHERE PH_CATID=2 ORDER BY PH_IID"),
              (std::vector<std::vector<std::string>>{{"0", "3", "0", "79161234567", "1234567"},
                                                     {"1", "3", "0", "89037654321", "7654321"},
                                                     {"2", "4", "0", "4951112233", "1112233"},
                                                     {"3", "0", "0", "12#5", "12"}}));
    EXPECT_EQ(Rows("SELECT PH_IID, PH_TYPE, PH_NUMB FROM PHONES WHERE PH_CATID=1 ORDER BY PH_IID"),
              (std::vector<std::vector<std::string>>{{"0", "4", "1"}, {"1", "4", "2"}, {"2", "0", "3"}}));
    // The content does have a phone, but elements of catalogue 3 get no rows in PHONES.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM PHONES WHERE PH_CATID=3"), 0);

    // Changing and then deleting the user in one pass: one update with state
    // 1, the numbers rewritten as deleted, the element deleted in memory.
    EXPECT_TRUE(Pass({Msg(1005, ElRec(2, 2, 20, "u2", "<cellular>999</cellular>") + ElRec(3, 2, 20))}).empty());
    EXPECT_EQ(Rows("SELECT EL_NAME, EL_STATE FROM ELEMENTS WHERE EL_ID=20"),
              (std::vector<std::vector<std::string>>{{"u2", "1"}}));
    // The content of the change replaces the four earlier numbers with one, already marked as
    // deleted.
    EXPECT_EQ(Rows("SELECT PH_IID, PH_TYPE, PH_DELST, PH_NUMB FROM PHONES WHERE PH_CATID=2"),
              (std::vector<std::vector<std::string>>{{"0", "3", "1", "999"}}));
    ASSERT_NE(model->FindElement(20, 2), nullptr);
    // Deletion only marks the element in memory. It can still be found, and it carries the name
    // from the change.
    EXPECT_TRUE(model->FindElement(20, 2)->IsDeleted());
    EXPECT_EQ(model->FindElement(20, 2)->Name(), "u2");

    // A plain deletion marks the numbers deleted and keeps them.
    EXPECT_TRUE(Pass({Msg(1005, ElRec(3, 1, 30))}).empty());
    // A deletion brings no content to rebuild the numbers from, so the three existing rows stay
    // and only their flag changes.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM PHONES WHERE PH_CATID=1 AND PH_DELST=1"), 3);
    EXPECT_TRUE(model->FindElement(30, 1)->IsDeleted());
}

TEST_F(CatalogStoreTest, FailuresAreReportedAndNotApplied)
{
    // Leaves two elements, 2:1 and 10:7 as catalogue:element, which the link rows below use as
    // their ends.
    ASSERT_TRUE(Pass({Msg(1005, ElRec(1, 2, 1, "one", "<phone>5</phone>") + ElRec(1, 10, 7, "dept"))}).empty());

    struct Row {
        const char* name;
        std::string msg;
        size_t errors;
    };
    // The rows share one database and run in order. The link added by the third row stays and is
    // counted after the loop.
    const Row rows[] = {
        {"delete of a missing row", Msg(1005, ElRec(3, 2, 999)), 1},
        {"catalogue delete changes nothing", Msg(1005, CatRec(3, 2)), 0},
        {"same link twice: the second fails on the key",
         Msg(1005, LinkRec(1, 10, 7, 2, 1, 1) + LinkRec(1, 10, 7, 2, 1, 1)), 1},
        {"change of a missing link", Msg(1005, LinkRec(2, 10, 8, 2, 1, 1)), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto errors = Pass({r.msg});
        // A failed record gives one error text. The catalogue deletion gives none, because folding
        // drops it before any write.
        EXPECT_EQ(errors.size(), r.errors);
        // Missing and duplicate rows are not failures of the database.
        EXPECT_EQ(std::count(dbErrors.begin(), dbErrors.end(), true), 0);
        for (const auto& e : errors)
            EXPECT_FALSE(e.empty());
    }
    EXPECT_EQ(model->FindElement(999, 2), nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ELEMENTS"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CATALOGS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LINKS"), 1);
    // The first of the two equal links was written and applied; the failure of the second did not
    // undo it.
    EXPECT_EQ(model->FindElement(1, 2)->GetParent(), model->FindElement(7, 10));

    // An add of a row that exists updates it, rewrites its numbers and the
    // element in memory.
    EXPECT_TRUE(Pass({Msg(1005, ElRec(1, 2, 1, "renamed", "<cellular>77</cellular>"))}).empty());
    EXPECT_EQ(Rows("SELECT EL_NAME FROM ELEMENTS WHERE EL_ID=1 AND EL_CAT_ID=2"),
              (std::vector<std::vector<std::string>>{{"renamed"}}));
    EXPECT_EQ(Rows("SELECT PH_TYPE, PH_NUMB FROM PHONES WHERE PH_ELID=1"),
              (std::vector<std::vector<std::string>>{{"3", "77"}}));
    EXPECT_EQ(model->FindElement(1, 2)->Name(), "renamed");
    // The addition reused the existing element: a second one with the same key would make the
    // count 2.
    EXPECT_EQ(model->GetCatalog(2)->Count(), 1);

    // A table the writes need is gone: the records that use it fail and stay
    // out of the model; the others of the pass are written and applied.
    model->Bridge()->ExecSQL("DROP TABLE LINKS");
    // The link sits between two elements by arrival, so its failure must not take either of them
    // along.
    const auto errors = Pass({Msg(1005, ElRec(1, 2, 2, "two") + LinkRec(1, 10, 7, 2, 2, 1) + ElRec(1, 2, 3, "three"))});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("LINKS"), std::string::npos) << errors[0];
    // Here the database itself failed, so the flag is true, unlike for the missing and duplicate
    // rows above.
    EXPECT_EQ(dbErrors, std::vector<bool>{true});
    ASSERT_NE(model->FindElement(2, 2), nullptr);
    ASSERT_NE(model->FindElement(3, 2), nullptr);
    // Element 2 was applied but its link was not, so it has no parent.
    EXPECT_EQ(model->FindElement(2, 2)->GetParent(), nullptr);

    // Link removal with a missing end is logged.
    logs.clear();
    // An empty list is accepted and changes nothing.
    model->ApplyStoreRecords({});
    // Built by hand and never written, so only the model's handling is tested. The list holds a
    // pointer to this local object, which means applying must not take ownership of it.
    TLinkStoreObject del;
    del.Operation = kStoreOpDel;
    del.Table = kStoreTableLink;
    del.CatalogID1 = 10;
    del.ElementID1 = 500;
    del.CatalogID2 = 2;
    del.ElementID2 = 1;
    model->ApplyStoreRecords({&del});
    // Ends are logged as catalogue:element with a flag for whether each was found: 10:500 does not
    // exist, 2:1 does.
    EXPECT_TRUE(Logged("DEL error no link El1=[10:500]=False El2=[2:1]=True"));
}

TEST_F(CatalogStoreTest, CataloguesAndLinksRoundTripThroughTheDatabase)
{
    // The type given to Msg and to Pass has to agree, since it decides whether records start after
    // 20 bytes or 4. Department 1 becomes the parent of sector 2, and user 5 hangs under both,
    // with tag 1 for the sector and 0 for the department. User 6 is added and deleted within the
    // pass.
    EXPECT_TRUE(Pass({Msg(1006, CatRec(1, 11, W("Ключевые слова"), "<x>1</x>") + ElRec(1, 10, 1, W("Отдел")) +
                                    ElRec(1, 10, 2, W("Сектор")) + ElRec(1, 2, 5, W("Пётр"), "<hide>1</hide>") +
                                    ElRec(1, 2, 6, "del") + ElRec(3, 2, 6) + LinkRec(1, 10, 1, 10, 2, 1) +
                                    LinkRec(1, 10, 2, 2, 5, 1) + LinkRec(1, 10, 1, 2, 5, 0) +
                                    LinkRec(1, 1, 50, 2, 6, 1))},
                     1006)
                    .empty());
    ASSERT_NE(model->GetCatalog(11), nullptr);
    // A catalogue added twice is updated.
    EXPECT_TRUE(Pass({Msg(1005, CatRec(1, 11, "kw", "<x>2</x>"))}).empty());
    EXPECT_EQ(Rows("SELECT CAT_ID, CAT_NAME, CAT_CONTENT FROM CATALOGS"),
              (std::vector<std::vector<std::string>>{{"11", "kw", "<x>2</x>"}}));
    // The organisation of a link that was missing became a placeholder.
    ASSERT_NE(model->FindElement(50, 1), nullptr);
    EXPECT_TRUE(model->FindElement(50, 1)->IsPlaceholder());
    // Removing a link.
    EXPECT_TRUE(Pass({Msg(1005, LinkRec(3, 10, 1, 2, 5, 0))}).empty());

    std::string content;
    int cat = 0, id = 0;
    EXPECT_TRUE(model->FindElementByContent({2}, "<hide>", content, cat, id));
    EXPECT_EQ(cat, 2);
    EXPECT_EQ(id, 5);
    // Cleared so that values left by the previous search cannot satisfy the checks.
    cat = id = 0;
    // Catalogue 10 comes first and has no match, so the search must go on to the next number in
    // the list.
    EXPECT_TRUE(model->FindElementByContent({10, 2}, "<hide>", content, cat, id));
    EXPECT_EQ(cat, 2);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(content, "<hide>1</hide>");
    // The search minds letter case. A failed one also empties content, which still held the text
    // found before.
    EXPECT_FALSE(model->FindElementByContent({2, 10}, "<HIDE>", content, cat, id));
    EXPECT_EQ(content, "");
    EXPECT_FALSE(model->FindElementByContent({}, "<hide>", content, cat, id));

    // A second model loaded from the same file holds the same elements,
    // states, names and main parents.
    auto reloaded = NewModel();
    reloaded->LoadCache({10, 1}, {10, 2}, {10, 2, 1});
    EXPECT_TRUE(Logged(W("Кэширование каталога")));
    for (int number : {10, 2}) {
        SCOPED_TRACE(number);
        TBaseCatalog* a = model->GetCatalog(number);
        TBaseCatalog* b = reloaded->GetCatalog(number);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->Count(), b->Count());
        // Items are compared by position, so the loaded catalogue must keep the same order as well
        // as the same elements.
        for (int i = 0; i < a->Count(); ++i) {
            TBaseElement* x = a->GetItem(i);
            TBaseElement* y = b->GetItem(i);
            EXPECT_EQ(x->ID(), y->ID());
            EXPECT_EQ(x->Name(), y->Name());
            EXPECT_EQ(x->IsDeleted(), y->IsDeleted());
            EXPECT_EQ(x->IsHidden(), y->IsHidden());
            EXPECT_EQ(x->ParentCount(), y->ParentCount());
            // An element with no parent counts as -1, which avoids following a null pointer and
            // still tells it from one that has a parent.
            EXPECT_EQ(x->GetParent() ? x->GetParent()->ID() : -1, y->GetParent() ? y->GetParent()->ID() : -1);
        }
    }
    EXPECT_TRUE(reloaded->FindElement(6, 2)->IsDeleted());
    EXPECT_TRUE(reloaded->FindElement(5, 2)->IsHidden());
    EXPECT_EQ(reloaded->FindElement(5, 2)->ParentCount(), 1);
    EXPECT_EQ(reloaded->FindElement(2, 10)->GetParent(), reloaded->FindElement(1, 10));
}

// The worker's write loop holds the bridge for the whole batch; a reader on
// another thread meanwhile sees either none or all of the batch.
TEST_F(CatalogStoreTest, ReaderDuringTheWriteLoopSeesWholeBatches)
{
    // The reader compares the first and last elements of the batch, so a write seen half done
    // would show one content filled and the other empty.
    constexpr int kElements = 500;
    std::string records;
    for (int i = 1; i <= kElements; ++i)
        records += ElRec(1, 2, i, std::string("n").append(std::to_string(i)), "<v>" + std::to_string(i) + "</v>");
    std::atomic<bool> done{false};
    // Filled by the reader alone and looked at after it is joined, so it needs no lock. The
    // worker's results below follow the same rule.
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (!done.load()) {
            // Two reads that must agree hold the bridge between them.
            TBridgeLock lock(*model->Bridge());
            std::string first = model->ReadElementContent(1, 2);
            std::string last = model->ReadElementContent(kElements, 2);
            // Both empty means the batch is not there yet, both filled means it is complete.
            // Anything else is kept for the failure message.
            if (first.empty() != last.empty())
                seen.push_back(first + "|" + last);
        }
    });
    std::vector<std::string> errors;
    std::vector<bool> failedInDb;
    bool committed = false;
    std::thread worker([&] {
        model->ParseMessage(1, 1, 1, 1005, Msg(1005, records));
        model->CoalesceRecords();
        committed = WritePendingRecords(*model, errors, failedInDb);
    });
    // The worker is joined first so that the reader runs through the whole write. Joining the
    // reader before done is set would wait forever.
    worker.join();
    done = true;
    reader.join();
    EXPECT_TRUE(committed);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ELEMENTS"), kElements);
    // The model is changed only after both threads have ended, on the thread that runs the test.
    model->ApplyStoreRecords(model->Pending());
    model->FinishApply();
    EXPECT_EQ(model->GetCatalog(2)->Count(), kElements);

    // Loading nothing leaves the model as it is.
    auto other = NewModel();
    other->LoadCache({}, {}, {});
    EXPECT_EQ(other->GetCatalog(2), nullptr);
}

TEST_F(CatalogStoreTest, WriteRecordIndexesAndFinish)
{
    // Three different keys, so nothing folds. Elements 1 and 3 have no rows, so deleting them can
    // only fail.
    model->ParseMessage(1, 1, 1, 1005, Msg(1005, ElRec(3, 2, 1) + ElRec(1, 2, 2, "b") + ElRec(3, 2, 3)));
    ASSERT_EQ(model->CoalesceRecords(), 3);
    bool ok = true;
    std::string error;
    // A failed write returns null and takes the record out of the pending list, which moves the
    // next one to index 0. A loop over the list must therefore advance its index only after a
    // success.
    EXPECT_EQ(model->WriteRecord(0, ok, error), nullptr);  // no row 1
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(model->Pending().size(), 2u);
    TCustomCatalogStoreObject* second = model->Pending()[0];
    // A written record stays where it is and is returned, because it still has to be applied to
    // the model.
    EXPECT_EQ(model->WriteRecord(0, ok, error), second);
    EXPECT_TRUE(ok);
    // An index past the end is reported as a failure with a fixed text, and the list is left as it
    // was.
    EXPECT_EQ(model->WriteRecord(5, ok, error), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "EmptyError");

    size_t applied = 0;
    model->OnApplied =
        TStoreAppliedEvent(&applied, +[](size_t* n, TObject*, const TStoreRecordList& l) { *n = l.size(); });
    model->FinishApply();
    // The handler gets the list before it is cleared. It holds both records still pending,
    // including the deletion of element 3 that was never tried.
    EXPECT_EQ(applied, 2u);
    EXPECT_TRUE(model->Records().empty());
    EXPECT_TRUE(model->Pending().empty());

    // The base record writes nothing and names the failure.
    struct TBare : TCustomCatalogStoreObject {
        // Overrides just these two members, so the write and the log text checked below come from
        // the base class.
        void Parse() override {}
        const char* ClassName() const override { return "TBare"; }
    } bare;
    EXPECT_FALSE(bare.WriteToDB(*model->Bridge()));
    EXPECT_EQ(model->Bridge()->LastError(), "EmptyError");
    // Operation and table print as NIL when neither was set, and the numbers start at zero.
    EXPECT_EQ(bare.GetLogText(), "NIL:NIL Msg[0:0] DATE=0");
}

// Works on the store alone, with no fixture and no connection, since setting a folder only works
// out file names.
TEST(CatalogStoreFolder, DataFolderNamesTheFiles)
{
    TStoreCatalogClient store(nullptr);
    EXPECT_EQ(store.Bridge()->ScriptResource, "SQL_CATALOG");
    store.SetDataFolder("/tmp/x");
    // A missing final slash is added, and one that is already there is not doubled, as the second
    // folder shows.
    EXPECT_EQ(store.DataFolder(), "/tmp/x/");
    EXPECT_EQ(store.Bridge()->FileName(), "/tmp/x/KYVCatalog.mdb");
    EXPECT_EQ(store.Bridge()->ScriptFile, "/tmp/x/Catalog.sql");
    store.SetDataFolder("/tmp/y/");
    EXPECT_EQ(store.Bridge()->FileName(), "/tmp/y/KYVCatalog.mdb");
    store.SetDataFolder("");
    // An empty folder falls back to some folder that is not empty and still ends with a slash, so
    // file names can be appended to it.
    EXPECT_FALSE(store.DataFolder().empty());
    EXPECT_EQ(store.DataFolder().back(), '/');
    // Closed database: lookups answer empty.
    std::string content;
    // Starts at 1 so the check for 0 proves that a failed search resets the catalogue number.
    int cat = 1, id = 1;
    EXPECT_EQ(store.ReadElementContent(1, 1), "");
    EXPECT_FALSE(store.FindElementByContent({1}, "x", content, cat, id));
    EXPECT_EQ(cat, 0);
}

}  // namespace
