// Compiling the templates of a file while it is opened.  A log defines the
// same few templates again in every chunk (each chunk holds its own copy,
// whose bytes differ: names are chunk offsets).  Each copy is keyed by its
// content (template_key.h); each distinct template is compiled once, into
// the arena of the file's TemplateCache, and shared by every chunk that
// defines it, so the memory kept for templates grows with the number of
// distinct templates, not with the file.
//
// One TemplateStore per TemplateCache holds the compiled templates: a File
// opened without a cache makes its own, and Files opened with the same cache
// (the runs of one log) share its store.  Each thread that reads chunks has
// its own TemplateCompiler (its buffers, and the templates it has met,
// looked up without the store's lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "binxml/binxml.h"
#include "binxml/walk_program.h"
#include "templates/compiled_template.h"
#include "templates/template_key.h"
#include "templates/template_store.h"
#include "values/data_program.h"
#include "values/system_values.h"
#include "xml/xml_program.h"

namespace evtx::detail {

class TemplateCompiler {
public:
    explicit TemplateCompiler(TemplateStore& store) : store_(store) {}

    // The compiled form of the template at `def` in `chunk`; never null.  A
    // template whose body cannot be walked (or that met the limits) gets one
    // that is neither simple nor renderable: its records are walked token by
    // token.  The walks' tokens are taken from `budget`.
    const CompiledTemplate* Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

private:
    // Builds the template's forms and, unless a walk ran out of `budget`,
    // keeps them in the store's arena.  Called with the store locked.
    const CompiledTemplate* Build(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

    TemplateStore& store_;
    std::string key_;
    KeyNames names_;
    KeyTable seen_;  // the store's entries this thread has looked up
    SystemMapBuilder system_;
    XmlProgramBuilder xml_;
    std::vector<WalkStep> steps_;
    std::vector<std::uint16_t> uses_;
    DataProgramBuilder data_;
};

}  // namespace evtx::detail
