// The next name of an enumeration, with the two-call size protocol of
// EvtNextChannelPath and EvtNextPublisherId (sizes in characters, the
// terminating zero counted).
#pragma once

#include <windows.h>

#include <cstring>

#include "standin/api/api_result.h"
#include "standin/api/api_objects.h"

namespace standin {

template <Kind K>
BOOL NextName(const std::shared_ptr<NameEnumObject<K>>& e, DWORD bufferSize, LPWSTR buffer, PDWORD used) {
    if (!e) return Fail(ERROR_INVALID_HANDLE);
    if (!used) return Fail(RPC_X_NULL_REF_POINTER);
    std::lock_guard<std::mutex> g(e->lock);
    if (e->next >= e->names.size()) return Fail(ERROR_NO_MORE_ITEMS);
    const std::wstring& name = e->names[e->next];
    const DWORD need = DWORD(name.size() + 1);
    *used = need;
    // A buffer that is too small leaves the enumerator where it was.
    if (!buffer || bufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, name.c_str(), need * sizeof(wchar_t));
    ++e->next;
    return Succeed();
}

}  // namespace standin
