#include "foundation/event_record.h"

#include <algorithm>
#include <array>
#include <cwchar>

void SetProviderName(EventRecord& record, std::wstring_view name) {
    const size_t n = std::min(name.size(), ProviderNameCapacity - 1);
    std::copy_n(name.data(), n, record.providerName);
    std::fill(record.providerName + n, record.providerName + ProviderNameCapacity, L'\0');
}

namespace {

// Names of provider-defined levels ("Level 8" .. "Level 255"), made once so
// that LevelName can hand out pointers that never dangle.
const std::array<std::wstring, 256>& CustomLevelNames() {
    static const std::array<std::wstring, 256> names = [] {
        std::array<std::wstring, 256> made;
        for (size_t i = 0; i < made.size(); ++i) made[i] = L"Level " + std::to_wstring(i);
        return made;
    }();
    return names;
}

wchar_t FoldAsciiUpper(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

std::wstring_view ProviderNameOf(const EventRecord& record) {
    const wchar_t* begin = record.providerName;
    const wchar_t* end = std::find(begin, begin + ProviderNameCapacity, L'\0');
    return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

const wchar_t* LevelName(const EventRecord& record) {
    switch (record.level) {
        case 0: return L"Information";
        case 1: return L"Critical";
        case 2: return L"Error";
        case 3: return L"Warning";
        case 4: return L"Information";
        case 5: return L"Verbose";
        case 6: return L"Audit Success";
        case 7: return L"Audit Failure";
        default: return CustomLevelNames()[record.level].c_str();
    }
}

bool ContainsNoCase(std::wstring_view text, std::wstring_view pattern) {
    if (pattern.empty()) return true;
    if (pattern.size() > text.size()) return false;
    for (size_t start = 0; start + pattern.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < pattern.size() && FoldAsciiUpper(text[start + i]) == FoldAsciiUpper(pattern[i])) ++i;
        if (i == pattern.size()) return true;
    }
    return false;
}

bool RecordMatchesText(const EventRecord& record, std::wstring_view text) {
    if (text.empty()) return true;
    // The event id, record id and short source name are deliberately not
    // searched: the provider name already covers the source.
    return ContainsNoCase(ProviderNameOf(record), text) || ContainsNoCase(LevelName(record), text) ||
           ContainsNoCase(record.dateTimeText, text) || ContainsNoCase(record.processIdText, text);
}
