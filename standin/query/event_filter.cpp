#include "standin/query/event_filter.h"

#include <windows.h>

#include <cwctype>

#include "standin/query/event_filter_ast.h"

namespace standin {
namespace {

bool IsMatchAll(std::wstring_view s) {
    while (!s.empty() && std::iswspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && std::iswspace(s.back())) s.remove_suffix(1);
    return s.empty() || s == L"*" || s == L"Event";
}

}  // namespace

EventFilter::~EventFilter() = default;

std::unique_ptr<EventFilter> EventFilter::Compile(std::wstring_view xpath, std::string* error) {
    std::unique_ptr<EventFilter> f(new EventFilter());
    if (IsMatchAll(xpath)) return f;
    f->root_ = ParseFilter(xpath, &f->usesNow_, &f->terms_, error);
    if (!f->root_) {
        if (error && error->empty()) *error = "invalid query";
        return nullptr;
    }
    return f;
}

bool EventFilter::Matches(const EventFacts& event) const {
    if (!root_) return true;
    std::uint64_t now = 0;
    if (usesNow_) {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        now = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    }
    return EvaluateFilter(*root_, event, now);
}

}  // namespace standin
