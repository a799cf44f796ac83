// Bookmark XML, both ways:
//   <BookmarkList>\r\n  <Bookmark Channel='System' RecordId='42' IsCurrent='true'/>\r\n</BookmarkList>
// Reading accepts either quote style and any case of "true".
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "standin/objects/handle_table.h"

namespace standin {

// The object behind a bookmark handle.
class BookmarkObject : public KindObject<Kind::Bookmark> {
public:
    struct Entry {
        std::wstring channel;
        std::uint64_t recordId = 0;
    };
    mutable std::mutex lock;
    std::vector<Entry> entries;
    int current = -1;  // index of the IsCurrent entry
};

// Fills `bm` from `xml`; false when the text is not a bookmark list.
bool ParseBookmarkXml(const wchar_t* xml, BookmarkObject& bm);
std::wstring BookmarkXml(const BookmarkObject& bm);

}  // namespace standin
