// Classic event sources: the keys <log>\<source> under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog, with EventMessageFile
// (message table DLLs, ';'-separated) and ParameterMessageFile.  They are
// the publishers EvtOpenPublisherMetadata knows; other names are "not
// registered".
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

struct ClassicSource {
    std::wstring name;
    std::vector<std::wstring> messageFiles;    // environment expanded
    std::vector<std::wstring> parameterFiles;
};

std::optional<ClassicSource> FindClassicSource(const std::wstring& name);
// Every classic source name, sorted ignoring case, each once.
std::vector<std::wstring> ListClassicSources();

// Formats message `id` from the first file that has it, with `inserts` as
// %1..%n; every %%n, in the message or in an insert, becomes message n of
// the parameter files (then of the message files), or stays as it is.
// Returns 0 and the text; ERROR_EVT_MESSAGE_NOT_FOUND when no file has the
// message; ERROR_RESOURCE_TYPE_NOT_FOUND when the files load but none holds
// a message table.  With the text still filled: ERROR_EVT_UNRESOLVED_VALUE_INSERT
// when the message wants more inserts than there are, else
// ERROR_EVT_MAX_INSERTS_REACHED when it holds more %%n than are replaced,
// else ERROR_EVT_UNRESOLVED_PARAMETER_INSERT when a %%n is in no file.
DWORD FormatClassicMessage(const std::vector<std::wstring>& files, const std::vector<std::wstring>& parameterFiles,
                           DWORD id, const std::vector<std::wstring>& inserts, std::wstring& text);

}  // namespace standin
