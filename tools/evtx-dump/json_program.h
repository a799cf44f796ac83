// A template's part of the JSON line, compiled once per template: the
// `data` array and the `eventData` object as literal runs (keys encoded,
// repeated names numbered, fixed texts written) between the record's
// values, so a record of the template writes its values in one pass
// straight into the line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "evtx/template_record.h"
#include "json_value.h"
#include "line_buffer.h"

namespace evtxdump {

class JsonProgram {
public:
    explicit JsonProgram(std::span<const evtx::TemplateDataField> fields);

    // Whether the program writes the record read by `record` (of this
    // program's template): not when one of its fields is left out (the
    // keys' numbering then differs; the general path writes it).
    bool Applies(const evtx::TemplateRecordReader& record) const;
    // Writes `, "data": [...], "eventData": {...}` for the record.
    // `scratch` and `at` are the caller's, kept from one record to the next.
    void Run(const evtx::TemplateRecordReader& record, LineBuffer& line, JsonScratch& scratch,
             std::vector<std::size_t>& at) const;

private:
    // Each op writes its literal text_[begin, begin + length), then:
    struct Op {
        enum Kind : std::uint8_t {
            End,    // nothing: the last op
            Value,  // the value of `slot`, its place in the line kept as item `item`
            Copy,   // item `item` once more
        };
        Kind kind = End;
        std::uint16_t slot = 0;
        std::uint32_t item = 0;
        std::uint32_t begin = 0, length = 0;
    };
    void Literal(std::string_view s) { text_.append(s); }
    // An op of `kind` after the literal text appended since the last op.
    void Add(Op::Kind kind, std::uint16_t slot, std::uint32_t item);

    std::string text_;  // followed by LineBuffer::kSlack bytes
    std::size_t literalAt_ = 0;
    std::vector<Op> ops_;
    std::uint32_t items_ = 0;
    std::vector<std::uint16_t> leftOutWhenNull_;  // slots whose Null value leaves a field out
};

}  // namespace evtxdump
