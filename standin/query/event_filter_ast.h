// The compiled form of an event filter, shared by its parser and its
// evaluator (event_filter_parse.cpp, event_filter_eval.cpp), and the text
// conversions both use.  Internal to the stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/query/event_filter.h"

namespace standin {

enum class Op : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Step {
    bool attribute = false;
    std::u16string name;  // "*" for any
    std::vector<std::unique_ptr<FilterNode>> predicates;
};

struct FilterNode {
    enum class Type : std::uint8_t { Or, And, Not, Path, Compare, Band, TimeDiffCompare, Position, Literal } type;
    std::vector<std::unique_ptr<FilterNode>> kids;  // Or/And/Not operands; Compare: [path]
    std::vector<Step> steps;                          // Path
    Op op = Op::Eq;
    std::u16string literal;                           // Compare/Literal text
    bool literalIsNumber = false;
    std::optional<std::uint64_t> literalInt;
    std::optional<std::uint64_t> literalTime;
    double number = 0;                                // TimeDiffCompare bound, Position
    std::uint64_t mask = 0;                           // Band
};

// Comparison with the operands swapped (literal op path -> path op' literal).
Op Swap(Op op);

template <class T>
bool Holds(Op op, T a, T b) {
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    }
    return false;
}

// Decimal or 0x-hexadecimal, blanks around allowed; nullopt on overflow.
std::optional<std::uint64_t> ParseInteger(std::u16string_view s);
// "2024-03-01T00:00:00.000Z" (fraction and 'Z' optional) to FILETIME.
std::optional<std::uint64_t> ParseTime(std::u16string_view s);
// Ordinal comparison folding A-Z only: <0, 0, >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

// The parser's result: null (and *error) when the text is outside the subset
// or has more than kMaxFilterTerms terms; *terms: the terms it has.
std::unique_ptr<FilterNode> ParseFilter(std::wstring_view xpath, bool* usesNow, std::size_t* terms,
                                        std::string* error);
// The evaluator: does the event match the compiled filter.
bool EvaluateFilter(const FilterNode& root, const EventFacts& event, std::uint64_t now);

}  // namespace standin
