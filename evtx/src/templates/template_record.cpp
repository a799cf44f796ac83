// A record read as an instance of its compiled template (evtx/template_record.h).
#include "evtx/template_record.h"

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
    if (!detail::ReadTemplateInstanceSlots(c, begin + 4, end, def, program.slots, values_, after, why) ||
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
