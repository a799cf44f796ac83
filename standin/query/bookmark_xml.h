// Bookmark XML, both ways:
//   <BookmarkList>\r\n  <Bookmark Channel='System' RecordId='42' IsCurrent='true'/>\r\n</BookmarkList>
// Reading accepts either quote style and any case of "true".
#pragma once

#include <windows.h>

#include <string>

#include "standin/objects/objects.h"

namespace standin {

// Fills `bm` from `xml`; false when the text is not a bookmark list.
bool ParseBookmarkXml(const wchar_t* xml, BookmarkObject& bm);
std::wstring BookmarkXml(const BookmarkObject& bm);

}  // namespace standin
