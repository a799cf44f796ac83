

#include "standin/api/idle_release.h"
#include "standin/catalog/message_modules.h"
#include "standin/log/chunk_run.h"
#include "standin/log/data_reader_pool.h"
#include "standin/log/event_pool.h"
#include "standin/log/shared_verdicts.h"
#include "standin/memory/page_heap.h"
#include "standin/objects/handle_table.h"
#include <windows.h>

namespace standin {

void ReleaseKeptIfIdle() {
    if (HandleTable::Instance().OpenCount() != 0) return;
    const DWORD lastError = GetLastError();
    ReleaseCachedRuns();
    ReleaseEventPool();
    ReleaseDataReaders();
    ReleaseMessageModules();
    ReleaseVerdicts();
    memory::DllHeap().ReleaseIdle();
    SetLastError(lastError);
}

}  // namespace standin
