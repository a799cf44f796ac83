// Which copies of a record id are listed.
#include "evtx/record_copies.h"

namespace evtx {

void SettleCopies(std::span<const RecordCopy> copies, const std::function<bool(std::size_t, std::size_t)>& sameBytes,
                  std::span<CopyFate> fate, std::span<std::size_t> keptAs) {
    const std::size_t n = copies.size();
    std::size_t best = n;
    for (std::size_t k = 0; k < n; ++k)
        if (copies[k].declared && (best == n || (!copies[best].sound && copies[k].sound))) best = k;
    if (best != n) {
        for (std::size_t k = 0; k < n; ++k) {
            fate[k] = k == best ? CopyFate::Listed : copies[k].declared ? CopyFate::Duplicate : CopyFate::Stale;
            keptAs[k] = best;
        }
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        fate[k] = CopyFate::Listed;
        keptAs[k] = k;
        for (std::size_t m = 0; m < k; ++m) {
            if (fate[m] == CopyFate::Listed && sameBytes(m, k)) {
                fate[k] = CopyFate::SameBytes;
                keptAs[k] = m;
                break;
            }
        }
    }
}

}  // namespace evtx
