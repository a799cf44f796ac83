// Text conversions of event filters: numbers, times, case-insensitive order.
#include <windows.h>

#include "standin/query/event_filter_ast.h"

namespace standin {
namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::uint64_t> ParseInteger(std::u16string_view s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    bool hex = s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X');
    if (hex) s.remove_prefix(2);
    std::uint64_t v = 0;
    for (char16_t c : s) {
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return std::nullopt;
        std::uint64_t base = hex ? 16 : 10;
        if (v > (UINT64_MAX - std::uint64_t(d)) / base) return std::nullopt;
        v = v * base + std::uint64_t(d);
    }
    return v;
}

std::optional<std::uint64_t> ParseTime(std::u16string_view s) {
    auto num = [&](std::size_t at, std::size_t n) -> int {
        if (at + n > s.size()) return -1;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < u'0' || s[i] > u'9') return -1;
            v = v * 10 + (s[i] - u'0');
        }
        return v;
    };
    if (s.size() < 19 || s[4] != u'-' || s[7] != u'-' || (s[10] != u'T' && s[10] != u' ') || s[13] != u':' ||
        s[16] != u':')
        return std::nullopt;
    SYSTEMTIME st{};
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    if (y < 1601 || mo < 1 || d < 1 || h < 0 || mi < 0 || se < 0) return std::nullopt;
    st.wYear = WORD(y); st.wMonth = WORD(mo); st.wDay = WORD(d);
    st.wHour = WORD(h); st.wMinute = WORD(mi); st.wSecond = WORD(se);
    std::size_t at = 19;
    std::uint64_t frac = 0;
    if (at < s.size() && s[at] == u'.') {
        ++at;
        int digits = 0;
        while (at < s.size() && s[at] >= u'0' && s[at] <= u'9') {
            if (digits < 7) { frac = frac * 10 + (s[at] - u'0'); ++digits; }
            ++at;
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 7; ++digits) frac *= 10;
    }
    if (at < s.size() && s[at] == u'Z') ++at;
    if (at != s.size()) return std::nullopt;
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
    return ((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) + frac;
}

Op Swap(Op op) {
    switch (op) {
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default: return op;
    }
}

}  // namespace standin
