// Parsing the XPath subset of event filters into FilterNode trees.
#include <cwctype>

#include "standin/query/event_filter_ast.h"

namespace standin {
namespace {

class Parser {
public:
    Parser(std::wstring_view s, std::string* error) : s_(s), error_(error) {}

    std::unique_ptr<FilterNode> Top(bool* usesNow, std::size_t* terms) {
        auto e = Or(0);
        if (!e) return nullptr;
        Space();
        if (pos_ != s_.size()) return Fail("unexpected text after the expression");
        if (!CheckTop(*e)) return Fail("a selector must select events (start with * or Event)");
        *usesNow = usesNow_;
        *terms = terms_;
        return e;
    }

private:
    static constexpr int kMaxDepth = 24;

    // Every event is tested against every term a filter has, so the terms
    // are capped as the nesting is: far above any real filter (Windows
    // documents 32 expressions), far below what would stall a reader.
    bool CountTerm() {
        if (++terms_ <= kMaxFilterTerms) return true;
        Fail("the expression has too many terms");
        return false;
    }

    std::unique_ptr<FilterNode> Fail(const char* why) {
        if (error_ && error_->empty()) *error_ = why;
        return nullptr;
    }

    // The outermost expression: paths of one step named "*" or "Event",
    // combined with and/or/not.
    bool CheckTop(const FilterNode& n) {
        switch (n.type) {
        case FilterNode::Type::Or: case FilterNode::Type::And: case FilterNode::Type::Not:
            for (auto& k : n.kids)
                if (!CheckTop(*k)) return false;
            return true;
        case FilterNode::Type::Path:
            return n.steps.size() == 1 && !n.steps[0].attribute &&
                   (n.steps[0].name == u"*" || n.steps[0].name == u"Event");
        default:
            return false;
        }
    }

    void Space() { while (pos_ < s_.size() && std::iswspace(s_[pos_])) ++pos_; }
    bool Eat(wchar_t c) {
        Space();
        if (pos_ < s_.size() && s_[pos_] == c) { ++pos_; return true; }
        return false;
    }
    bool Keyword(std::wstring_view kw) {
        Space();
        if (s_.substr(pos_, kw.size()) != kw) return false;
        std::size_t after = pos_ + kw.size();
        if (after < s_.size() && (std::iswalnum(s_[after]) || s_[after] == L'_' || s_[after] == L'-')) return false;
        pos_ = after;
        return true;
    }
    static bool NameChar(wchar_t c, bool first) {
        if (std::iswalpha(c) || c == L'_' || c > 0x7f) return true;
        return !first && (std::iswdigit(c) || c == L'-' || c == L'.' || c == L':');
    }
    bool Name(std::u16string& out) {
        Space();
        std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == L'*') { ++pos_; out = u"*"; return true; }
        while (pos_ < s_.size() && NameChar(s_[pos_], pos_ == start)) ++pos_;
        if (pos_ == start) return false;
        out.assign(reinterpret_cast<const char16_t*>(s_.data() + start), pos_ - start);
        return true;
    }

    // A chain "a or b or c ..." becomes one node with every operand as a
    // kid, never a tree as deep as the chain is long: the checks, the
    // evaluation and the destruction of a filter then recurse only as deep
    // as its parentheses, brackets and not() nest (kMaxDepth), however many
    // terms a caller strings together.
    std::unique_ptr<FilterNode> Chain(FilterNode::Type type, std::unique_ptr<FilterNode> first,
                                      const wchar_t* keyword, int depth) {
        if (!first) return nullptr;
        if (!Keyword(keyword)) return first;
        auto n = std::make_unique<FilterNode>();
        n->type = type;
        n->kids.push_back(std::move(first));
        do {
            auto next = type == FilterNode::Type::Or ? And(depth) : Comparison(depth);
            if (!next) return nullptr;
            n->kids.push_back(std::move(next));
        } while (Keyword(keyword));
        return n;
    }

    std::unique_ptr<FilterNode> Or(int depth) {
        if (depth > kMaxDepth) return Fail("expression nested too deeply");
        return Chain(FilterNode::Type::Or, And(depth), L"or", depth);
    }

    std::unique_ptr<FilterNode> And(int depth) {
        return Chain(FilterNode::Type::And, Comparison(depth), L"and", depth);
    }

    std::optional<Op> Operator() {
        Space();
        auto at = [&](std::wstring_view t) {
            if (s_.substr(pos_, t.size()) == t) { pos_ += t.size(); return true; }
            return false;
        };
        if (at(L"!=")) return Op::Ne;
        if (at(L"<=")) return Op::Le;
        if (at(L">=")) return Op::Ge;
        if (at(L"=")) return Op::Eq;
        if (at(L"<")) return Op::Lt;
        if (at(L">")) return Op::Gt;
        return std::nullopt;
    }

    std::unique_ptr<FilterNode> Comparison(int depth) {
        if (!CountTerm()) return nullptr;
        auto left = Primary(depth);
        if (!left) return nullptr;
        std::size_t save = pos_;
        auto op = Operator();
        if (!op) { pos_ = save; return CheckBoolean(std::move(left)); }
        auto right = Primary(depth);
        if (!right) return nullptr;
        using T = FilterNode::Type;
        // path op literal, literal op path, timediff(path) op number.
        if (left->type == T::Literal && right->type == T::Path) {
            std::swap(left, right);
            *op = Swap(*op);
        }
        if (left->type == T::Path && right->type == T::Literal) {
            auto n = std::move(right);
            n->type = T::Compare;
            n->op = *op;
            n->kids.push_back(std::move(left));
            return n;
        }
        if (left->type == T::TimeDiffCompare && right->type == T::Literal && right->literalIsNumber) {
            left->op = *op;
            left->number = double(right->literalInt.value_or(0));
            left->literal = u"set";
            return left;
        }
        return Fail("unsupported comparison");
    }

    std::unique_ptr<FilterNode> CheckBoolean(std::unique_ptr<FilterNode> n) {
        using T = FilterNode::Type;
        if (n->type == T::TimeDiffCompare) return Fail("timediff() must be compared with a number");
        if (n->type == T::Literal && !n->literalIsNumber) return Fail("a string is not a condition");
        return n;
    }

    std::unique_ptr<FilterNode> Literal() {
        Space();
        if (pos_ >= s_.size()) return Fail("a value was expected");
        auto n = std::make_unique<FilterNode>();
        n->type = FilterNode::Type::Literal;
        wchar_t q = s_[pos_];
        if (q == L'\'' || q == L'"') {
            std::size_t end = s_.find(q, pos_ + 1);
            if (end == std::wstring_view::npos) return Fail("unterminated string");
            n->literal.assign(reinterpret_cast<const char16_t*>(s_.data() + pos_ + 1), end - pos_ - 1);
            pos_ = end + 1;
            n->literalInt = ParseInteger(n->literal);
        } else {
            std::size_t start = pos_;
            if (s_.substr(pos_, 2) == L"0x" || s_.substr(pos_, 2) == L"0X") pos_ += 2;
            while (pos_ < s_.size() && (std::iswxdigit(s_[pos_]))) ++pos_;
            n->literal.assign(reinterpret_cast<const char16_t*>(s_.data() + start), pos_ - start);
            n->literalIsNumber = true;
            n->literalInt = ParseInteger(n->literal);
            if (!n->literalInt) return Fail("bad number");
        }
        n->literalTime = ParseTime(n->literal);
        return n;
    }

    std::unique_ptr<FilterNode> Primary(int depth) {
        Space();
        if (pos_ >= s_.size()) return Fail("unexpected end of the expression");
        wchar_t c = s_[pos_];
        if (c == L'(') {
            ++pos_;
            auto e = Or(depth + 1);
            if (!e) return nullptr;
            if (!Eat(L')')) return Fail("missing )");
            return e;
        }
        if (c == L'\'' || c == L'"' || std::iswdigit(c)) return Literal();
        std::size_t save = pos_;
        if (Keyword(L"not") && Eat(L'(')) {
            auto e = Or(depth + 1);
            if (!e) return nullptr;
            if (!Eat(L')')) return Fail("missing ) after not(");
            auto n = std::make_unique<FilterNode>();
            n->type = FilterNode::Type::Not;
            n->kids.push_back(std::move(e));
            return n;
        }
        pos_ = save;
        if (Keyword(L"band") && Eat(L'(')) {
            auto path = Path(depth);
            if (!path) return nullptr;
            if (!Eat(L',')) return Fail("band() takes two arguments");
            auto lit = Literal();
            if (!lit) return nullptr;
            if (!lit->literalInt) return Fail("band() needs a number");
            if (!Eat(L')')) return Fail("missing ) after band(");
            auto n = std::make_unique<FilterNode>();
            n->type = FilterNode::Type::Band;
            n->mask = *lit->literalInt;
            n->kids.push_back(std::move(path));
            return n;
        }
        pos_ = save;
        if (Keyword(L"timediff") && Eat(L'(')) {
            auto path = Path(depth);
            if (!path) return nullptr;
            if (!Eat(L')')) return Fail("timediff() takes one argument here");
            auto n = std::make_unique<FilterNode>();
            n->type = FilterNode::Type::TimeDiffCompare;
            n->kids.push_back(std::move(path));
            usesNow_ = true;
            return n;
        }
        pos_ = save;
        return Path(depth);
    }

    std::unique_ptr<FilterNode> Path(int depth) {
        if (depth > kMaxDepth) return Fail("expression nested too deeply");
        auto n = std::make_unique<FilterNode>();
        n->type = FilterNode::Type::Path;
        for (;;) {
            Step step;
            Space();
            if (pos_ < s_.size() && s_[pos_] == L'@') {
                ++pos_;
                step.attribute = true;
            }
            if (!Name(step.name)) return Fail("a name was expected");
            if (step.name != u"*" && std::iswdigit(step.name[0])) return Fail("a name was expected");
            if (!step.attribute) {
                // A function call that is not one of ours.
                Space();
                if (pos_ < s_.size() && s_[pos_] == L'(') return Fail("unsupported function");
            }
            while (Eat(L'[')) {
                if (step.attribute) return Fail("attributes have no predicates");
                Space();
                std::unique_ptr<FilterNode> pred;
                if (pos_ < s_.size() && std::iswdigit(s_[pos_])) {
                    if (!CountTerm()) return nullptr;
                    auto lit = Literal();
                    if (!lit) return nullptr;
                    pred = std::make_unique<FilterNode>();
                    pred->type = FilterNode::Type::Position;
                    pred->number = double(*lit->literalInt);
                    Space();
                    if (pos_ < s_.size() && s_[pos_] != L']') return Fail("unsupported position test");
                } else {
                    pred = Or(depth + 1);
                    if (!pred) return nullptr;
                }
                if (!Eat(L']')) return Fail("missing ]");
                step.predicates.push_back(std::move(pred));
            }
            bool attr = step.attribute;
            n->steps.push_back(std::move(step));
            if (attr) break;
            if (pos_ < s_.size() && s_[pos_] == L'/') {
                ++pos_;
                if (pos_ < s_.size() && s_[pos_] == L'/') return Fail("the descendant axis is not supported");
                continue;
            }
            break;
        }
        return n;
    }

    std::wstring_view s_;
    std::size_t pos_ = 0;
    std::string* error_;
    bool usesNow_ = false;
    std::size_t terms_ = 0;
};

}  // namespace

std::unique_ptr<FilterNode> ParseFilter(std::wstring_view xpath, bool* usesNow, std::size_t* terms,
                                        std::string* error) {
    Parser p(xpath, error);
    return p.Top(usesNow, terms);
}

}  // namespace standin
