// A record read as an instance of its compiled template (evtx/template_record.h).
#include "evtx/template_record.h"

#include <array>

#include "common/first_nul.h"
#include "file/file_impl.h"
#include "templates/compiled_template.h"

namespace evtx {

namespace {

const detail::CompiledTemplate* Compiled(const void* p) { return static_cast<const detail::CompiledTemplate*>(p); }

}  // namespace

bool TemplateRecordReader::Read(const File& file, const RecordRef& r) {
    compiled_ = nullptr;
    const File::Impl& f = *file.impl_;
    if (!f.ValidRef(r, nullptr)) return false;
    // As EventDataReader reads a record by its template's Data items: a
    // fragment header, one instance of a compiled template and nothing
    // after it but the end of the fragment.
    const detail::Bytes c = f.Chunk(r.chunk);
    const std::uint32_t begin = File::Impl::XmlBegin(r), end = File::Impl::XmlEnd(r);
    if (end < begin + 4 + 10 + 4 || c[begin] != 0x0f || c[begin + 4] != 0x0c) return false;
    const File::Impl::ChunkTemplate* ct = f.FindTemplate(r.chunk, detail::Le32(c.data() + begin + 4 + 6));
    if (!ct || !ct->compiled->data.usable) return false;
    const detail::DataProgram& program = ct->compiled->data;
    detail::TemplateDef def;
    std::uint32_t after = 0;
    std::string why;
    // Every value decoded (not only the Data items'): System takes its
    // values from them too.
    if (!detail::ReadTemplateInstance(c, begin + 4, end, def, values_, after, why) ||
        def.offset != ct->defOffset || (after < end && c[after] != 0x00))
        return false;
    // The values that would change the items (RunDataProgram's checks).
    for (std::uint16_t slot : program.checks) {
        if (slot >= values_.size()) continue;
        const Value& v = values_[slot];
        if (v.isArray || (v.type == ValueType::BinXml && v.size > 0)) return false;
    }
    compiled_ = ct->compiled;
    return true;
}

bool TemplateRecordReader::System(SystemValues& out) const {
    if (!compiled_) return false;
    const detail::CompiledTemplate& t = *Compiled(compiled_);
    if (!t.simple) return false;
    static const std::array<ValueType, kSystemPropertyCount> kTypes = [] {
        std::array<ValueType, kSystemPropertyCount> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = SystemPropertyType(SystemProperty(i));
        return a;
    }();
    out.v = t.base;
    out.storage.reset();
    for (const detail::SlotProperty& s : t.slots) {
        // A slot past the instance's values leaves the property Null, as
        // ReadSystem reads it.
        if (s.slot >= values_.size()) break;
        const Value& v = values_[s.slot];
        const ValueType want = kTypes[s.property];
        if (v.type != want || v.isArray) return false;
        // Set field by field as ReadSystem's in-place decoding sets them.
        Value& dst = out.v[s.property];
        switch (want) {
            case ValueType::Byte: if (v.size != 1) return false; dst.u = v.u; break;
            case ValueType::UInt16: if (v.size != 2) return false; dst.u = v.u; break;
            case ValueType::UInt32: if (v.size != 4) return false; dst.u = v.u; break;
            case ValueType::UInt64: case ValueType::HexInt64: case ValueType::FileTime:
                if (v.size != 8) return false;
                dst.u = v.u;
                break;
            case ValueType::String: {
                // Windows hands out the string up to its first NUL.
                dst.data = v.data;
                dst.size = detail::FirstNulUnit(v.data, v.size);
                break;
            }
            case ValueType::Guid:
                if (v.size != 16) return false;
                dst.data = v.data;
                dst.size = 16;
                break;
            case ValueType::Sid:  // decoded as Sid only when valid
                dst.data = v.data;
                dst.size = v.size;
                break;
            default: return false;
        }
        dst.type = want;
        dst.isArray = false;
    }
    return true;
}

std::uint64_t TemplateRecordReader::TemplateSerial() const { return compiled_ ? Compiled(compiled_)->serial : 0; }

std::span<const TemplateDataField> TemplateRecordReader::Fields() {
    fields_.clear();
    if (!compiled_) return {};
    for (const detail::DataField& d : Compiled(compiled_)->data.fields) {
        TemplateDataField t;
        t.section = d.section;
        t.hasName = d.hasName;
        t.fromSlot = d.fromSlot;
        // RunDataProgram's rule: an element whose only content is an
        // absent value is left out.
        t.leftOutWhenNull = d.fromSlot && d.optional && !d.closesEmpty;
        t.slot = d.slot;
        t.name = d.name;
        t.element = d.element;
        t.text = d.text;
        fields_.push_back(t);
    }
    return fields_;
}

}  // namespace evtx
