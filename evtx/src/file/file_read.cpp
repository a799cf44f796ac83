// Reading one record (system values, payload items, XML), and the file's
// tables and index.
#include <algorithm>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/data_items.h"
#include "values/data_program.h"
#include "file/chunk_scan.h"
#include "file/file_impl.h"
#include "binxml/tree.h"
#include "common/first_nul.h"
#include "values/value_decode.h"
#include "xml/xml_sink.h"

namespace evtx {

using detail::Le16;
using detail::Le32;

namespace {
// SystemPropertyType() by index, for the fast path.
constexpr ValueType kPropertyTypes[kSystemPropertyCount] = {
    ValueType::String, ValueType::Guid,   ValueType::UInt16,   ValueType::UInt16,   ValueType::Byte,
    ValueType::UInt16, ValueType::Byte,   ValueType::HexInt64, ValueType::FileTime, ValueType::UInt64,
    ValueType::Guid,   ValueType::Guid,   ValueType::UInt32,   ValueType::UInt32,   ValueType::String,
    ValueType::String, ValueType::Sid,    ValueType::Byte};
// Rendered XML of one event is far below this; more means a hostile
// template that multiplies its content.
constexpr std::size_t kMaxXmlChars = 16u << 20;
}  // namespace

Error File::Impl::RecordError(const RecordRef& r, std::uint32_t chunkOffset, std::string field,
                              std::string message) const {
    const std::uint64_t chunk = FileChunk(r.chunk);
    return Error{kFileHeaderBlockSize + chunk * kChunkSize + chunkOffset, std::int64_t(chunk), r.recordId,
                 std::move(field), std::move(message)};
}

bool File::Impl::ValidRef(const RecordRef& r, Error* err) const {
    // Callers may hand back a RecordRef of their own making; check it.
    if (r.chunk < chunks.size() && chunks[r.chunk].used && r.offset >= 512 && r.size >= 32 &&
        r.offset <= kChunkSize && r.size <= kChunkSize - r.offset)
        return true;
    if (err) *err = RecordError(r, 0, "record", "no such record in this file");
    return false;
}

namespace {

bool WalkTree(const File::Impl& f, const RecordRef& r, detail::Tree& tree, Error* err) {
    detail::TreeSink sink(tree);
    detail::Walker w(f.Chunk(r.chunk), sink);
    if (!w.WalkRecord(File::Impl::XmlBegin(r), File::Impl::XmlEnd(r))) {
        if (err) *err = f.RecordError(r, w.errorOffset(), "binxml", w.error());
        return false;
    }
    if (sink.tooLarge()) {
        if (err) *err = f.RecordError(r, File::Impl::XmlBegin(r), "binxml", "event has too many elements");
        return false;
    }
    return true;
}

// A chunk's compiled templates as the XML runner and the replay look them up.
class Programs final : public detail::ChunkPrograms, public detail::ChunkWalks {
public:
    Programs(const File::Impl& f, std::uint32_t chunk) : f_(f), chunk_(chunk) {}
    const detail::XmlProgram* Xml(std::uint32_t defOffset) const override {
        const File::Impl::ChunkTemplate* t = f_.FindTemplate(chunk_, defOffset);
        return t && t->compiled->xml.usable ? &t->compiled->xml : nullptr;
    }
    const detail::WalkProgram* Walk(std::uint32_t defOffset) const override {
        const File::Impl::ChunkTemplate* t = f_.FindTemplate(chunk_, defOffset);
        return t && t->compiled->walk.usable ? &t->compiled->walk : nullptr;
    }

private:
    const File::Impl& f_;
    std::uint32_t chunk_;
};

// The record's top-level template instance when it is all the record holds
// and its template was compiled: its values read into `values` (with
// `dataSlots`, of a template whose Data items are compiled, only the values
// those items read).
const File::Impl::ChunkTemplate* CompiledInstance(const File::Impl& f, const RecordRef& r, std::vector<Value>& values,
                                                  bool dataSlots = false) {
    detail::Bytes c = f.Chunk(r.chunk);
    const std::uint32_t begin = File::Impl::XmlBegin(r), end = File::Impl::XmlEnd(r);
    if (end < begin + 4 + 10 + 4 || c[begin] != 0x0f || c[begin + 4] != 0x0c) return nullptr;
    const File::Impl::ChunkTemplate* ct = f.FindTemplate(r.chunk, Le32(c.data() + begin + 4 + 6));
    if (!ct) return nullptr;
    detail::TemplateDef def;
    std::uint32_t after = 0;
    std::string why;
    const bool some = dataSlots && ct->compiled->data.usable;
    if (!(some ? detail::ReadTemplateInstanceSlots(c, begin + 4, end, def, ct->compiled->data.slots, values, after, why)
               : detail::ReadTemplateInstance(c, begin + 4, end, def, values, after, why)) ||
        def.offset != ct->defOffset || (after < end && c[after] != 0x00))
        return nullptr;
    return ct;
}

// The record as one instance of a template whose walk was recorded (nearly
// all records): its values read and the walk replayed into `sink`.
// Returns 1 on success, 0 when the record does not take this path, -1 on
// an error (reported in *err).
int ReplayRecord(const File::Impl& f, const RecordRef& r, detail::Sink& sink, std::vector<Value>& values, Error* err) {
    const File::Impl::ChunkTemplate* ct = CompiledInstance(f, r, values);
    if (!ct || !ct->compiled->walk.usable) return 0;
    const Programs programs(f, r.chunk);
    std::string why;
    std::uint32_t errorOffset = File::Impl::XmlBegin(r);
    if (detail::ReplayWalk(f.Chunk(r.chunk), ct->compiled->walk, values, sink, &programs, why, errorOffset)) return 1;
    if (err) *err = f.RecordError(r, errorOffset, "binxml", why);
    return -1;
}

int EventNode(const detail::Tree& t) { return t.Child(0, u"Event"); }

// False when the event has no System element.
bool SystemFromTree(const detail::Tree& t, SystemValues& out) {
    detail::OwnedBytes owned;
    out = SystemValues{};
    int sys = t.Child(EventNode(t), u"System");
    if (sys < 0) return false;
    for (int c : t.nodes[sys].children) {
        const detail::TreeNode& n = t.nodes[c];
        int p = detail::PropertyOfElement(n.name);
        if (p >= 0 && out.v[p].IsNull() && !n.text.empty())
            out.v[p] = detail::ConvertTextToProperty(SystemProperty(p), n.text, owned);
        for (const auto& a : n.attributes) {
            int q = detail::PropertyOfAttribute(n.name, a.first);
            if (q >= 0 && out.v[q].IsNull() && !a.second.empty())
                out.v[q] = detail::ConvertTextToProperty(SystemProperty(q), a.second, owned);
        }
    }
    out.storage = owned.Share();
    return true;
}

}  // namespace

namespace detail {

std::uint64_t EventRecordIdByWalk(Bytes chunk, std::uint32_t begin, std::uint32_t end, std::uint32_t maxTokens,
                                  std::uint32_t& tokens) {
    Tree tree;
    TreeSink sink(tree);
    Limits limits;
    if (maxTokens < limits.maxTokens) limits.maxTokens = maxTokens;
    Walker w(chunk, sink, limits);
    SystemValues sys;
    const bool ok = w.WalkRecord(begin, end);
    tokens = w.tokens();
    if (!ok || sink.tooLarge() || !SystemFromTree(tree, sys)) return 0;
    const Value& id = sys[SystemProperty::EventRecordId];
    return id.IsNull() ? 0 : id.u;
}

}  // namespace detail

namespace {

// Listings walk records in order, oldest or newest first: starts loading the
// record after this one, and the one before it (whose size is the copy
// stored just before this record).  The first 256 bytes hold the header,
// the value table and the values that carry the system properties.
[[gnu::always_inline]] inline void PrefetchNeighbours(detail::Bytes c, const RecordRef& r) {
#if defined(__GNUC__)
    if (r.offset + r.size + 256 <= kChunkSize)
        for (int line = 0; line < 4; ++line) __builtin_prefetch(c.data() + r.offset + r.size + 64 * line);
    if (r.offset >= 512 + 4) {
        const std::uint32_t before = Le32(c.data() + r.offset - 4);
        if (before <= r.offset - 512 && before >= 32) {
            const std::uint8_t* prev = c.data() + r.offset - before;
            for (int line = 0; line < 4; ++line) __builtin_prefetch(prev + 64 * line);
        }
    }
#else
    (void)c;
    (void)r;
#endif
}

// The usual case of a system value, decoded in place: the value has the
// property's own type `want` and a full size.  False when it is not that
// case (the caller converts it).  (These three are inlined into ReadSystem,
// which every listed event goes through.)
[[gnu::always_inline]] inline bool DecodeInPlace(ValueType want, const std::uint8_t* p, std::uint16_t size, Value& dst) {
    switch (want) {
        case ValueType::Byte: if (size < 1) return false; dst.u = p[0]; break;
        case ValueType::UInt16: if (size < 2) return false; dst.u = Le16(p); break;
        case ValueType::UInt32: if (size < 4) return false; dst.u = Le32(p); break;
        case ValueType::UInt64: case ValueType::HexInt64: case ValueType::FileTime:
            if (size < 8) return false;
            dst.u = detail::Le64(p);
            break;
        case ValueType::String: {
            // Windows hands out the string up to its first NUL.
            std::uint32_t n = detail::FirstNulUnit(p, size);
            dst.data = p;
            dst.size = n;
            break;
        }
        case ValueType::Guid:
            if (size != 16) return false;
            dst.data = p;
            dst.size = 16;
            break;
        case ValueType::Sid:
            if (!detail::IsValidSid(p, size)) return false;
            dst.data = p;
            dst.size = size;
            break;
        default: return false;
    }
    dst.type = want;
    dst.isArray = false;
    return true;
}

// The template's values copied into an event's (576 bytes per listed
// event): in 16-byte moves, where a plain assignment becomes a `rep movsq`
// whose start-up alone costs about as much as the whole copy.
[[gnu::always_inline]] inline void CopyValues(const std::array<Value, kSystemPropertyCount>& from,
                                              std::array<Value, kSystemPropertyCount>& to) {
    static_assert(std::is_trivially_copyable_v<Value> && sizeof(to) % 16 == 0);
#if defined(__SSE2__)
    const auto* src = reinterpret_cast<const __m128i*>(from.data());
    auto* dst = reinterpret_cast<__m128i*>(to.data());
#pragma GCC unroll 36
    for (std::size_t i = 0; i < sizeof(to) / 16; ++i) _mm_storeu_si128(dst + i, _mm_loadu_si128(src + i));
#else
    to = from;
#endif
}

// The fast path: the record is a fragment header and the instance of a
// template whose system values are compiled (t->simple); the values its
// slots name are read straight from the instance's value table into `out`.
// False when the record does not take this path or a value runs past the
// record (the caller starts over on the slow path).
[[gnu::always_inline]] inline bool ReadSystemCompiled(const File::Impl& f, const RecordRef& r, SystemValues& out) {
    detail::Bytes c = f.Chunk(r.chunk);
    const std::uint32_t begin = File::Impl::XmlBegin(r), end = File::Impl::XmlEnd(r);
    if (end < begin + 4 + 10 + 4 || c[begin] != 0x0f || c[begin + 4] != 0x0c) return false;
    const std::uint32_t pos = begin + 4;
    const std::uint32_t defOffset = Le32(c.data() + pos + 6);
    const File::Impl::ChunkTemplate* ct = f.FindTemplate(r.chunk, defOffset);
    const detail::CompiledTemplate* t = ct ? ct->compiled : nullptr;
    if (!t || !t->simple) return false;
    const std::uint32_t dataPos = defOffset == pos + 10 ? ct->bodyEnd : pos + 10;
    if (dataPos > end || end - dataPos < 4) return false;
    const std::uint32_t count = Le32(c.data() + dataPos);
    const std::uint32_t descPos = dataPos + 4;
    if (count > (end - descPos) / 4) return false;
    const std::uint8_t* desc = c.data() + descPos;
    std::uint32_t valuePos = descPos + count * 4;
    CopyValues(t->base, out.v);
    out.storage.reset();
    detail::OwnedBytes owned;
    std::size_t k = 0;
    const std::size_t slots = t->slots.size();
    for (std::uint32_t i = 0; i < count && k < slots; ++i) {
        const std::uint16_t size = Le16(desc + 4 * i);
        if (size > end - valuePos) return false;
        for (; k < slots && t->slots[k].slot == i; ++k) {
            const std::uint8_t type = desc[4 * i + 2];
            const std::uint8_t prop = t->slots[k].property;
            const std::uint8_t* p = c.data() + valuePos;
            Value& dst = out.v[prop];
            const ValueType want = kPropertyTypes[prop];
            if (type == static_cast<std::uint8_t>(want) && DecodeInPlace(want, p, size, dst)) continue;
            dst = detail::ConvertToProperty(SystemProperty(prop), detail::DecodeValue(type, p, size), owned);
        }
        valuePos += size;
    }
    if (!owned.empty()) out.storage = owned.Share();
    return true;
}

}  // namespace

bool File::ReadSystem(const RecordRef& r, SystemValues& out, Error* err) const {
    const Impl& f = *impl_;
    if (!f.ValidRef(r, err)) {
        out = SystemValues{};
        return false;
    }
    PrefetchNeighbours(f.Chunk(r.chunk), r);
    // The fast path sets every value and the storage when it succeeds.
    if (ReadSystemCompiled(f, r, out)) return true;
    // Whatever the fast path put in `out` may point into storage it has
    // released: start over, and leave `out` empty on failure.
    out = SystemValues{};
    detail::Tree tree;
    if (!WalkTree(f, r, tree, err)) return false;
    // Damage to the event's names (Event, System) leaves nothing to read:
    // an error, not an event without values.
    if (!SystemFromTree(tree, out)) {
        if (err) *err = f.RecordError(r, Impl::XmlBegin(r), "binxml", "event has no System element");
        return false;
    }
    return true;
}

namespace {

// The record's Data items into `sink`: by replay of its template's walk
// when it has one, else by walking the record.
bool ReadDataItems(const File::Impl& f, const RecordRef& r, detail::DataItemsSink& sink, std::vector<Value>& values,
                   Error* err) {
    if (!f.ValidRef(r, err)) return false;
    const int replayed = ReplayRecord(f, r, sink, values, err);
    if (replayed < 0) return false;
    if (replayed == 0) {
        detail::Walker w(f.Chunk(r.chunk), sink);
        if (!w.WalkRecord(File::Impl::XmlBegin(r), File::Impl::XmlEnd(r))) {
            if (err) *err = f.RecordError(r, w.errorOffset(), "binxml", w.error());
            return false;
        }
    }
    if (sink.stop) {
        if (err) *err = f.RecordError(r, File::Impl::XmlBegin(r), "binxml", "event has too many data items");
        return false;
    }
    return true;
}

}  // namespace

bool File::ReadEventData(const RecordRef& r, std::vector<DataItem>& out, Error* err) const {
    detail::DataItemsSink sink;
    std::vector<Value> values;
    if (!ReadDataItems(*impl_, r, sink, values, err)) return false;
    out = sink.Take();
    return true;
}

EventDataReader::EventDataReader() : sink_(std::make_unique<detail::DataItemsSink>()) {}
EventDataReader::~EventDataReader() = default;

bool EventDataReader::Read(const File& f, const RecordRef& r, Error* err) { return ReadItems(f, r, false, err); }

bool EventDataReader::ReadDeferred(const File& f, const RecordRef& r, Error* err) {
    return ReadItems(f, r, true, err);
}

bool EventDataReader::ReadItems(const File& f, const RecordRef& r, bool deferValues, Error* err) {
    sink_->Reset();
    // The record as one instance of a template whose items are compiled:
    // its values read, the fields filled in (their texts now, or when asked
    // for: the values point into the file's bytes).
    const File::Impl& fi = *f.impl_;
    if (fi.ValidRef(r, nullptr)) {
        const File::Impl::ChunkTemplate* ct = CompiledInstance(fi, r, values_, true);
        if (ct && ct->compiled->data.usable &&
            detail::RunDataProgram(ct->compiled->data, values_, *sink_, deferValues))
            return true;
    }
    if (ReadDataItems(fi, r, *sink_, values_, err)) return true;
    sink_->Reset();
    return false;
}

std::span<const DataItem> EventDataReader::EventDataItems() const { return sink_->EventDataItems(); }
std::span<const DataItem> EventDataReader::UserDataItems() const { return sink_->UserDataItems(); }

std::u16string_view EventDataReader::NameOf(std::size_t i) const {
    const std::size_t events = sink_->EventDataItems().size();
    if (i < events) return sink_->NameOf(DataItem::Section::EventData, i);
    return sink_->NameOf(DataItem::Section::UserData, i - events);
}

std::u16string_view EventDataReader::ElementOf(std::size_t i) const {
    const std::size_t events = sink_->EventDataItems().size();
    if (i < events) return sink_->ElementOf(DataItem::Section::EventData, i);
    return sink_->ElementOf(DataItem::Section::UserData, i - events);
}

const Value* EventDataReader::PendingValue(std::size_t i) const {
    const std::size_t events = sink_->EventDataItems().size();
    if (i < events) return sink_->PendingValue(DataItem::Section::EventData, i);
    return sink_->PendingValue(DataItem::Section::UserData, i - events);
}

const std::u16string& EventDataReader::ValueText(std::size_t i) {
    const std::size_t events = sink_->EventDataItems().size();
    if (i < events) return sink_->ValueOf(DataItem::Section::EventData, i);
    return sink_->ValueOf(DataItem::Section::UserData, i - events);
}

bool File::ReadRenderingInfo(const RecordRef& r, RenderingInfo& out, Error* err) const {
    const Impl& f = *impl_;
    if (!f.ValidRef(r, err)) return false;
    detail::Tree t;
    if (!WalkTree(f, r, t, err)) return false;
    out = RenderingInfo{};
    int ri = t.Child(EventNode(t), u"RenderingInfo");
    if (ri < 0) return true;
    out.present = true;
    const detail::TreeNode& n = t.nodes[ri];
    if (const auto* culture = n.Attribute(u"Culture")) out.culture = *culture;
    auto text = [&](const char16_t* name, std::u16string& dst) {
        int c = t.Child(ri, name);
        if (c >= 0) dst = t.nodes[c].text;
    };
    text(u"Message", out.message);
    text(u"Level", out.level);
    text(u"Task", out.task);
    text(u"Opcode", out.opcode);
    text(u"Channel", out.channel);
    text(u"Provider", out.provider);
    int kw = t.Child(ri, u"Keywords");
    if (kw >= 0)
        for (int c : t.nodes[kw].children)
            if (t.nodes[c].name == u"Keyword") out.keywords.push_back(t.nodes[c].text);
    return true;
}

bool File::ReadSubstitutions(const RecordRef& r, std::vector<Value>& out, Error* err) const {
    const Impl& f = *impl_;
    if (!f.ValidRef(r, err)) return false;
    detail::Bytes c = f.Chunk(r.chunk);
    const std::uint32_t begin = Impl::XmlBegin(r), end = Impl::XmlEnd(r);
    std::uint32_t pos = begin;
    if (pos + 4 <= end && c[pos] == 0x0f) pos += 4;
    if (pos >= end || c[pos] != 0x0c) {
        if (err) *err = f.RecordError(r, pos, "binxml", "record does not start with a template instance");
        return false;
    }
    detail::TemplateDef def;
    std::uint32_t after = 0;
    std::string why;
    if (!detail::ReadTemplateInstance(c, pos, end, def, out, after, why)) {
        if (err) *err = f.RecordError(r, pos, "binxml", why);
        return false;
    }
    return true;
}

namespace {

// The record as one instance of a template compiled for rendering (nearly
// all records).  Returns 1 on success, 0 when the record does not take this
// path, -1 on an error (reported in *err).
template <class String>
int RenderByProgram(const File::Impl& f, const RecordRef& r, String& out, std::size_t maxChars, Error* err,
                    bool lineBreaksAsReferences = false, bool* oneLine = nullptr) {
    detail::Bytes c = f.Chunk(r.chunk);
    const std::uint32_t begin = File::Impl::XmlBegin(r), end = File::Impl::XmlEnd(r);
    if (end < begin + 4 + 10 + 4 || c[begin] != 0x0f || c[begin + 4] != 0x0c) return 0;
    const File::Impl::ChunkTemplate* ct = f.FindTemplate(r.chunk, Le32(c.data() + begin + 4 + 6));
    if (!ct || !ct->compiled->xml.usable || !ct->compiled->xml.oneElement) return 0;
    const detail::CompiledTemplate* t = ct->compiled;
    detail::InstanceValues values;
    detail::TemplateDef def;
    std::uint32_t after = 0;
    std::string why;
    if (!detail::ReadTemplateInstance(c, begin + 4, end, def, values, after, why) || def.offset != ct->defOffset ||
        (after < end && c[after] != 0x00))
        return 0;
    // An array in the event element's own content repeats the element.
    for (const std::uint16_t i : t->xml.topSlots)
        if (i < values.view().size() && values.view()[i].isArray) return 0;
    const std::size_t mark = out.size();
    std::uint32_t errorOffset = begin;
    const Programs programs(f, r.chunk);
    bool ok;
    if constexpr (std::is_same_v<String, std::string>)
        ok = detail::RunXmlProgram(c, t->xml, values.view(), out, maxChars, why, errorOffset, &programs,
                                   lineBreaksAsReferences, oneLine);
    else
        ok = detail::RunXmlProgram(c, t->xml, values.view(), out, maxChars, why, errorOffset, &programs);
    // An event whose element is left out whole (its only content absent
    // values) is the walk's to report.
    if (ok && out.size() == mark) return 0;
    if (ok) return 1;
    out.resize(mark);
    if (err) *err = f.RecordError(r, errorOffset, "binxml", why);
    return -1;
}

}  // namespace

bool File::RenderXml(const RecordRef& r, std::u16string& out, Error* err) const {
    const Impl& f = *impl_;
    if (!f.ValidRef(r, err)) return false;
    const std::size_t mark = out.size();
    if (int fast = RenderByProgram(f, r, out, mark + kMaxXmlChars, err)) return fast > 0;
    detail::XmlSink sink(out, mark + kMaxXmlChars, /*document=*/true);
    detail::Walker w(f.Chunk(r.chunk), sink);
    bool ok = w.WalkRecord(Impl::XmlBegin(r), Impl::XmlEnd(r));
    if (ok && sink.problem()) {
        ok = false;
        if (err) *err = f.RecordError(r, Impl::XmlBegin(r), "binxml", sink.problem());
    } else if (!ok && err) {
        *err = f.RecordError(r, w.errorOffset(), "binxml", w.error());
    }
    if (!ok) out.resize(mark);
    return ok;
}

bool File::RenderBinXmlValue(const RecordRef& r, const Value& v, std::u16string& out, Error* err) const {
    const Impl& f = *impl_;
    if (!f.ValidRef(r, err)) return false;
    detail::Bytes c = f.Chunk(r.chunk);
    // The value must lie inside the record it was read from.
    const std::uint8_t* lo = c.data() + Impl::XmlBegin(r);
    const std::uint8_t* hi = c.data() + Impl::XmlEnd(r);
    if (v.type != ValueType::BinXml || v.isArray || !v.data || v.data < lo || v.data > hi ||
        v.size > std::size_t(hi - v.data)) {
        if (err) *err = f.RecordError(r, Impl::XmlBegin(r), "value", "not a binary XML value of this record");
        return false;
    }
    const std::size_t mark = out.size();
    detail::XmlSink sink(out, mark + kMaxXmlChars);
    detail::Walker w(c, sink);
    const auto off = static_cast<std::uint32_t>(v.data - c.data());
    bool ok = w.WalkNested(off, off + v.size);
    if (ok && sink.problem()) {
        ok = false;
        if (err) *err = f.RecordError(r, off, "binxml", sink.problem());
    } else if (!ok && err) {
        *err = f.RecordError(r, w.errorOffset(), "binxml", w.error());
    }
    if (!ok) out.resize(mark);
    return ok;
}

bool File::RenderXmlUtf8(const RecordRef& r, std::string& out, Error* err, bool lineBreaksAsReferences,
                         bool* oneLine) const {
    const Impl& f = *impl_;
    if (oneLine) *oneLine = false;
    if (!f.ValidRef(r, err)) return false;
    // UTF-8 is at most 3 bytes per UTF-16 unit: the same limit in characters.
    if (int fast = RenderByProgram(f, r, out, out.size() + 3 * kMaxXmlChars, err, lineBreaksAsReferences, oneLine))
        return fast > 0;
    std::u16string scratch;
    if (!RenderXml(r, scratch, err)) return false;
    AppendUtf16ToUtf8(scratch, out);
    return true;
}

// The file's tables and its index.

const File::Impl::ChunkTemplate* File::Impl::FindTemplate(std::uint32_t chunk, std::uint32_t offset) const {
    if (chunk + 1 >= templateStart.size()) return nullptr;
    auto first = templates.begin() + templateStart[chunk], last = templates.begin() + templateStart[chunk + 1];
    auto it = std::lower_bound(first, last, offset, [](const ChunkTemplate& e, std::uint32_t o) { return e.defOffset < o; });
    return it != last && it->defOffset == offset ? &*it : nullptr;
}

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() = default;

TemplateCache::TemplateCache() : impl_(std::make_unique<Impl>()) {}
TemplateCache::~TemplateCache() = default;
std::shared_ptr<TemplateCache> TemplateCache::Make() { return std::shared_ptr<TemplateCache>(new TemplateCache()); }
std::size_t TemplateCache::MemoryUsed() const { return impl_->store.HeldWithArena(); }

const FileHeader& File::Header() const { return impl_->header; }
const std::vector<ChunkInfo>& File::Chunks() const { return impl_->chunks; }
const std::vector<RecordRef>& File::Records() const { return impl_->records; }
const std::vector<Error>& File::Problems() const { return impl_->problems; }

std::size_t File::MemoryUsed() const {
    const Impl& f = *impl_;
    std::size_t n = sizeof(Impl) + f.records.capacity() * sizeof(RecordRef) + f.chunks.capacity() * sizeof(ChunkInfo) +
                    f.templates.capacity() * sizeof(Impl::ChunkTemplate) +
                    f.templateStart.capacity() * sizeof(std::uint32_t) + f.templateCache->MemoryUsed() +
                    f.partial.capacity();
    for (const Error& e : f.problems) n += sizeof(Error) + e.field.capacity() + e.message.capacity();
    return n;
}

std::size_t File::LowerBound(std::uint64_t recordId) const {
    const auto& r = impl_->records;
    return std::lower_bound(r.begin(), r.end(), recordId,
                            [](const RecordRef& a, std::uint64_t id) { return a.recordId < id; }) -
           r.begin();
}

std::uint64_t File::LogOffset(const RecordRef& r) const {
    return kFileHeaderBlockSize + impl_->FileChunk(r.chunk) * kChunkSize + r.offset;
}

const RecordRef* File::Find(std::uint64_t recordId) const {
    if (impl_->fileOrder) {
        for (const RecordRef& r : impl_->records)
            if (r.recordId == recordId) return &r;
        return nullptr;
    }
    std::size_t i = LowerBound(recordId);
    return i < impl_->records.size() && impl_->records[i].recordId == recordId ? &impl_->records[i] : nullptr;
}

}  // namespace evtx
