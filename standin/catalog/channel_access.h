// Who may read a channel: as on Windows, the channel's access descriptor
// (ChannelAccess, SDDL) decides, checked against the calling thread's token.
// Under Wine every process runs with the same Unix rights, so file
// permissions cannot tell callers apart; the descriptor can.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// ERROR_SUCCESS when the caller has `desired` (EVT_READ_ACCESS,
// EVT_CLEAR_ACCESS, ...) on a channel with this descriptor (an empty
// descriptor allows everyone), ERROR_ACCESS_DENIED when not.
DWORD CheckAccess(const std::wstring& sddl, DWORD desired);
inline DWORD CheckReadAccess(const std::wstring& sddl) { return CheckAccess(sddl, 0x1); }

}  // namespace standin
