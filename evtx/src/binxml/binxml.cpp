#include "binxml/binxml.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx::detail {

// Compares bytes because the stored UTF-16LE text may be unaligned. Each code unit needs the ASCII
// character in its low byte and zero in its high byte, so "Id" matches 49 00 64 00. The length
// test comes first and keeps the loop inside the name.
bool Name::Is(const char* ascii) const {
    std::size_t n = std::strlen(ascii);
    if (n != count) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (chars[2 * i] != static_cast<unsigned char>(ascii[i]) || chars[2 * i + 1] != 0) return false;
    return true;
}

void Name::AppendTo(std::u16string& out) const { AppendUtf16Le(chars, count, out); }

// A stored name has 8 bytes of header, with the count of UTF-16 code units at +6, then the
// characters. `out` points into the chunk, so it is valid only while those bytes are. It is left
// untouched on failure.
bool ReadName(Bytes chunk, std::uint32_t offset, Name& out) {
    if (!Fits(chunk, offset, 8)) return false;
    std::uint16_t count = Le16(chunk.data() + offset + 6);
    if (!Fits(chunk, offset + 8, std::size_t(count) * 2)) return false;
    out.chars = chunk.data() + offset + 8;
    out.count = count;
    return true;
}

// The body size sits at +20 of a 24-byte header, so a definition at 600 with size 100 has its body
// in [624, 724). Offsets below 128 would lie in the chunk header and are refused.
bool ReadTemplateDef(Bytes chunk, std::uint32_t offset, TemplateDef& out) {
    if (offset < 128 || !Fits(chunk, offset, 24)) return false;
    std::uint32_t size = Le32(chunk.data() + offset + 20);
    if (!Fits(chunk, offset + 24, size)) return false;
    out.offset = offset;
    out.bodyBegin = offset + 24;
    out.bodyEnd = offset + 24 + size;
    return true;
}

namespace {

// Where a template instance's values lie: its value descriptors (4 bytes
// each: size, type, padding) and the values after them, all checked to lie
// inside [0, limit).
struct InstanceLayout {
    const std::uint8_t* desc = nullptr;
    const std::uint8_t* values = nullptr;
    std::uint32_t count = 0;
    std::uint32_t end = 0;  // after the last value
    bool nested = false;    // some value is non-empty binary XML
};

constexpr std::uint8_t kBinXmlType = static_cast<std::uint8_t>(ValueType::BinXml);

// The descriptors' sizes added up, and whether one of them describes
// non-empty binary XML: with SSE2 four descriptors a step.
inline std::size_t SumSizes(const std::uint8_t* desc, std::uint32_t count, bool& nested) {
    std::size_t total = 0;
    std::uint32_t i = 0;
    bool hit = false;
#if defined(__SSE2__)
    const __m128i sizeMask = _mm_set1_epi32(0xffff), typeMask = _mm_set1_epi32(0xff0000);
    const __m128i binXml = _mm_set1_epi32(std::int32_t(kBinXmlType) << 16);
    __m128i found = _mm_setzero_si128();
    while (count - i >= 4) {
        // At most 2^16 steps per block: a 32-bit lane cannot overflow.
        const std::uint32_t steps = (count - i) / 4 < 65536 ? (count - i) / 4 : 65536;
        __m128i acc = _mm_setzero_si128();
        for (std::uint32_t k = 0; k < steps; ++k, i += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(desc + 4 * std::size_t(i)));
            const __m128i size = _mm_and_si128(x, sizeMask);
            acc = _mm_add_epi32(acc, size);
            const __m128i isXml = _mm_cmpeq_epi32(_mm_and_si128(x, typeMask), binXml);
            found = _mm_or_si128(found, _mm_andnot_si128(_mm_cmpeq_epi32(size, _mm_setzero_si128()), isXml));
        }
        std::uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
        total += std::size_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    hit = _mm_movemask_epi8(found) != 0;
#endif
    for (; i < count; ++i) {
        const std::uint16_t size = Le16(desc + 4 * i);
        total += size;
        hit |= desc[4 * i + 2] == kBinXmlType && size > 0;
    }
    nested = hit;
    return total;
}

bool LayOut(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def, InstanceLayout& out,
            std::string& error) {
    if (limit > chunk.size()) limit = static_cast<std::uint32_t>(chunk.size());
    Bytes range = chunk.first(limit);
    Cursor c(range, pos);
    c.U8();   // 0x0c
    c.U8();   // unknown
    c.U32();  // template id
    std::uint32_t defOffset = c.U32();
    if (!c.ok()) {
        error = "template instance truncated";
        return false;
    }
    std::uint32_t afterHeader = static_cast<std::uint32_t>(c.pos());
    if (!ReadTemplateDef(chunk, defOffset, def)) {
        error = "template definition offset out of the chunk";
        return false;
    }
    // A definition placed right here is followed by the instance data;
    // otherwise the data follows the instance header.
    std::uint32_t dataPos = defOffset == afterHeader ? def.bodyEnd : afterHeader;
    Cursor d(range, dataPos);
    std::uint32_t count = d.U32();
    if (!d.ok() || count > d.remaining() / 4) {
        error = "template value count exceeds the record";
        return false;
    }
    const std::uint8_t* desc = d.Take(std::size_t(count) * 4);
    bool nested = false;
    const std::size_t total = SumSizes(desc, count, nested);
    if (total > d.remaining()) {
        error = "template values exceed the record";
        return false;
    }
    out.desc = desc;
    out.count = count;
    out.values = d.here();
    out.end = static_cast<std::uint32_t>(d.pos() + total);
    out.nested = nested;
    return true;
}

}  // namespace

namespace {

// The types of nearly every value of real events, stored with their
// natural size, decoded without DecodeValue's general checks (which give
// the same for them); every other type and size goes through it.
inline void DecodeOne(std::uint8_t type, const std::uint8_t* p, std::uint16_t size, Value* v) {
    auto plain = [&](ValueType t, std::uint64_t u) {
        Value* o = new (v) Value;
        o->type = t;
        o->u = u;
        o->data = p;
        o->size = size;
    };
    switch (static_cast<ValueType>(type)) {
        case ValueType::Null: case ValueType::String: case ValueType::BinXml:
            plain(static_cast<ValueType>(type), 0);
            return;
        case ValueType::Sid:
            if (IsValidSid(p, size)) plain(ValueType::Sid, 0);
            else new (v) Value;
            return;
        case ValueType::Byte:
            if (size == 1) return plain(ValueType::Byte, p[0]);
            break;
        case ValueType::UInt16:
            if (size == 2) return plain(ValueType::UInt16, Le16(p));
            break;
        case ValueType::UInt32: case ValueType::HexInt32:
            if (size == 4) return plain(static_cast<ValueType>(type), Le32(p));
            break;
        case ValueType::UInt64: case ValueType::HexInt64: case ValueType::FileTime:
            if (size == 8) return plain(static_cast<ValueType>(type), Le64(p));
            break;
        case ValueType::Guid:
            if (size == 16) return plain(ValueType::Guid, 0);
            break;
        default:
            break;
    }
    new (v) Value(DecodeValue(type, p, size));
}

void DecodeValues(const InstanceLayout& l, Value* v) {
    const std::uint8_t* p = l.values;
    for (std::uint32_t i = 0; i < l.count; ++i) {
        const std::uint16_t size = Le16(l.desc + 4 * i);
        DecodeOne(l.desc[4 * i + 2], p, size, v + i);
        p += size;
    }
}

}  // namespace

bool ReadTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                          std::vector<Value>& values, std::uint32_t& end, std::string& error) {
    InstanceLayout l;
    if (!LayOut(chunk, pos, limit, def, l, error)) return false;
    values.resize(l.count);
    DecodeValues(l, values.data());
    end = l.end;
    return true;
}

bool ReadTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                          InstanceValues& values, std::uint32_t& end, std::string& error) {
    InstanceLayout l;
    if (!LayOut(chunk, pos, limit, def, l, error)) return false;
    DecodeValues(l, values.Resize(l.count));
    end = l.end;
    return true;
}

bool ReadTemplateInstanceSlots(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                               std::span<const std::uint16_t> slots, std::vector<Value>& values, std::uint32_t& end,
                               std::string& error) {
    InstanceLayout l;
    if (!LayOut(chunk, pos, limit, def, l, error)) return false;
    values.resize(l.count);
    Value* v = values.data();
    std::size_t offset = 0;  // of value i, from the first
    std::uint32_t i = 0;
    for (std::uint16_t slot : slots) {
        if (slot >= l.count) break;
        for (; i < slot; ++i) offset += Le16(l.desc + 4 * i);
        v[slot] = DecodeValue(l.desc[4 * slot + 2], l.values + offset, Le16(l.desc + 4 * slot));
    }
    end = l.end;
    return true;
}

bool CheckTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                           std::uint32_t& end, bool& nested, std::string& error) {
    InstanceLayout l;
    if (!LayOut(chunk, pos, limit, def, l, error)) return false;
    nested = l.nested;
    end = l.end;
    return true;
}

struct WalkerImpl {
    Walker& w;
    Bytes chunk;

    // Keeps the first error, which is the one nearest the cause, while callers unwind. Returning
    // false lets them write `return Fail(...)`.
    bool Fail(std::size_t off, const char* msg) {
        if (w.error_.empty()) {
            w.error_ = msg;
            w.errorOffset_ = static_cast<std::uint32_t>(off);
        }
        return false;
    }
    // Called before each token of a stream, each attribute and each step of element content. A
    // sink that asked to stop also gives false but leaves the error empty, which is how the Walk
    // functions tell a stop from a failure. The count guards against small input that expands
    // enormously through repeated templates.
    bool Tick(std::size_t off) {
        if (w.sink_.stop) return false;
        if (++w.tokens_ > w.limits_.maxTokens) return Fail(off, "binary XML expands beyond the work limit");
        return true;
    }

    // Reads a name reference (offset, and the name itself when it is
    // stored right here) and leaves the cursor after it.
    bool ReadNameRef(Cursor& c, Name& name) {
        std::size_t at = c.pos();
        std::uint32_t off = c.U32();
        if (!c.ok()) return Fail(at, "name offset truncated");
        // Names live in the records area of the chunk, never in its header.
        if (off < 512 || !ReadName(chunk, off, name)) return Fail(at, "name offset out of the chunk");
        if (name.count == 0) return Fail(at, "empty name");
        if (off == c.pos()) c.Skip(8 + std::size_t(name.count) * 2 + 2);
        if (!c.ok()) return Fail(at, "inline name truncated");
        if (w.nameFields_) w.nameFields_->push_back(NameField{static_cast<std::uint32_t>(at), off});
        return true;
    }

    // Tells whether the 4 bytes at `field` could be a name offset: either the name follows
    // directly, or it was stored before this element began. It reports no error, because Element
    // uses it to try both layouts.
    bool PlausibleNameField(std::size_t start, std::size_t field) {
        if (!Fits(chunk, field, 4)) return false;
        std::uint32_t off = Le32(chunk.data() + field);
        return off == field + 4 || (off >= 128 && off < start);
    }

    // Walks tokens in [pos, end). `subs` supplies substitution values, and null means report slots
    // instead. `depth` and `nesting` are handed on through templates and nested values rather than
    // restarted, so the limits hold for the whole expansion and also end a template that refers to
    // itself.
    bool Stream(std::uint32_t pos, std::uint32_t end, const std::vector<Value>* subs, bool depIds, int depth,
                int nesting) {
        if (end > chunk.size() || pos > end) return Fail(pos, "binary XML range out of the chunk");
        Cursor c(chunk.first(end), pos);
        while (!c.AtEnd()) {
            if (!Tick(c.pos())) return false;
            std::uint8_t t = c.Peek();
            // Bit 0x40 is a flag on the token, so 0x41 and 0x01 are both an element start. Masking
            // it off lets one case handle both.
            switch (t & 0xbf) {
                case 0x00:
                    return true;
                case 0x0f:
                    // The fragment header is 4 bytes including its token, which Peek has not
                    // consumed.
                    c.Skip(4);
                    break;
                case 0x0c:
                    if (!TemplateInstance(c, end, depth, nesting)) return false;
                    break;
                case 0x01:
                    if (!Element(c, subs, depIds, depth, nesting)) return false;
                    break;
                case 0x05: case 0x0d: case 0x0e: case 0x07: case 0x08: case 0x09: case 0x0a:
                    if (!Content(c, subs, depth, nesting, false)) return false;
                    break;
                default:
                    return Fail(c.pos(), "unexpected binary XML token");
            }
        }
        if (!c.ok()) return Fail(c.pos(), "binary XML truncated");
        return true;
    }

    bool Element(Cursor& c, const std::vector<Value>* subs, bool depIds, int depth, int nesting) {
        std::size_t start = c.pos();
        if (depth >= w.limits_.maxElementDepth) return Fail(start, "elements nested too deeply");
        std::uint8_t tok = c.U8();
        // Elements in templates carry a 2-byte dependency id, elements in
        // nested binary XML values do not; when the expected layout gives an
        // impossible name offset and the other one does not, use the other.
        bool withDep = depIds;
        // The name offset comes after the token (1 byte), the optional dependency id (2) and the
        // data size (4), hence 7 or 5. For an element at 1000 with an id, the field is at 1007 and
        // an inline name would make it hold 1011. When both layouts or neither look possible, the
        // expected one stays.
        if (!PlausibleNameField(start, start + (withDep ? 7 : 5)) &&
            PlausibleNameField(start, start + (withDep ? 5 : 7)))
            withDep = !withDep;
        if (withDep) c.Skip(2);
        c.U32();  // data size: not needed, the tokens delimit the element
        Name name;
        if (!ReadNameRef(c, name)) return false;
        w.sink_.StartElement(name);
        // The flag bit says that an attribute list follows. Its size is read just to step over it;
        // the list ends at the first token that is not an attribute.
        if (tok & 0x40) {
            c.U32();  // attribute list size
            while (c.ok() && (c.Peek() & 0xbf) == 0x06) {
                if (!Tick(c.pos())) return false;
                c.U8();
                Name an;
                if (!ReadNameRef(c, an)) return false;
                w.sink_.StartAttribute(an);
                while (c.ok() && !c.AtEnd()) {
                    std::uint8_t v = c.Peek() & 0xbf;
                    // An attribute value has no end token, so it runs until a token that cannot be
                    // part of it, such as the next attribute or the end of the start tag. CDATA,
                    // processing instructions and elements are therefore not taken as attribute
                    // content.
                    if (v != 0x05 && v != 0x0d && v != 0x0e && v != 0x08 && v != 0x09) break;
                    if (!Content(c, subs, depth, nesting, true)) return false;
                }
                w.sink_.EndAttribute();
            }
        }
        std::size_t closeAt = c.pos();
        std::uint8_t close = c.U8();
        if (!c.ok()) return Fail(closeAt, "element truncated");
        if (close == 0x03) {
            w.sink_.CloseEmpty();
            return true;
        }
        if (close != 0x02) return Fail(closeAt, "start tag not closed");
        w.sink_.CloseStart();
        // Leaves through the end token, an error or a stop. After a stop the sink may get no
        // EndElement for elements still open, so a sink that stops must not count on balanced
        // calls.
        for (;;) {
            if (!Tick(c.pos())) return false;
            if (c.AtEnd()) return Fail(c.pos(), "element not ended");
            std::uint8_t t = c.Peek();
            switch (t & 0xbf) {
                case 0x04:
                    c.U8();
                    w.sink_.EndElement();
                    return true;
                case 0x01:
                    if (!Element(c, subs, depIds, depth + 1, nesting)) return false;
                    break;
                case 0x05: case 0x0d: case 0x0e: case 0x07: case 0x08: case 0x09: case 0x0a:
                    if (!Content(c, subs, depth + 1, nesting, false)) return false;
                    break;
                case 0x0c:
                    if (!TemplateInstance(c, static_cast<std::uint32_t>(chunk.size()), depth + 1, nesting))
                        return false;
                    break;
                case 0x0f:
                    c.Skip(4);
                    break;
                default:
                    return Fail(c.pos(), "unexpected token in element content");
            }
        }
    }

    // Consumes one content token and its operands. Lengths are in UTF-16 code units, hence the
    // doubling for bytes, and the pointers passed to the sink refer to the chunk itself. Data is
    // handed over only after the cursor has been checked.
    bool Content(Cursor& c, const std::vector<Value>* subs, int depth, int nesting, bool inAttribute) {
        std::size_t at = c.pos();
        std::uint8_t t = c.U8() & 0xbf;
        switch (t) {
            case 0x05: {
                std::uint8_t type = c.U8();
                if (type != 0x01) return Fail(at, "value text is not a string");
                std::uint16_t n = c.U16();
                const std::uint8_t* p = c.Take(std::size_t(n) * 2);
                if (!c.ok()) return Fail(at, "value text truncated");
                w.sink_.Text(p, n);
                return true;
            }
            case 0x0d: case 0x0e: {
                std::uint16_t index = c.U16();
                std::uint8_t type = c.U8();
                if (!c.ok()) return Fail(at, "substitution truncated");
                return Substitute(index, type, t == 0x0e, subs, depth, nesting, inAttribute);
            }
            case 0x07: {
                std::uint16_t n = c.U16();
                const std::uint8_t* p = c.Take(std::size_t(n) * 2);
                if (!c.ok()) return Fail(at, "CDATA truncated");
                w.sink_.CData(p, n);
                return true;
            }
            case 0x08: {
                std::uint16_t v = c.U16();
                if (!c.ok()) return Fail(at, "character reference truncated");
                w.sink_.CharRef(v);
                return true;
            }
            case 0x09: {
                Name n;
                if (!ReadNameRef(c, n)) return false;
                w.sink_.EntityRef(n);
                return true;
            }
            case 0x0a: {
                Name target;
                if (!ReadNameRef(c, target)) return false;
                if ((c.U8() & 0xbf) != 0x0b) return Fail(c.pos(), "processing instruction without data");
                std::uint16_t n = c.U16();
                const std::uint8_t* p = c.Take(std::size_t(n) * 2);
                if (!c.ok()) return Fail(at, "processing instruction truncated");
                w.sink_.ProcessingInstruction(target, p, n);
                return true;
            }
            default:
                return Fail(at, "unexpected content token");
        }
    }

    bool Substitute(std::uint16_t index, std::uint8_t type, bool optional, const std::vector<Value>* subs,
                    int depth, int nesting, bool inAttribute) {
        // Without values this is a template body being walked by itself, so the sink learns which
        // value belongs here and whether it is optional.
        if (!subs) {
            w.sink_.Slot(index, type, optional);
            return true;
        }
        // An index past the list gives Null instead of an error, so an optional substitution
        // counts as absent.
        Value v = index < subs->size() ? (*subs)[index] : Value{};
        if (v.type == ValueType::BinXml && !v.isArray && !inAttribute) {
            // Empty binary XML is passed on as Null so that the rule for absent values can leave
            // out the element around it.
            if (v.size == 0) {
                w.sink_.Substitution(Value{}, optional);
                return true;
            }
            if (nesting + 1 > w.limits_.maxNesting) return Fail(0, "nested binary XML too deep");
            // The value becomes an offset by pointer subtraction, which has a meaning only when
            // its bytes lie in this chunk.
            if (v.data < chunk.data() || v.data + v.size > chunk.data() + chunk.size())
                return Fail(0, "nested binary XML outside the chunk");
            auto off = static_cast<std::uint32_t>(v.data - chunk.data());
            static const std::vector<Value> kNone;
            // Passes an empty list and not null: a substitution inside the nested fragment then
            // yields Null, where null would make it a slot of the outer template. Elements here
            // are expected without dependency ids.
            return Stream(off, off + v.size, &kNone, false, depth, nesting + 1);
        }
        w.sink_.Substitution(v, optional);
        return true;
    }

    bool TemplateInstance(Cursor& c, std::uint32_t end, int depth, int nesting) {
        std::size_t at = c.pos();
        if (nesting + 1 > w.limits_.maxNesting) return Fail(at, "templates nested too deeply");
        ++w.instances_;
        TemplateDef def;
        std::vector<Value> values;
        std::uint32_t after = 0;
        std::string err;
        if (!ReadTemplateInstance(chunk, static_cast<std::uint32_t>(at), end, def, values, after, err)) {
            if (w.error_.empty()) {
                w.error_ = err;
                w.errorOffset_ = static_cast<std::uint32_t>(at);
            }
            return false;
        }
        if (!Stream(def.bodyBegin, def.bodyEnd, &values, true, depth, nesting + 1)) return false;
        c.Skip(after - at);
        return c.ok() || Fail(at, "template instance truncated");
    }
};

// Walks a record's content from nesting level 0. A walk that the sink stopped counts as success;
// false means that an error was recorded.
bool Walker::WalkRecord(std::uint32_t begin, std::uint32_t end) {
    static const std::vector<Value> kNone;
    WalkerImpl impl{*this, chunk_};
    bool ok = impl.Stream(begin, end, &kNone, true, 0, 0);
    return ok || (error_.empty() && sink_.stop);
}

// For a binary XML value walked separately from its record: elements are expected without
// dependency ids, and nesting starts at 1 because the value is already one level deep.
bool Walker::WalkNested(std::uint32_t begin, std::uint32_t end) {
    static const std::vector<Value> kNone;
    WalkerImpl impl{*this, chunk_};
    bool ok = impl.Stream(begin, end, &kNone, false, 0, 1);
    return ok || (error_.empty() && sink_.stop);
}

// The null value list makes the body's own substitutions arrive as Slot calls, so the result does
// not depend on any one event's values.
bool Walker::WalkTemplateBody(const TemplateDef& def) {
    WalkerImpl impl{*this, chunk_};
    bool ok = impl.Stream(def.bodyBegin, def.bodyEnd, nullptr, true, 0, 0);
    return ok || (error_.empty() && sink_.stop);
}

}  // namespace evtx::detail
