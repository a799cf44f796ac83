// RecordMatchesText for many records and one filter text, with the work that
// depends only on the text done once: the level names are tested once per
// level, a provider name once per shared copy, and the date and process id
// texts are searched in full only when they hold a character of the filter
// text that dates and numbers do not (a letter, say) or the filter text has
// none.  The answers are those of RecordMatchesText for every record.
//
// Made for one pass over records that stay alive during it (the provider
// names are remembered by the identity of their shared copy).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/event_record.h"

class TextFilter {
public:
    explicit TextFilter(std::wstring_view text);

    bool Empty() const { return text_.empty(); }

    // Inline: a pass calls it once per record, and most records are answered
    // by their level or provider, or have only digits and separators in the
    // texts a filter text with other characters cannot occur in.
    bool Matches(const EventRecord& record) {
        if (text_.empty()) return true;
        if (levelMatches_[record.level]) return true;
        if (ProviderMatches(record.providerName)) return true;
        if (dateWitness_ != 0 && record.dateTimeText.OnlyDigitsAndSeparators() &&
            record.processIdText.OnlyDigitsAndSeparators())
            return false;
        return TextsMatch(record);
    }

private:
    struct ProviderSlot;
    bool ProviderMatches(const SharedText& name) {
        const void* identity = name.Identity();
        if (!identity) return ContainsNoCase(name.view(), text_);
        ProviderSlot& slot = providers_[(reinterpret_cast<uintptr_t>(identity) >> 4) % providers_.size()];
        return slot.identity == identity ? slot.matches : ProviderMissed(slot, name);
    }
    bool ProviderMissed(ProviderSlot& slot, const SharedText& name);
    // The date and process id texts.
    bool TextsMatch(const EventRecord& record);
    // ContainsNoCase of an ASCII text, with the filter text folded once.
    bool AsciiTextMatches(std::string_view text) const;

    std::wstring text_;
    std::string folded_;                  // the text folded, one byte a character
    bool asciiTextsCannotMatch_ = false;  // the text holds a character above U+007F
    bool foldedHasLetters_ = false;
    // The text is one character that is not a letter ("/", say, which every
    // date holds): a text holds it or not, with no search to speak of.
    bool oneCharacter_ = false;
    std::array<bool, 256> levelMatches_{};
    // A character of the text that the renderer's date (or process id) texts
    // never hold, or 0 when there is none; a text without it cannot match.
    wchar_t dateWitness_ = 0;
    wchar_t processIdWitness_ = 0;

    // Provider answers by the identity of the name's shared copy; a slot is
    // overwritten when another copy hashes to it, which only costs a retest.
    struct ProviderSlot {
        const void* identity = nullptr;
        bool matches = false;
    };
    std::array<ProviderSlot, 512> providers_{};

    // Neighbouring records often share their date text (events of one
    // second) and their process id.
    AsciiText<DateTimeTextCapacity> lastDate_;
    bool lastDateValid_ = false;
    bool lastDateMatches_ = false;
    AsciiText<ProcessIdTextCapacity> lastProcessId_;
    bool lastProcessIdValid_ = false;
    bool lastProcessIdMatches_ = false;
};
