#include "events/load_error_text.h"

namespace {

constexpr DWORD kStaleQueryResult = 15011;     // ERROR_EVT_QUERY_RESULT_STALE
constexpr DWORD kChannelNotFound = 15007;      // ERROR_EVT_CHANNEL_NOT_FOUND
constexpr DWORD kEnabledDirectChannel = 15022; // ERROR_EVT_INVALID_OPERATION_OVER_ENABLED_DIRECT_CHANNEL

std::wstring SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return text;
}

}  // namespace

std::wstring LoadErrorReason(DWORD error) {
    switch (error) {
        case kStaleQueryResult:
            return L"The log changed while it was being read (it may have been cleared). Reselect it to reload.";
        case ERROR_ACCESS_DENIED: return L"Access denied. Run as administrator to view this log.";
        case kChannelNotFound:
            return L"The log was not found. It may have been removed or its provider uninstalled.";
        case kEnabledDirectChannel:
            return L"This is an enabled Analytic/Debug log. It must be disabled before its events can be viewed.";
        default: break;
    }
    std::wstring message = SystemMessage(error);
    if (message.empty()) message = L"Unknown error.";
    return message + L" (error " + std::to_wstring(error) + L")";
}
