#include "foundation/text_filter.h"

#include <cstdint>
#include <cstring>


namespace {

// The first character of the text that is not one of chars, or 0.
wchar_t FirstOutside(std::wstring_view text, std::wstring_view chars) {
    for (wchar_t c : text)
        if (chars.find(c) == std::wstring_view::npos) return c;
    return 0;
}

// The longest text searched a word at a time (the record's texts are shorter).
constexpr size_t kWordSearchLimit = 24;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether the ASCII text holds c in either case of "A".."Z".  A loop of its
// own: the C library's memchr is an out-of-line call per text, and these texts
// are twenty characters at most.
bool HoldsNoCase(std::string_view text, wchar_t c) {
    if (c == 0 || c >= 0x80) return false;
    const char folded = FoldAscii(static_cast<char>(c));
    for (char t : text)
        if (FoldAscii(t) == folded) return true;
    return false;
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L':' || c == L' '; }

// Whether the text may hold the filter text: the filter text has no witness,
// or the text holds it.  A text of digits and separators holds no witness
// but a separator, without looking.
template <size_t Capacity>
bool MayHold(const AsciiText<Capacity>& text, wchar_t witness) {
    if (witness == 0) return true;
    if (text.OnlyDigitsAndSeparators() && !IsSeparator(witness)) return false;
    return HoldsNoCase(text.view(), witness);
}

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
    for (wchar_t c : text_) {
        if (c >= 0x80) asciiTextsCannotMatch_ = true;
        folded_.push_back(FoldAscii(static_cast<char>(c & 0x7F)));
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) foldedHasLetters_ = true;
    }
    oneCharacter_ = text_.size() == 1 && !asciiTextsCannotMatch_ && !foldedHasLetters_;
}

bool TextFilter::ProviderMissed(ProviderSlot& slot, const SharedText& name) {
    slot.identity = name.Identity();
    slot.matches = ContainsNoCase(name.view(), text_);
    return slot.matches;
}

bool TextFilter::AsciiTextMatches(std::string_view text) const {
    if (asciiTextsCannotMatch_) return false;
    const size_t m = folded_.size();
    if (m == 0) return true;
    if (m > text.size()) return false;
    const char first = folded_[0];
    if (!foldedHasLetters_ && text.size() <= kWordSearchLimit) {
        // Without letters in the filter text, folding changes no comparison,
        // and the places where the text holds the filter text's first
        // character are found eight at a time.
        uint64_t words[kWordSearchLimit / 8] = {};
        std::memcpy(words, text.data(), text.size());
        const uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(first);
        const size_t lastStart = text.size() - m;
        for (size_t w = 0; w * 8 <= lastStart; ++w) {
            const uint64_t x = words[w] ^ pattern;  // a zero byte where the character is
            // Every zero byte is marked; a byte just above one may be marked
            // too (a borrow), so each mark is checked.
            uint64_t found = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
            while (found) {
                const size_t start = w * 8 + static_cast<size_t>(__builtin_ctzll(found)) / 8;
                found &= found - 1;
                if (start > lastStart) break;
                if (text[start] == first && std::memcmp(text.data() + start + 1, folded_.data() + 1, m - 1) == 0)
                    return true;
            }
        }
        return false;
    }
    if (!foldedHasLetters_) {
        for (size_t start = 0; start + m <= text.size(); ++start) {
            if (text[start] != first) continue;
            size_t i = 1;
            while (i < m && text[start + i] == folded_[i]) ++i;
            if (i == m) return true;
        }
        return false;
    }
    for (size_t start = 0; start + m <= text.size(); ++start) {
        if (FoldAscii(text[start]) != first) continue;
        size_t i = 1;
        while (i < m && FoldAscii(text[start + i]) == folded_[i]) ++i;
        if (i == m) return true;
    }
    return false;
}

namespace {

bool HoldsCharacter(std::string_view text, char c) {
    for (char t : text)
        if (t == c) return true;
    return false;
}

}  // namespace

bool TextFilter::TextsMatch(const EventRecord& record) {
    if (oneCharacter_)
        return HoldsCharacter(record.dateTimeText.view(), folded_[0]) ||
               HoldsCharacter(record.processIdText.view(), folded_[0]);
    const std::string_view date = record.dateTimeText.view();
    if (MayHold(record.dateTimeText, dateWitness_)) {
        if (!lastDateValid_ || !(record.dateTimeText == lastDate_)) {
            lastDate_ = record.dateTimeText;
            lastDateValid_ = true;
            lastDateMatches_ = AsciiTextMatches(date);
        }
        if (lastDateMatches_) return true;
    }
    const std::string_view processId = record.processIdText.view();
    if (!MayHold(record.processIdText, processIdWitness_)) return false;
    if (!lastProcessIdValid_ || !(record.processIdText == lastProcessId_)) {
        lastProcessId_ = record.processIdText;
        lastProcessIdValid_ = true;
        lastProcessIdMatches_ = AsciiTextMatches(processId);
    }
    return lastProcessIdMatches_;
}
