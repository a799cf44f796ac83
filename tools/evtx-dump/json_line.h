// One record as a JSON object with the fixed keys of `evtx-dump --jsonl`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evtx/file.h"
#include "evtx/template_record.h"
#include "json_program.h"
#include "json_value.h"
#include "line_buffer.h"

namespace evtxdump {

// Writes records as JSON objects.  One writer per thread: it keeps its
// buffers from record to record.
class JsonLineWriter {
public:
    // Appends the record's JSON object (no line feed) to `out`; `fileKey`
    // is the file's path as a JSON string literal (AppendJsonPath).
    void Append(const evtx::File& file, const evtx::RecordRef& r, std::string_view fileKey, std::string& out);

private:
    // Data item `i`'s text as a JSON string literal.
    void ItemText(std::size_t i, LineBuffer& line);
    void EventDataObject(LineBuffer& line);
    // The eventData object's keys for the names in named_, each as
    // `"key": ` (after ", " from the second on): encoded[ends[i], ends[i+1]).
    struct KeyLayout {
        std::uint64_t hash = 0;
        std::u16string names;            // the names one after another
        std::vector<std::size_t> sizes;  // and their lengths
        std::string encoded;
        std::vector<std::size_t> ends;
    };
    const KeyLayout& LayoutOfKeys();
    // The program of the template `record_` read, compiled on first use.
    const JsonProgram& ProgramOf();

    evtx::SystemValues system_;
    evtx::EventDataReader data_;
    LineBuffer line_;  // the record's line, appended to the output whole
    JsonScratch scratch_;
    // The eventData object's entries in order.
    struct Named {
        std::u16string_view key;
        std::size_t value;  // index into values_
    };
    // Each item's value as a JSON literal, written once for `data` and
    // `eventData`: [begin, end) of literals_.
    LineBuffer literals_;
    std::vector<std::pair<std::size_t, std::size_t>> values_;
    std::vector<Named> named_;
    std::vector<std::u16string_view> names_;
    std::vector<std::u16string> repeatKeys_;  // the keys of repeated entries
    KeyLayout layouts_[16];                   // the last sequences of names met

    // Records that are instances of compiled templates: each template's
    // program, by the template's serial (this thread's; a template is
    // compiled for JSON once per thread), and the last one used.
    evtx::TemplateRecordReader record_;
    std::unordered_map<std::uint64_t, std::unique_ptr<JsonProgram>> programs_;
    std::uint64_t lastSerial_ = 0;
    const JsonProgram* last_ = nullptr;
    std::vector<std::size_t> itemAt_;
};

// Appends UTF-8 text as a JSON string literal.
void AppendJsonString(std::string_view utf8, std::string& out);
// Appends UTF-16 text as a JSON string literal in UTF-8.
void AppendJsonUtf16(std::u16string_view s, std::string& out);
// The same from `chars` UTF-16LE code units at `p` (a value in a record).
void AppendJsonUtf16Le(const std::uint8_t* p, std::size_t chars, std::string& out);
// Appends a path (bytes as the system gave them) as a JSON string literal;
// bytes that are not UTF-8 become U+FFFD.
void AppendJsonPath(std::string_view path, std::string& out);

}  // namespace evtxdump
