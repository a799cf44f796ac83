#include "foundation/event_record.h"

#include <algorithm>
#include <array>
#include <cwchar>

std::wstring_view CutProviderName(std::wstring_view name) {
    return name.substr(0, std::min(name.size(), ProviderNameCapacity - 1));
}

void SetProviderName(EventRecord& record, std::wstring_view name) { record.providerName = CutProviderName(name); }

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

namespace {

template <typename Char>
bool ContainsNoCaseIn(const Char* text, size_t textLength, std::wstring_view pattern) {
    if (pattern.empty()) return true;
    if (pattern.size() > textLength) return false;
    for (size_t start = 0; start + pattern.size() <= textLength; ++start) {
        size_t i = 0;
        while (i < pattern.size() &&
               FoldAsciiUpper(static_cast<wchar_t>(text[start + i])) == FoldAsciiUpper(pattern[i]))
            ++i;
        if (i == pattern.size()) return true;
    }
    return false;
}

}  // namespace

bool ContainsNoCase(std::wstring_view text, std::wstring_view pattern) {
    return ContainsNoCaseIn(text.data(), text.size(), pattern);
}

bool ContainsNoCase(std::string_view asciiText, std::wstring_view pattern) {
    return ContainsNoCaseIn(reinterpret_cast<const unsigned char*>(asciiText.data()), asciiText.size(), pattern);
}

bool RecordMatchesText(const EventRecord& record, std::wstring_view text) {
    if (text.empty()) return true;
    // The event id, record id and short source name are deliberately not
    // searched: the provider name already covers the source.
    return ContainsNoCase(record.providerName.view(), text) || ContainsNoCase(LevelName(record), text) ||
           ContainsNoCase(record.dateTimeText.view(), text) || ContainsNoCase(record.processIdText.view(), text);
}
