#include "standin/api/value_paths.h"

#include <windows.h>
#include <winevt.h>

namespace standin {
namespace {

struct Known {
    const wchar_t* path;
    int prop;
};

const Known kKnown[] = {
    {L"System/Provider/@Name", EvtSystemProviderName},
    {L"System/Provider/@Guid", EvtSystemProviderGuid},
    {L"System/EventID", EvtSystemEventID},
    {L"System/EventID/@Qualifiers", EvtSystemQualifiers},
    {L"System/Level", EvtSystemLevel},
    {L"System/Task", EvtSystemTask},
    {L"System/Opcode", EvtSystemOpcode},
    {L"System/Keywords", EvtSystemKeywords},
    {L"System/TimeCreated/@SystemTime", EvtSystemTimeCreated},
    {L"System/EventRecordID", EvtSystemEventRecordId},
    {L"System/Correlation/@ActivityID", EvtSystemActivityID},
    {L"System/Correlation/@RelatedActivityID", EvtSystemRelatedActivityID},
    {L"System/Execution/@ProcessID", EvtSystemProcessID},
    {L"System/Execution/@ThreadID", EvtSystemThreadID},
    {L"System/Channel", EvtSystemChannel},
    {L"System/Computer", EvtSystemComputer},
    {L"System/Security/@UserID", EvtSystemUserID},
    {L"System/Version", EvtSystemVersion},
};

std::wstring Strip(const std::wstring& path) {
    std::wstring p = path;
    while (!p.empty() && (p.front() == L' ' || p.front() == L'/')) p.erase(p.begin());
    while (!p.empty() && p.back() == L' ') p.pop_back();
    if (p.rfind(L"Event/", 0) == 0) p.erase(0, 6);
    return p;
}

}  // namespace

bool IsValuePathValid(const std::wstring& path) {
    std::wstring p = Strip(path);
    if (p.empty()) return false;
    if (p.find(L" and ") != std::wstring::npos || p.find(L" or ") != std::wstring::npos) return false;
    int depth = 0;
    for (wchar_t c : p) {
        if (c == L'[') ++depth;
        if (c == L']' && --depth < 0) return false;
    }
    return depth == 0;
}

ValuePathTarget ResolveValuePath(const std::wstring& path) {
    ValuePathTarget t;
    std::wstring p = Strip(path);
    for (const Known& k : kKnown) {
        if (p == k.path) {
            t.kind = ValuePathTarget::Kind::System;
            t.systemIndex = k.prop;
            return t;
        }
    }
    const std::wstring byName = L"EventData/Data[@Name=";
    if (p.rfind(byName, 0) == 0 && p.size() > byName.size() + 3 && p.back() == L']') {
        std::wstring lit = p.substr(byName.size(), p.size() - byName.size() - 1);
        if (lit.size() >= 2 && (lit.front() == L'\'' || lit.front() == L'"') && lit.back() == lit.front()) {
            t.kind = ValuePathTarget::Kind::DataByName;
            std::wstring n = lit.substr(1, lit.size() - 2);
            t.name.assign(n.begin(), n.end());
        }
        return t;
    }
    const std::wstring byIndex = L"EventData/Data[";
    if (p.rfind(byIndex, 0) == 0 && p.back() == L']') {
        std::wstring num = p.substr(byIndex.size(), p.size() - byIndex.size() - 1);
        std::size_t v = 0;
        for (wchar_t c : num) {
            if (c < L'0' || c > L'9') return t;
            v = v * 10 + std::size_t(c - L'0');
            if (v > 100000) return t;
        }
        if (v > 0) {
            t.kind = ValuePathTarget::Kind::DataByIndex;
            t.index = v;
        }
    }
    return t;
}

}  // namespace standin
