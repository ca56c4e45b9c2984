// The filter base and the filter list: state texts written and read back,
// texts that do not read, and the change notices (one per update).

#include "catalogue/views/ListFilters.h"

#include "platform/core/cp1251.h"
#include "platform/ui/buttons.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// One check box drives one filter inside one list. A click runs from Box to Filter->Change, then
// to List.OnChange, and Changed counts what arrives, so Changes holds the notices that got past
// both the filter and the list.
class FilterTest : public uitest::UiTest {
public:
    void Changed(TObject*) { ++Changes; }

protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Box = new TCheckBox(nullptr);
        Filter = new TBaseFilter("Tasks");
        Filter->SetControl(Box);
        List.Add(Filter);
        Box->OnClick = TNotifyEvent(Filter, &TBaseFilter::Change);
        List.OnChange = TNotifyEvent(static_cast<FilterTest*>(this), &FilterTest::Changed);
    }
    void TearDown() override
    {
        delete Box;
        UiTest::TearDown();
    }
    TCheckBox* Box = nullptr;
    TBaseFilter* Filter = nullptr;
    TFilterList List;
    int Changes = 0;
};

TEST_F(FilterTest, StateTextsRoundTripAndAnnounceOnce)
{
    Box->SetChecked(true);
    // True is written as -1 and false as 0; on reading, other non-zero numbers count as true too.
    EXPECT_EQ(Filter->SaveState(), "Tasks=Allow:-1;");
    Box->SetChecked(false);
    // The two box changes above have already raised notices, so the count restarts before the
    // load.
    Changes = 0;
    Filter->LoadState("Tasks=Allow:-1;");
    EXPECT_TRUE(Filter->GetAllow());
    EXPECT_EQ(Changes, 1) << "one change for the whole text";

    // Each row gives the state before the load, the state expected after it and the number of
    // notices. A text that leaves the state alone must also stay silent.
    const struct {
        const char* text;
        bool before;
        bool after;
        int changes;
        const char* why;
    } cases[] = {
        {"Allow:-1;", false, true, 1, "no \"=\": the items from the start"},
        {"Tasks=Allow:0;", false, false, 0, "off stays off: nothing to announce"},
        {"Tasks=Allow:0;", true, false, 1, "switching off is announced (it was active)"},
        {"Tasks=Allow:7;", false, true, 1, "any non-zero number is true"},
        {"Tasks=Allow:yes;", true, true, 0, "no number: the value stays"},
        {"Tasks=Allow:;Allow;allow:0;", true, true, 0, "empty values and other cases of the key change nothing"},
        {"Tasks=Unknown:1;Text:abc;;;nil", false, false, 0, "unknown keys and garbage change nothing"},
        {"", true, true, 0, "an empty text"},
        {"=", true, true, 0, "only the separator"},
        {"Tasks=Allow:99999999999999999999999;", false, false, 0, "a number too long to read"},
        {"x=y=Allow:-1;", false, false, 0, "the name ends at the first \"=\": \"y=Allow\" is no key"},
    };
    for (const auto& c : cases) {
        // The start state is set through the box and again through a full state text. The counter
        // is cleared only after both, so this preparation does not count against the row.
        Box->SetChecked(c.before);
        Filter->EndUpdateQuiet();
        Filter->LoadState("Tasks=Allow:" + std::string(c.before ? "-1" : "0") + ";");
        Changes = 0;
        Filter->LoadState(c.text);
        EXPECT_EQ(Filter->GetAllow(), c.after) << c.why;
        EXPECT_EQ(Changes, c.changes) << c.why;
        // What reads back is what was written.
        const std::string saved = Filter->SaveState();
        // The box is first turned to the opposite state; otherwise a load that did nothing would
        // pass as well.
        Box->SetChecked(!c.after);
        Filter->LoadState(saved);
        EXPECT_EQ(Filter->GetAllow(), c.after) << c.why;
    }
}

TEST_F(FilterTest, InactiveChangesAreSilentAndListUpdatesAnnounceOnce)
{
    Changes = 0;
    // A notice needs the filter to be active before or after the change. Off to off is silent,
    // while off to on and on to off each count.
    Filter->Change(nullptr);
    EXPECT_EQ(Changes, 0) << "a change of an inactive filter that stays inactive";
    Box->SetChecked(true);
    EXPECT_EQ(Changes, 1);
    Box->SetChecked(false);
    EXPECT_EQ(Changes, 2) << "switching off: it was active";

    Changes = 0;
    List.BeginUpdate();
    Box->SetChecked(true);
    Filter->Change(nullptr);
    // The box ends unchecked, as it began, yet EndUpdate() still announces once: what counts is
    // that something changed during the update, not the net difference.
    Box->SetChecked(false);
    List.EndUpdate();
    EXPECT_EQ(Changes, 1) << "three changes inside the list's update";
    List.BeginUpdate();
    List.EndUpdate();
    EXPECT_EQ(Changes, 1) << "none gives none";

    Box->SetChecked(true);
    Changes = 0;
    List.ResetAll();
    EXPECT_FALSE(Filter->GetAllow());
    EXPECT_EQ(Changes, 1);
}

TEST_F(FilterTest, FindByNameIgnoresCaseAndLoadStatesRoutesByName)
{
    EXPECT_EQ(List.FindByName("TASKS"), Filter);
    EXPECT_EQ(List.FindByName("tasks"), Filter);
    EXPECT_EQ(List.FindByName("forum"), nullptr);
    // The name before "=" picks the filter, so "tasks" reaches the one named "Tasks". The text for
    // "forum" finds no filter and must not keep the next one from being read.
    List.LoadStates({"forum=Allow:-1;", "tasks=Allow:-1;", "garbage"});
    EXPECT_TRUE(Filter->GetAllow());
}

TEST_F(FilterTest, SpeedButtonControlClicksOnceWhenSet)
{
    struct Clicks : TObject {
        int n = 0;
        void Click(TObject*) { ++n; }
    } clicks;
    TSpeedButton button(nullptr);
    // In the VCL a speed button with group index 0 does not stay down, so the non-zero index is
    // what lets SetAllow(true) show in Down().
    button.SetGroupIndex(5);
    button.SetAllowAllUp(true);
    button.OnClick = TNotifyEvent(&clicks, &Clicks::Click);
    TBaseFilter f("f");
    f.SetControl(&button);
    // SetAllow() works through the button: it presses it and raises its OnClick, but only when the
    // state differs.
    f.SetAllow(true);
    EXPECT_TRUE(button.Down());
    EXPECT_EQ(clicks.n, 1);
    f.SetAllow(true);
    EXPECT_EQ(clicks.n, 1) << "unchanged: no click";
    // The filter holds a pointer to a button on the stack, so the two are untied before they leave
    // scope.
    f.SetControl(nullptr);
}

}  // namespace
