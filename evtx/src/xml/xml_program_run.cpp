// Running an XML program over one record's values (see xml_program.h).
#include "xml/xml_program.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "binxml/absent.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/value_decode.h"
#include "xml/xml_sink.h"

namespace evtx::detail {

// Appends one value as UTF-16 XML text. Only strings and ANSI strings are escaped; other types are
// appended as AppendValueText writes them. Scratch holds the unescaped text of string arrays and
// ANSI strings, so it must not be the same string as out.
void AppendXmlValue(const Value& v, bool attribute, std::u16string& out, std::u16string& scratch) {
    if (v.type == ValueType::String && !v.isArray) {
        // Decoded and escaped in one pass, up to the first NUL.
        char16_t buf[256];
        const std::uint8_t* p = v.data;
        // Counts whole 16-bit units, so an odd last byte is ignored.
        std::size_t left = v.size / 2;
        while (left) {
            const std::size_t k = left < 256 ? left : 256;
            std::size_t n = 0;
            bool nul = false;
            for (; n < k; ++n) {
                const char16_t c = char16_t(p[2 * n] | (p[2 * n + 1] << 8));
                if (c == 0) {
                    nul = true;
                    break;
                }
                buf[n] = c;
            }
            // A surrogate pair is escaped whole: one cut between its halves
            // waits for the next piece.
            if (!nul && n == k && k < left && buf[n - 1] >= 0xD800 && buf[n - 1] <= 0xDBFF) --n;
            if (attribute) AppendEscapedAttribute(std::u16string_view(buf, n), out);
            else AppendEscapedText(std::u16string_view(buf, n), out);
            if (nul) break;
            p += 2 * n;
            left -= n;
        }
        return;
    }
    // String arrays and ANSI strings have no direct path: their text is built in scratch first,
    // then escaped as a whole.
    if (v.type == ValueType::String || v.type == ValueType::AnsiString) {
        scratch.clear();
        AppendValueText(v, scratch);
        if (attribute) AppendEscapedAttribute(scratch, out);
        else AppendEscapedText(scratch, out);
    } else {
        AppendValueText(v, out);
    }
}

namespace {

// XML text: up to the first NUL, the three markup characters as entities,
// characters XML does not allow as U+FFFD; with kOneLine, line breaks (and
// in an attribute value a tab) as character references.
template <bool kAttribute, bool kOneLine>
struct XmlUtf8 {
    static constexpr char16_t kSpecial[4] = {u'&', u'<', u'>', kAttribute ? u'\'' : 0};
    static constexpr bool kControls = true;
    static int Escape(char16_t c, char* at) {
        const char* entity = nullptr;
        switch (c) {
            case 0: return -1;
            case u'&': entity = "&amp;"; break;
            case u'<': entity = "&lt;"; break;
            case u'>': entity = "&gt;"; break;
            case u'\'': entity = "&apos;"; break;
            case u'\n':
                if (!kOneLine) return *at = char(c), 1;
                entity = "&#10;";
                break;
            case u'\r':
                if (!kOneLine) return *at = char(c), 1;
                entity = "&#13;";
                break;
            case u'\t':
                if (!kOneLine || !kAttribute) return *at = char(c), 1;
                entity = "&#9;";
                break;
            default: return int(EncodeUtf8(0xFFFD, at));  // the other controls
        }
        const std::size_t n = std::strlen(entity);
        std::memcpy(at, entity, n);
        return int(n);
    }
    static std::uint32_t Other(std::uint32_t c) { return c == 0xFFFE || c == 0xFFFF ? 0xFFFD : c; }
};

}  // namespace

namespace {

// As AppendUtf16LeAsUtf8, always through a stack buffer: one append per
// piece of 128 units (nearly every value is one piece) instead of growing
// `out` by the worst case, which clears those bytes, and shrinking it back.
template <class Rule>
void AppendXmlUtf8(const std::uint8_t* p, std::size_t chars, std::string& out) {
    constexpr std::size_t kPiece = 128;
    char buf[8 * kPiece];
    bool stopped = false;
    while (chars && !stopped) {
        std::size_t k = chars < kPiece ? chars : kPiece;
        if (k < chars) {
            // A piece never ends between the halves of a surrogate pair.
            const std::uint32_t last = std::uint32_t(p[2 * k - 2]) | std::uint32_t(p[2 * k - 1]) << 8;
            if (last >= 0xD800 && last <= 0xDBFF) --k;
        }
        char* w = utf_detail::Convert<Rule>(p, p + 2 * k, buf, stopped);
        out.append(buf, std::size_t(w - buf));
        p += 2 * k;
        chars -= k;
    }
}

// An event's UTF-8 text written into a buffer of fixed size (on the
// stack), without a growing string's checks for every piece.  Once a piece
// does not fit, `full` is set and nothing more is written (sizes stay as
// they were, so the run goes on consistently); the event is then written
// again into the string.
class FixedOut {
public:
    using value_type = char;
    FixedOut(char* buf, std::size_t capacity) : buf_(buf), w_(buf), end_(buf + capacity) {}
    bool full() const { return full_; }
    std::size_t size() const { return std::size_t(w_ - buf_); }
    const char* data() const { return buf_; }
    void append(const char* p, std::size_t k) {
        if (k > std::size_t(end_ - w_)) {
            full_ = true;
            return;
        }
        Copy(w_, p, k);
        w_ += k;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    // Most pieces are a few bytes (tags, numbers): copied by fixed-size
    // moves that overlap, without a call.
    static void Copy(char* to, const char* from, std::size_t k) {
        if (k >= 8) {
            if (k <= 16) {
                std::memcpy(to, from, 8);
                std::memcpy(to + k - 8, from + k - 8, 8);
            } else if (k <= 32) {
                std::memcpy(to, from, 16);
                std::memcpy(to + k - 16, from + k - 16, 16);
            } else {
                std::memcpy(to, from, k);
            }
        } else if (k >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + k - 4, from + k - 4, 4);
        } else {
            for (std::size_t i = 0; i < k; ++i) to[i] = from[i];
        }
    }
    void push_back(char c) {
        if (w_ == end_) {
            full_ = true;
            return;
        }
        *w_++ = c;
    }
    // Only ever back to an earlier size (an element or attribute left out).
    void resize(std::size_t k) {
        if (k < size()) w_ = buf_ + k;
    }
    std::string substr(std::size_t at, std::size_t k) const {
        const std::size_t n = size();
        if (at > n) at = n;
        if (k > n - at) k = n - at;
        return std::string(buf_ + at, k);
    }
    // Room for `k` bytes written straight at end(), then taken by grow.
    bool room(std::size_t k) const { return k <= std::size_t(end_ - w_); }
    char* end() { return w_; }
    void grow(std::size_t k) { w_ += k; }
    void fill() { full_ = true; }

private:
    char* buf_;
    char* w_;
    char* end_;
    bool full_ = false;
};

// The same into a FixedOut: converted straight into it.
template <class Rule>
void AppendXmlUtf8(const std::uint8_t* p, std::size_t chars, FixedOut& out) {
    if (!out.room(8 * chars)) {
        out.fill();
        return;
    }
    bool stopped = false;
    char* w = utf_detail::Convert<Rule>(p, p + 2 * chars, out.end(), stopped);
    out.grow(std::size_t(w - out.end()));
}

}  // namespace

void AppendXmlStringUtf8(const Value& v, bool attribute, std::string& out, bool lineBreaksAsReferences) {
    // Decoded, escaped and encoded in one pass, up to the first NUL.
    const std::size_t chars = v.size / 2;
    if (lineBreaksAsReferences) {
        if (attribute) AppendXmlUtf8<XmlUtf8<true, true>>(v.data, chars, out);
        else AppendXmlUtf8<XmlUtf8<false, true>>(v.data, chars, out);
    } else {
        if (attribute) AppendXmlUtf8<XmlUtf8<true, false>>(v.data, chars, out);
        else AppendXmlUtf8<XmlUtf8<false, false>>(v.data, chars, out);
    }
}

// Returns the chunk offset of the template instance token (0x0c) that opens a value, either at
// once or after a four-byte lead starting with 0x0f. Zero means none, so an instance at chunk
// offset 0 is also reported as none.
std::uint32_t NestedInstanceAt(Bytes chunk, std::uint32_t off, std::uint32_t size) {
    // Testing off first keeps the subtraction from wrapping. The ten-byte minimum also covers the
    // four bytes that RunNested reads at offset 6 of the instance.
    if (off > chunk.size() || size > chunk.size() - off || size < 10) return 0;
    const std::uint8_t* p = chunk.data() + off;
    if (p[0] == 0x0c) return off;
    if (size >= 4 + 10 && p[0] == 0x0f && p[4] == 0x0c) return off + 4;
    return 0;
}

template <class Values>
bool ReadNestedInstanceInto(Bytes chunk, std::uint32_t off, std::uint32_t size, TemplateDef& def, Values& values) {
    const std::uint32_t at = NestedInstanceAt(chunk, off, size);
    if (!at) return false;
    std::uint32_t after = 0;
    std::string why;
    if (!ReadTemplateInstance(chunk, at, off + size, def, values, after, why)) return false;
    // The walker stops at the end-of-fragment token; nothing but it may follow.
    return after == off + size || chunk[after] == 0x00;
}

bool ReadNestedInstance(Bytes chunk, std::uint32_t off, std::uint32_t size, TemplateDef& def,
                        std::vector<Value>& values) {
    return ReadNestedInstanceInto(chunk, off, size, def, values);
}

bool ReadNestedInstance(Bytes chunk, std::uint32_t off, std::uint32_t size, TemplateDef& def,
                        InstanceValues& values) {
    return ReadNestedInstanceInto(chunk, off, size, def, values);
}

namespace {

// State shared by a record's program and the programs of its nested values.
struct RunContext {
    const ChunkPrograms* programs = nullptr;
    // All nested values of one record share one work limit, as they do
    // when the whole record is walked.
    std::uint32_t budget = Limits{}.maxTokens;
    int depth = 0;
    // String values' line breaks written as character references.
    bool lineBreaksAsReferences = false;
    // Something was written that may hold a line break, or a tab, '"' or
    // processing instruction outside element text (see RunXmlProgram).
    bool notOneLine = false;
    std::u16string scratch, text16;
    std::string text8;
    // A string whose end the run may write at and cut back: the caller's.
    std::string* spare = nullptr;
};

// Nested template instances rendered by their programs, at most this deep;
// deeper ones are walked (and meet the walker's own nesting limit).
constexpr int kMaxProgramDepth = 3;

// Output-type specific pieces of the runner.
struct Utf16Out {
    using String = std::u16string;
    static const char16_t* Text(const XmlProgram& p) { return p.text.data(); }
    static std::uint32_t Begin(const XmlOp& op) { return op.begin; }
    static std::uint32_t Length(const XmlOp& op) { return op.length; }
    static std::uint32_t EndBegin(const XmlOp& op) { return op.endBegin; }
    static std::uint32_t EndLength(const XmlOp& op) { return op.endLength; }
    static void Ascii(String& out, const char* s) {
        while (*s) out.push_back(char16_t(*s++));
    }
    static void Value(String& out, const evtx::Value& v, bool attribute, RunContext& ctx) {
        AppendXmlValue(v, attribute, out, ctx.scratch);
    }
    static bool Nested(String& out, Bytes chunk, std::uint32_t off, std::uint32_t size, std::size_t maxChars,
                       std::uint32_t& budget, RunContext&, std::string& error, std::uint32_t& errorOffset) {
        XmlSink sink(out, maxChars);
        // All nested values of one record share one work limit, as they do
        // when the whole record is walked.
        BudgetedWalk w(chunk, sink, budget);
        const bool ok = w.WalkNested(off, off + size);
        if (!ok) {
            error = w.error();
            errorOffset = w.errorOffset();
            return false;
        }
        if (const char* problem = sink.problem()) {
            error = problem;
            return false;
        }
        return true;
    }
};

// UTF-8, into a std::string (`Out`) or a FixedOut.
template <class Out>
struct Utf8Out {
    using String = Out;
    static const char* Text(const XmlProgram& p) { return p.text8.data(); }
    static std::uint32_t Begin(const XmlOp& op) { return op.begin8; }
    static std::uint32_t Length(const XmlOp& op) { return op.length8; }
    static std::uint32_t EndBegin(const XmlOp& op) { return op.endBegin8; }
    static std::uint32_t EndLength(const XmlOp& op) { return op.endLength8; }
    static void Ascii(String& out, const char* s) { out.append(s, std::strlen(s)); }
    // Text the library's other writers append to a std::string.
    template <class F>
    static void Through(String& out, RunContext& ctx, F&& write) {
        if constexpr (std::is_same_v<String, std::string>) {
            write(out);
        } else {
            // Written past the end of the caller's string, which has room
            // to spare, and taken back from there.
            std::string& t = ctx.spare ? *ctx.spare : ctx.text8;
            const std::size_t at = t.size();
            write(t);
            out.append(t.data() + at, t.size() - at);
            t.resize(at);
        }
    }
    static void Value(String& out, const evtx::Value& v, bool attribute, RunContext& ctx) {
        if (v.type == ValueType::String && !v.isArray) {
            const std::size_t chars = v.size / 2;
            if (!attribute) {
                if (ctx.lineBreaksAsReferences) AppendXmlUtf8<XmlUtf8<false, true>>(v.data, chars, out);
                else AppendXmlUtf8<XmlUtf8<false, false>>(v.data, chars, out);
                return;
            }
            const std::size_t at = out.size();
            if (ctx.lineBreaksAsReferences) AppendXmlUtf8<XmlUtf8<true, true>>(v.data, chars, out);
            else AppendXmlUtf8<XmlUtf8<true, false>>(v.data, chars, out);
            // Line breaks and tabs came as references; a '"' in an
            // attribute value stays as it is.
            if (std::memchr(out.data() + at, '"', out.size() - at)) ctx.notOneLine = true;
            return;
        }
        // Every other type but ANSI strings is ASCII with nothing to escape.
        if (v.type != ValueType::String && v.type != ValueType::AnsiString) {
            Through(out, ctx, [&](std::string& o) { AppendValueTextUtf8(v, o); });
            return;
        }
        std::u16string& text = ctx.text16;
        text.clear();
        AppendXmlValue(v, attribute, text, ctx.scratch);
        for (char16_t c : text)
            if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'"') ctx.notOneLine = true;
        Through(out, ctx, [&](std::string& o) { AppendUtf16ToUtf8(text, o); });
    }
    static bool Nested(String& out, Bytes chunk, std::uint32_t off, std::uint32_t size, std::size_t maxChars,
                       std::uint32_t& budget, RunContext& ctx, std::string& error, std::uint32_t& errorOffset) {
        std::u16string& text = ctx.text16;
        text.clear();
        if (!Utf16Out::Nested(text, chunk, off, size, maxChars, budget, ctx, error, errorOffset)) return false;
        Through(out, ctx, [&](std::string& o) { AppendUtf16ToUtf8(text, o); });
        return true;
    }
};

template <class O>
bool Run(Bytes chunk, const XmlProgram& program, std::span<const Value> values, typename O::String& out,
         std::size_t maxChars, std::string& error, std::uint32_t& errorOffset, RunContext& ctx);

// A nested binary XML value: by its template's program when it is one
// template instance whose template has one, else walked.
template <class O>
bool RunNested(Bytes chunk, std::uint32_t off, std::uint32_t size, typename O::String& out, std::size_t maxChars,
               std::string& error, std::uint32_t& errorOffset, RunContext& ctx) {
    const std::uint32_t at = ctx.programs && ctx.depth < kMaxProgramDepth ? NestedInstanceAt(chunk, off, size) : 0;
    if (at) {
        if (const XmlProgram* nested = ctx.programs->Xml(Le32(chunk.data() + at + 6))) {
            InstanceValues values;
            TemplateDef def;
            if (ReadNestedInstance(chunk, off, size, def, values)) {
                const std::uint32_t cost = static_cast<std::uint32_t>(nested->ops.size()) + 1;
                if (cost > ctx.budget) {
                    error = "binary XML expands beyond the work limit";
                    errorOffset = off;
                    return false;
                }
                ctx.budget -= cost;
                ++ctx.depth;
                const bool ok = Run<O>(chunk, *nested, values.view(), out, maxChars, error, errorOffset, ctx);
                --ctx.depth;
                return ok;
            }
        }
    }
    ctx.notOneLine = true;  // the walk writes line breaks as they are
    return O::Nested(out, chunk, off, size, maxChars, ctx.budget, ctx, error, errorOffset);
}

constexpr Value kNoValue{};

// The value a substitution op puts in.  Empty binary XML in content is no
// value, as the walker reports it.
inline const Value& SubstitutionValue(const XmlOp& op, std::span<const Value> values) {
    if (op.index >= values.size()) return kNoValue;
    const Value& v = values[op.index];
    if (v.type == ValueType::BinXml && !v.isArray && !op.inAttribute && v.size == 0) return kNoValue;
    return v;
}

// Nested binary XML, walked (or run by its own program) into the output.
inline bool IsNestedXml(const Value& v, bool inAttribute) {
    return v.type == ValueType::BinXml && !v.isArray && !inAttribute;
}

template <class O>
bool Run(Bytes chunk, const XmlProgram& program, std::span<const Value> values, typename O::String& out,
         std::size_t maxChars, std::string& error, std::uint32_t& errorOffset, RunContext& ctx) {
    using View = std::basic_string_view<typename O::String::value_type>;
    // No member initialisers: the stack's frames are left unset until
    // pushed, so a run does not clear the whole stack.
    struct Frame {
        std::size_t start;
        std::size_t contentStart;
        bool real;
        bool absent;
    };
    // Depth is bounded by the template, itself bounded by the walker's
    // element depth limit: the open elements fit a fixed stack.  (No
    // thread_local buffers in this library: it is linked into a DLL, where
    // thread-local destructors at unload are fragile with MinGW.)
    struct Stack {
        Frame frames[Limits{}.maxElementDepth + 2];
        std::size_t n = 0;
        bool empty() const { return n == 0; }
        Frame& back() { return frames[n - 1]; }
        void pop_back() { --n; }
        bool push(const Frame& f) {
            if (n == sizeof frames / sizeof frames[0]) return false;
            frames[n++] = f;
            return true;
        }
    } stack;
    bool inAttribute = false;
    std::size_t attrStart = 0;
    bool attrReal = false, attrAbsent = false;
    const auto* text = O::Text(program);
    if (!program.plainText) ctx.notOneLine = true;
    auto markReal = [&] {
        if (inAttribute) attrReal = true;
        else if (!stack.empty()) stack.back().real = true;
    };
    // Writes a value that is not absent: nested binary XML walked into the
    // output, an array in element content as one element per item (the
    // element's start and end tags between items), any other as its text.
    auto write = [&](const Value& v, bool attribute, View openTag, View closeTag) {
        // Most values: one scalar's text.
        if (v.type != ValueType::BinXml && (!v.isArray || attribute)) [[likely]] {
            O::Value(out, v, attribute, ctx);
            return true;
        }
        if (IsNestedXml(v, attribute)) {
            if (v.data < chunk.data() || v.data + v.size > chunk.data() + chunk.size()) {
                error = "nested binary XML outside the chunk";
                return false;
            }
            const auto off = static_cast<std::uint32_t>(v.data - chunk.data());
            return RunNested<O>(chunk, off, static_cast<std::uint32_t>(v.size), out, maxChars, error, errorOffset,
                                ctx);
        }
        if (!v.isArray || attribute) {
            O::Value(out, v, attribute, ctx);
            return true;
        }
        bool first = true;
        bool tooLarge = false;
        ForEachArrayItem(v, [&](const Value& item) {
            if (tooLarge) return;
            if (!first) {
                out.append(closeTag);
                out.append(openTag);
            }
            first = false;
            O::Value(out, item, false, ctx);
            tooLarge = out.size() > maxChars;
        });
        if (tooLarge) {
            error = "rendered event exceeds the size limit";
            return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < program.ops.size(); ++i) {
        const XmlOp& op = program.ops[i];
        switch (op.kind) {
            case XmlOp::Literal:
                if (op.real) markReal();
                out.append(text + O::Begin(op), O::Length(op));
                break;
            case XmlOp::ElementStart:
                markReal();
                if (!stack.push(Frame{out.size(), 0, false, false})) {
                    error = "elements nested too deeply";
                    return false;
                }
                out.append(text + O::Begin(op), O::Length(op));
                if (op.closes) stack.back().contentStart = out.size();
                break;
            case XmlOp::CloseStart:
                out.push_back('>');
                if (!stack.empty()) stack.back().contentStart = out.size();
                break;
            case XmlOp::CloseEmpty:
                O::Ascii(out, "/>");
                if (!stack.empty()) stack.pop_back();
                break;
            case XmlOp::ElementEnd:
                if (!stack.empty()) {
                    const Frame f = stack.back();
                    stack.pop_back();
                    if (LeftOut(f.absent, f.real)) {
                        out.resize(f.start);
                        break;
                    }
                }
                out.append(text + O::Begin(op), O::Length(op));
                if (out.size() > maxChars) {
                    error = "rendered event exceeds the size limit";
                    return false;
                }
                break;
            case XmlOp::AttributeStart:
                inAttribute = true;
                attrStart = out.size();
                attrReal = attrAbsent = false;
                break;
            case XmlOp::AttributeEnd:
                inAttribute = false;
                if (LeftOut(attrAbsent, attrReal)) out.resize(attrStart);
                else out.push_back('\'');
                break;
            case XmlOp::Substitution: {
                const Value& v = SubstitutionValue(op, values);
                if (IsAbsent(v, op.optional)) {
                    if (inAttribute) attrAbsent = true;
                    else if (!stack.empty()) stack.back().absent = true;
                    break;
                }
                markReal();
                if (IsNestedXml(v, op.inAttribute) || !v.isArray || op.inAttribute || stack.empty()) {
                    if (!write(v, op.inAttribute, {}, {})) return false;
                    break;
                }
                // An array in element content repeats the element per item:
                // its closing tag is the next ElementEnd of this depth.
                const Frame& f = stack.back();
                const auto openTag = out.substr(f.start, f.contentStart - f.start);
                View closeTag;
                int depth = 0;
                for (std::size_t k = i + 1; k < program.ops.size(); ++k) {
                    const XmlOp& e = program.ops[k];
                    if (e.kind == XmlOp::ElementStart) ++depth;
                    else if (e.kind == XmlOp::CloseEmpty) --depth;
                    else if (e.kind == XmlOp::ElementEnd && depth-- == 0) {
                        closeTag = View(text + O::Begin(e), O::Length(e));
                        break;
                    }
                }
                if (!write(v, false, openTag, closeTag)) return false;
                break;
            }
            case XmlOp::SubstitutionElement: {
                // As ElementStart, Substitution and ElementEnd: the element
                // marks its parent's content present, even when left out.
                markReal();
                const Value& v = SubstitutionValue(op, values);
                if (IsAbsent(v, op.optional)) break;
                const View openTag(text + O::Begin(op), O::Length(op));
                const View closeTag(text + O::EndBegin(op), O::EndLength(op));
                out.append(openTag);
                if (v.type != ValueType::BinXml && !v.isArray) O::Value(out, v, false, ctx);
                else if (!write(v, false, openTag, closeTag)) return false;
                out.append(closeTag);
                if (out.size() > maxChars) {
                    error = "rendered event exceeds the size limit";
                    return false;
                }
                break;
            }
            case XmlOp::SubstitutionAttribute: {
                // As AttributeStart, its text, Substitution and AttributeEnd.
                const Value& v = SubstitutionValue(op, values);
                if (IsAbsent(v, op.optional)) break;
                out.append(text + O::Begin(op), O::Length(op));
                if (v.type != ValueType::BinXml) O::Value(out, v, true, ctx);
                else if (!write(v, true, {}, {})) return false;
                out.push_back('\'');
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool RunXmlProgram(Bytes chunk, const XmlProgram& program, std::span<const Value> values,
                   std::u16string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset,
                   const ChunkPrograms* programs) {
    RunContext ctx;
    ctx.programs = programs;
    return Run<Utf16Out>(chunk, program, values, out, maxChars, error, errorOffset, ctx);
}

bool RunXmlProgram(Bytes chunk, const XmlProgram& program, std::span<const Value> values,
                   std::string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset,
                   const ChunkPrograms* programs, bool lineBreaksAsReferences, bool* oneLine) {
    // Nearly every event fits a buffer on the stack, appended to `out` at
    // once; a longer one is written again, straight into `out`.
    {
        char buf[16384];
        FixedOut fixed(buf, sizeof buf);
        RunContext ctx;
        ctx.programs = programs;
        ctx.lineBreaksAsReferences = lineBreaksAsReferences;
        ctx.spare = &out;
        const std::size_t limit = maxChars > out.size() ? maxChars - out.size() : 0;
        const bool ok = Run<Utf8Out<FixedOut>>(chunk, program, values, fixed, limit, error, errorOffset, ctx);
        if (!fixed.full()) {
            if (ok) out.append(fixed.data(), fixed.size());
            if (oneLine) *oneLine = ok && lineBreaksAsReferences && !ctx.notOneLine;
            return ok;
        }
    }
    RunContext ctx;
    ctx.programs = programs;
    ctx.lineBreaksAsReferences = lineBreaksAsReferences;
    const bool ok = Run<Utf8Out<std::string>>(chunk, program, values, out, maxChars, error, errorOffset, ctx);
    if (oneLine) *oneLine = ok && lineBreaksAsReferences && !ctx.notOneLine;
    return ok;
}

}  // namespace evtx::detail
