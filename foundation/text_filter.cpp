#include "foundation/text_filter.h"

#include <cstring>

namespace {

// The first character of the text that is not one of chars, or 0.
wchar_t FirstOutside(std::wstring_view text, std::wstring_view chars) {
    for (wchar_t c : text)
        if (chars.find(c) == std::wstring_view::npos) return c;
    return 0;
}

// Whether the ASCII text holds c in either case of "A".."Z".
bool HoldsNoCase(std::string_view text, wchar_t c) {
    if (c == 0 || c >= 0x80) return false;
    const char lower = static_cast<char>((c >= L'A' && c <= L'Z') ? c + 32 : c);
    const char upper = static_cast<char>((lower >= 'a' && lower <= 'z') ? lower - 32 : lower);
    return std::memchr(text.data(), lower, text.size()) || (upper != lower && std::memchr(text.data(), upper, text.size()));
}

// Whether the text may hold the filter text: it holds the witness, or the
// filter text has none.
bool MayHold(std::string_view text, wchar_t witness) { return witness == 0 || HoldsNoCase(text, witness); }

}  // namespace

TextFilter::TextFilter(std::wstring_view text) : text_(text) {
    if (text_.empty()) return;
    for (size_t level = 0; level < levelMatches_.size(); ++level) {
        EventRecord probe;
        probe.level = static_cast<uint8_t>(level);
        levelMatches_[level] = ContainsNoCase(LevelName(probe), text_);
    }
    // A date text holds digits, "/", ":" and spaces, a process id text only
    // digits: a filter text with any other character occurs in neither unless
    // it holds that character too.
    dateWitness_ = FirstOutside(text_, L"0123456789/: ");
    processIdWitness_ = FirstOutside(text_, L"0123456789");
}

bool TextFilter::ProviderMatches(const SharedText& name) {
    const void* identity = name.Identity();
    if (!identity) return ContainsNoCase(name.view(), text_);
    ProviderSlot& slot = providers_[(reinterpret_cast<uintptr_t>(identity) >> 4) % providers_.size()];
    if (slot.identity != identity) {
        slot.identity = identity;
        slot.matches = ContainsNoCase(name.view(), text_);
    }
    return slot.matches;
}

bool TextFilter::Matches(const EventRecord& record) {
    if (text_.empty()) return true;
    if (levelMatches_[record.level]) return true;
    if (ProviderMatches(record.providerName)) return true;
    const std::string_view date = record.dateTimeText.view();
    if (MayHold(date, dateWitness_)) {
        if (!lastDateValid_ || !(record.dateTimeText == lastDate_)) {
            lastDate_ = record.dateTimeText;
            lastDateValid_ = true;
            lastDateMatches_ = ContainsNoCase(date, text_);
        }
        if (lastDateMatches_) return true;
    }
    const std::string_view processId = record.processIdText.view();
    return MayHold(processId, processIdWitness_) && ContainsNoCase(processId, text_);
}
