#pragma once
// Exceptions of the client's core and a type-checked printf-style Format.
//
// Format carries every argument with its type, so a conversion that does not
// fit its argument (%d with a text, %s with a number), too few or too many
// arguments raise EConvertError instead of reading the wrong memory.
//
// Conversions: %d %i %u %x %X (integers), %f %e %E %g %G (floating point),
// %s (text or a single char), %c (char), %p (pointer), %%. Flags '-', '0',
// '+', ' ', '#'; width and precision as digits or '*' (taken from an integer
// argument). Length modifiers (h, l, ll, z, j, t, L, I64) are accepted and
// ignored: the argument's own type decides its size.

#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// Base of the exceptions the client's code raises; Message() is the text
// shown to the user or written to the log (windows-1251).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A value could not be converted or formatted.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format with its type. Built by MakeFormatArg; refers to
// the caller's values, so it lives only during the Format call.
struct TFormatArg {
    enum class Kind { Int, UInt, Double, CStr, String, Char, Pointer };
    Kind kind = Kind::Int;
    int size = 0;               // bytes of the original integer type
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string_view s;         // CStr and String
    char c = 0;
    const void* p = nullptr;    // Pointer and CStr
};

template <class>
inline constexpr bool kFormatAlwaysFalse = false;

template <class T>
TFormatArg MakeFormatArg(const T& v)
{
    using D = std::decay_t<T>;
    TFormatArg a;
    if constexpr (std::is_same_v<D, char>) {
        a.kind = TFormatArg::Kind::Char;
        a.c = v;
    } else if constexpr (std::is_same_v<D, bool>) {
        static_assert(kFormatAlwaysFalse<T>, "Format: pass a bool as int or as text");
    } else if constexpr (std::is_enum_v<D>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = TFormatArg::Kind::Int;
        a.size = sizeof(D);
        a.i = v;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = TFormatArg::Kind::UInt;
        a.size = sizeof(D);
        a.u = v;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = TFormatArg::Kind::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        const char* p = v;
        a.kind = TFormatArg::Kind::CStr;
        a.p = p;
        a.s = p ? std::string_view(p) : std::string_view();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.kind = TFormatArg::Kind::String;
        a.s = std::string_view(v);
    } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
        a.kind = TFormatArg::Kind::Pointer;
        a.p = static_cast<const void*>(v);
    } else {
        static_assert(kFormatAlwaysFalse<T>, "Format: unsupported argument type");
    }
    return a;
}

// A decimal integer with an optional sign ('+' or '-') that fills the whole
// text; false (n untouched) when the text is not one or the number does not
// fit T.
template <class T>
bool TryStrToInt(std::string_view s, T& n)
{
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return false;
    }
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    n = v;
    return true;
}

// Formats with already typed arguments; raises EConvertError on a mismatch.
std::string FormatArgs(std::string_view fmt, const TFormatArg* args, size_t count);

template <class... A>
std::string Format(std::string_view fmt, const A&... args)
{
    const std::array<TFormatArg, sizeof...(A)> list{MakeFormatArg(args)...};
    return FormatArgs(fmt, list.data(), list.size());
}
