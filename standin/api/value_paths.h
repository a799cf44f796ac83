// The value paths of an EvtRenderContextValues context, such as
// "Event/System/Provider/@Name" or "Event/EventData/Data[@Name='User']".
#pragma once

#include <string>

namespace standin {

struct ValuePathTarget {
    enum class Kind { None, System, DataByName, DataByIndex } kind = Kind::None;
    int systemIndex = 0;       // EVT_SYSTEM_PROPERTY_ID
    std::u16string name;       // DataByName
    std::size_t index = 0;     // DataByIndex, 1-based
};

bool IsValuePathValid(const std::wstring& path);
// What the path names; Kind::None for a well-formed path that names no
// value this service knows (it renders as EvtVarTypeNull).
ValuePathTarget ResolveValuePath(const std::wstring& path);

}  // namespace standin
