// Event payload items read from one record: the Data elements of EventData
// and UserData, and the RenderingInfo block of forwarded events.
#pragma once

#include <string>
#include <vector>

namespace evtx {

struct DataItem {
    enum class Section : unsigned char { EventData, UserData };
    Section section = Section::EventData;
    bool hasName = false;        // the Name attribute is present
    std::u16string name;         // its value (entities decoded)
    std::u16string value;        // the element's text, as rendered, decoded
    // For UserData the provider's own element names are kept too: `element`
    // is the local name of the element the text came from (e.g. "Param1");
    // for EventData it is "Data" (or "Binary" for classic raw data).
    std::u16string element;
};

struct RenderingInfo {
    bool present = false;
    std::u16string culture;
    std::u16string message, level, task, opcode, channel, provider;
    std::vector<std::u16string> keywords;
};

}  // namespace evtx
