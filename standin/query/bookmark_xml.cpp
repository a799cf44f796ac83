#include "standin/query/bookmark_xml.h"

#include "evtx/render.h"
#include "standin/query/xml_lite.h"

namespace standin {
namespace {

bool ParseRecordId(const std::wstring& s, std::uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') return false;
        std::uint64_t d = std::uint64_t(c - L'0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// A channel name in a single-quoted attribute, escaped as event XML's
// attributes are.
void AppendAttribute(std::wstring& out, const std::wstring& v) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::u16string escaped;
    evtx::AppendEscapedAttribute(std::u16string_view(reinterpret_cast<const char16_t*>(v.data()), v.size()), escaped);
    out.append(reinterpret_cast<const wchar_t*>(escaped.data()), escaped.size());
}

}  // namespace

bool ParseBookmarkXml(const wchar_t* xml, BookmarkObject& bm) {
    auto root = ParseXml(xml);
    if (!root || root->name != L"BookmarkList") return false;
    for (const auto& b : root->children) {
        if (b->name != L"Bookmark") return false;
        const std::wstring* ch = b->Attribute(L"Channel");
        const std::wstring* id = b->Attribute(L"RecordId");
        if (!ch || !id) return false;
        BookmarkObject::Entry e;
        e.channel = *ch;
        if (!ParseRecordId(*id, e.recordId)) return false;
        bm.entries.push_back(std::move(e));
        const std::wstring* cur = b->Attribute(L"IsCurrent");
        if (cur && EqualsNoCase(*cur, L"true")) bm.current = int(bm.entries.size() - 1);
    }
    return true;
}

std::wstring BookmarkXml(const BookmarkObject& bm) {
    if (bm.entries.empty()) return L"<BookmarkList/>";
    std::wstring out = L"<BookmarkList>\r\n";
    for (std::size_t i = 0; i < bm.entries.size(); ++i) {
        const auto& e = bm.entries[i];
        out += L"  <Bookmark Channel='";
        AppendAttribute(out, e.channel);
        out += L"' RecordId='" + std::to_wstring(e.recordId) + L"'";
        if (int(i) == bm.current) out += L" IsCurrent='true'";
        out += L"/>\r\n";
    }
    out += L"</BookmarkList>";
    return out;
}

}  // namespace standin
