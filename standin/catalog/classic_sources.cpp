#include "standin/catalog/classic_sources.h"

#include <algorithm>

#include "standin/base/service_errors.h"
#include "standin/catalog/message_modules.h"
#include "standin/catalog/registry.h"

namespace standin {
namespace {

const wchar_t kClassicKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr int kMaxInserts = 99;

std::vector<std::wstring> SplitFiles(const std::wstring& list) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        std::wstring part = list.substr(start, end - start);
        while (!part.empty() && part.front() == L' ') part.erase(part.begin());
        while (!part.empty() && part.back() == L' ') part.pop_back();
        if (!part.empty()) out.push_back(ExpandEnvironment(part));
        start = end + 1;
    }
    return out;
}

// The highest %n the raw message refers to (%%n are parameters, not inserts).
int HighestInsert(const std::wstring& raw) {
    int highest = 0;
    for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
        if (raw[i] != L'%') continue;
        if (raw[i + 1] == L'%') { ++i; continue; }
        int v = 0;
        std::size_t k = i + 1;
        while (k < raw.size() && raw[k] >= L'0' && raw[k] <= L'9' && k - i <= 2) v = v * 10 + (raw[k++] - L'0');
        if (v > highest) highest = v;
    }
    return highest;
}

}  // namespace

std::optional<ClassicSource> FindClassicSource(const std::wstring& name) {
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return std::nullopt;
    RegKey root(HKEY_LOCAL_MACHINE, kClassicKey);
    for (const auto& log : root.SubkeyNames()) {
        RegKey src(HKEY_LOCAL_MACHINE, std::wstring(kClassicKey) + L"\\" + log + L"\\" + name);
        if (!src.ok()) continue;
        ClassicSource s;
        s.name = name;
        if (auto v = src.String(L"EventMessageFile")) s.messageFiles = SplitFiles(*v);
        if (auto v = src.String(L"ParameterMessageFile")) s.parameterFiles = SplitFiles(*v);
        return s;
    }
    return std::nullopt;
}

namespace {

constexpr int kMaxParameters = 256;

// What was left unresolved while filling a message in.
struct Unresolved {
    bool parameter = false;  // a %%n no file has
    bool tooMany = false;    // more %%n than kMaxParameters
};

// Replaces %%n by parameter message n; `escape` doubles the % of what is put
// in, for text that FormatMessage will still read.  A %%n no file has stays
// as it is, and so does every one beyond kMaxParameters.
std::wstring ExpandParameters(const std::vector<std::wstring>& files, const std::wstring& text, bool escape,
                              Unresolved& unresolved) {
    if (text.find(L"%%") == std::wstring::npos) return text;
    std::wstring out;
    int replaced = 0;
    for (std::size_t i = 0; i < text.size();) {
        bool parameter = text.compare(i, 2, L"%%") == 0 && i + 2 < text.size() && text[i + 2] >= L'0' &&
                         text[i + 2] <= L'9';
        if (parameter && replaced >= kMaxParameters) unresolved.tooMany = true;
        if (parameter && replaced < kMaxParameters) {
            std::size_t k = i + 2;
            DWORD v = 0;
            while (k < text.size() && text[k] >= L'0' && text[k] <= L'9' && k - i < 11) v = v * 10 + DWORD(text[k++] - L'0');
            std::wstring param;
            bool found = false;
            for (const auto& f : files) {
                auto m = LoadMessageModule(f);
                if (m && m->Raw(v, param)) { found = true; break; }
            }
            if (found) {
                // Parameter messages end in CR LF like any other.
                while (!param.empty() && (param.back() == L'\n' || param.back() == L'\r')) param.pop_back();
                for (wchar_t c : param) {
                    out += c;
                    if (escape && c == L'%') out += L'%';
                }
                ++replaced;
            } else {
                // Left as written: "%%n" once FormatMessage has read it.
                out += escape ? L"%%%%" : L"%%";
                out.append(text, i + 2, k - i - 2);
                unresolved.parameter = true;
            }
            i = k;
        } else if (text.compare(i, 2, L"%%") == 0) {
            out.append(text, i, 2);
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::vector<std::wstring> ListClassicSources() {
    std::vector<std::wstring> names;
    RegKey root(HKEY_LOCAL_MACHINE, kClassicKey);
    for (const auto& log : root.SubkeyNames()) {
        RegKey l(HKEY_LOCAL_MACHINE, std::wstring(kClassicKey) + L"\\" + log);
        for (auto& s : l.SubkeyNames()) names.push_back(s);
    }
    auto less = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    };
    auto same = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
    };
    std::sort(names.begin(), names.end(), less);
    names.erase(std::unique(names.begin(), names.end(), same), names.end());
    return names;
}

DWORD FormatClassicMessage(const std::vector<std::wstring>& files, const std::vector<std::wstring>& parameterFiles,
                           DWORD id, const std::vector<std::wstring>& inserts, std::wstring& text) {
    std::vector<std::wstring> lookIn = parameterFiles;
    lookIn.insert(lookIn.end(), files.begin(), files.end());
    bool anyTable = false;
    bool fileWithoutTable = false;
    for (const auto& file : files) {
        auto m = LoadMessageModule(file);
        if (!m) continue;
        if (!m->hasTable()) {
            fileWithoutTable = true;
            continue;
        }
        anyTable = true;
        std::wstring raw;
        if (!m->Raw(id, raw)) continue;
        int highest = HighestInsert(raw);
        Unresolved unresolved;
        std::wstring source = ExpandParameters(lookIn, raw, true, unresolved);
        // Every insert the message names gets a string; those the event
        // lacks stay as "%n", as Windows leaves them.
        std::vector<std::wstring> filled(static_cast<std::size_t>(kMaxInserts));
        for (int i = 0; i < kMaxInserts; ++i) {
            std::size_t k = std::size_t(i);
            filled[k] = k < inserts.size() ? ExpandParameters(lookIn, inserts[k], false, unresolved)
                                           : L"%" + std::to_wstring(i + 1);
        }
        std::vector<DWORD_PTR> args(static_cast<std::size_t>(kMaxInserts));
        for (int i = 0; i < kMaxInserts; ++i) args[std::size_t(i)] = reinterpret_cast<DWORD_PTR>(filled[std::size_t(i)].c_str());
        wchar_t* buf = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 source.c_str(), 0, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                 reinterpret_cast<va_list*>(args.data()));
        if (n == 0 || !buf) {
            text = raw;
        } else {
            text.assign(buf, n);
            LocalFree(buf);
        }
        if (std::size_t(highest) > inserts.size()) return kErrUnresolvedValueInsert;
        if (unresolved.tooMany) return kErrMaxInsertsReached;
        if (unresolved.parameter) return kErrUnresolvedParameterInsert;
        return ERROR_SUCCESS;
    }
    // Files that load but hold no message table at all (Windows reports the
    // missing resource type); a missing file or message is "not found".
    if (fileWithoutTable && !anyTable) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    return kErrMessageNotFound;
}

}  // namespace standin
