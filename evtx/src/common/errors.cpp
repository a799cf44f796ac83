#include "evtx/errors.h"

#include <cstdio>

namespace evtx {

std::string Error::ToString() const {
    std::string s;
    char buf[96];
    if (chunk >= 0) {
        std::snprintf(buf, sizeof buf, "chunk %lld, ", static_cast<long long>(chunk));
        s += buf;
    }
    if (recordId) {
        std::snprintf(buf, sizeof buf, "record %llu, ", static_cast<unsigned long long>(recordId));
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "offset 0x%llx: ", static_cast<unsigned long long>(fileOffset));
    s += buf;
    s += field;
    if (!message.empty()) {
        s += ": ";
        s += message;
    }
    return s;
}

}  // namespace evtx
