#include "events/query_builder.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "channels/event_node.h"
#include "foundation/debug_log.h"
#include "foundation/record_store.h"

namespace {

// At most this many provider terms go into one Select element; more are
// split over several Selects of the same Query (their results are united).
constexpr size_t kProvidersPerSelect = 16;

// The time clause of the applied range, or the empty text when no bound is set.
std::wstring TimeClause(const AppliedTimeRange& range) {
    if (!range.hasFrom && !range.hasTo) return {};
    std::wstring clause = L"TimeCreated[";
    if (range.hasFrom) clause += L"@SystemTime>='" + FormatQueryTime(range.fromTime) + L"'";
    if (range.hasFrom && range.hasTo) clause += L" and ";
    if (range.hasTo) clause += L"@SystemTime<'" + FormatQueryTime(range.toTime) + L"'";
    clause += L"]";
    return clause;
}

// Each ticked source as an XPath string literal.  XPath 1.0 literals have no
// escape, so a name holding both quote kinds cannot be written and is left out.
std::vector<std::wstring> QuotedNames(const ChannelSources& sources) {
    std::vector<std::wstring> quoted;
    for (const std::wstring& name : sources.selectedSources) {
        if (name.find(L'"') == std::wstring::npos) {
            quoted.push_back(L"\"" + name + L"\"");
        } else if (name.find(L'\'') == std::wstring::npos) {
            quoted.push_back(L"'" + name + L"'");
        } else {
            DebugLog(L"BuildChannelQuery: skipping provider with both quote kinds: " + name);
        }
    }
    return quoted;
}

}  // namespace

std::wstring XmlEscape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'\'': out += L"&apos;"; break;
            case L'"': out += L"&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::wstring FormatQueryTime(uint64_t fileTime) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    // The value is UTC already: no time-zone conversion.  A value the system
    // cannot convert (beyond year 30827) prints as zeros rather than garbage.
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st)) st = SYSTEMTIME{};
    wchar_t buffer[40];
    swprintf(buffer, 40, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{st.wYear}, unsigned{st.wMonth},
             unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond},
             unsigned{st.wMilliseconds});
    return buffer;
}

void AppendSelect(std::wstring& document, const std::wstring& escapedPath, const std::wstring& clause) {
    document += L"<Select Path='";
    document += escapedPath;
    document += L"'>";
    document += XmlEscape(L"*[System[" + clause + L"]]");
    document += L"</Select>";
}

std::wstring BuildChannelQuery(const EventNode& node) {
    const std::wstring timeClause = TimeClause(appliedTimeRange);
    const std::vector<std::wstring> quoted = QuotedNames(SourcesOf(&node));
    if (quoted.empty() && timeClause.empty()) return {};

    const std::wstring escapedPath = XmlEscape(node.path);
    std::wstring document = L"<QueryList><Query Id='0' Path='" + escapedPath + L"'>";
    if (quoted.empty()) {
        AppendSelect(document, escapedPath, timeClause);
    } else {
        for (size_t first = 0; first < quoted.size(); first += kProvidersPerSelect) {
            const size_t last = std::min(quoted.size(), first + kProvidersPerSelect);
            std::wstring providers = L"Provider[";
            for (size_t i = first; i < last; ++i) {
                if (i > first) providers += L" or ";
                providers += L"@Name=" + quoted[i];
            }
            providers += L"]";
            const std::wstring clause =
                timeClause.empty() ? providers : L"(" + providers + L") and " + timeClause;
            AppendSelect(document, escapedPath, clause);
        }
    }
    document += L"</Query></QueryList>";
    return document;
}
