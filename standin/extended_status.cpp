#include "standin/extended_status.h"

#include <windows.h>
#include <winevt.h>

#include <cstring>

namespace standin {
namespace {
thread_local std::wstring status;
}

void SetExtendedStatus(const std::string& text) { status.assign(text.begin(), text.end()); }
const std::wstring& ExtendedStatus() { return status; }

}  // namespace standin

extern "C" DWORD WINAPI EvtGetExtendedStatus(DWORD BufferSize, LPWSTR Buffer, PDWORD BufferUsed) {
    const std::wstring& s = standin::ExtendedStatus();
    DWORD need = DWORD(s.size() + 1);
    if (BufferUsed) *BufferUsed = need;
    if (!Buffer || BufferSize < need) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(Buffer, s.c_str(), need * sizeof(wchar_t));
    return ERROR_SUCCESS;
}
