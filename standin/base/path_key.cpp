#include "standin/base/path_key.h"

#include <cwctype>

namespace standin {

std::wstring PathKey(const std::wstring& path) {
    std::wstring p = path;
    for (wchar_t& ch : p) ch = wchar_t(std::towupper(ch));  // paths ignore case
    return p;
}

}  // namespace standin
