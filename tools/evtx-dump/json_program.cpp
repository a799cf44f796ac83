#include "json_program.h"

#include <algorithm>

#include "json_keys.h"
#include "json_line.h"
#include "line_cursor.h"

namespace evtxdump {

void JsonProgram::Add(Op::Kind kind, std::uint16_t slot, std::uint32_t item) {
    Op op;
    op.kind = kind;
    op.slot = slot;
    op.item = item;
    op.begin = static_cast<std::uint32_t>(literalAt_);
    op.length = static_cast<std::uint32_t>(text_.size() - literalAt_);
    literalAt_ = text_.size();
    ops_.push_back(op);
}

JsonProgram::JsonProgram(std::span<const evtx::TemplateDataField> fields) {
    // The items as the reader lists them: EventData's, then UserData's,
    // each in document order.
    std::vector<const evtx::TemplateDataField*> items;
    for (const auto section : {evtx::DataItem::Section::EventData, evtx::DataItem::Section::UserData})
        for (const evtx::TemplateDataField& f : fields)
            if (f.section == section) items.push_back(&f);
    items_ = static_cast<std::uint32_t>(items.size());
    for (const evtx::TemplateDataField* f : items)
        if (f->leftOutWhenNull) leftOutWhenNull_.push_back(f->slot);
    std::sort(leftOutWhenNull_.begin(), leftOutWhenNull_.end());
    leftOutWhenNull_.erase(std::unique(leftOutWhenNull_.begin(), leftOutWhenNull_.end()), leftOutWhenNull_.end());

    // A fixed text's JSON literal.
    std::string piece;
    auto fixed = [&piece](const evtx::TemplateDataField& f) -> const std::string& {
        piece.clear();
        AppendJsonUtf16(f.text, piece);
        return piece;
    };
    auto value = [this](const evtx::TemplateDataField& f, std::uint32_t item, Op::Kind kind) {
        Add(kind, f.slot, item);
    };

    // `data`: the text of every Data element.
    std::vector<bool> inData(items.size(), false);
    Literal(", \"data\": [");
    bool first = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const evtx::TemplateDataField& f = *items[i];
        if (f.element != u"Data") continue;
        if (!first) Literal(", ");
        first = false;
        inData[i] = true;
        if (f.fromSlot) value(f, static_cast<std::uint32_t>(i), Op::Value);
        else Literal(fixed(f));
    }
    Literal("], \"eventData\": {");

    // `eventData`: EventData's named items and UserData's, by name or
    // element, repeated names numbered.
    std::vector<std::size_t> named;
    std::vector<std::u16string_view> names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const evtx::TemplateDataField& f = *items[i];
        if (f.section == evtx::DataItem::Section::EventData && !f.hasName) continue;
        named.push_back(i);
        names.push_back(f.section == evtx::DataItem::Section::EventData ? f.name : f.element);
    }
    std::vector<std::u16string> keys;
    NumberRepeatedKeys(names, keys);
    for (std::size_t k = 0; k < named.size(); ++k) {
        const std::size_t i = named[k];
        const evtx::TemplateDataField& f = *items[i];
        piece.clear();
        if (k) piece += ", ";
        AppendJsonUtf16(keys[k].empty() ? names[k] : std::u16string_view(keys[k]), piece);
        piece += ": ";
        Literal(piece);
        if (!f.fromSlot) Literal(fixed(f));
        else value(f, static_cast<std::uint32_t>(i), inData[i] ? Op::Copy : Op::Value);
    }
    Literal("}");
    Add(Op::End, 0, 0);
    // Literals are moved in pieces of kSlack bytes: the last may read past
    // its end.
    text_.append(LineBuffer::kSlack, '\0');
}

bool JsonProgram::Applies(const evtx::TemplateRecordReader& record) const {
    for (std::uint16_t slot : leftOutWhenNull_)
        if (record.ValueOf(slot).IsNull()) return false;
    return true;
}

void JsonProgram::Run(const evtx::TemplateRecordReader& record, LineBuffer& line, JsonScratch& scratch,
                      std::vector<std::size_t>& at) const {
    // Where each value item starts in the line, and where it ends.
    at.resize(2 * std::size_t(items_));
    std::size_t* const place = at.data();
    const char* const text = text_.data();
    LineCursor c(line);
    for (const Op *op = ops_.data(), *end = op + ops_.size(); op != end; ++op) {
        c.PutPadded(text + op->begin, op->length);
        switch (op->kind) {
            case Op::End:
                break;
            case Op::Value: {
                const std::uint32_t item = op->item;
                place[2 * item] = c.Offset();
                const evtx::Value v = record.ValueOf(op->slot);
                if (v.type == evtx::ValueType::String && !v.isArray) {
                    c.Quoted<JsonValueUtf8>(v.data, v.size / 2);
                } else if (!LineCursor::IsPlainScalar(v) || !c.QuotedScalar(v)) {
                    PutJsonItemValue(v, c.Pause(), scratch);
                    c.Resume();
                }
                place[2 * item + 1] = c.Offset();
                break;
            }
            case Op::Copy: {
                // The same bytes again, from the line itself.
                const std::size_t b = place[2 * op->item];
                c.Again(b, place[2 * op->item + 1] - b);
                break;
            }
        }
    }
    c.Pause();
}

}  // namespace evtxdump
