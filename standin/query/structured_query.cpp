#include "standin/query/structured_query.h"

#include <cwchar>
#include <cwctype>

#include "standin/base/service_errors.h"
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

// The query is refused, with the reason for EvtGetExtendedStatus.
DWORD Refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return kErrInvalidQuery;
}

// A plain XPath (null: "*") for the caller's channel.
DWORD CompileXPath(const std::wstring& path, const wchar_t* query, CompiledQuery& out, std::string* why) {
    if (path.empty()) return Refuse(why, "an XPath query needs a channel path");
    auto filter = EventFilter::Compile(query ? query : L"*", why);
    if (!filter) return kErrInvalidQuery;
    ChannelSelection sel;
    sel.channel = path;
    sel.matchesAll = filter->MatchesAll();
    ChannelSelection::Group g;
    g.selects.push_back(std::move(filter));
    sel.groups.push_back(std::move(g));
    out.channels.push_back(std::move(sel));
    return ERROR_SUCCESS;
}

// The groups one Query element makes, one per channel it names.
class QueryGroups {
public:
    explicit QueryGroups(std::uint32_t queryId) : queryId_(queryId) {}

    ChannelSelection::Group& For(const std::wstring& channel) {
        for (auto& [n, g] : groups_)
            if (EqualsNoCase(n, channel)) return g;
        groups_.emplace_back(channel, ChannelSelection::Group{});
        groups_.back().second.queryId = queryId_;
        return groups_.back().second;
    }
    std::vector<std::pair<std::wstring, ChannelSelection::Group>>& all() { return groups_; }

private:
    std::uint32_t queryId_;
    std::vector<std::pair<std::wstring, ChannelSelection::Group>> groups_;
};

// One Select or Suppress of a Query element (on `queryPath` unless it names
// its own), added to its channel's group; `terms` counts the whole query's.
DWORD CompileSelect(const XmlElement& s, const std::wstring& queryPath, std::size_t& terms, QueryGroups& groups,
                    bool& anySelect, std::string* why) {
    const bool suppress = s.name == L"Suppress";
    if (!suppress && s.name != L"Select") return Refuse(why, "unexpected element in Query");
    const std::wstring* spath = s.Attribute(L"Path");
    const std::wstring channel = spath ? *spath : queryPath;
    if (channel.empty()) return Refuse(why, "a Select or Suppress has no path");
    if (!s.children.empty()) return Refuse(why, "markup inside a Select (write < as &lt;)");
    std::shared_ptr<const EventFilter> f = EventFilter::Compile(s.text, why);
    if (!f) return kErrInvalidQuery;
    terms += f->Terms();
    if (terms > kMaxQueryTerms) return Refuse(why, "the query has too many terms");
    auto& g = groups.For(channel);
    if (suppress) {
        g.suppresses.push_back(std::move(f));
    } else {
        g.selects.push_back(std::move(f));
        anySelect = true;
    }
    return ERROR_SUCCESS;
}

// A Query element's groups joined to the channels' selections.
DWORD AddGroups(QueryGroups& groups, CompiledQuery& out, std::string* why) {
    for (auto& [ch, g] : groups.all()) {
        if (g.selects.empty()) return Refuse(why, "a Suppress has no Select on its path");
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
    return ERROR_SUCCESS;
}

// One Query element of a QueryList.
DWORD CompileQueryElement(const XmlElement& q, const std::wstring& defaultPath, std::size_t& terms,
                          CompiledQuery& out, std::string* why) {
    if (q.name != L"Query") return Refuse(why, "unexpected element in QueryList");
    const std::wstring* qpath = q.Attribute(L"Path");
    // Events it selects carry its Id (EvtGetEventInfo's EvtEventQueryIDs).
    std::uint32_t queryId = 0;
    if (const std::wstring* id = q.Attribute(L"Id")) queryId = std::uint32_t(std::wcstoul(id->c_str(), nullptr, 10));
    const std::wstring queryPath = qpath ? *qpath : defaultPath;
    QueryGroups groups(queryId);
    bool anySelect = false;
    for (const auto& s : q.children)
        if (DWORD e = CompileSelect(*s, queryPath, terms, groups, anySelect, why)) return e;
    if (!anySelect) return Refuse(why, "a Query needs at least one Select");
    return AddGroups(groups, out, why);
}

DWORD CompileQueryList(const wchar_t* query, const std::wstring& defaultPath, CompiledQuery& out, std::string* why) {
    auto root = ParseXml(query);
    if (!root || root->name != L"QueryList") return Refuse(why, "the query is not a well-formed QueryList");
    if (root->children.empty()) return Refuse(why, "the QueryList holds no Query");
    std::size_t terms = 0;
    for (const auto& q : root->children)
        if (DWORD e = CompileQueryElement(*q, defaultPath, terms, out, why)) return e;
    return ERROR_SUCCESS;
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
    const std::wstring defaultPath = path ? path : L"";
    if (!query || !StartsWithMarkup(query)) return CompileXPath(defaultPath, query, out, why);
    return CompileQueryList(query, defaultPath, out, why);
}

}  // namespace

}  // namespace standin
