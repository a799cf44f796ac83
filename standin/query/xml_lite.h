// A small, strict XML reader for the two documents callers send the service:
// structured queries (QueryList) and bookmarks (BookmarkList).  Elements,
// attributes in either quote style, text, the five entities and character
// references, comments and a leading declaration; nesting is capped so no
// input can exhaust the stack, and so are the attributes of one element.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct XmlElement {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::wstring text;  // all character data directly inside, decoded

    const std::wstring* Attribute(std::wstring_view attr) const;
};

// The document's root element, or null when the text is not well formed.
std::unique_ptr<XmlElement> ParseXml(std::wstring_view text);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace standin
