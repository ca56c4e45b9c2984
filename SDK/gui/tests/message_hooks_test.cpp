// Chained window-message hooks: order, swallowing, removal and clean-up.

#include "platform/ui/tests/ui_harness.h"

#include <memory>
#include <stdexcept>

#include "SDK/gui/MessageHooks.h"

namespace {

// The classes here log this message alone, so other messages a control receives do not disturb the
// expected logs.
constexpr uint32_t kProbe = WM_USER + 77;

using Log = std::vector<std::string>;

// A control that logs the probe message reaching its own procedure.
class TProbeControl : public TCustomControl {
public:
    explicit TProbeControl(Log* log) : TCustomControl(nullptr), FLog(log) {}

protected:
    void WndProc(TMessage& m) override
    {
        if (m.Msg == kProbe) {
            FLog->push_back("control");
            // The result lets a test see that the control's answer gets back through the hooks to
            // Perform.
            m.Result = 42;
            return;
        }
        TCustomControl::WndProc(m);
    }

private:
    // Not owned; the log must outlive the control.
    Log* FLog;
};

// A hook owner: logs its name and passes on, swallows or throws.
class THookOwner : public TComponent {
public:
    THookOwner(Log* log, std::string name) : TComponent(nullptr), FLog(log), FName(std::move(name)) {}
    bool Swallow = false;
    bool Raise = false;

    // Calling `next` with the given index runs the rest of the chain down to the control.
    // Returning without that call swallows the message.
    void Hook(THookComponent*, TComponent* owner, const THookContinuation& next, TMessage& m,
              int index)
    {
        if (m.Msg == kProbe) {
            EXPECT_EQ(owner, this);
            // Logged before raising or swallowing, so the hook shows up in the log in both cases.
            FLog->push_back(FName);
            if (Raise)
                throw std::runtime_error("hook failed");
            if (Swallow)
                return;
        }
        next(index, m);
    }
    // Each call builds a new value from the same object and method. Removal and the check for
    // duplicates need two such values to compare as equal.
    THookMethod Method() { return THookMethod(this, &THookOwner::Hook); }

private:
    Log* FLog;
    std::string FName;
};

class MessageHooksTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // The hook list is shared by all tests, so each one must remove its hooks before it ends.
        EXPECT_EQ(WindowHookList(), nullptr) << "a test left hooks behind";
        uitest::UiTest::TearDown();
    }
};

TEST_F(MessageHooksTest, ChainRunsNewestFirstAndMaySwallow)
{
    struct HookSpec {
        const char* name;
        bool swallow;
        bool raise;
    };
    struct Row {
        const char* name;
        std::vector<HookSpec> hooks;  // in the order they are added
        Log expected;
    };
    // In the last row B runs first and throws. A is skipped, the control still gets the message,
    // and the exception does not leave Perform.
    const Row rows[] = {
        {"no hook", {}, {"control"}},
        {"one hook", {{"A", false, false}}, {"A", "control"}},
        {"later hook first", {{"A", false, false}, {"B", false, false}}, {"B", "A", "control"}},
        {"later swallows: nobody else sees it", {{"A", false, false}, {"B", true, false}}, {"B"}},
        {"earlier swallows: control does not see it",
         {{"A", true, false}, {"B", false, false}},
         {"B", "A"}},
        {"throwing hook: straight to the control",
         {{"A", false, false}, {"B", false, true}},
         {"B", "control"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Log log;
        auto control = std::make_unique<TProbeControl>(&log);
        // Held by pointer because Method() keeps the owner's address, which must not change when
        // the vector grows.
        std::vector<std::unique_ptr<THookOwner>> owners;
        for (const HookSpec& h : r.hooks) {
            owners.push_back(std::make_unique<THookOwner>(&log, h.name));
            owners.back()->Swallow = h.swallow;
            owners.back()->Raise = h.raise;
            AddWindowHook(owners.back().get(), control.get(), owners.back()->Method());
        }
        control->Perform(kProbe);
        EXPECT_EQ(log, r.expected);
        // Done while the owners and the control still exist; it also leaves the list empty for the
        // next row.
        for (auto& o : owners)
            RemoveWindowHook(o.get(), control.get(), o->Method());
    }
}

TEST_F(MessageHooksTest, SameHookTwiceKeepsOneEntry)
{
    Log log;
    TProbeControl control(&log);
    THookOwner a(&log, "A");
    AddWindowHook(&a, &control, a.Method());
    AddWindowHook(&a, &control, a.Method());
    ASSERT_NE(WindowHookList(), nullptr);
    ASSERT_EQ(WindowHookList()->Count(), 1);
    // One component stands for the control and holds one hook, so the second call was recognised
    // as a repeat.
    EXPECT_EQ(WindowHookList()->Items(0)->HookCount(), 1);
    control.Perform(kProbe);
    EXPECT_EQ(log, (Log{"A", "control"}));
    RemoveWindowHook(&a, &control, a.Method());
}

TEST_F(MessageHooksTest, LastRemovalRestoresTheProcedureInPlaceBefore)
{
    Log log;
    TProbeControl control(&log);
    // Someone chained the procedure before any hook came.
    TWndMethod original = control.WindowProc;
    control.WindowProc = [&](TMessage& m) {
        if (m.Msg == kProbe)
            log.push_back("earlier subclass");
        original(m);
    };
    THookOwner a(&log, "A"), b(&log, "B");
    AddWindowHook(&a, &control, a.Method());
    AddWindowHook(&b, &control, b.Method());
    // The 42 set by the control comes back through both hooks and the earlier procedure.
    EXPECT_EQ(control.Perform(kProbe), 42);
    EXPECT_EQ(log, (Log{"B", "A", "earlier subclass", "control"}));

    struct Step {
        const char* name;
        THookOwner* remove;
        TWinControl* on;  // nullptr: every control
        Log expected;
        bool listLeft;
    };
    // The steps act on what the ones before left. Removing A keeps the list because B is still
    // hooked; removing B, the last hook, also drops the list and leaves the earlier procedure in
    // place.
    const Step steps[] = {
        {"remove A on the control", &a, &control, {"B", "earlier subclass", "control"}, true},
        {"remove A again: nothing", &a, &control, {"B", "earlier subclass", "control"}, true},
        {"remove B everywhere", &b, nullptr, {"earlier subclass", "control"}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        RemoveWindowHook(s.remove, s.on, s.remove->Method());
        log.clear();
        control.Perform(kProbe);
        EXPECT_EQ(log, s.expected);
        EXPECT_EQ(WindowHookList() != nullptr, s.listLeft);
    }
}

TEST_F(MessageHooksTest, FreedOwnerTakesOnlyItsHooks)
{
    Log log;
    TProbeControl control(&log);
    auto a = std::make_unique<THookOwner>(&log, "A");
    THookOwner b(&log, "B");
    AddWindowHook(a.get(), &control, a->Method());
    AddWindowHook(&b, &control, b.Method());
    // The owner dies without an explicit removal. Its hook must go with it, or the next message
    // would call a destroyed object.
    a.reset();
    control.Perform(kProbe);
    EXPECT_EQ(log, (Log{"B", "control"}));
    ASSERT_NE(WindowHookList(), nullptr);
    EXPECT_EQ(WindowHookList()->Items(0)->HookCount(), 1);
    // An empty method stands for whatever this owner has hooked on the control; TearDown checks
    // that nothing is left.
    RemoveWindowHook(&b, &control, THookMethod());
}

TEST_F(MessageHooksTest, FreedControlLeavesAnEmptyComponentUntilTheNextRemoval)
{
    Log log;
    THookOwner a(&log, "A");
    THookOwner b(&log, "B");
    TProbeControl other(&log);
    // Hooked first, so it takes item 0 and the control freed below has item 1.
    AddWindowHook(&b, &other, b.Method());
    auto control = std::make_unique<TProbeControl>(&log);
    AddWindowHook(&a, control.get(), a.Method());
    control.reset();
    ASSERT_NE(WindowHookList(), nullptr);
    ASSERT_EQ(WindowHookList()->Count(), 2);
    THookComponent* left = WindowHookList()->Items(1);
    // The component outlives its control but no longer points to it, and its hooks are gone.
    EXPECT_EQ(left->Control(), nullptr);
    EXPECT_EQ(left->HookCount(), 0);
    EXPECT_FALSE(left->Installed());
    // A removal on another control sweeps the empty component too.
    RemoveWindowHook(&b, &other, b.Method());
    // With its last hook removed and the empty component swept, the list itself goes too.
    EXPECT_EQ(WindowHookList(), nullptr);
}

TEST_F(MessageHooksTest, HookMayRemoveItselfWhileItsMessageRuns)
{
    Log log;
    TProbeControl control(&log);
    struct TSelfRemover : TComponent {
        Log* log = nullptr;
        TWinControl* control = nullptr;
        void Hook(THookComponent*, TComponent*, const THookContinuation& next, TMessage& m,
                  int index)
        {
            // The rest of the chain runs first, which is why "control" comes before "remover" in
            // the log.
            next(index, m);
            if (m.Msg == kProbe) {
                log->push_back("remover");
                // This takes away the last hook while its own call is still running, so the chain
                // has to survive losing the entry it is executing.
                RemoveWindowHook(this, control, THookMethod(this, &TSelfRemover::Hook));
            }
        }
    } remover;
    remover.log = &log;
    remover.control = &control;
    AddWindowHook(&remover, &control, THookMethod(&remover, &TSelfRemover::Hook));
    control.Perform(kProbe);
    EXPECT_EQ(WindowHookList(), nullptr);
    // The second message reaches the control alone, which adds the final "control" to the log.
    control.Perform(kProbe);
    EXPECT_EQ(log, (Log{"control", "remover", "control"}));
}

TEST_F(MessageHooksTest, MissingOwnerOrControlAddsNothing)
{
    Log log;
    TProbeControl control(&log);
    THookOwner a(&log, "A");
    AddWindowHook(nullptr, &control, a.Method());
    AddWindowHook(&a, nullptr, a.Method());
    AddWindowHook(&a, &control, THookMethod());
    // Either outcome is accepted: no list at all, or a component without hooks.
    EXPECT_TRUE(WindowHookList() == nullptr || WindowHookList()->Items(0)->HookCount() == 0);
    // With no control and no method given, the call covers all controls and clears a component
    // that may be left, as TearDown expects no list.
    RemoveWindowHook(&a, nullptr, THookMethod());
}

}  // namespace
