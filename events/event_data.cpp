#include "events/event_data.h"

#include <vector>

namespace {

const std::wstring kDataOpen = L"<Data";
const std::wstring kDataClose = L"</Data>";

bool EndsEmptyElement(const std::wstring& text, size_t closeBracket) {
    return closeBracket > 0 && text[closeBracket - 1] == L'/';
}

}  // namespace

std::wstring RenderEventDataText(EVT_HANDLE event) {
    DWORD used = 0;
    DWORD count = 0;
    if (EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &count)) return {};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    // The reported size is in bytes; the text is UTF-16.
    std::vector<wchar_t> buffer((used + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
    const DWORD size = used < sizeof(wchar_t) ? 0 : used;
    if (!EvtRender(nullptr, event, EvtRenderEventXml, size, size ? buffer.data() : nullptr, &used, &count)) return {};
    size_t length = 0;
    while (length < buffer.size() && buffer[length] != L'\0') ++length;
    const std::wstring xml(buffer.data(), length);
    return CollectDataValues(ExtractElement(xml, L"EventData")) + CollectDataValues(ExtractElement(xml, L"UserData"));
}

std::wstring ExtractElement(const std::wstring& xml, const std::wstring& name) {
    const size_t start = xml.find(L"<" + name + L">");
    if (start == std::wstring::npos) return {};
    const size_t end = xml.find(L"</" + name + L">", start);
    if (end == std::wstring::npos) return {};
    return xml.substr(start, end - start);
}

std::wstring CollectDataValues(const std::wstring& span) {
    std::wstring result;
    size_t position = 0;
    while (span.size() - position >= 5) {
        const size_t open = span.find(kDataOpen, position);
        if (open == std::wstring::npos) break;
        const size_t bracket = span.find(L'>', open);
        if (bracket == std::wstring::npos || span.size() - (bracket + 1) < 7) break;
        // "<Data Name='x'/>" has no value: it is an empty value, and the scan
        // goes on after it instead of taking the next element's text.
        if (EndsEmptyElement(span, bracket)) {
            position = bracket + 1;
            continue;
        }
        const size_t close = span.find(kDataClose, bracket);
        if (close == std::wstring::npos) break;
        std::wstring value = span.substr(bracket + 1, close - (bracket + 1));
        while (!value.empty() && (value.back() == L'\r' || value.back() == L'\n')) value.pop_back();
        if (!value.empty()) result += value + L"\n";
        position = close + kDataClose.size();
    }
    return result;
}
