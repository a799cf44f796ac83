// One record as a JSON object with the fixed keys of `evtx-dump --jsonl`.
#pragma once

#include <string>

#include "evtx/file.h"

namespace evtxdump {

// Appends the record's JSON object (no line feed) to `out`.
void AppendRecordJson(const evtx::File& file, const evtx::RecordRef& r, std::string& out);
// Appends s as a JSON string literal.
void AppendJsonString(const std::string& utf8, std::string& out);

}  // namespace evtxdump
