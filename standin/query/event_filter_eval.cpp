// Evaluating a compiled event filter against one event.
//
// The event is seen as a tree of virtual nodes: no node is ever allocated,
// a node is a kind plus an index into the system values or the data items.
#include "standin/query/event_filter_ast.h"

#include "evtx/render.h"

namespace standin {

using evtx::SystemProperty;
using evtx::ValueType;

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


class Evaluator {
public:
    Evaluator(const EventFacts& ev, std::uint64_t now) : ev_(ev), now_(now) {}

    bool Truth(const FilterNode& n, const NodeRef& ctx) {
        using T = FilterNode::Type;
        switch (n.type) {
        case T::Or:
            for (const auto& k : n.kids)
                if (Truth(*k, ctx)) return true;
            return false;
        case T::And:
            for (const auto& k : n.kids)
                if (!Truth(*k, ctx)) return false;
            return true;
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
    const DataItemsView* Data() {
        if (!data_) data_ = &ev_.Data();
        return data_;
    }

    const evtx::SystemValues& Sys() {
        if (!system_) system_ = &ev_.System();
        return *system_;
    }

    const evtx::Value* SysValue(const NodeRef& n) {
        if (n.kind == NodeKind::SysAttribute) return &Sys()[kSystem[n.a].attrs[n.b].prop];
        if (n.kind == NodeKind::SysElement && kSystem[n.a].textProp >= 0)
            return &Sys()[SystemProperty(kSystem[n.a].textProp)];
        return nullptr;
    }

    std::u16string_view DataText(const NodeRef& n) {
        const auto* d = Data();
        if (!d || n.a < 0 || std::size_t(n.a) >= d->size()) return {};
        if (n.kind == NodeKind::DataName) return d->Name(std::size_t(n.a));
        return d->Value(std::size_t(n.a));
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
            const std::u16string_view element = d->Element(std::size_t(n.a));
            return element.empty() ? std::u16string_view(u"Data") : element;
        }
        default: return {};
        }
    }

    bool NameMatches(const Step& step, const NodeRef& n) {
        if (step.name == u"*") return true;
        if (n.kind == NodeKind::UserRoot) return true;  // the provider's own element
        return NameOf(n) == step.name;
    }

    // Whether an event's EventData or UserData is there (an event has one,
    // the other or neither); asked only of a node whose name a step matched,
    // so a filter on the system values alone never reads the Data items.
    // A section without items counts as absent: the reader keeps items only.
    bool Present(const NodeRef& n) {
        if (n.kind != NodeKind::EventData && n.kind != NodeKind::UserData) return true;
        const auto* d = Data();
        if (!d) return false;
        return n.kind == NodeKind::EventData ? d->EventDataCount() > 0 : d->size() > d->EventDataCount();
    }

    // Calls f(child) for every child (elements or attributes) of `n`; stops
    // when f returns true.
    template <class F>
    bool Children(const NodeRef& n, bool attributes, F&& f) {
        if (attributes) {
            if (n.kind == NodeKind::SysElement) {
                for (int i = 0; i < kSystem[n.a].attrCount; ++i) {
                    if (Sys()[kSystem[n.a].attrs[i].prop].IsNull()) continue;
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
                if (kSystem[i].textProp >= 0 && Sys()[SystemProperty(kSystem[i].textProp)].IsNull()) continue;
                if (f(NodeRef{NodeKind::SysElement, i})) return true;
            }
            return false;
        case NodeKind::EventData:
        case NodeKind::UserRoot: {
            // Items are numbered EventData's first, then UserData's.
            const auto* d = Data();
            if (!d) return false;
            const bool eventData = n.kind == NodeKind::EventData;
            const std::size_t begin = eventData ? 0 : d->EventDataCount();
            const std::size_t end = eventData ? d->EventDataCount() : d->size();
            for (std::size_t i = begin; i < end; ++i)
                if (f(NodeRef{NodeKind::DataItem, int(i)})) return true;
            return false;
        }
        case NodeKind::UserData: {
            const auto* d = Data();
            if (!d || d->size() == d->EventDataCount()) return false;
            return f(NodeRef{NodeKind::UserRoot});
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
            if (!NameMatches(step, child) || !Present(child)) return false;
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
    const DataItemsView* data_ = nullptr;
    const evtx::SystemValues* system_ = nullptr;
};

}  // namespace

bool EvaluateFilter(const FilterNode& root, const EventFacts& event, std::uint64_t now) {
    Evaluator e(event, now);
    return e.Truth(root, NodeRef{NodeKind::Document});
}

}  // namespace standin
