// The key a path is kept under by the stand-in's caches (the run cache, the
// chunk-header tables, the message files): paths ignore case.
#pragma once

#include <string>

namespace standin {

std::wstring PathKey(const std::wstring& path);

}  // namespace standin
