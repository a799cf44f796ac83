// What an element is to the Data items of an event: the Event element, its
// first EventData or UserData, a Data item (EventData's child), or a node
// under UserData.  The item collector and the data program compiler both
// classify elements by this one rule.
#pragma once

namespace evtx::detail {

enum class DataKind : unsigned char { Other, Event, EventData, UserData, EventDataItem, UserDataNode };

// The kind of an element standing under one of kind `parent`; `is("Name")`
// tells whether the element is named so.  Only the first EventData and the
// first UserData under Event count, marked in `sawEventData`/`sawUserData`.
template <class Is>
DataKind ChildKind(DataKind parent, Is&& is, bool& sawEventData, bool& sawUserData) {
    switch (parent) {
        case DataKind::Event:
            if (is("EventData") && !sawEventData) {
                sawEventData = true;
                return DataKind::EventData;
            }
            if (is("UserData") && !sawUserData) {
                sawUserData = true;
                return DataKind::UserData;
            }
            return DataKind::Other;
        case DataKind::EventData: return DataKind::EventDataItem;
        case DataKind::UserData:
        case DataKind::UserDataNode: return DataKind::UserDataNode;
        default: return DataKind::Other;
    }
}

}  // namespace evtx::detail
