/*
 * Exercises keyword normalisation, element lists and numbered element sets, first in memory and
 * then on database tables. A set is addressed by its index and identified by a key text of
 * catalogue:element pairs, so equal contents lead back to one index. The table tests follow a set
 * from its first search, through the row written for it, to another object that loads it again.
 * The keyword test adds a step in front: text is split and normalised, matched to elements of the
 * keywords catalogue or turned into new ones, and those elements then form the set.
 */
#include "catalogue/ElementLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"

namespace {

using kyv_model_test::ModelTest;
using kyv_model_test::TBusRecorder;
using kyv_model_test::TModelWithDb;

// Rows of a table as "index=key" texts, in index order.
std::vector<std::string> TableRows(TADOSimpleBridge* db, const std::string& table)
{
    std::vector<std::string> rows;
    TBridgeSelect q(db);
    // The callers compare whole vectors, and SQL promises no row order without ORDER BY.
    q.Open("SELECT E_ID, E_PRIORITY, E_LIST FROM " + table + " ORDER BY E_ID");
    while (!q.Eof()) {
        // The priority stands between index and key, so the row (1, 0, '2:5') becomes "1/0=2:5".
        rows.push_back(std::to_string(q.FieldAsInteger(0)) + "/" + std::to_string(q.FieldAsInteger(1)) + "=" +
                       q.FieldAsString(2));
        q.Next();
    }
    return rows;
}

TEST(ElementLists, Normalisation)
{
    struct Row {
        const char* name;
        std::string text, normalised;
    };
    // Latin capitals are lowered but Cyrillic capitals are removed, so "Oil-2024" keeps its first
    // letter and "Нефть" does not. Keyword lookup depends on this form, so a change here alters
    // which words count as the same keyword.
    const Row rows[] = {
        {"empty", "", ""},
        {"latin lowered", "Oil-2024", "oil2024"},
        {"capital cyrillic dropped", W("Нефть"), W("ефть")},
        {"small cyrillic kept", W("нефть"), W("нефть")},
        {"yo dropped both cases", W("ёлка Ёж"), W("лкаж")},
        {"punctuation only", " ,.;!", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(NormalizeKeyword(r.text), r.normalised);
    }
}

TEST_F(ModelTest, ElementListBasics)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetCatalog(3);
    TBaseElement* a = c->AddElement(2, "b-name", 0, "");
    TBaseElement* b = c->AddElement(1, "a-name", 0, "");
    TElementList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.IndexOfAny({a}), -1);
    // Null is refused and leaves the list empty, which is why the next Add answers 0.
    EXPECT_EQ(list.Add(nullptr), -1);
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.Add(a), 1) << "duplicates allowed without the flag";
    // AddUnique adds nothing when the element is present and answers the position of its first
    // copy.
    EXPECT_EQ(list.AddUnique(a), 0);
    // The null is skipped and b lands at index 2, behind the two copies of a.
    EXPECT_EQ(list.AddTList({nullptr, b}, true), 2);
    EXPECT_EQ(list.AddTList({}, true), -1);
    EXPECT_EQ(list.IndexOfAny({nullptr, b}), 2);
    // Only the first copy goes, and the result is the index it had. The list is then a, b.
    EXPECT_EQ(list.Remove(a), 0);
    EXPECT_EQ(list.Remove(c->FindOrAddElement(99)), -1);
    // An index outside the list is ignored.
    list.Delete(7);
    EXPECT_EQ(list.Count(), 2);
    list.Sort(&CompareElementNames);
    EXPECT_EQ(list.JoinNames(", "), "a-name, b-name");
    // Both sorts put b in front, as it has the lower name "a-name" and the lower ID 1.
    list.Sort(&CompareElementIDs);
    EXPECT_EQ(list.First(), b);
    // Loading replaces the old content and keeps the order of the text. "3:2" gives a, "3:5" names
    // no element and is skipped, "3:1" gives b.
    list.LoadRefs(&client, "3:2;3:5;3:1");
    EXPECT_EQ(list.GetList(), (TElements{a, b}));

    TKeyList keys;
    keys.Add("k", "1");
    // Equal keys are both kept. A lookup answers the first one, and it is case sensitive, so "K"
    // falls back to the default.
    keys.Add("k", "2");
    EXPECT_EQ(keys.GetValue("k", "d"), "1");
    EXPECT_EQ(keys.GetValue("K", "d"), "d");
    EXPECT_EQ(keys.GetItem(1)->Value, "2");
    EXPECT_EQ(keys.GetItem(2), nullptr);
}

TEST_F(ModelTest, ElementSetsInMemory)
{
    TBaseCatalogClient client(nullptr);
    TBaseElement* u5 = client.GetOrCreateCatalog(2)->AddElement(5, "u5", 0, "");
    TBaseElement* o7 = client.GetCatalog(1)->AddElement(7, "o7", 0, "");
    TListsOfElements sets;
    sets.Client = &client;

    // Index 0 is reserved for the empty set, so the first real set gets 1.
    EXPECT_EQ(sets.IndexOfElements({}), 0);
    const int k = sets.IndexOfElements({u5, o7});
    EXPECT_EQ(k, 1);
    // The key is sorted by catalogue before it is compared, so o7 comes first although u5 was
    // passed first.
    EXPECT_EQ(sets.GetKey(k), "1:7;2:5");
    EXPECT_EQ(sets.IndexOfElements({o7, u5}), k) << "whatever the input order";

    const int only = sets.IndexOfElements({u5});
    struct Row {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets each row carry
        // its own call.
        int (*op)(TListsOfElements&, int);
        int index;
        int expected;
    };
    // Adding or removing answers the index of the resulting set and leaves the set at the given
    // index as it was. Adding 1:7 to the set "2:5" gives "1:7;2:5", which already exists as k. A
    // call that changes nothing, or gets a bad index, returns the index it was given.
    const Row rows[] = {
        {"add present element", [](TListsOfElements& s, int i) { return s.AddElement(5, 2, i); }, k, k},
        {"add missing element", [](TListsOfElements& s, int i) { return s.AddElement(99, 2, i); }, k, k},
        {"add to a bad index", [](TListsOfElements& s, int i) { return s.AddElement(7, 1, i); }, 99, 99},
        {"add makes the joint set", [](TListsOfElements& s, int i) { return s.AddElement(7, 1, i); }, only, k},
        {"remove the only element", [](TListsOfElements& s, int i) { return s.RemoveElement(5, 2, i); }, only, 0},
        {"remove absent element", [](TListsOfElements& s, int i) { return s.RemoveElement(7, 1, i); }, only, only},
        {"remove one of two", [](TListsOfElements& s, int i) { return s.RemoveElement(7, 1, i); }, k, only},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.op(sets, r.index), r.expected);
    }

    EXPECT_EQ(sets.GetSet(-1), nullptr);
    EXPECT_EQ(sets.GetSet(sets.Count()), nullptr);
    EXPECT_EQ(sets.GetSet(0)->Count(), 0);
    EXPECT_EQ(sets.GetFirstElement(k), o7);
    EXPECT_TRUE(sets.SetContains(u5, k));
    EXPECT_FALSE(sets.SetContains(u5, 0));
    EXPECT_TRUE(sets.SetHasUser(5, k));
    EXPECT_FALSE(sets.SetHasUser(7, k)) << "7 is an organisation";
    EXPECT_FALSE(sets.SetHasUser(5, -1));
    EXPECT_EQ(sets.GetSetNames(k, ", "), "o7, u5");
    TIntIDs with;
    // Matches come in index order: k is 1 and only is 2. The operations above made no further
    // sets, or they would show up here.
    sets.FindSetsWith({u5}, with);
    EXPECT_EQ(with, (TIntIDs{k, only}));

    // References to elements missing from the model are skipped, not made.
    const int ghost = sets.IndexOfKey("2:5;2:404");
    EXPECT_EQ(sets.GetSet(ghost)->Count(), 1);
    EXPECT_EQ(client.FindElement(404, 2), nullptr);

    // Clearing removes the empty set too, so even index 0 is out of range afterwards.
    sets.Clear();
    EXPECT_EQ(sets.Count(), 0);
    EXPECT_EQ(sets.GetKey(0), "");
}

TEST_F(ModelTest, ElementSetsInATable)
{
    TModelWithDb m;
    ASSERT_TRUE(m.Connected);
    TBaseCatalogClient& client = m.Client;
    TADOSimpleBridge* db = client.Bridge();
    TBaseElement* u5 = client.GetOrCreateCatalog(2)->AddElement(5, "u5", 0, "");
    TBaseElement* u6 = client.GetCatalog(2)->AddElement(6, "u6", 0, "");

    {
        // The block ends this object before the next one is made, so what the second knows can
        // only come from the table.
        TDBListsOfElements sets;
        sets.Client = &client;
        sets.SetBridge(db);  // no table yet: made, with the empty set
        EXPECT_EQ(TableRows(db, "ELLIST"), std::vector<std::string>{"0/0="});
        EXPECT_EQ(sets.IndexOfElements({u5}), 1);
        EXPECT_EQ(sets.IndexOfElements({u6, u5}), 2);
        EXPECT_EQ(TableRows(db, "ELLIST"), (std::vector<std::string>{"0/0=", "1/0=2:5", "2/0=2:5;2:6"}));
    }
    {
        TDBListsOfElements again;
        again.Client = &client;
        again.SetBridge(db);
        EXPECT_EQ(again.Count(), 3);
        EXPECT_EQ(again.GetKey(1), "2:5");
        EXPECT_EQ(again.IndexOfElements({u5, u6}), 2) << "restored, not added again";
        EXPECT_EQ(TableRows(db, "ELLIST").size(), 3u);
    }
    // A table of another name, with a gap in its numbers.
    db->ExecSQL("CREATE TABLE KW (E_ID INTEGER NOT NULL, E_PRIORITY INTEGER NOT NULL, E_LIST TEXT NULL)");
    // Sets keep their stored numbers as indexes. With rows 0 and 3 the count is 3 + 1 = 4, and
    // indexes 1 and 2 have no row behind them.
    db->ExecSQL("INSERT INTO KW (E_ID, E_PRIORITY, E_LIST) VALUES (0, 0, ''), (3, 0, '2:6')");
    TDBListsOfElements gap;
    gap.Client = &client;
    gap.TableName = "KW";
    gap.SetBridge(db);
    EXPECT_EQ(gap.Count(), 4);
    EXPECT_EQ(gap.GetKey(3), "2:6");
    EXPECT_EQ(gap.IndexOfElements({u6}), 3);
    EXPECT_EQ(gap.IndexOfElements({u5}), 4) << "new sets follow the highest number";

    // A table that lost its rows gets the empty set back.
    db->ExecSQL("DELETE FROM KW");
    gap.Load();
    EXPECT_EQ(gap.Count(), 1);
    EXPECT_EQ(TableRows(db, "KW"), std::vector<std::string>{"0/0="});

    // A write that fails raises to the caller and leaves no set behind that
    // the table does not hold; the set search answers -1.
    db->ExecSQL("DROP TABLE KW");
    EXPECT_ANY_THROW(gap.AddKey("2:9"));
    EXPECT_EQ(gap.Count(), 1);
    // Unlike AddKey, the search turns the failed write into -1. The count staying at 1 shows that
    // memory did not run ahead of the table.
    EXPECT_EQ(gap.IndexOfElements({u6}), -1);
    EXPECT_EQ(gap.Count(), 1);
}

// Rows of the keywords catalogue as "id:name:state".
std::vector<std::string> KeywordRows(TADOSimpleBridge* db)
{
    std::vector<std::string> rows;
    TBridgeSelect q(db);
    // 11 is the catalogue number that the keys of the keyword sets start with.
    q.Open("SELECT EL_ID, EL_NAME, EL_STATE FROM ELEMENTS WHERE EL_CAT_ID=11 ORDER BY EL_ID");
    while (!q.Eof()) {
        rows.push_back(std::to_string(q.FieldAsInteger(0)) + ":" + q.FieldAsString(1) + ":" +
                       std::to_string(q.FieldAsInteger(2)));
        q.Next();
    }
    return rows;
}

TEST_F(ModelTest, KeywordSets)
{
    TBusRecorder bus({RM_CATALOGSTORE_ENDCASH});
    TModelWithDb m;
    ASSERT_TRUE(m.Connected);
    TBaseCatalogClient& client = m.Client;
    auto* keywords = dynamic_cast<TKeywordsCatalog*>(client.GetOrCreateCatalog(kCatKeywords));
    ASSERT_NE(keywords, nullptr);
    TDBKeywords sets;
    sets.Client = &client;
    sets.SetBridge(client.Bridge());

    // Two keywords are created between these calls, yet the recorder must see a single notice.
    sets.BeginUpdate();
    // Comma and semicolon both separate keywords, and the trailing semicolon adds no empty one.
    const int k = sets.GetSetIndex(W("Нефть, газ;"), true);
    sets.EndUpdate();
    EXPECT_EQ(sets.GetKey(k), "11:1;11:2");
    EXPECT_EQ(KeywordRows(client.Bridge()), (std::vector<std::string>{"1:" + W("Нефть") + ":0", "2:" + W("газ") + ":0"}));
    TBaseElement* oil = keywords->FindElement(1);
    ASSERT_NE(oil, nullptr);
    // Name() gives the normalised form used for matching, GetName() the text as entered, which is
    // also what the row stores.
    EXPECT_EQ(oil->Name(), W("ефть"));
    EXPECT_EQ(oil->GetName(), W("Нефть"));
    EXPECT_TRUE(oil->IsPlaceholder()) << "a new keyword is asked for from the server like any unknown element";
    EXPECT_EQ(bus.Events.size(), 1u) << "one reload notice for the batch";

    // Known keywords are found by their normalised form; a capitalised
    // Russian word loses its capital, so it is not the same keyword.
    const int k2 = sets.GetSetIndex(W("газ,нефть,ГАЗ"), true);
    EXPECT_EQ(sets.GetKey(k2), "11:2;11:3");
    EXPECT_EQ(keywords->Count(), 3);

    // Offered, not used: stored deleted but still in the set.
    const int offered = sets.GetSetIndex(W("сталь"), false);
    TBaseElement* steel = sets.FindKeyword(W("сталь"));
    ASSERT_NE(steel, nullptr);
    EXPECT_TRUE(steel->IsDeleted());
    EXPECT_EQ(sets.GetKey(offered), "11:" + std::to_string(steel->ID()));
    EXPECT_EQ(sets.GetSetIndex(W("сталь"), false), offered);
    EXPECT_TRUE(steel->IsDeleted()) << "stays deleted without the used flag";
    // Used: revived in memory and in the database.
    EXPECT_EQ(sets.GetSetIndex(W("сталь"), true), offered);
    EXPECT_FALSE(steel->IsDeleted());
    // Rows are ordered by ID, so the newest keyword is the last one.
    EXPECT_EQ(KeywordRows(client.Bridge()).back(), std::to_string(steel->ID()) + ":" + W("сталь") + ":0");

    std::string text = W("газ, нефтегаз; ,!");
    // The text is rewritten in place: the known "газ" and the empty pieces go, and the result
    // counts the unknown words that stay.
    EXPECT_EQ(sets.ExtractUnknown(text, ", "), 1);
    EXPECT_EQ(text, W("нефтегаз"));

    // Sets and keywords survive a reload of the model from the database.
    TBaseCatalogClient reloaded(nullptr);
    reloaded.SetDataFolder(m.Folder + "/");
    ASSERT_TRUE(reloaded.Bridge()->Connect());
    reloaded.LoadCache({}, {}, {kCatKeywords});
    TDBKeywords again;
    again.Client = &reloaded;
    again.SetBridge(reloaded.Bridge());
    // Getting k again requires the words to match the stored elements 1 and 2 and their key to
    // match the stored set.
    EXPECT_EQ(again.GetSetIndex(W("Нефть, газ"), true), k);
    EXPECT_EQ(again.GetSetNames(k, ", "), W("Нефть, газ"));

    // Without a database set 0 stays the empty set.
    TDBListsOfElements memoryOnly;
    memoryOnly.Client = &client;
    memoryOnly.SetBridge(nullptr);
    EXPECT_EQ(memoryOnly.Count(), 1);
    EXPECT_EQ(memoryOnly.IndexOfElements({oil}), 1);

    TDBKeywords noClient;
    // Without a client no keyword can be looked up, so the answer is the empty set.
    EXPECT_EQ(noClient.GetSetIndex("x", true), 0);
    EXPECT_EQ(noClient.FindKeyword("x"), nullptr);
}

}  // namespace
