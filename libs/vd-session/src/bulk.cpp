#include "vd_session/bulk.hpp"

#include "vd_base/log.hpp"

#include <algorithm>

namespace vd_session {

bool write_bulk(DataChannels& stack, std::optional<ChannelId> slot, BulkQueue& queue, std::size_t limit,
                Budget* budget) {
    if (queue.empty()) return false;

    if (!slot || !stack.has_channel(*slot)) {
        if (budget) {
            std::uint64_t total = 0;
            for (const auto& m : queue) total += m.bytes.size();
            budget->consume(total);
        }
        queue.clear();
        return false;
    }

    const auto& front = queue.front();
    const std::size_t size = front.bytes.size();
    const std::uint64_t host_limit = stack.max_message_size();
    const std::size_t bulk_share = send_buffer_limit - live_reserve;
    if ((host_limit != 0 && size > host_limit) || size > limit || size > bulk_share) {
        const std::uint64_t longest = std::min<std::uint64_t>({host_limit == 0 ? bulk_share : host_limit, limit, bulk_share});
        vd_base::log::warn("vd_session", "bulk message of {} bytes dropped: longer than {} bytes", size, longest);
        if (budget) budget->consume(size);
        queue.pop_front();
        return true;
    }
    if (stack.buffered_amount(*slot) > limit - size) return false;
    if (stack.buffered_total() > bulk_share - size) return false;

    auto result = stack.write(*slot, front.binary, front.bytes);
    switch (result.kind) {
        case WriteResult::Kind::NotWritten:
            return false;
        case WriteResult::Kind::Error:
            vd_base::log::debug("vd_session", "bulk channel write: {}", result.error);
            break;
        case WriteResult::Kind::Written:
            break;
    }
    if (budget) budget->consume(front.bytes.size());
    queue.pop_front();
    return true;
}

}  // namespace vd_session
