// The compiled-template store's key table (see template_store.h).
#include "templates/template_store.h"

namespace evtx::detail {

const KeyTable::Entry* KeyTable::Find(std::uint64_t hash, std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i]; i = (i + 1) & mask) {
        const Entry& e = entries_[slots_[i] - 1];
        if (e.hash == hash && e.key == key) return &e;
    }
    return nullptr;
}

void KeyTable::Add(const Entry& e) {
    entries_.push_back(e);
    if (entries_.size() * 2 > slots_.size()) {
        // Grown (and filled again) by doubling: a table at most half full.
        slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            std::size_t j = entries_[k].hash & mask;
            while (slots_[j]) j = (j + 1) & mask;
            slots_[j] = static_cast<std::uint32_t>(k + 1);
        }
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t j = e.hash & mask;
    while (slots_[j]) j = (j + 1) & mask;
    slots_[j] = static_cast<std::uint32_t>(entries_.size());
}

}  // namespace evtx::detail
