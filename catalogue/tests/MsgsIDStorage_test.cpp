// The message-number store on real catalogue and history databases made
// from the program's own creation scripts.
#include "catalogue/MsgsIDStorage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "SDK/ADOSimpleBridge.h"
#include "platform/core/tests/temp_dir.h"
#include "protocol/wire.h"

namespace fs = std::filesystem;

namespace {

// A connected bridge on a new database made from a script resource.
struct TScriptDb {
    // Members are built in this order and destroyed in reverse. The folder must exist before the
    // bridge takes a path in it, and it must outlive the bridge.
    TTempDir tmp;
    TADOSimpleBridge bridge;
    explicit TScriptDb(const char* resource, const char* file = "db.mdb") : bridge(tmp.File(file))
    {
        // The resource has to be named before Connect, which creates the tables of a new database
        // from it.
        bridge.ScriptResource = resource;
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // connection is only recorded here and the test goes on.
        EXPECT_TRUE(bridge.Connect()) << bridge.LastError();
    }
};

// Reads four bytes starting at the given offset; the caller makes sure they exist. The cast keeps
// the bits, so 0xFFFFFFFF comes out as -1.
int32_t Int32At(const std::string& s, size_t at)
{
    return static_cast<int32_t>(kyv_get_u32(s.data() + at));
}

// Answers the first field of the first row, so the statement itself must do the counting, as
// SELECT COUNT(*) does.
int CountRows(TADOSimpleBridge& b, const std::string& sql)
{
    TBridgeSelect q(&b);
    q.Open(sql);
    return q.FieldAsInteger(0);
}

TEST(MsgsIDStorage, CollectorKeepsHighestPerKey)
{
    // Steps follow the argument order of Add, with the number before the server. The expected
    // items have the server before the number, so {0, 1005, 7, 3} turns into {0, 40005, 3, 7}.
    struct Step {
        int user, type;
        uint32_t number;
        int server;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<TMaxShortMsgCnt::TItem> want;
    };
    // Type 1005 is filed as 40005, and both spellings share one entry, while 8, 9 and 15364 stay
    // as they are. In the unsigned case 0x80000001 has to beat 0x7FFFFFFF; compared as signed it
    // would be negative and lose. The last row also shows that items keep the order in which their
    // keys first arrived.
    const Row rows[] = {
        {"empty", {}, {}},
        {"section type stored as 40005, lower number ignored",
         {{0, 1005, 7, 3}, {0, 1005, 5, 3}},
         {{0, 40005, 3, 7}}},
        {"stored and plain type are one key", {{0, 1005, 7, 3}, {0, 40005, 9, 3}}, {{0, 40005, 3, 9}}},
        {"unsigned comparison", {{1, 15364, 0x7FFFFFFF, 2}, {1, 15364, 0x80000001u, 2}}, {{1, 15364, 2, 0x80000001u}}},
        {"keys differ by user, server and type",
         {{1, 8, 1, 1}, {2, 8, 1, 1}, {1, 8, 1, 2}, {1, 9, 1, 1}},
         {{1, 8, 1, 1}, {2, 8, 1, 1}, {1, 8, 2, 1}, {1, 9, 1, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TMaxShortMsgCnt c;
        for (const Step& s : r.steps)
            c.Add(s.user, s.type, s.number, s.server);
        // The loop below indexes the expected items by the collector's count, so a mismatch has to
        // stop the test here.
        ASSERT_EQ(c.Count(), static_cast<int>(r.want.size()));
        for (int i = 0; i < c.Count(); ++i) {
            const auto& got = c.GetItem(i);
            EXPECT_EQ(got.UserID, r.want[i].UserID);
            EXPECT_EQ(got.Type, r.want[i].Type);
            EXPECT_EQ(got.ServerID, r.want[i].ServerID);
            EXPECT_EQ(got.MaxNumber, r.want[i].MaxNumber);
            // Searching with an item's own key must lead back to its position, which holds only
            // while a key occurs once.
            EXPECT_EQ(c.IndexOf(got.UserID, got.Type, got.ServerID), i);
        }
        EXPECT_EQ(c.IndexOf(99, 1005, 3), -1);
        c.Clear();
        EXPECT_EQ(c.Count(), 0);
    }
}

// The same store works on each database that carries INFOMSG.
TEST(MsgsIDStorage, SaveAndReadBackOnEachDatabase)
{
    for (const char* resource : {"SQL_CATALOG", "SQL_HISTORY"}) {
        SCOPED_TRACE(resource);
        TScriptDb db(resource);
        TMsgsIDStorage s;
        s.SetBridge(&db.bridge);
        // The link runs both ways: binding also enters the store in the bridge.
        EXPECT_EQ(db.bridge.MsgsIDStorage, &s);

        // Starting from junk shows that the output is emptied even when no row matches.
        std::string packed = "junk";
        EXPECT_EQ(s.ReadLastIDs(1005, packed), 0);
        EXPECT_EQ(packed, "");

        TMaxShortMsgCnt c;
        c.Add(0, 1005, 7, 3);
        c.Add(0, 1005, 5, 3);
        // The collector has already reduced 7 and 5 to the higher number, so a single row is
        // written, under type 40005.
        s.SaveMaxCounts(c);
        EXPECT_EQ(CountRows(db.bridge, "SELECT COUNT(*) FROM INFOMSG WHERE IM_TYPE=40005 AND IM_SERID=3 AND IM_NUMID=7"), 1);
        ASSERT_EQ(s.ReadLastIDs(1005, packed), 1);
        // One entry takes 8 bytes: the server in the first four, the number in the next four.
        ASSERT_EQ(packed.size(), 8u);
        EXPECT_EQ(Int32At(packed, 0), 3);
        EXPECT_EQ(Int32At(packed, 4), 7);
        // Reading accepts the plain type and the stored one and finds the same row for both.
        EXPECT_EQ(s.ReadLastIDs(40005, packed), 1);
        EXPECT_EQ(s.ReadLastIDs(1006, packed), 0);

        // An existing row is replaced, even by a lower number.
        s.SaveLastID(3, 2, 1005);
        EXPECT_EQ(CountRows(db.bridge, "SELECT COUNT(*) FROM INFOMSG"), 1);
        ASSERT_EQ(s.ReadLastIDs(1005, packed), 1);
        EXPECT_EQ(Int32At(packed, 4), 2);

        // Three rows of a type: 24 bytes in row order.
        s.SaveLastID(1, 100, 15364);
        // The largest unsigned number must survive storage with its bits unchanged; it is read
        // back below as -1.
        s.SaveLastID(2, 0xFFFFFFFFu, 15364);
        s.SaveLastID(5, 300, 15364);
        ASSERT_EQ(s.ReadLastIDs(15364, packed), 3);
        // Three entries of 8 bytes each.
        ASSERT_EQ(packed.size(), 24u);
        std::vector<std::pair<int, int>> got;
        for (size_t i = 0; i < 3; ++i)
            got.emplace_back(Int32At(packed, i * 8), Int32At(packed, i * 8 + 4));
        // Sorting by server makes the comparison independent of the order in which the database
        // returns the rows.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 100}, {2, -1}, {5, 300}}));
    }
}

TEST(MsgsIDStorage, BindingAndMissingTable)
{
    TTempDir tmp;
    // A database without INFOMSG gains it when a store is bound.
    TADOSimpleBridge plain(tmp.File("plain.mdb"));
    plain.ScriptResource = "";
    ASSERT_TRUE(plain.Connect()) << plain.LastError();
    EXPECT_FALSE(plain.TableExists("INFOMSG", "IM_SERID"));

    TMsgsIDStorage s;
    // Binding to an open database creates INFOMSG when it is absent, so the save that follows has
    // a table to write to.
    s.SetBridge(&plain);
    EXPECT_TRUE(plain.TableExists("INFOMSG", "IM_SERID"));
    s.SaveLastID(4, 44, 8);
    std::string packed;
    EXPECT_EQ(s.ReadLastIDs(8, packed), 1);

    // Rebinding leaves the former bridge.
    TADOSimpleBridge second(tmp.File("second.mdb"));
    s.SetBridge(&second);
    EXPECT_EQ(plain.MsgsIDStorage, nullptr);
    EXPECT_EQ(second.MsgsIDStorage, &s);
    // A closed bridge: nothing is read or written, nothing raises.
    EXPECT_EQ(s.ReadLastIDs(8, packed), 0);
    s.SaveLastID(4, 45, 8);
    TMaxShortMsgCnt c;
    c.Add(0, 8, 1, 1);
    s.SaveMaxCounts(c);
    EXPECT_EQ(packed, "");

    // A bridge whose INFOMSG is gone: reads fail quietly.
    s.SetBridge(&plain);
    // The table is dropped after binding, because binding would create it again.
    plain.ExecSQL("DROP TABLE INFOMSG");
    EXPECT_EQ(s.ReadLastIDs(8, packed), 0);
    s.SaveLastID(4, 46, 8);  // swallowed

    // Binding to null only releases the current bridge.
    s.SetBridge(nullptr);
    EXPECT_EQ(plain.MsgsIDStorage, nullptr);
    {
        // The store ends with this block while the bridge lives on. Its destructor must take its
        // pointer out of the bridge, or the bridge would keep the address of a destroyed object.
        TMsgsIDStorage temp;
        temp.SetBridge(&second);
    }
    EXPECT_EQ(second.MsgsIDStorage, nullptr);
}

TEST(MsgsIDStorage, PointLists)
{
    TShortMsgPointContainer c;
    c.Add(1, 10);
    c.Add(2, 20);
    // Duplicates are allowed here, and a search answers the first copy.
    c.Add(1, 10);
    EXPECT_EQ(c.IndexOf(1, 10), 0);
    // Server and number must both match; 10 exists, but only under server 1.
    EXPECT_EQ(c.IndexOf(2, 10), -1);
    // The first copy is removed and the later ones move up: (2,20), (1,10) remain, so the point is
    // now found at index 1.
    EXPECT_TRUE(c.Remove(1, 10));
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.IndexOf(1, 10), 1);
    EXPECT_FALSE(c.Remove(3, 3));
    // Indexes past the end or below zero are ignored.
    c.Delete(5);
    c.Delete(-1);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.GetItem(2), nullptr);

    struct Step {
        int server, number;
        uint32_t time;
        bool want;
    };
    // The steps share one list, so each answer depends on the ones before. An equal time does not
    // count as newer. 0x80000000 does count as later than 100, although as a signed value it would
    // be negative.
    const Step steps[] = {
        {1, 1, 100, true},   // new
        {1, 1, 100, false},  // same time
        {1, 1, 99, false},   // older
        {1, 1, 0x80000000u, true},  // later (unsigned)
        {1, 2, 5, true},     // another number
    };
    TShortMsgTimePointList l;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        EXPECT_EQ(l.UpdateIfNewer(s.server, s.number, s.time), s.want);
    }
    // Five updates leave two entries, because a newer time overwrites the entry of its point
    // instead of adding another.
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l.Find(1, 1)->Time, 0x80000000u);
    EXPECT_EQ(l.IndexOfItem(l.Find(1, 2)), 1);
    EXPECT_EQ(l.Find(9, 9), nullptr);
    // This list answers the index the entry had, or -1 when there is none, while the point
    // container above answers true or false.
    EXPECT_EQ(l.Remove(1, 1), 0);
    EXPECT_EQ(l.Remove(1, 1), -1);
    l.Delete(3);
    EXPECT_EQ(l.Count(), 1);

    struct Cmp {
        TShortMsgPoint a, b;
        int want;
    };
    // The first value decides and the second only breaks ties, so {1, 5} comes before {2, 1}. The
    // results are exactly -1, 0 or 1, not just a sign.
    const Cmp cmps[] = {{{1, 5}, {2, 1}, -1}, {{2, 1}, {1, 5}, 1}, {{1, 5}, {1, 6}, -1}, {{1, 6}, {1, 5}, 1}, {{1, 5}, {1, 5}, 0}};
    for (const Cmp& c2 : cmps)
        EXPECT_EQ(ComparePoints(c2.a, c2.b), c2.want);
}

}  // namespace

namespace {

// Both creation scripts make their tables with the columns in the order the
// readers take them by position, and with the keys that keep a row once.
TEST(LocalDatabaseScripts, ColumnOrderAndKeys)
{
    struct Row {
        const char* resource;
        const char* table;
        std::vector<std::string> columns;
    };
    // The order of the names matters as much as the names: code that reads fields by position
    // would take the wrong value if a column moved. Names are compared with their case, as in
    // SYS_Date. INFOMSG is listed twice because both scripts create it.
    const Row rows[] = {
        {"SQL_CATALOG", "CATALOGS", {"CAT_ID", "CAT_NAME", "CAT_CONTENT"}},
        {"SQL_CATALOG", "ELEMENTS", {"EL_CAT_ID", "EL_ID", "EL_NAME", "EL_DATE", "EL_CONTENT", "EL_STATE"}},
        {"SQL_CATALOG", "LINKS", {"LINK_CAT_ID_1", "LINK_EL_ID_1", "LINK_CAT_ID_2", "LINK_EL_ID_2", "LINK_TAG"}},
        {"SQL_CATALOG", "LAST_RCVED_SHORT_MSG", {"MSG_USER_ID", "MSG_SER_ID", "MSG_NUM_ID", "MSG_TYPE"}},
        {"SQL_CATALOG", "PHONES", {"PH_IID", "PH_ELID", "PH_CATID", "PH_TYPE", "PH_DELST", "PH_NUMB", "PH_NUMB7"}},
        {"SQL_CATALOG", "INFOMSG", {"IM_SERID", "IM_NUMID", "IM_TYPE"}},
        {"SQL_HISTORY", "MSGS", {"MSG_SER_ID", "MSG_NUM_ID", "USER_ID", "MSG_DIRECTION", "MSG_DATE", "MSG_CONTENT"}},
        {"SQL_HISTORY",
         "FORUM_MESGLIST",
         {"MSG_SERID", "MSG_NUMID", "MSG_DATE_BEG", "MSG_DATE_MOD", "MSG_TTL", "MSG_STATUS", "MSG_ERROR_STR",
          "MSG_PRIORITY", "MSG_FLAG_NEW", "SENDER_ID", "PARENT_SERID", "PARENT_NUMID", "MSG_SEBJECT", "MSG_CONTENT",
          "FORUM_ID", "ROOT_SERID", "ROOT_NUMID", "INCREMENT_ID"}},
        {"SQL_HISTORY",
         "FORUM_EDITEDMESG",
         {"INCREMENT_ID", "MSG_SERID", "MSG_NUMID", "MSG_NEWSERID", "MSG_NEWNUMID", "MSG_CURRSERID", "MSG_CURRNUMID",
          "SENDER_ID", "MSG_DATE", "MSG_SUBJ", "MSG_TEXT"}},
        {"SQL_HISTORY", "FORUM_READ_I", {"FRI_SERID", "FRI_NUMID", "FRI_STATUS", "FRI_DATE"}},
        {"SQL_HISTORY", "SYSTEMDB", {"SYS_ID", "SYS_VALUE", "SYS_Date", "SYS_Subject"}},
        {"SQL_HISTORY", "SEROBJ", {"SO_ID", "SO_FLAG", "SO_SERMOD", "SO_LOCMOD", "SO_SERCNT"}},
        {"SQL_HISTORY",
         "NOTES",
         {"NT_ID", "NT_DATEADD", "NT_DATEMOD", "NT_STATE", "NT_CNTTYPE", "NT_SIZE", "NT_NAME", "NT_LOC_SETTINGS",
          "NT_CONTENT"}},
        {"SQL_HISTORY",
         "SYNCHISTORY",
         {"SH_SER_ID", "SH_NUM_ID", "SH_LOCID", "SH_MSGBASETYPE", "SH_MSGTYPE", "SH_QTTYPE", "SH_DATE", "SH_OWN",
          "SH_TAG"}},
        {"SQL_HISTORY",
         "COMMENTS",
         {"CM_SER_ID", "CM_NUM_ID", "CM_ELID", "CM_CATID", "CM_SYSID", "CM_STATE", "CM_DATE", "CM_DATEMOD",
          "CM_CONTENT", "CM_DELSERID", "CM_DELNUMID"}},
        {"SQL_HISTORY",
         "UNKNOWNMSGS",
         {"UN_SER_ID", "UN_NUM_ID", "UN_TYPE", "UN_SENDER", "UN_DATE", "UN_TTL", "UN_QTTYPE", "UN_CONTENTB64"}},
        {"SQL_HISTORY",
         "SIPCALLS",
         {"SC_ID", "SC_ELID", "SC_CATID", "SC_OUT1", "SC_STATUS", "SC_DATE", "SC_DURATION", "SC_NAME", "SC_NUMBER",
          "SC_NUMBER7", "SC_SYNCSTATE", "SC_SENDSTATE"}},
        {"SQL_HISTORY", "LOCMSG", {"LC_ELID", "LC_CATID", "LC_KEY", "LC_CONTENT", "LC_STATUS"}},
        {"SQL_HISTORY", "INFOMSG", {"IM_SERID", "IM_NUMID", "IM_TYPE"}},
        {"SQL_HISTORY",
         "UCBMSG",
         {"UCB_TYPE", "UCB_SID", "UCB_UID", "UCB_STATUS", "UCB_SEND_STATUS", "UCB_DATEADD", "UCB_DATEMOD",
          "UCB_DATESTART", "UCB_DATEEND", "UCB_CONTENT", "UCB_ANSWER", "UCB_ANSWER_USERID", "UCB_SENDER"}},
    };
    // Each database is created once and shared by its rows. They do not disturb each other, as
    // within one database each row works on a different table.
    TScriptDb catalog("SQL_CATALOG", "catalog.mdb");
    TScriptDb history("SQL_HISTORY", "history.mdb");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.table);
        TADOSimpleBridge& b = std::string(r.resource) == "SQL_CATALOG" ? catalog.bridge : history.bridge;
        TBridgeSelect q(&b);
        // Column names come from the statement itself, so they can be read while the table has no
        // rows.
        q.Open(std::string("SELECT * FROM ") + r.table);
        std::vector<std::string> names;
        for (int i = 0; i < q.FieldCount(); ++i)
            names.push_back(q.FieldName(i));
        EXPECT_EQ(names, r.columns);
        q.Close();
        // A row of zeros goes in once; the same key a second time is refused.
        std::string values;
        // An INSERT without a column list needs one value per column, so the text is built from
        // the expected columns: three of them give "0, 0, 0".
        for (size_t i = 0; i < r.columns.size(); ++i)
            values += i ? ", 0" : "0";
        const std::string insert = std::string("INSERT INTO ") + r.table + " VALUES (" + values + ")";
        // TryExecSQL reports failure as false instead of raising, so the refused second insert can
        // be checked and the loop goes on. The two statements are identical, so only a key or
        // unique rule of the table can make the second one fail.
        EXPECT_TRUE(b.TryExecSQL(insert, "first"));
        EXPECT_FALSE(b.TryExecSQL(insert, "second"));
    }
    // The tables a history database gains later are not made here.
    EXPECT_FALSE(history.bridge.TableExists("CACHE", "C_URL"));
}

}  // namespace
