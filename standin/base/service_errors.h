// Error codes of the Event Log service that MinGW's headers may lack, used
// by every layer of the stand-in.
#pragma once

#include <windows.h>

namespace standin {

constexpr DWORD kErrInvalidQuery = 15001;
constexpr DWORD kErrChannelNotFound = 15007;
constexpr DWORD kErrMalformedXml = 15008;
constexpr DWORD kErrSubscriptionToDirectChannel = 15009;
constexpr DWORD kErrQueryResultStale = 15011;
constexpr DWORD kErrInvalidPosition = 15012;
constexpr DWORD kErrOverEnabledDirectChannel = 15022;
constexpr DWORD kErrMessageNotFound = 15027;
constexpr DWORD kErrUnresolvedValueInsert = 15029;
constexpr DWORD kErrUnresolvedParameterInsert = 15030;
constexpr DWORD kErrMaxInsertsReached = 15031;

}  // namespace standin
