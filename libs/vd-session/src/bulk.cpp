#include "vd_session/bulk.hpp"

#include "vd_base/log.hpp"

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
    const std::size_t buffered = stack.buffered_amount(*slot);
    // An empty buffer takes any message: a message over the limit would
    // otherwise wait at the head of the queue for ever and block all behind it.
    if (buffered > 0 && (front.bytes.size() > limit || buffered > limit - front.bytes.size())) return false;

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
