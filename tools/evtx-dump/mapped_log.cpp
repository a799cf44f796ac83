#include "mapped_log.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace evtxdump {

namespace {

// The mappings the SIGBUS handler answers for: a few at once (a log read
// whole, and the next file's, set up while it is written).  `begin` is set
// last and cleared first, so the handler sees a whole entry or none.
struct Entry {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> cut{false};
};
constexpr int kEntries = 8;
Entry entries[kEntries];
std::mutex entriesLock;  // taking and giving back entries
std::uintptr_t pageSize = 4096;

// A fault on a mapped log's page past the file's end: that page and the
// rest of the mapping become zeros (an anonymous mapping laid over them,
// the one system call it makes) and the log is marked cut before any zero
// is read; the faulting read then reads zeros.  Any other SIGBUS ends the
// process as it would have.
void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Entry& e : entries) {
        const std::uintptr_t begin = e.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = e.end.load(std::memory_order_acquire);
        if (!begin || at < begin || at >= end) continue;
        e.cut.store(true, std::memory_order_seq_cst);
        const std::uintptr_t page = at & ~(pageSize - 1);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) != MAP_FAILED)
            return;
        break;
    }
    struct sigaction dflt = {};
    dflt.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &dflt, nullptr);  // the fault repeats, and ends the process
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction sa = {};
        sa.sa_sigaction = OnBusError;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, nullptr);
    });
}

}  // namespace

MappedLog::MappedLog(const LogFile& file) {
    size_ = std::size_t(file.size());
    if (!size_) return;
    InstallHandler();
    {
        std::lock_guard<std::mutex> g(entriesLock);
        for (int k = 0; k < kEntries; ++k)
            if (!entries[k].begin.load() && !entries[k].end.load()) {
                slot_ = k;
                entries[k].end.store(1);  // taken
                break;
            }
    }
    if (slot_ < 0) return;  // not mapped: the caller says it cannot map the file
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (p == MAP_FAILED) {
        entries[slot_].end.store(0);
        slot_ = -1;
        return;
    }
    data_ = static_cast<const std::uint8_t*>(p);
    Entry& e = entries[slot_];
    e.cut.store(false);
    e.end.store(reinterpret_cast<std::uintptr_t>(data_) + size_, std::memory_order_release);
    e.begin.store(reinterpret_cast<std::uintptr_t>(data_), std::memory_order_release);
}

MappedLog::~MappedLog() {
    if (slot_ >= 0) entries[slot_].begin.store(0, std::memory_order_release);
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (slot_ >= 0) {
        std::lock_guard<std::mutex> g(entriesLock);
        entries[slot_].end.store(0);
    }
}

bool MappedLog::Cut() const { return slot_ >= 0 && entries[slot_].cut.load(std::memory_order_seq_cst); }

}  // namespace evtxdump
