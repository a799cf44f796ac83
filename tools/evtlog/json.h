// A small JSON reader for the log writer's event lines: objects keep their
// key order (EventData order matters), numbers keep their text so 64-bit
// values survive, nesting is capped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace evtlog {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    std::string text;                                   // Number (as written) or String (UTF-8)
    std::vector<Json> items;         // Array elements, or Object values
    std::vector<std::string> keys;   // Object keys, in order (keys[i] names items[i])

    const Json* Find(std::string_view key) const;
};

// False (and *why) on malformed input or trailing garbage.
bool ParseJson(std::string_view text, Json& out, std::string* why);

}  // namespace evtlog
