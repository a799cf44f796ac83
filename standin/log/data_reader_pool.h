// Readers of Data items lent to the calls that read one event's items on
// any thread (EvtRender of user values and of value paths, EvtFormatMessage's
// inserts).  An evtx::EventDataReader keeps the buffers it has grown, so a
// call with a warm reader allocates nothing for the items; a few readers
// kept under a ShortLock serve every thread (not thread_local: see
// event_pool.cpp).
#pragma once

#include "evtx/file.h"

namespace standin {

// One reader for a scope: taken from the pool (or made), given back after.
class PooledDataReader {
public:
    PooledDataReader();
    ~PooledDataReader();
    PooledDataReader(const PooledDataReader&) = delete;
    PooledDataReader& operator=(const PooledDataReader&) = delete;

    evtx::EventDataReader& operator*() const { return *reader_; }
    evtx::EventDataReader* operator->() const { return reader_; }

private:
    evtx::EventDataReader* reader_;
};

// Frees the readers kept (called once no handle is open).
void ReleaseDataReaders();

}  // namespace standin
