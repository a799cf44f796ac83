// A template's content independent of where its chunk put it: the walk of
// its body with every name, text and substitution written out in full.
// Two templates with equal keys compile to the same programs, so a file's
// chunks, each of which stores its own copy of the templates it uses, need
// compile each template once (the copies differ in their bytes: names are
// chunk offsets, and shared with earlier templates of the chunk or not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binxml/binxml.h"

namespace evtx::detail {

constexpr std::size_t kMaxTemplateKeyBytes = 256 * 1024;

// Fills `key` (its buffer is reused); false when the body cannot be walked
// or its key would pass kMaxTemplateKeyBytes.  The walk's tokens are taken
// from `budget`.  With `names`, what else than the body's bytes the key
// depends on.
struct KeyNames {
    // The name references the walk read, in order.
    std::vector<NameField> fields;
    // The walk read nothing but the definition and those names (no template
    // instance inside the body, which reads a definition of its own).
    bool alone = false;
};
bool TemplateKey(Bytes chunk, const TemplateDef& def, std::string& key, std::uint32_t& budget,
                 KeyNames* names = nullptr);

}  // namespace evtx::detail
