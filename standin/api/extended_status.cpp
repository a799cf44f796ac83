#include "standin/api/extended_status.h"

#include <windows.h>
#include <winevt.h>

#include <cstring>

namespace standin {
namespace {
// A plain array: thread_local objects with destructors run at thread exit
// under the loader lock in a MinGW DLL, which can deadlock.
constexpr std::size_t kMaxStatus = 256;
thread_local wchar_t status[kMaxStatus];
}  // namespace

void SetExtendedStatus(const std::string& text) {
    std::size_t n = std::min(text.size(), kMaxStatus - 1);
    for (std::size_t i = 0; i < n; ++i) status[i] = wchar_t(static_cast<unsigned char>(text[i]));
    status[n] = L'\0';
}

}  // namespace standin

extern "C" DWORD WINAPI EvtGetExtendedStatus(DWORD BufferSize, LPWSTR Buffer, PDWORD BufferUsed) {
    DWORD need = DWORD(wcslen(standin::status) + 1);
    if (BufferUsed) *BufferUsed = need;
    if (!Buffer || BufferSize < need) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(Buffer, standin::status, need * sizeof(wchar_t));
    return ERROR_SUCCESS;
}
