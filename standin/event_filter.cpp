#include "standin/event_filter.h"

#include <windows.h>

#include <cwctype>
#include <optional>

#include "evtx/render.h"

namespace standin {

using evtx::SystemProperty;
using evtx::ValueType;

// ---------------------------------------------------------------------------
// The event as a tree of virtual nodes: no node is ever allocated, a node is
// a kind plus an index into the system values or the data items.

namespace {

enum class NodeKind : std::uint8_t {
    Document, Event, System, SysElement, SysAttribute, EventData, DataItem, DataName, UserData, UserRoot,
};

struct NodeRef {
    NodeKind kind;
    int a = 0;  // SysElement: element index; DataItem/DataName: item index
    int b = 0;  // SysAttribute: attribute index
};

struct SysAttr {
    const char16_t* name;
    SystemProperty prop;
};

struct SysElement {
    const char16_t* name;
    int textProp;  // -1: no text
    SysAttr attrs[2];
    int attrCount;
};

const SysElement kSystem[] = {
    {u"Provider", -1, {{u"Name", SystemProperty::ProviderName}, {u"Guid", SystemProperty::ProviderGuid}}, 2},
    {u"EventID", int(SystemProperty::EventID), {{u"Qualifiers", SystemProperty::Qualifiers}}, 1},
    {u"Version", int(SystemProperty::Version), {}, 0},
    {u"Level", int(SystemProperty::Level), {}, 0},
    {u"Task", int(SystemProperty::Task), {}, 0},
    {u"Opcode", int(SystemProperty::Opcode), {}, 0},
    {u"Keywords", int(SystemProperty::Keywords), {}, 0},
    {u"TimeCreated", -1, {{u"SystemTime", SystemProperty::TimeCreated}}, 1},
    {u"EventRecordID", int(SystemProperty::EventRecordId), {}, 0},
    {u"Correlation", -1, {{u"ActivityID", SystemProperty::ActivityID}, {u"RelatedActivityID", SystemProperty::RelatedActivityID}}, 2},
    {u"Execution", -1, {{u"ProcessID", SystemProperty::ProcessID}, {u"ThreadID", SystemProperty::ThreadID}}, 2},
    {u"Channel", int(SystemProperty::Channel), {}, 0},
    {u"Computer", int(SystemProperty::Computer), {}, 0},
    {u"Security", -1, {{u"UserID", SystemProperty::UserID}}, 1},
};
constexpr int kSystemCount = int(sizeof(kSystem) / sizeof(kSystem[0]));

bool IsIntegerType(ValueType t) {
    switch (t) {
    case ValueType::SByte: case ValueType::Byte: case ValueType::Int16: case ValueType::UInt16:
    case ValueType::Int32: case ValueType::UInt32: case ValueType::Int64: case ValueType::UInt64:
    case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::SizeT: case ValueType::Boolean:
        return true;
    default:
        return false;
    }
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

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

// "2024-03-01T00:00:00.000Z" (fraction optional, 'Z' optional) to FILETIME.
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

}  // namespace

// ---------------------------------------------------------------------------
// The compiled expression.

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

namespace {

Op Swap(Op op) {
    switch (op) {
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default: return op;
    }
}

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

// ----- parsing -------------------------------------------------------------

class Parser {
public:
    Parser(std::wstring_view s, std::string* error) : s_(s), error_(error) {}

    std::unique_ptr<FilterNode> Top(bool* needsData, bool* usesNow) {
        auto e = Or(0);
        if (!e) return nullptr;
        Space();
        if (pos_ != s_.size()) return Fail("unexpected text after the expression");
        if (!CheckTop(*e)) return Fail("a selector must select events (start with * or Event)");
        *needsData = needsData_;
        *usesNow = usesNow_;
        return e;
    }

private:
    static constexpr int kMaxDepth = 24;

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

    std::unique_ptr<FilterNode> Or(int depth) {
        if (depth > kMaxDepth) return Fail("expression nested too deeply");
        auto left = And(depth);
        if (!left) return nullptr;
        while (Keyword(L"or")) {
            auto right = And(depth);
            if (!right) return nullptr;
            auto n = std::make_unique<FilterNode>();
            n->type = FilterNode::Type::Or;
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(right));
            left = std::move(n);
        }
        return left;
    }

    std::unique_ptr<FilterNode> And(int depth) {
        auto left = Comparison(depth);
        if (!left) return nullptr;
        while (Keyword(L"and")) {
            auto right = Comparison(depth);
            if (!right) return nullptr;
            auto n = std::make_unique<FilterNode>();
            n->type = FilterNode::Type::And;
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(right));
            left = std::move(n);
        }
        return left;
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
            if (step.name == u"EventData" || step.name == u"UserData") needsData_ = true;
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
    bool needsData_ = false;
    bool usesNow_ = false;
};

// ----- evaluation ----------------------------------------------------------

class Evaluator {
public:
    Evaluator(const EventFacts& ev, std::uint64_t now) : ev_(ev), now_(now) {}

    bool Truth(const FilterNode& n, const NodeRef& ctx) {
        using T = FilterNode::Type;
        switch (n.type) {
        case T::Or: return Truth(*n.kids[0], ctx) || Truth(*n.kids[1], ctx);
        case T::And: return Truth(*n.kids[0], ctx) && Truth(*n.kids[1], ctx);
        case T::Not: return !Truth(*n.kids[0], ctx);
        case T::Path: return Any(n.steps, 0, ctx, [](const NodeRef&) { return true; });
        case T::Literal: return n.literalInt.value_or(0) != 0;
        case T::Compare:
            return Any(n.kids[0]->steps, 0, ctx, [&](const NodeRef& node) { return CompareNode(node, n); });
        case T::Band:
            return Any(n.kids[0]->steps, 0, ctx, [&](const NodeRef& node) {
                auto v = IntegerOf(node);
                return v && (*v & n.mask) != 0;
            });
        case T::TimeDiffCompare:
            return Any(n.kids[0]->steps, 0, ctx, [&](const NodeRef& node) {
                auto t = TimeOf(node);
                if (!t) return false;
                double ms = (double(now_) - double(*t)) / 10000.0;
                return Holds(n.op, ms, n.number);
            });
        case T::Position: return false;  // handled by the step walker
        }
        return false;
    }

private:
    const std::vector<evtx::DataItem>* Data() {
        if (!dataLoaded_) {
            dataLoaded_ = true;
            data_ = ev_.data ? ev_.data() : nullptr;
        }
        return data_;
    }

    const evtx::Value* SysValue(const NodeRef& n) {
        if (n.kind == NodeKind::SysAttribute) return &(*ev_.system)[kSystem[n.a].attrs[n.b].prop];
        if (n.kind == NodeKind::SysElement && kSystem[n.a].textProp >= 0)
            return &(*ev_.system)[SystemProperty(kSystem[n.a].textProp)];
        return nullptr;
    }

    std::u16string_view DataText(const NodeRef& n) {
        const auto* d = Data();
        if (!d || n.a < 0 || std::size_t(n.a) >= d->size()) return {};
        const auto& item = (*d)[std::size_t(n.a)];
        return n.kind == NodeKind::DataName ? std::u16string_view(item.name) : std::u16string_view(item.value);
    }

    std::optional<std::uint64_t> IntegerOf(const NodeRef& n) {
        if (const evtx::Value* v = SysValue(n)) {
            if (IsIntegerType(v->type) || v->type == ValueType::FileTime) return v->u;
            return std::nullopt;
        }
        if (n.kind == NodeKind::DataItem || n.kind == NodeKind::DataName) return ParseInteger(DataText(n));
        return std::nullopt;
    }

    std::optional<std::uint64_t> TimeOf(const NodeRef& n) {
        if (const evtx::Value* v = SysValue(n)) {
            if (v->type == ValueType::FileTime) return v->u;
            return std::nullopt;
        }
        if (n.kind == NodeKind::DataItem) return ParseTime(DataText(n));
        return std::nullopt;
    }

    bool CompareNode(const NodeRef& node, const FilterNode& lit) {
        if (const evtx::Value* v = SysValue(node)) {
            if (v->IsNull()) return false;
            if (v->type == ValueType::FileTime) {
                std::optional<std::uint64_t> t = lit.literalTime;
                if (!t && lit.literalIsNumber) t = lit.literalInt;
                return t && Holds(lit.op, v->u, *t);
            }
            if (IsIntegerType(v->type)) {
                if (!lit.literalInt) return false;
                if (v->type == ValueType::SByte || v->type == ValueType::Int16 || v->type == ValueType::Int32 ||
                    v->type == ValueType::Int64)
                    return Holds(lit.op, v->AsSigned(), std::int64_t(*lit.literalInt));
                return Holds(lit.op, v->u, *lit.literalInt);
            }
            std::u16string text = v->Text();
            std::u16string_view a = text, b = lit.literal;
            if (v->type == ValueType::Guid) {
                // Braces are optional in the literal.
                if (!b.empty() && b.front() == u'{') b.remove_prefix(1);
                if (!b.empty() && b.back() == u'}') b.remove_suffix(1);
                if (!a.empty() && a.front() == u'{') a.remove_prefix(1);
                if (!a.empty() && a.back() == u'}') a.remove_suffix(1);
            }
            return Holds(lit.op, CompareNoCase(a, b), 0);
        }
        if (node.kind == NodeKind::DataItem || node.kind == NodeKind::DataName) {
            std::u16string_view text = DataText(node);
            if (lit.op != Op::Eq && lit.op != Op::Ne) {
                auto x = ParseInteger(text);
                if (x && lit.literalInt) return Holds(lit.op, *x, *lit.literalInt);
            }
            return Holds(lit.op, CompareNoCase(text, lit.literal), 0);
        }
        return false;
    }

    std::u16string_view NameOf(const NodeRef& n) {
        switch (n.kind) {
        case NodeKind::Event: return u"Event";
        case NodeKind::System: return u"System";
        case NodeKind::SysElement: return kSystem[n.a].name;
        case NodeKind::SysAttribute: return kSystem[n.a].attrs[n.b].name;
        case NodeKind::EventData: return u"EventData";
        case NodeKind::UserData: return u"UserData";
        case NodeKind::UserRoot: return u"*";
        case NodeKind::DataName: return u"Name";
        case NodeKind::DataItem: {
            const auto* d = Data();
            if (!d || std::size_t(n.a) >= d->size()) return {};
            const auto& item = (*d)[std::size_t(n.a)];
            return item.element.empty() ? std::u16string_view(u"Data") : std::u16string_view(item.element);
        }
        default: return {};
        }
    }

    bool NameMatches(const Step& step, const NodeRef& n) {
        if (step.name == u"*") return true;
        if (n.kind == NodeKind::UserRoot) return true;  // the provider's own element
        return NameOf(n) == step.name;
    }

    // Calls f(child) for every child (elements or attributes) of `n`; stops
    // when f returns true.
    template <class F>
    bool Children(const NodeRef& n, bool attributes, F&& f) {
        if (attributes) {
            if (n.kind == NodeKind::SysElement) {
                for (int i = 0; i < kSystem[n.a].attrCount; ++i) {
                    if ((*ev_.system)[kSystem[n.a].attrs[i].prop].IsNull()) continue;
                    if (f(NodeRef{NodeKind::SysAttribute, n.a, i})) return true;
                }
            } else if (n.kind == NodeKind::DataItem) {
                const auto* d = Data();
                if (d && std::size_t(n.a) < d->size() && (*d)[std::size_t(n.a)].hasName)
                    return f(NodeRef{NodeKind::DataName, n.a, 0});
            }
            return false;
        }
        switch (n.kind) {
        case NodeKind::Document: return f(NodeRef{NodeKind::Event});
        case NodeKind::Event:
            if (f(NodeRef{NodeKind::System})) return true;
            if (f(NodeRef{NodeKind::EventData})) return true;
            return f(NodeRef{NodeKind::UserData});
        case NodeKind::System:
            for (int i = 0; i < kSystemCount; ++i) {
                if (kSystem[i].textProp >= 0 && (*ev_.system)[SystemProperty(kSystem[i].textProp)].IsNull()) continue;
                if (f(NodeRef{NodeKind::SysElement, i})) return true;
            }
            return false;
        case NodeKind::EventData:
        case NodeKind::UserRoot: {
            const auto* d = Data();
            if (!d) return false;
            auto want = n.kind == NodeKind::EventData ? evtx::DataItem::Section::EventData
                                                      : evtx::DataItem::Section::UserData;
            for (std::size_t i = 0; i < d->size(); ++i) {
                if ((*d)[i].section != want) continue;
                if (f(NodeRef{NodeKind::DataItem, int(i)})) return true;
            }
            return false;
        }
        case NodeKind::UserData: {
            const auto* d = Data();
            if (!d) return false;
            for (const auto& item : *d)
                if (item.section == evtx::DataItem::Section::UserData) return f(NodeRef{NodeKind::UserRoot});
            return false;
        }
        default: return false;
        }
    }

    template <class F>
    bool Any(const std::vector<Step>& steps, std::size_t i, const NodeRef& ctx, F&& visit) {
        if (i == steps.size()) return visit(ctx);
        const Step& step = steps[i];
        int position = 0;
        return Children(ctx, step.attribute, [&](const NodeRef& child) {
            if (!NameMatches(step, child)) return false;
            ++position;
            for (const auto& p : step.predicates) {
                if (p->type == FilterNode::Type::Position) {
                    if (double(position) != p->number) return false;
                } else if (!Truth(*p, child)) {
                    return false;
                }
            }
            return Any(steps, i + 1, child, visit);
        });
    }

    const EventFacts& ev_;
    std::uint64_t now_;
    bool dataLoaded_ = false;
    const std::vector<evtx::DataItem>* data_ = nullptr;
};

bool IsMatchAll(std::wstring_view s) {
    while (!s.empty() && std::iswspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && std::iswspace(s.back())) s.remove_suffix(1);
    return s.empty() || s == L"*" || s == L"Event";
}

}  // namespace

EventFilter::~EventFilter() = default;

std::unique_ptr<EventFilter> EventFilter::Compile(std::wstring_view xpath, std::string* error) {
    std::unique_ptr<EventFilter> f(new EventFilter());
    if (IsMatchAll(xpath)) return f;
    Parser p(xpath, error);
    f->root_ = p.Top(&f->needsData_, &f->usesNow_);
    if (!f->root_) {
        if (error && error->empty()) *error = "invalid query";
        return nullptr;
    }
    return f;
}

bool EventFilter::Matches(const EventFacts& event) const {
    if (!root_) return true;
    std::uint64_t now = 0;
    if (usesNow_) {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        now = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    }
    Evaluator e(event, now);
    return e.Truth(*root_, NodeRef{NodeKind::Document});
}

}  // namespace standin
