#include "binxml/walk_program.h"

#include "xml/xml_program.h"

namespace evtx::detail {
namespace {

class Recorder final : public Sink {
public:
    explicit Recorder(std::vector<WalkStep>& steps) : steps_(steps) {}

    void StartElement(const Name& name) override { Named(WalkStep::StartElement, name); }
    void StartAttribute(const Name& name) override { Named(WalkStep::StartAttribute, name); }
    void EndAttribute() override { Add(WalkStep::EndAttribute); }
    void CloseStart() override { Add(WalkStep::CloseStart); }
    void CloseEmpty() override { Add(WalkStep::CloseEmpty); }
    void EndElement() override { Add(WalkStep::EndElement); }
    void Text(const std::uint8_t* utf16, std::size_t chars) override { Chars(WalkStep::Text, utf16, chars); }
    void CData(const std::uint8_t* utf16, std::size_t chars) override { Chars(WalkStep::CData, utf16, chars); }
    void Substitution(const evtx::Value& v, bool optional) override {
        WalkStep& s = Add(WalkStep::Value);
        s.value = v;
        s.optional = optional;
    }
    void Slot(std::uint16_t index, std::uint8_t, bool optional) override {
        WalkStep& s = Add(WalkStep::Slot);
        s.index = index;
        s.optional = optional;
    }
    void CharRef(std::uint16_t c) override { Add(WalkStep::CharRef).index = c; }
    void EntityRef(const Name& name) override { Named(WalkStep::EntityRef, name); }
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override {
        WalkStep& s = Named(WalkStep::ProcessingInstruction, target);
        s.chars2 = utf16;
        s.count2 = static_cast<std::uint32_t>(chars);
    }

private:
    WalkStep& Add(WalkStep::Kind k) {
        steps_.emplace_back();
        steps_.back().kind = k;
        return steps_.back();
    }
    WalkStep& Named(WalkStep::Kind k, const Name& n) { return Chars(k, n.chars, n.count); }
    WalkStep& Chars(WalkStep::Kind k, const std::uint8_t* p, std::size_t n) {
        WalkStep& s = Add(k);
        s.chars = p;
        s.count = static_cast<std::uint32_t>(n);
        return s;
    }
    std::vector<WalkStep>& steps_;
};

// Nested values replayed by program at most this deep; deeper ones are
// walked (and meet the walker's own nesting limit).
constexpr int kMaxReplayDepth = 3;

struct Replayer {
    Bytes chunk;
    Sink& sink;
    const ChunkWalks* walks;
    std::string& error;
    std::uint32_t& errorOffset;
    // One work limit for the record and all its nested values, as a walk has.
    std::uint32_t budget = Limits{}.maxTokens;

    bool Fail(std::uint32_t off, const char* why) {
        error = why;
        errorOffset = off;
        return false;
    }

    bool Nested(std::uint32_t off, std::uint32_t size, int depth) {
        if (walks && depth < kMaxReplayDepth) {
            if (const std::uint32_t at = NestedInstanceAt(chunk, off, size)) {
                if (const WalkProgram* p = walks->Walk(Le32(chunk.data() + at + 6))) {
                    std::vector<Value> values;
                    TemplateDef def;
                    if (ReadNestedInstance(chunk, off, size, def, values)) return Run(*p, values, depth + 1);
                }
            }
        }
        BudgetedWalk w(chunk, sink, budget);
        const bool ok = w.WalkNested(off, off + size);
        if (!ok && !(w.error().empty() && sink.stop)) return Fail(w.errorOffset(), w.error().c_str());
        return true;
    }

    bool Run(const WalkProgram& p, const std::vector<Value>& values, int depth) {
        if (p.steps.size() >= budget) return Fail(0, "binary XML expands beyond the work limit");
        budget -= static_cast<std::uint32_t>(p.steps.size());
        bool inAttribute = false;
        for (const WalkStep& s : p.steps) {
            if (sink.stop) return true;
            Name n{s.chars, static_cast<std::uint16_t>(s.count)};
            switch (s.kind) {
                case WalkStep::StartElement: sink.StartElement(n); break;
                case WalkStep::StartAttribute: inAttribute = true; sink.StartAttribute(n); break;
                case WalkStep::EndAttribute: inAttribute = false; sink.EndAttribute(); break;
                case WalkStep::CloseStart: sink.CloseStart(); break;
                case WalkStep::CloseEmpty: sink.CloseEmpty(); break;
                case WalkStep::EndElement: sink.EndElement(); break;
                case WalkStep::Text: sink.Text(s.chars, s.count); break;
                case WalkStep::CData: sink.CData(s.chars, s.count); break;
                case WalkStep::CharRef: sink.CharRef(s.index); break;
                case WalkStep::EntityRef: sink.EntityRef(n); break;
                case WalkStep::ProcessingInstruction: sink.ProcessingInstruction(n, s.chars2, s.count2); break;
                case WalkStep::Value: sink.Substitution(s.value, s.optional); break;
                case WalkStep::Slot: {
                    // As the walker substitutes: nested binary XML in content
                    // is walked into the same sink, an empty one is absent.
                    const Value v = s.index < values.size() ? values[s.index] : Value{};
                    if (v.type == ValueType::BinXml && !v.isArray && !inAttribute) {
                        if (v.size == 0) {
                            sink.Substitution(Value{}, s.optional);
                            break;
                        }
                        if (v.data < chunk.data() || v.data + v.size > chunk.data() + chunk.size())
                            return Fail(0, "nested binary XML outside the chunk");
                        const auto off = static_cast<std::uint32_t>(v.data - chunk.data());
                        if (!Nested(off, static_cast<std::uint32_t>(v.size), depth)) return false;
                        break;
                    }
                    sink.Substitution(v, s.optional);
                    break;
                }
            }
        }
        return true;
    }
};

}  // namespace

bool RecordWalk(Bytes chunk, const TemplateDef& def, std::vector<WalkStep>& steps, std::uint32_t& budget) {
    steps.clear();
    Recorder rec(steps);
    const bool ok = BudgetedWalk(chunk, rec, budget).WalkTemplateBody(def);
    if (!ok) steps.clear();
    return ok;
}

bool ReplayWalk(Bytes chunk, const WalkProgram& program, const std::vector<Value>& values, Sink& sink,
                const ChunkWalks* walks, std::string& error, std::uint32_t& errorOffset) {
    Replayer r{chunk, sink, walks, error, errorOffset};
    const bool ok = r.Run(program, values, 0);
    return ok || (error.empty() && sink.stop);
}

}  // namespace evtx::detail
