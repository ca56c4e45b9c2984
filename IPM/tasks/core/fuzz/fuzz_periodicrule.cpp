// libFuzzer target for the periodic rule texts that task messages carry:
// the input is read as a rule text, described, and its next run computed
// both as the client and as the dispatch daemon asks for it, in a zone far
// east of Greenwich. A text describes a rule exactly when it reads as one,
// and a run that is found lies ahead of now.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "IPM/tasks/core/PeriodicRule.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool zoned = [] {
        setenv("TZ", "Asia/Vladivostok", 1);
        tzset();
        return true;
    }();
    (void)zoned;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int64_t now = 1749000000;  // June 2025

    TPeriodicRule rule;
    const bool isRule = ReadRuleText(text, rule);
    TDateTime next = 0;
    const std::string sentence = RuleDescription(text, 0, &next, now);
    check(isRule == !sentence.empty());
    if (!isRule)
        return 0;
    CompleteRule(rule, now);
    for (bool first : {true, false}) {
        const int64_t from = rule.StartTime > now ? rule.StartTime : now;
        bool found = false;
        const int64_t run =
            NextRunTime(from, rule.ActiveType, rule.NP, rule.N, rule.Weekdays, rule.Month, first, now,
                        TNoRunResult::Now, &found);
        check(found ? run > now : run == now);
        NextRunTime(rule.StartTime, rule.ActiveType, rule.NP, rule.N, rule.Weekdays, rule.Month, first, now,
                    TNoRunResult::LastCandidate, &found);
    }
    return 0;
}
