#include "foundation/record_release.h"

#include <system_error>
#include <thread>
#include <utility>

void ReleaseRecords(std::vector<std::shared_ptr<const EventRecord>>& records) {
    std::vector<std::shared_ptr<const EventRecord>> taken;
    taken.swap(records);
    if (taken.size() < RecordsReleasedAside) return;  // released here, when taken goes
    try {
        std::thread([released = std::move(taken)]() mutable { released.clear(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: released here after all.
    }
}
