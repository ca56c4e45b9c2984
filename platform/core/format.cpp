/*
 * Formats printf-style text from an array of typed arguments, checking every conversion against
 * the kind of its argument. TFormatter copies plain text and hands each '%' to Conversion, which
 * reads flags, width and precision, and then Convert takes the value. Numbers and pointers go to
 * snprintf with a rebuilt pattern, while text and characters are padded here. Arguments are used
 * strictly left to right, and each must be used exactly once; a mismatch ends in EConvertError
 * through Fail.
 */
#include "platform/core/format.h"

#include <cstdio>
#include <vector>

namespace {

// Widths and precisions above this are refused: no sensible text needs them
// and a runaway '*' argument must not allocate without bound.
constexpr int64_t kMaxFormatWidth = 1 << 20;

// Supplies the wording for error messages; both text kinds read the same to the user.
const char* KindName(TFormatArg::Kind k)
{
    switch (k) {
    case TFormatArg::Kind::Int: return "integer";
    case TFormatArg::Kind::UInt: return "unsigned integer";
    case TFormatArg::Kind::Double: return "floating point";
    case TFormatArg::Kind::CStr: return "text";
    case TFormatArg::Kind::String: return "text";
    case TFormatArg::Kind::Char: return "char";
    case TFormatArg::Kind::Pointer: return "pointer";
    }
    return "?";
}

// Does not return, so the checks that call it need no else branch.
[[noreturn]] void Fail(std::string_view fmt, const std::string& why)
{
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument: " + why);
}

// Walks the format once; keeps the argument cursor.
class TFormatter {
public:
    // Keeps views of the format and the arguments, which must outlive the object. It serves one
    // Run, since the cursor and the output are not reset.
    TFormatter(std::string_view fmt, const TFormatArg* args, size_t count)
        : fmt_(fmt), args_(args), count_(count) {}

    std::string Run()
    {
        size_t i = 0;
        while (i < fmt_.size()) {
            char ch = fmt_[i];
            if (ch != '%') {
                out_ += ch;
                ++i;
                continue;
            }
            i = Conversion(i + 1);
        }
        // Arguments left over are an error. Too few never reach this point, because Take has
        // already thrown.
        if (next_ != count_)
            Fail(fmt_, "too many arguments (" + std::to_string(count_) + " given, " +
                           std::to_string(next_) + " used)");
        return out_;
    }

private:
    const TFormatArg& Take(size_t spec_pos)
    {
        if (next_ >= count_)
            Fail(fmt_, "too few arguments for the conversion at position " + std::to_string(spec_pos + 1));
        // After this step next_ is the 1-based number of the argument just taken, and the mismatch
        // message relies on that.
        return args_[next_++];
    }

    int64_t TakeStar(size_t spec_pos)
    {
        const TFormatArg& a = Take(spec_pos);
        int64_t v = 0;
        // An unsigned value above the limit becomes limit + 1 instead of being cast, which could
        // turn it negative. Conversion then refuses it as too large.
        if (a.kind == TFormatArg::Kind::Int) v = a.i;
        else if (a.kind == TFormatArg::Kind::UInt && a.u <= static_cast<uint64_t>(kMaxFormatWidth)) v = static_cast<int64_t>(a.u);
        else if (a.kind == TFormatArg::Kind::UInt) v = kMaxFormatWidth + 1;
        else Fail(fmt_, std::string("'*' needs an integer, got ") + KindName(a.kind));
        return v;
    }

    // Parses one conversion starting after '%'; answers the index after it.
    size_t Conversion(size_t i)
    {
        const size_t start = i - 1;
        // Flags are read before the width, so in "%05d" the 0 is a flag and 5 the width.
        std::string flags;
        while (i < fmt_.size() && std::string_view("-0+ #").find(fmt_[i]) != std::string_view::npos)
            flags += fmt_[i++];
        int64_t width = -1;
        if (i < fmt_.size() && fmt_[i] == '*') {
            // Stars take their arguments before the value does: "%*.*f" uses width, precision,
            // then the number.
            width = TakeStar(start);
            if (width < 0) {
                // A negative star width means left-justified with the positive width, as in C.
                flags += '-';
                width = -width;
            }
            ++i;
        } else {
            width = ReadNumber(i);
        }
        int64_t prec = -1;
        if (i < fmt_.size() && fmt_[i] == '.') {
            ++i;
            if (i < fmt_.size() && fmt_[i] == '*') {
                // A negative star precision is kept and later counts as none given.
                prec = TakeStar(start);
                ++i;
            } else {
                prec = ReadNumber(i);
                // A point without digits means precision 0, so "%.s" prints no text at all.
                if (prec < 0) prec = 0;
            }
        }
        if (width > kMaxFormatWidth || prec > kMaxFormatWidth)
            Fail(fmt_, "width or precision too large");
        // Length modifiers carry nothing: the argument knows its size.
        while (i < fmt_.size() && std::string_view("hlLqjzt").find(fmt_[i]) != std::string_view::npos) ++i;
        if (fmt_.substr(i, 3) == "I64") i += 3;
        if (i >= fmt_.size()) Fail(fmt_, "conversion at the end of the format is incomplete");
        const char conv = fmt_[i++];
        // Returns before Convert, so "%%" uses up no argument.
        if (conv == '%') {
            out_ += '%';
            return i;
        }
        Convert(conv, flags, width, prec, start);
        return i;
    }

    int64_t ReadNumber(size_t& i)
    {
        int64_t v = -1;
        while (i < fmt_.size() && fmt_[i] >= '0' && fmt_[i] <= '9') {
            if (v < 0) v = 0;
            // Stops growing once past the limit but still consumes the digits, so a very long
            // number cannot overflow and is refused by Conversion. No digits at all gives -1,
            // meaning not set.
            if (v <= kMaxFormatWidth) v = v * 10 + (fmt_[i] - '0');
            ++i;
        }
        return v;
    }

    void Convert(char conv, const std::string& flags, int64_t width, int64_t prec, size_t start)
    {
        const TFormatArg& a = Take(start);
        using K = TFormatArg::Kind;
        auto mismatch = [&]() {
            Fail(fmt_, std::string("%") + conv + " does not take a " + KindName(a.kind) + " argument (argument " +
                           std::to_string(next_) + ")");
        };
        switch (conv) {
        case 'd':
        case 'i':
            // The pattern follows the argument, not the letter, so a large unsigned value prints
            // correctly even with %d.
            if (a.kind == K::Int) Printf(flags, width, prec, "lld", static_cast<long long>(a.i));
            else if (a.kind == K::UInt) Printf(flags, width, prec, "llu", static_cast<unsigned long long>(a.u));
            else mismatch();
            break;
        case 'u':
        case 'x':
        case 'X': {
            if (a.kind != K::Int && a.kind != K::UInt) mismatch();
            unsigned long long v = a.kind == K::UInt ? a.u : static_cast<unsigned long long>(a.i);
            // A negative value shows as its unsigned form in its own width.
            if (a.kind == K::Int && a.size < 8) v &= (1ull << (a.size * 8)) - 1;
            Printf(flags, width, prec, conv == 'u' ? "llu" : conv == 'x' ? "llx" : "llX", v);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // An integer is refused here, not converted: the caller must pass a floating-point
            // value.
            if (a.kind != K::Double) mismatch();
            Printf(flags, width, prec, std::string(1, conv), a.d);
            break;
        case 'p':
            if (a.kind != K::Pointer && a.kind != K::CStr) mismatch();
            Printf(flags, width, -1, "p", a.p);
            break;
        case 's':
            if (a.kind == K::CStr || a.kind == K::String) Text(flags, width, prec, a.s);
            else if (a.kind == K::Char) Text(flags, width, prec, std::string_view(&a.c, 1));
            else mismatch();
            break;
        case 'c':
            if (a.kind != K::Char) mismatch();
            // No precision is passed on, so the character cannot be cut away.
            Text(flags, width, -1, std::string_view(&a.c, 1));
            break;
        default:
            Fail(fmt_, std::string("unknown conversion '") + conv + "'");
        }
    }

    // Text is padded by hand: it may hold NUL bytes and need not end in one.
    void Text(const std::string& flags, int64_t width, int64_t prec, std::string_view s)
    {
        // Precision counts bytes. Only the '-' flag matters for text; a '0' flag still pads with
        // blanks.
        if (prec >= 0 && static_cast<size_t>(prec) < s.size()) s = s.substr(0, static_cast<size_t>(prec));
        const size_t pad = width > static_cast<int64_t>(s.size()) ? static_cast<size_t>(width) - s.size() : 0;
        const bool left = flags.find('-') != std::string::npos;
        if (!left) out_.append(pad, ' ');
        out_.append(s);
        if (left) out_.append(pad, ' ');
    }

    template <class V>
    void Printf(const std::string& flags, int64_t width, int64_t prec, const std::string& conv, V value)
    {
        // Builds, for example, "%05lld" from "%05hd". The conv passed in must carry the length
        // modifier that fits V, because snprintf trusts the pattern.
        std::string pattern = "%" + flags;
        if (width >= 0) pattern += std::to_string(width);
        if (prec >= 0) pattern.append(".").append(std::to_string(prec));
        pattern += conv;
        // The first call only measures. The buffer has one byte more for the closing NUL, which is
        // not copied to the output.
        const int n = std::snprintf(nullptr, 0, pattern.c_str(), value);
        if (n < 0) Fail(fmt_, "the value cannot be formatted");
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::snprintf(buf.data(), buf.size(), pattern.c_str(), value);
        out_.append(buf.data(), static_cast<size_t>(n));
    }

    std::string_view fmt_;
    const TFormatArg* args_;
    size_t count_;
    size_t next_ = 0;
    std::string out_;
};

}  // namespace

// Each call gets its own formatter, so calls share no state.
std::string FormatArgs(std::string_view fmt, const TFormatArg* args, size_t count)
{
    return TFormatter(fmt, args, count).Run();
}
