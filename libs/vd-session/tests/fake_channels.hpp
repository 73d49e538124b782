#pragma once
// A stand-in for the stack's data channels: open channels with a settable
// buffered amount, a script of results for the next writes, and a record of
// what was written.

#include "vd_session/channels.hpp"

#include <deque>
#include <map>
#include <vector>

namespace vd_session::testing {

class FakeChannels : public DataChannels {
public:
    struct Write {
        ChannelId id;
        bool binary;
        Bytes bytes;
    };

    std::map<ChannelId, std::size_t> buffered;  // open channels and their buffered amount
    std::deque<WriteResult> next_results;       // empty: every write succeeds
    std::vector<Write> writes;                   // every write attempted, whatever its result
    std::uint64_t host_limit = 0;                // the host's largest message; 0: none
    std::size_t send_buffer = 1'048'576;

    bool has_channel(ChannelId id) const override { return buffered.contains(id); }
    std::size_t buffered_amount(ChannelId id) const override {
        auto it = buffered.find(id);
        return it == buffered.end() ? 0 : it->second;
    }
    std::size_t buffered_total() const override {
        std::size_t total = 0;
        for (const auto& [id, n] : buffered) total += n;
        return total;
    }
    std::uint64_t max_message_size() const override { return host_limit; }
    // Without a script, a write is refused past the shared send buffer and
    // otherwise stays buffered on its channel (nothing drains).
    WriteResult write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) override {
        writes.push_back({id, binary, Bytes(bytes.begin(), bytes.end())});
        if (next_results.empty()) {
            if (buffered_total() + bytes.size() > send_buffer) return WriteResult::not_written();
            buffered[id] += bytes.size();
            return WriteResult::written();
        }
        auto r = next_results.front();
        next_results.pop_front();
        return r;
    }
};

}  // namespace vd_session::testing
