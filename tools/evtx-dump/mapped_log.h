// A log mapped read-only as a whole, for a log read whole (its chunks' id
// ranges do not fall into runs).  A file cut while it is mapped would end
// the process with SIGBUS at the first page past its new end; instead that
// page and the rest of the mapping are replaced by zeros and the log is
// marked cut, so the dump tells it and stops writing its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "log_plan.h"

namespace evtxdump {

class MappedLog {
public:
    explicit MappedLog(const LogFile& file);
    ~MappedLog();
    MappedLog(const MappedLog&) = delete;
    MappedLog& operator=(const MappedLog&) = delete;
    bool ok() const { return data_ || !size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }
    // Whether a page of it was found past the file's end: what was read
    // from there on was zeros, not the file.
    bool Cut() const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;  // its place in the table the SIGBUS handler reads
};

}  // namespace evtxdump
