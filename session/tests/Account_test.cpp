// The account container: which event each change of account fires, that the
// handlers see the new account active while the previous one still exists,
// the rights search, and the lookup of the user's element in the model.
#include "session/Account.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "platform/core/cp1251.h"

namespace {

// An account that notes when it is freed.
class TWatchedTrader : public TTrader {
public:
    TWatchedTrader(uint32_t Uid, std::vector<uint32_t>* Freed) : TTrader(Uid, std::string(16, 'p'), "", "login"),
                                                                    FFreed(Freed) {}
    // The id goes into the list at destruction, so the list's order is the order in which accounts
    // were freed.
    ~TWatchedTrader() override { FFreed->push_back(UserId); }

private:
    // Not owned. The destructor writes through it, so the vector has to outlive every account that
    // holds it.
    std::vector<uint32_t>* FFreed;
};

// Receiver for the container's events. Container and Freed must be set before the first event
// fires, because Note dereferences both without a check.
struct TEvents {
    void Changed(TTrader* A) { Note("changed", A); }
    void Updated(TTrader* A) { Note("updated", A); }
    // Both account events end here, so one list keeps their kind and order, for example
    // "changed:1001", or "updated:none" for a null account.
    void Note(const std::string& Kind, TTrader* A)
    {
        Seen.push_back(Kind + ":" + (A ? std::to_string(A->UserId) : "none"));
        // The new account is already active; the previous one not yet freed.
        ActiveMatches = ActiveMatches && Container->ActiveTrader() == A;
        // Storing the count rather than a flag lets a test compare it with the count taken before
        // the call: if they are equal, nothing was freed before the handler ran.
        FreedAtEvent.push_back(Freed->size());
        // Thrown last, so the event is already recorded when the exception leaves the handler.
        if (Throw) throw std::runtime_error("handler failed");
    }
    void StartLogin(TObject*) { ++Logins; }

    TRegContainer* Container = nullptr;
    std::vector<uint32_t>* Freed = nullptr;
    std::vector<std::string> Seen;
    std::vector<size_t> FreedAtEvent;
    // Sticky: one mismatch keeps it false for the rest of the test, since no later event can set
    // it back.
    bool ActiveMatches = true;
    bool Throw = false;
    int Logins = 0;
};

// A container whose two account events are noted in ev.
class AccountTest : public ::testing::Test {
protected:
    AccountTest()
    {
        ev.Container = &reg;
        ev.Freed = &freed;
        reg.OnUserChanged = TTraderEvent(&ev, &TEvents::Changed);
        reg.OnTraderUpdated = TTraderEvent(&ev, &TEvents::Updated);
    }

    std::vector<uint32_t> freed;  // outlives reg, whose account notes its end here
    TRegContainer reg;
    TEvents ev;
};

TEST_F(AccountTest, EachChangeFiresTheRightEventBeforeThePreviousAccountIsFreed)
{
    // The id is 10000 both before any call and after setting nobody, so only AccountSet tells the
    // two states apart.
    EXPECT_EQ(reg.GetUserId(), 10000u);
    EXPECT_FALSE(reg.AccountSet());

    // Holds the latest account made for 1001. The fourth row replaces the third row's pointer, so
    // the fifth row hands in exactly the object the container already has. It dangles once 1002
    // takes over and must not be used after that.
    TTrader* a2 = nullptr;
    struct Row {
        const char* what;
        uint32_t uid;         // 0: no account (nullptr); 1: hand in a2 again
        const char* event;    // "" for none
        uint32_t activeUid;   // GetUserId afterwards
        // Cumulative over the rows, in order of destruction: 1001 appears twice after the switch
        // to 1002 because two separate objects had that id.
        std::vector<uint32_t> freed;
    };
    // The rows run in order on one container, and each expects the state left by the row before,
    // so they can't be reordered or run alone.
    const std::vector<Row> rows = {
            {"first: nobody, never set: same id 10000", 0, "updated:none", 10000, {}},
            {"nobody again once set: nothing", 0, "", 10000, {}},
            {"a user logs in", 1001, "changed:1001", 1001, {}},
            {"the same user with a new password", 1001, "updated:1001", 1001, {1001}},
            {"the very same account again: nothing", 1, "", 1001, {1001}},
            {"another user", 1002, "changed:1002", 1002, {1001, 1001}},
            {"logged out", 0, "changed:none", 10000, {1001, 1001, 1002}},
            {"the demo account equals nobody's id", 10000, "updated:10000", 10000, {1001, 1001, 1002}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Cleared for each row so that index 0 is this row's event; the freed list is deliberately
        // left to grow.
        ev.Seen.clear();
        ev.FreedAtEvent.clear();
        const size_t freedBefore = freed.size();
        TTrader* account = nullptr;
        if (r.uid == 1)
            account = a2;
        else if (r.uid != 0)
            account = new TWatchedTrader(r.uid, &freed);
        // The container takes ownership, so the test deletes nothing itself.
        reg.SetActiveTrader(account, true);
        if (r.uid == 1001) a2 = account;
        if (*r.event) {
            ASSERT_EQ(ev.Seen.size(), 1u);
            EXPECT_EQ(ev.Seen[0], r.event);
            EXPECT_EQ(ev.FreedAtEvent[0], freedBefore) << "the previous account lives during the event";
        } else {
            EXPECT_TRUE(ev.Seen.empty());
        }
        EXPECT_TRUE(ev.ActiveMatches);
        EXPECT_EQ(reg.GetUserId(), r.activeUid);
        EXPECT_EQ(freed, r.freed);
        EXPECT_TRUE(reg.AccountSet());
        if (reg.ActiveTrader()) {
            EXPECT_EQ(reg.ActiveTrader()->Owner, &reg);
        }
    }
}

TEST_F(AccountTest, AFailingHandlerStillLeavesTheAccountActive)
{
    ev.Throw = true;
    // Neither call is wrapped in a try block, so an exception escaping SetActiveTrader would fail
    // the test. The second call also shows that the replaced account is freed although the handler
    // threw.
    reg.SetActiveTrader(new TWatchedTrader(1001, &freed), false);
    reg.SetActiveTrader(new TWatchedTrader(1002, &freed), false);
    EXPECT_EQ(reg.GetUserId(), 1002u);
    EXPECT_EQ(freed, std::vector<uint32_t>({1001}));
    EXPECT_FALSE(reg.SavePassword());
}

TEST_F(AccountTest, HasRightIsAPlainTextSearch)
{
    EXPECT_FALSE(reg.HasRight("12")) << "no account";
    auto* a = new TTrader(1001, std::string(16, 'x'), "auto", "ivanov");
    a->Rights = "12,345,forum_admin";
    reg.SetActiveTrader(a, true);
    struct Row {
        const char* code;
        bool has;
    };
    const Row rows[] = {
            {"", false},  // an empty code is found nowhere
            {"12", true},
            {"345", true},
            {"34", true},  // part of a longer code counts
            {"1", true},
            {",", true},
            {"forum_admin", true},
            {"FORUM_ADMIN", false},  // case matters
            {"6", false},
            {"12,345,forum_admin,", false},  // past the end
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(reg.HasRight(r.code), r.has);
    }
}

TEST_F(AccountTest, TheUserElementIsLookedUpInTheUsersCatalogue)
{
    // Declared before the container that points to it, so it is destroyed after it.
    TBaseCatalogClient model;
    TBaseCatalog* users = model.GetOrCreateCatalog(2);
    ASSERT_NE(users, nullptr);
    TBaseElement* ivanov = users->AddElement(1001, W("Иванов"), 0, "");
    // This element exists on purpose: a null result for id 10000 then proves that the lookup was
    // skipped, not that it found nothing.
    TBaseElement* demo = users->AddElement(10000, "demo", 0, "");
    ASSERT_NE(ivanov, nullptr);
    ASSERT_NE(demo, nullptr);
    TRegContainer users_reg(nullptr, &model, "/tmp/");
    EXPECT_EQ(users_reg.DataFolder(), "/tmp/");
    struct Row {
        const char* what;
        uint32_t uid;
        TBaseElement* element;
    };
    // 0x80000001 is 2147483649, just above the largest 32-bit int, 2147483647, so a plain
    // conversion to int would turn it negative.
    const Row rows[] = {
            {"a known user", 1001, ivanov},
            {"an unknown user", 1003, nullptr},
            {"the no-user id is never looked up", 10000, nullptr},
            {"id 0 is never looked up", 0, nullptr},
            {"an id past the int range", 0x80000001u, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto* a = new TTrader(r.uid, std::string(16, 'x'), "", "login");
        users_reg.SetActiveTrader(a, true);
        // Reading through a is still valid here, as the container keeps the account until the next
        // row replaces it.
        EXPECT_EQ(a->UserElement, r.element);
    }
    EXPECT_EQ(users->FindElement(1003), nullptr) << "the lookup makes no placeholder";
}

TEST_F(AccountTest, RestartLoginClearsTheFlagAndStartsTheLogin)
{
    reg.OnStartLogin = TNotifyEvent(&ev, &TEvents::StartLogin);
    // An account has to be set first, otherwise the flag would be false already and clearing it
    // would show nothing.
    reg.SetActiveTrader(new TTrader(1001, std::string(16, 'x'), "", "login"), true);
    ASSERT_TRUE(reg.AccountSet());
    reg.RestartLogin();
    EXPECT_FALSE(reg.AccountSet());
    EXPECT_EQ(ev.Logins, 1);
    EXPECT_EQ(reg.GetUserId(), 1001u) << "the account stays until the login replaces it";
}

}  // namespace
