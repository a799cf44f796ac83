// Who may read a channel: as on Windows, the channel's access descriptor
// (ChannelAccess, SDDL) decides, checked against the calling thread's token.
// Under Wine every process runs with the same Unix rights, so file
// permissions cannot tell callers apart; the descriptor can.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// ERROR_SUCCESS when the caller may read a channel with this descriptor
// (an empty descriptor allows everyone), ERROR_ACCESS_DENIED when not.
DWORD CheckReadAccess(const std::wstring& sddl);

}  // namespace standin
