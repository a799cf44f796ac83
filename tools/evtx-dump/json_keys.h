// The eventData object's keys: a name met again in one event gets a key of
// its own, so that every value of the object is one string.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace evtxdump {

// For names[i], in document order, its key: the name itself the first
// time, "Name#2", "Name#3" ... each time after (a number whose key is
// among the names, or given already, is skipped).  `keys[i]` is left
// empty where the key is the name.  True when any name repeats.
bool NumberRepeatedKeys(std::span<const std::u16string_view> names, std::vector<std::u16string>& keys);

}  // namespace evtxdump
