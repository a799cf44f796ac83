#include "standin/query/structured_query.h"

#include <cwchar>
#include <cwctype>

#include "standin/api/api_result.h"
#include "standin/query/xml_lite.h"

namespace standin {
namespace {

bool StartsWithMarkup(const wchar_t* q) {
    while (*q == L' ' || *q == L'\t' || *q == L'\r' || *q == L'\n') ++q;
    return *q == L'<';
}

ChannelSelection& SelectionFor(CompiledQuery& out, const std::wstring& channel) {
    for (auto& c : out.channels)
        if (EqualsNoCase(c.channel, channel)) return c;
    out.channels.push_back(ChannelSelection{});
    out.channels.back().channel = channel;
    return out.channels.back();
}

}  // namespace

bool ChannelSelection::Matches(const EventFacts& ev, std::uint32_t* queryId) const {
    if (matchesAll) {
        if (queryId) *queryId = allQueryId;
        return true;
    }
    for (const Group& g : groups) {
        bool selected = false;
        for (const auto& f : g.selects)
            if (f->Matches(ev)) { selected = true; break; }
        if (!selected) continue;
        bool suppressed = false;
        for (const auto& f : g.suppresses)
            if (f->Matches(ev)) { suppressed = true; break; }
        if (!suppressed) {
            if (queryId) *queryId = g.queryId;
            return true;
        }
    }
    return false;
}

namespace {

// The query compiled (CompileQuery without the share keys).
DWORD CompileQueryText(const wchar_t* path, const wchar_t* query, CompiledQuery& out, std::string* why);

// Every selection of a query compiled from `query` for `path` gets the same
// key, unless the query's outcome depends on the time (timediff() compares
// an event's time with now).
void SetShareKeys(const wchar_t* path, const wchar_t* query, CompiledQuery& out) {
    std::wstring text = query ? query : L"*";
    std::wstring lower = text;
    for (wchar_t& c : lower) c = wchar_t(std::towlower(c));
    const bool timed = lower.find(L"timediff") != std::wstring::npos;
    for (ChannelSelection& sel : out.channels)
        sel.shareKey = timed ? std::wstring() : text + L'\x1e' + (path ? path : L"") + L'\x1e' + sel.channel;
}

}  // namespace

DWORD CompileQuery(const wchar_t* path, const wchar_t* query, CompiledQuery& out, std::string* why) {
    DWORD e = CompileQueryText(path, query, out, why);
    if (e == ERROR_SUCCESS) SetShareKeys(path, query, out);
    return e;
}

namespace {

DWORD CompileQueryText(const wchar_t* path, const wchar_t* query, CompiledQuery& out, std::string* why) {
    out.channels.clear();
    std::wstring defaultPath = path ? path : L"";
    if (!query || !StartsWithMarkup(query)) {
        if (defaultPath.empty()) {
            if (why) *why = "an XPath query needs a channel path";
            return kErrInvalidQuery;
        }
        auto filter = EventFilter::Compile(query ? query : L"*", why);
        if (!filter) return kErrInvalidQuery;
        ChannelSelection sel;
        sel.channel = defaultPath;
        sel.matchesAll = filter->MatchesAll();
        ChannelSelection::Group g;
        g.selects.push_back(std::move(filter));
        sel.groups.push_back(std::move(g));
        out.channels.push_back(std::move(sel));
        return ERROR_SUCCESS;
    }

    std::size_t terms = 0;
    auto root = ParseXml(query);
    if (!root || root->name != L"QueryList") {
        if (why) *why = "the query is not a well-formed QueryList";
        return kErrInvalidQuery;
    }
    if (root->children.empty()) {
        if (why) *why = "the QueryList holds no Query";
        return kErrInvalidQuery;
    }
    for (const auto& q : root->children) {
        if (q->name != L"Query") {
            if (why) *why = "unexpected element in QueryList";
            return kErrInvalidQuery;
        }
        const std::wstring* qpath = q->Attribute(L"Path");
        // Events it selects carry its Id (EvtGetEventInfo's EvtEventQueryIDs).
        std::uint32_t queryId = 0;
        if (const std::wstring* id = q->Attribute(L"Id")) queryId = std::uint32_t(std::wcstoul(id->c_str(), nullptr, 10));
        std::wstring queryPath = qpath ? *qpath : defaultPath;
        // The groups this Query element makes, per channel.
        std::vector<std::pair<std::wstring, ChannelSelection::Group>> local;
        auto groupFor = [&](const std::wstring& ch) -> ChannelSelection::Group& {
            for (auto& [n, g] : local)
                if (EqualsNoCase(n, ch)) return g;
            local.emplace_back(ch, ChannelSelection::Group{});
            local.back().second.queryId = queryId;
            return local.back().second;
        };
        bool anySelect = false;
        for (const auto& s : q->children) {
            bool suppress = s->name == L"Suppress";
            if (!suppress && s->name != L"Select") {
                if (why) *why = "unexpected element in Query";
                return kErrInvalidQuery;
            }
            const std::wstring* spath = s->Attribute(L"Path");
            std::wstring channel = spath ? *spath : queryPath;
            if (channel.empty()) {
                if (why) *why = "a Select or Suppress has no path";
                return kErrInvalidQuery;
            }
            if (!s->children.empty()) {
                if (why) *why = "markup inside a Select (write < as &lt;)";
                return kErrInvalidQuery;
            }
            std::shared_ptr<const EventFilter> f = EventFilter::Compile(s->text, why);
            if (!f) return kErrInvalidQuery;
            terms += f->Terms();
            if (terms > kMaxQueryTerms) {
                if (why) *why = "the query has too many terms";
                return kErrInvalidQuery;
            }
            auto& g = groupFor(channel);
            if (suppress) {
                g.suppresses.push_back(std::move(f));
            } else {
                g.selects.push_back(std::move(f));
                anySelect = true;
            }
        }
        if (!anySelect) {
            if (why) *why = "a Query needs at least one Select";
            return kErrInvalidQuery;
        }
        for (auto& [ch, g] : local) {
            if (g.selects.empty()) {
                if (why) *why = "a Suppress has no Select on its path";
                return kErrInvalidQuery;
            }
            ChannelSelection& sel = SelectionFor(out, ch);
            bool all = false;
            for (auto& f : g.selects)
                if (f->MatchesAll()) all = true;
            if (all && g.suppresses.empty() && !sel.matchesAll) {
                sel.matchesAll = true;
                sel.allQueryId = g.queryId;
            }
            sel.groups.push_back(std::move(g));
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

}  // namespace standin
