/*
 * Trims a copy to a byte budget in one pass, keeping order.
 */
#include "vd_clipboard/item.hpp"

namespace vd_clipboard {

Items filter_budget(Items items, std::uint64_t budget) {
    Items kept;
    std::uint64_t total = 0;
    for (auto& item : items) {
        const std::uint64_t size = item.data.size();
        // total never passes budget, so the subtraction cannot wrap.
        if (size == 0 || size > budget - total) continue;
        total += size;
        kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace vd_clipboard
