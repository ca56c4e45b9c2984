/*
 * Exercises the catalogue model through its public calls: catalogue slots and classes, element
 * lifetime, change announcements, links and groups, id generation and searching. Most tests build
 * a fresh client and fill it by hand, so ids and counts in the expectations follow directly from
 * the lines above them. Local sink objects bound to the model's events record what was announced
 * and when. The link and search tests use the fixture's model with a database, and the search test
 * also attaches a second database holding comments.
 */
#include "catalogue/BaseCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"

namespace {

using kyv_model_test::ModelTest;
using kyv_model_test::TBusRecorder;
using kyv_model_test::TModelWithDb;

// Maps each sample both ways, id to number and number back to id, so a shifted table entry shows
// up on either side.
TEST(CatalogIDs, TableEnds)
{
    struct Row {
        const char* name;
        TCatalogID id;
        int number;
        std::string title;
    };
    const Row rows[] = {
        {"first", cidUsers, 2, W("пользователей")},
        {"organisations", cidOrgs, 1, W("организаций")},
        {"phone contacts", cidPhoneContacts, 24, W("телефонных контактов")},
        {"last", cidBoardBasises, 58, W("признаков")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CatalogNumber(r.id), r.number);
        EXPECT_EQ(CatalogTitle(r.id), r.title);
        TCatalogID back{};
        ASSERT_TRUE(CatalogIDByNumber(r.number, back));
        EXPECT_EQ(back, r.id);
    }
    TCatalogID none{};
    // Numbers inside the range that belong to no catalogue, plus 0 and 59, which lie just outside
    // the range 1 to 58.
    for (int gap : {0, 12, 25, 34, 35, 42, 45, 59}) EXPECT_FALSE(CatalogIDByNumber(gap, none)) << gap;
    // Values cast from outside the enumeration must give 0 or an empty title instead of reading
    // beyond the table.
    EXPECT_EQ(CatalogNumber(static_cast<TCatalogID>(kCatalogIDCount)), 0);
    EXPECT_EQ(CatalogTitle(static_cast<TCatalogID>(-1)), "");
}

TEST_F(ModelTest, SlotsAndClasses)
{
    TBaseCatalogClient client(nullptr);
    // Slots are indexed by catalogue number, so the highest number, 58, needs 59 slots, and 59 is
    // the first index out of range.
    EXPECT_EQ(client.SlotCount(), 59);
    EXPECT_EQ(client.GetCatalog(59), nullptr);
    EXPECT_EQ(client.GetCatalog(-1), nullptr);
    EXPECT_EQ(client.GetOrCreateCatalog(-1), nullptr);

    // The default catalogues and their settings.
    ASSERT_NE(client.GetCatalog(3), nullptr);
    EXPECT_EQ(client.GetCatalog(3)->SortPriority, 10);
    EXPECT_EQ(client.GetCatalog(1)->SortPriority, 5);
    EXPECT_EQ(client.GetCatalog(10)->SortPriority, 3);
    EXPECT_NE(dynamic_cast<TPhoneCntCatalog*>(client.GetCatalog(24)), nullptr);
    EXPECT_EQ(PhoneContactsCatalog(), client.GetCatalog(24));
    EXPECT_NE(dynamic_cast<TSectionElement*>(client.GetCatalog(10)->AddElement(1, "s", 0, "")), nullptr);
    EXPECT_NE(dynamic_cast<TTaskCategoryEl*>(client.GetCatalog(6)->AddElement(1, "c", 0, "")), nullptr);
    // The users catalogue is not among the defaults; tests that need it create it with
    // GetOrCreateCatalog.
    EXPECT_EQ(client.GetCatalog(2), nullptr);

    // A number beyond the table grows it: slot 70 makes 71 slots.
    TBaseCatalog* big = client.GetOrCreateCatalog(70, &CatalogClassOf<TBaseCatalog>);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(client.SlotCount(), 71);
    EXPECT_EQ(big->CatalogID(), 70);
    // The class passed here differs from the first call's, yet the same object comes back; the
    // class matters only when the catalogue is made.
    EXPECT_EQ(client.GetOrCreateCatalog(70, &CatalogClassOf<TCatalogUsers>), big) << "an existing slot is kept";

    // Each row carries its own type check. The subclass rows use dynamic_cast, but the row for 8
    // compares typeid, because a cast to the base would succeed for any subclass too.
    struct Row {
        int number;
        bool (*is)(TBaseCatalog*);
    };
    const Row rows[] = {
        {2, [](TBaseCatalog* c) { return dynamic_cast<TCatalogUsers*>(c) != nullptr; }},
        {4, [](TBaseCatalog* c) { return dynamic_cast<TCatalogSkins*>(c) != nullptr; }},
        {14, [](TBaseCatalog* c) { return dynamic_cast<TCatalogSkins*>(c) != nullptr; }},
        {5, [](TBaseCatalog* c) { return dynamic_cast<TCatalogCurrencies*>(c) != nullptr; }},
        {7, [](TBaseCatalog* c) { return dynamic_cast<TCatalogSettings*>(c) != nullptr; }},
        {9, [](TBaseCatalog* c) { return dynamic_cast<TCatalogForums*>(c) != nullptr; }},
        {11, [](TBaseCatalog* c) { return dynamic_cast<TKeywordsCatalog*>(c) != nullptr; }},
        {28, [](TBaseCatalog* c) { return dynamic_cast<TCatalogBonds*>(c) != nullptr; }},
        {47, [](TBaseCatalog* c) { return dynamic_cast<TCatalogStocks*>(c) != nullptr; }},
        {8, [](TBaseCatalog* c) { return typeid(*c) == typeid(TBaseCatalog); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_TRUE(r.is(client.GetOrCreateCatalog(r.number)));
    }
}

// Keeps the reported pointers in order of arrival, so a test can see which elements were announced
// and that none came twice.
struct TUnknownSink : TObject {
    std::vector<TBaseElement*> seen;
    void OnUnknown(TBaseElement* e) { seen.push_back(e); }
};

TEST_F(ModelTest, PlaceholderBecomesTheArrivingElement)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* orgs = client.GetCatalog(1);
    TUnknownSink sink;
    client.SetOnUnknownElement(TUnknownElementEvent(&sink, &TUnknownSink::OnUnknown));

    TBaseElement* ph = orgs->FindOrAddElement(5);
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(ph->Name(), W("Неизвестный 5"));
    EXPECT_TRUE(ph->IsPlaceholder());
    EXPECT_EQ(sink.seen, std::vector<TBaseElement*>{ph});
    EXPECT_TRUE(orgs->ChangedElements().empty()) << "a placeholder is not a change";
    EXPECT_EQ(orgs->FindOrAddElement(5), ph) << "found, not made twice";
    EXPECT_EQ(orgs->FindOrAddElement(6, "Named")->Name(), "Named");

    // The arriving data fills the existing object, so pointers and links taken to the placeholder
    // stay valid.
    TBaseElement* real = orgs->AddElement(5, "Org", 0, "");
    EXPECT_EQ(real, ph);
    EXPECT_EQ(real->Name(), "Org");
    EXPECT_FALSE(real->IsPlaceholder());
    // Ids 5 and 6; replacing the placeholder did not add an element.
    EXPECT_EQ(orgs->Count(), 2);

    // A new handler hears of the placeholders still waiting, in id order.
    TUnknownSink late;
    client.GetOrCreateCatalog(2)->FindOrAddElement(9);
    client.SetOnUnknownElement(TUnknownElementEvent(&late, &TUnknownSink::OnUnknown));
    // Element 5 is real by now, so only 6 from catalogue 1 and 9 from catalogue 2 remain to be
    // reported.
    ASSERT_EQ(late.seen.size(), 2u);
    EXPECT_EQ(late.seen[0]->ID(), 6);
    EXPECT_EQ(late.seen[1]->ID(), 9);
    // Setting an equal handler is recognised as no change; otherwise 6 and 9 would be reported a
    // second time.
    client.SetOnUnknownElement(TUnknownElementEvent(&late, &TUnknownSink::OnUnknown));
    EXPECT_EQ(late.seen.size(), 2u) << "the same handler again reports nothing";
}

TEST_F(ModelTest, ElementBasics)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetOrCreateCatalog(3);
    struct Row {
        const char* name;
        std::string elName, content;
        int state;
        int priority;
        bool visible;
    };
    const Row rows[] = {
        {"plain", "A", "", 0, 0, true},
        {"deleted", "B", "", 1, 0, false},
        {"hidden", "C", "<hide>1</hide>", 0, 0, false},
        {"empty hide", "D", "<hide></hide>", 0, 0, true},
        {"other priority", W("Прочие"), "", 0, -100, true},
        {"explicit priority wins", W("прочее"), "<el_priority>5</el_priority>", 0, 5, true},
        {"bad priority", "E", "<el_priority>x</el_priority>", 0, 0, true},
    };
    // Ids follow the row order from 1, so element 1 is "A" and element 2 the deleted "B" in the
    // lookups below.
    int id = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TBaseElement* e = c->AddElement(id++, r.elName, r.state, r.content);
        EXPECT_EQ(e->Priority(), r.priority);
        EXPECT_EQ(e->IsVisible(), r.visible);
    }
    EXPECT_EQ(c->FindByName("A"), c->FindElement(1));
    EXPECT_EQ(c->FindByName("B"), nullptr) << "deleted elements are skipped";
    EXPECT_EQ(c->FindByName("a"), nullptr) << "case-sensitive";
    EXPECT_EQ(c->FindByKey("1"), c->FindElement(1));
    EXPECT_EQ(c->FindByKey("x"), nullptr);

    TElements visible;
    // Seven rows less the deleted and the hidden one leave five; number 99 has no catalogue and
    // adds nothing.
    client.CollectVisibleElements(visible, {3, 99});
    EXPECT_EQ(visible.size(), 5u);

    // Delete once reports; a second delete does nothing. Outside an update
    // each report is announced at once, so the announcements count them.
    struct TCounter : TObject {
        int calls = 0;
        void OnChange(TBaseCatalog*, const TElements&) { ++calls; }
    } counter;
    // Attached after the rows were added, so the counter starts from zero for the deletions.
    c->OnChange = TCatalogChangeEvent(&counter, &TCounter::OnChange);
    c->FindElement(1)->Delete();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_TRUE(c->FindElement(1)->IsDeleted());
    c->FindElement(1)->Delete();
    EXPECT_EQ(counter.calls, 1);
}

TEST_F(ModelTest, SortedInsertAndNestedFind)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetOrCreateCatalog(3);
    // Added out of order, with a negative id and zero, to show that positions follow the numeric
    // order of ids and not the order of arrival.
    for (int id : {50, -3, 7, 1000, 0}) c->AddElement(id, std::to_string(id), 0, "");
    std::vector<int> ids;
    for (int i = 0; i < c->Count(); ++i) ids.push_back(c->GetItem(i)->ID());
    EXPECT_EQ(ids, (std::vector<int>{-3, 0, 7, 50, 1000}));
    EXPECT_EQ(c->GetItem(-1), nullptr);
    EXPECT_EQ(c->GetItem(5), nullptr);
    EXPECT_EQ(c->FindElement(8), nullptr);

    // Lookups from inside a change handler (a nested search) stay right.
    struct TNested : TObject {
        // Searches the catalogue again while it is announcing a change. The value -999 marks a
        // failed lookup, so a failure is visible in the list.
        TBaseCatalog* cat = nullptr;
        std::vector<int> found;
        void OnChange(TBaseCatalog*, const TElements& list)
        {
            for (TBaseElement* e : list) {
                TBaseElement* again = cat->FindElement(e->ID());
                found.push_back(again ? again->ID() : -999);
                found.push_back(cat->FindElement(1000) ? 1000 : -999);
            }
        }
    } nested;
    nested.cat = c;
    c->OnChange = TCatalogChangeEvent(&nested, &TNested::OnChange);
    // Id 7 exists already, so this updates it and announces a batch of one; the handler then
    // pushes two results, 7 and 1000.
    c->AddElement(7, "seven", 0, "");
    EXPECT_EQ(nested.found, (std::vector<int>{7, 1000}));
}

TEST_F(ModelTest, ChangeNotificationsAreBatched)
{
    TBusRecorder bus({RM_CATALOG_CHANGED});
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetOrCreateCatalog(3);
    struct TSink : TObject {
        std::vector<size_t> sizes;
        void OnChange(TBaseCatalog*, const TElements& list) { sizes.push_back(list.size()); }
    } sink;
    c->OnChange = TCatalogChangeEvent(&sink, &TSink::OnChange);

    c->AddElement(1, "a", 0, "");
    EXPECT_EQ(sink.sizes, std::vector<size_t>{1}) << "outside an update: at once";
    ASSERT_EQ(bus.Events.size(), 1u);
    // The bus message carries the catalogue number in its first parameter.
    EXPECT_EQ(bus.Events[0].w, 3u);

    // Two levels are open, one on the model and one on the catalogue. Closing the inner one must
    // not announce; only the last EndUpdate does.
    client.BeginUpdate();
    c->BeginUpdate();  // nested
    c->AddElement(2, "b", 0, "");
    c->AddElement(3, "c", 0, "");
    // Element 2 is already queued by its addition, so the batch holds two entries and not three.
    c->FindElement(2)->Changed();  // reported once
    c->EndUpdate();
    EXPECT_EQ(sink.sizes.size(), 1u) << "still inside the outer update";
    client.EndUpdate();
    EXPECT_EQ(sink.sizes, (std::vector<size_t>{1, 2}));
    // One bus message for the whole batch, not one for each element.
    EXPECT_EQ(bus.Events.size(), 2u);
    EXPECT_TRUE(c->ChangedElements().empty());

    // A catalogue made inside a model update announces at its end too.
    client.BeginUpdate();
    // The new catalogue has to take over the update already open on the model; if it started at
    // zero, both additions would be announced at once.
    TBaseCatalog* fresh = client.GetOrCreateCatalog(45);
    struct TFreshSink : TObject {
        int calls = 0;
        void OnChange(TBaseCatalog*, const TElements&) { ++calls; }
    } freshSink;
    fresh->OnChange = TCatalogChangeEvent(&freshSink, &TFreshSink::OnChange);
    fresh->AddElement(1, "x", 0, "");
    fresh->AddElement(2, "y", 0, "");
    EXPECT_EQ(freshSink.calls, 0);
    client.EndUpdate();
    EXPECT_EQ(freshSink.calls, 1);
    // The model's EndUpdate must also release the level the catalogue took over when it was made.
    EXPECT_EQ(fresh->UpdateCount(), 0);

    // An unbalanced EndUpdate does not leave the count negative.
    c->EndUpdate();
    EXPECT_EQ(c->UpdateCount(), 0);
    // With a count of -1 this addition would not be handled as outside an update; an immediate
    // third announcement shows that the count stayed at zero.
    c->AddElement(4, "d", 0, "");
    EXPECT_EQ(sink.sizes.size(), 3u);
    // An empty batch announces nothing.
    client.BeginUpdate();
    client.EndUpdate();
    EXPECT_EQ(sink.sizes.size(), 3u);
}

TEST_F(ModelTest, LinksPathsAndGroups)
{
    TModelWithDb m;
    TBaseCatalogClient& client = m.Client;
    TBaseCatalog* regions = client.GetCatalog(3);
    TBaseElement* a = regions->AddElement(1, "A", 0, "");
    TBaseElement* b = regions->AddElement(2, "B", 0, "");
    TBaseElement* x = regions->AddElement(3, "X", 0, "");

    // The arguments run child id, child catalogue, main flag, parent catalogue, parent id, so the
    // two ends are given in opposite order. Here 3:2 becomes a child of 3:1.
    ASSERT_TRUE(client.AddLink(2, 3, true, 3, 1));
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_TRUE(HasChild(a, b));
    // With the escapes resolved the path reads \\A\B: a double separator in front, then single
    // ones.
    EXPECT_EQ(GetElementPath(b), "\\\\A\\B");
    EXPECT_TRUE(IsAncestor(a, b));
    EXPECT_FALSE(IsAncestor(b, a));

    // A second parent appended; then made main.
    b->AddParent(x, false);
    EXPECT_EQ(b->GetParent(), a);
    // Naming an existing parent as main moves it to the front instead of adding it again, so the
    // count stays at 2.
    b->AddParent(x, true);
    EXPECT_EQ(b->GetParent(), x);
    EXPECT_EQ(b->ParentCount(), 2);
    EXPECT_EQ(x->ChildCount(), 1) << "a child is listed once";
    // Removing the main parent promotes the remaining one, and the link is taken off the child
    // list of x as well.
    b->RemoveParent(x);
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_FALSE(HasChild(x, b));

    // A loop in the main-parent chain stops the path walk.
    a->AddParent(b, true);
    // Now a and b are each other's main parent. The walk from b takes B and A and ends when it
    // would meet b again.
    EXPECT_EQ(b->GetPath("/"), "//A/B");
    // The ancestor test has to end on the same loop, with a negative answer.
    EXPECT_FALSE(IsAncestor(x, b));

    // Ends in catalogues 1, 2 and 10 become placeholders; others must exist.
    EXPECT_TRUE(client.AddLink(7, 2, true, 1, 8));
    // FindElement takes the id first and the catalogue second, so this is user 7 of catalogue 2.
    TBaseElement* user = client.FindElement(7, 2);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->IsPlaceholder());
    EXPECT_EQ(user->GetParent(), client.FindElement(8, 1));
    EXPECT_FALSE(client.AddLink(99, 3, true, 3, 1));
    ASSERT_FALSE(m.Log.empty());
    // The log names parent, then child, each as id:catalogue, which is the reverse of the
    // catalogue:id form used by element references.
    EXPECT_EQ(m.Log.back(), "ErrLink[1:3=>99:3]");

    // Debug text names the element, its main parent and its children.
    EXPECT_EQ(x->GetDebugText(), "X asStr=3:3 DEL=FalsePnil ");

    // Groups.
    TBaseCatalog* g = client.GetOrCreateCatalog(40);
    // Has to come before the elements are added, since the class decides what AddElement makes;
    // otherwise the casts below give null.
    g->SetElementClass(&ElementClassOf<TBaseGroupedElement>);
    auto* group = dynamic_cast<TBaseGroupedElement*>(g->AddElement(1, "G", 0, ""));
    auto* member = dynamic_cast<TBaseGroupedElement*>(g->AddElement(2, "M", 0, ""));
    ASSERT_TRUE(group && member);
    member->SetGroup(group);
    EXPECT_EQ(group->MemberCount(), 1);
    // Joining the same group again must not list the member twice.
    member->SetGroup(group);
    EXPECT_EQ(group->MemberCount(), 1);
    // Deleting clears both directions: the group's member list and the member's pointer to its
    // group.
    member->Delete();
    EXPECT_EQ(group->MemberCount(), 0) << "a deleted grouped element leaves its group";
    EXPECT_EQ(member->Group(), nullptr);
}

TEST_F(ModelTest, CurrentUser)
{
    TBaseCatalogClient client(nullptr);
    EXPECT_EQ(client.GetCurrentUser(), nullptr);
    EXPECT_FALSE(client.CheckCurrentUser());

    client.SetCurrentUserID(1001);
    // A user id not yet known still gives an element, as a placeholder that later data can fill.
    TUserElement* u = client.GetCurrentUser();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ID(), 1001);
    EXPECT_TRUE(u->IsPlaceholder());
    EXPECT_EQ(GetCurrentUserID(client.GetCatalog(2)), 1001);
    EXPECT_FALSE(IsNoUserMode(client.GetCatalog(2)));

    // Id 10000 stands for the demo mode: an element exists, hidden and with a fixed name, yet the
    // model reports that no user is signed in.
    client.SetCurrentUserID(10000);
    TUserElement* demo = client.GetCurrentUser();
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->IsHidden());
    EXPECT_EQ(demo->Name(), W("Демо режим"));
    EXPECT_TRUE(IsNoUserMode(client.GetCatalog(2)));

    // Zero signs the user out; the name then reads as empty, and a null catalogue is answered with
    // id 0.
    client.SetCurrentUserID(0);
    EXPECT_EQ(client.GetCurrentUser(), nullptr);
    EXPECT_TRUE(IsNoUserMode(client.GetCatalog(2)));
    EXPECT_EQ(GetCurrentUserName(client.GetCatalog(2)), "");
    EXPECT_EQ(GetCurrentUserID(nullptr), 0);
}

TEST_F(ModelTest, GeneratedIDsAreFree)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetCatalog(24);
    const int first = c->GenerateElementID();
    // Generated ids lie above 1000, so smaller ids are left to other uses.
    EXPECT_GT(first, 1000);
    // Occupy the next ids: the generator steps past them.
    for (int id = first; id < first + 5; ++id) c->AddElement(id, "x", 0, "");
    // Ids come from the clock, which may move on between the calls, so the test asks only for a
    // free id above 1000 and not for an exact number.
    const int next = c->GenerateElementID();
    EXPECT_GT(next, 1000);
    EXPECT_EQ(c->FindElement(next), nullptr);
}

// The id is the clock's seconds less 1257022800 when the time is later than that, and the time
// itself otherwise. A result above 31 bits is reduced by 0x7FFFFFFF, so 0x80000005 becomes 6, and
// 0x80000000 + 5000 becomes 5001. Then the id steps up until it is above 1000 and free: 999 passes
// 1000, finds 1001 and 1002 taken, and ends at 1003.
TEST_F(ModelTest, GeneratedIDsAtTheClockBoundaries)
{
    struct Row {
        const char* name;
        int64_t wallClock;  // local wall-clock read as Unix seconds
        std::vector<int> taken;
        int id;
    };
    const Row rows[] = {
        {"before the local epoch: the time itself", 5000, {}, 5000},
        {"at the epoch: not above it, kept", 1257022800, {}, 1257022800},
        {"just after the epoch: small, stepped past 1000", 1257022800 + 1, {}, 1001},
        {"taken ids stepped past", 1257022800 + 999, {1001, 1002}, 1003},
        {"above 31 bits: reduced to 6, then stepped past 1000", 1257022800 + 0x80000005LL, {}, 1001},
        {"reduced into the 31-bit range", 1257022800 + 0x80000000LL + 5000, {}, 5001},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The replacement clock holds a reference to the current row, so it must be removed before
        // the loop moves on.
        SetClockForTests(nullptr, [&r] { return static_cast<double>(UnixToDateTime(r.wallClock)); });
        TBaseCatalogClient client(nullptr);
        TBaseCatalog* c = client.GetOrCreateCatalog(30);
        for (int id : r.taken) c->AddElement(id, "x", 0, "");
        const int id = c->GenerateElementID();
        // Restored before the comparison, so the real clock is back whatever the result.
        SetClockForTests(nullptr, nullptr);
        EXPECT_EQ(id, r.id);
    }
}

TEST_F(ModelTest, CollectLeavesAndExpand)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* orgs = client.GetCatalog(1);
    TBaseCatalog* users = client.GetOrCreateCatalog(2);
    TBaseElement* org = orgs->AddElement(1, "O", 0, "");
    TBaseElement* u1 = users->AddElement(11, "u1", 0, "");
    // State 1 makes u2 a deleted element, which the two collecting calls below treat differently.
    TBaseElement* u2 = users->AddElement(12, "u2", 1, "");
    TBaseElement* sub = orgs->AddElement(2, "S", 0, "");
    TBaseElement* u3 = users->AddElement(13, "u3", 0, "");
    u1->AddParent(org, true);
    u2->AddParent(org, true);
    sub->AddParent(org, true);
    u3->AddParent(sub, true);
    u3->AddParent(org, false);  // reached twice: walked once

    TElements out;
    client.CollectLeaves(2, {org}, true, out);
    // With these arguments the deleted u2 is included, and u3 appears once although it is reached
    // both through sub and directly from org.
    EXPECT_EQ(out, (TElements{u1, u2, u3}));

    // The selection holds u1 itself and also its parent, so expanding the parent meets u1 a second
    // time.
    TElements sel{org, u1};
    client.ExpandToCatalog(2, sel);
    EXPECT_EQ(sel, (TElements{u1, u3})) << "deleted u2 left out, u1 once";
}

TEST(ModelFunctions, IntsAndTexts)
{
    TIntIDs ids;
    // The last argument asks for uniqueness: with true a duplicate is refused and the call returns
    // false, with false it is appended, giving "(3, 3)".
    EXPECT_TRUE(AddIntID(3, ids, true));
    EXPECT_FALSE(AddIntID(3, ids, true));
    EXPECT_TRUE(AddIntID(3, ids, false));
    EXPECT_EQ(JoinIntIDs(ids), "(3, 3)");
    EXPECT_EQ(JoinIntIDs({}), "()");
    EXPECT_EQ(CompareInts(1, 2), -1);
    EXPECT_EQ(CompareInts(2, 1), 1);
    EXPECT_EQ(CompareInts(2, 2), 0);

    struct Row {
        const char* name;
        std::string text, sep, head, rest;
    };
    const Row rows[] = {
        {"no separator", "abc", ";", "abc", ""},
        {"empty", "", ";", "", ""},
        {"first separator", "a;b;c", ";", "a", "b;c"},
        {"separator first", ";b", ";", "", "b"},
        {"long separator", "a::b", "::", "a", "b"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = r.text, head;
        // The text is both input and output: it keeps only what follows the first separator, and
        // becomes empty when there is none, as the rows for "abc" and "a;b;c" show.
        CutHead(r.sep, text, head);
        EXPECT_EQ(head, r.head);
        EXPECT_EQ(text, r.rest);
    }
    std::string list = " a , b;c ", item;
    std::vector<std::string> items;
    // The loop ends only because each call takes its item off the list. Commas and semicolons both
    // separate, and blanks around an item are trimmed.
    while (!list.empty()) {
        CutListItem(list, item);
        items.push_back(item);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
    std::string joined;
    // The first append goes to an empty string and so adds no separator.
    AppendDelimited(joined, "x", ", ");
    AppendDelimited(joined, "y", ", ");
    EXPECT_EQ(joined, "x, y");
}

TEST_F(ModelTest, AncestorsAndNesting)
{
    TBaseCatalogClient client(nullptr);
    TBaseCatalog* c = client.GetOrCreateCatalog(3);
    TBaseElement* a = c->AddElement(1, "a", 0, "");
    TBaseElement* b = c->AddElement(2, "b", 0, "");
    TBaseElement* d = c->AddElement(3, "d", 1, "");
    b->AddParent(a, true);
    d->AddParent(b, true);

    TElements chain{d};
    // Ancestors are put in front of the element already in the list, which gives the order from
    // root to leaf; the deleted d is kept.
    CollectParentChain(d, chain);
    EXPECT_EQ(chain, (TElements{a, b, d}));

    TElements nested{a, b, d};
    RemoveNestedElements(nested);
    EXPECT_EQ(nested, (TElements{a})) << "b is a's child; d is b's child but b went first";
    TElements mixed{d, a};
    RemoveDeletedElements(mixed);
    EXPECT_EQ(mixed, (TElements{a}));

    // A tree selection keeps the branches that lead to it.
    TElements list{a, b, d}, present{d};
    IntersectWithAncestors(list, present, false);
    // The selected element comes first and its ancestors follow upwards, the reverse of the chain
    // above.
    EXPECT_EQ(list, (TElements{d, b, a}));

    EXPECT_EQ(GetQuotedElementName(a), "\"a\"");
    EXPECT_EQ(GetQuotedElementName(nullptr), "");
    // The null entry is left out together with its separator.
    EXPECT_EQ(JoinElementNames({a, nullptr, b}, "; "), "a; b");
    EXPECT_LT(CompareElementNames(a, b), 0);
    EXPECT_EQ(CompareElementRefs(a, a), 0);
    // Starting from -1 shows that the call with a null element really writes zeros.
    int id = -1, cat = -1;
    GetElementIDs(b, id, cat);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(cat, 3);
    GetElementIDs(nullptr, id, cat);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(cat, 0);
}

TEST_F(ModelTest, DirectorySearch)
{
    TModelWithDb m;
    ASSERT_TRUE(m.Connected);
    TBaseCatalogClient& client = m.Client;
    client.GetOrCreateCatalog(2);
    TBaseElement* ivan = m.AddBoth(2, 1001, W("Иван"), "<alias>v</alias>");
    TBaseElement* card = m.AddBoth(2, 1002, "Petr", "<hidden_key>zzz</hidden_key><edit name=\"x\">Ocean</edit>");
    TBaseElement* skinOnly = m.AddBoth(2, 1003, "Anna", "ocean in the skin part<edit n=\"a\">nothing</edit>");
    TBaseElement* gone = m.AddBoth(2, 1004, "Ocean Deleted", "", 1);
    TBaseElement* hidden = m.AddBoth(2, 1005, "Ocean Hidden", "<hide>1</hide>");
    TBaseElement* org = m.AddBoth(1, 77, "Ocean Ltd", "");
    (void)gone;
    (void)hidden;

    struct Row {
        const char* name;
        TIntIDs catalogs;
        std::string text;
        TElements found;
    };
    // "100" is part of the ids 1001 to 1005, but 1004 is deleted and 1005 hidden, so three remain.
    // "1003" as a whole number finds one.
    const Row rows[] = {
        {"empty text", {2}, "", {}},
        {"no catalogues", {}, "ocean", {}},
        {"name, any case, cyrillic", {2}, W("иВАН"), {ivan}},
        {"card values only after <edit", {2}, "OCEAN", {card}},
        {"several catalogues", {1, 2}, "ocean", {card, org}},
        {"id as a number", {2}, "1003", {skinOnly}},
        {"id part", {2}, "100", {ivan, card, skinOnly}},
        {"quote in the text is harmless", {2}, "o'cean", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TElements list;
        client.SearchElements(list, r.catalogs, r.text);
        // Both lists are sorted by reference before the comparison, so the order in which the
        // search finds elements is left open.
        std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return CompareElementRefs(a, b) < 0; });
        TElements want = r.found;
        std::sort(want.begin(), want.end(), [](auto* a, auto* b) { return CompareElementRefs(a, b) < 0; });
        EXPECT_EQ(list, want);
    }

    // Comments of the signed-in user's history database.
    TADOSimpleBridge history(m.Folder + "/history.db");
    ASSERT_TRUE(history.Connect()) << history.LastError();
    history.ExecSQL("CREATE TABLE COMMENTS (CM_ELID INTEGER, CM_CATID INTEGER, CM_SER_ID INTEGER, CM_NUM_ID INTEGER, "
                    "CM_SYSID INTEGER, CM_CONTENT TEXT)");
    // The first comment has zero in both CM_SER_ID and CM_NUM_ID and counts as general; the second
    // has 5 and 1 there and must not be found, although its text matches as well.
    history.ExecSQL("INSERT INTO COMMENTS VALUES (1002, 2, 0, 0, 0, 'likes 50% [sale]'), (1003, 2, 5, 1, 0, "
                    "'likes 50% [sale] too'), (77, 1, 0, 0, 0, 'other')");
    client.HistoryBridge = &history;
    TElements list;
    client.SearchComments(list, {2}, "50% [sale]");
    EXPECT_TRUE(list.empty()) << "only with a signed-in user";
    client.SetCurrentUserID(1001);
    client.SearchComments(list, {2}, "50% [sale]");
    EXPECT_EQ(list, TElements{card}) << "the general comment only, wildcards taken literally";
    list.clear();
    // As SQL wildcards, "_" and "%" would let this match "50% [sale]"; taken literally, no comment
    // contains it.
    client.SearchComments(list, {2}, "5_%");
    EXPECT_TRUE(list.empty());
    // No name or id contains "other"; the organisation is found only through its comment.
    client.SearchElements(list, {1, 2}, "other");
    EXPECT_EQ(list, TElements{org}) << "comments join the directory search";
    // The history object is declared after the model and so is destroyed first; the model must not
    // keep a pointer to it.
    client.HistoryBridge = nullptr;
}

}  // namespace
