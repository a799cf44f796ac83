#include "json_keys.h"

#include <unordered_map>
#include <unordered_set>

namespace evtxdump {

bool NumberRepeatedKeys(std::span<const std::u16string_view> names, std::vector<std::u16string>& keys) {
    const std::size_t n = names.size();
    keys.assign(n, std::u16string());
    // For each name the next entry with the same name (n: none), and
    // whether it repeats an earlier one.
    std::vector<std::size_t> next(n, n);
    std::vector<bool> repeat(n, false);
    bool any = false;
    {
        std::unordered_map<std::u16string_view, std::size_t> last;
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = last.try_emplace(names[i], i);
            if (fresh) continue;
            next[it->second] = i;
            repeat[i] = any = true;
            it->second = i;
        }
    }
    if (!any) return false;
    // The k-th occurrence of "Key" is "Key#k", unless that key is taken
    // (then the next number), the names' chains taken in document order of
    // their first occurrence.
    std::unordered_set<std::u16string> taken;
    for (std::u16string_view name : names) taken.emplace(name);
    for (std::size_t i = 0; i < n; ++i) {
        if (repeat[i]) continue;
        std::size_t number = 1;
        for (std::size_t k = next[i]; k != n; k = next[k]) {
            std::u16string& key = keys[k];
            do {
                ++number;
                key = names[i];
                key.push_back(u'#');
                for (char c : std::to_string(number)) key.push_back(char16_t(c));
            } while (!taken.insert(key).second);
        }
    }
    return true;
}

}  // namespace evtxdump
