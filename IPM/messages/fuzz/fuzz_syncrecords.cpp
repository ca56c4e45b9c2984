// libFuzzer target for the records the user's other installations send:
// the input is read as a comment record, as a call-history record and as a
// call-history text. Every text read lies within the bytes left, a record
// read is its own input when written again (past the marker's free bytes),
// and every line read gives itself back when written and read again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/messages/SyncRecords.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

bool HasBom(std::string_view s) { return s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF"; }

// Writing a line and reading it again gives the same operation (numbers
// whose text could end the attribute are left out).
void CheckLines(std::string_view Text)
{
    for (const TCallHistoryOp& op : ParseCallHistoryText(Text)) {
        std::string line;
        if (op.Kind == TCallHistoryOp::okAdd) {
            if (op.Row.Number.find_first_of("\"<>") != std::string::npos) continue;
            line = CallHistoryAddLine(op.Row);
        } else {
            line = op.Kind == TCallHistoryOp::okDel ? CallHistoryDelLine(op.Id) : CallHistoryClearAllLine(op.Id);
        }
        const auto again = ParseCallHistoryText(line);
        check(again.size() == 1);
        check(again[0].Kind == op.Kind && again[0].Id == op.Id);
        if (op.Kind == TCallHistoryOp::okAdd) {
            const TCallHistoryRow &a = again[0].Row, &b = op.Row;
            check(a.ElId == b.ElId && a.CatId == b.CatId && a.Out == b.Out && a.Status == b.Status &&
                  a.Date == b.Date && a.Duration == b.Duration && a.Number == b.Number);
        }
        check(CallNumberTail7(op.Row.Number).size() <= 7);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    TCommentRecord c;
    if (ReadCommentRecord(in, c)) {
        check(in.size() >= 28);
        if (!HasBom(in.substr(28))) {
            check(c.Text.size() <= in.size() - 28);
            const std::string again = BuildCommentRecord(c);
            check(again.substr(4) == in.substr(4, again.size() - 4));
        }
    }

    std::string text;
    if (ReadCallHistoryRecord(in, text)) {
        check(in.size() >= 8);
        if (!HasBom(in.substr(8))) {
            check(text.size() <= in.size() - 8);
            const std::string again = BuildCallHistoryRecord(text);
            check(again.substr(4) == in.substr(4, again.size() - 4));
        }
        CheckLines(text);
    }
    (void)RecordQtType(in);
    CheckLines(in);
    return 0;
}
