// What write_bulk itself costs per message, around a stack that takes every
// write at once: the pacing check, the write call and the queue step.

#include "vd_session/bulk.hpp"

#include <benchmark/benchmark.h>

namespace {

class CountingChannels : public vd_session::DataChannels {
public:
    std::size_t buffered = 0;
    std::size_t written = 0;
    bool has_channel(vd_session::ChannelId) const override { return true; }
    std::size_t buffered_amount(vd_session::ChannelId) const override { return buffered; }
    std::size_t buffered_total() const override { return buffered; }
    std::uint64_t max_message_size() const override { return 0; }
    vd_session::WriteResult write(vd_session::ChannelId, bool, std::span<const std::uint8_t> bytes) override {
        written += bytes.size();
        return vd_session::WriteResult::written();
    }
};

void write_bulk_per_message(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    CountingChannels stack;
    stack.buffered = 100'000;
    vd_session::Budget budget;
    vd_session::BulkQueue queue;
    const vd_session::Bytes payload(size, 0x5A);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 64; ++i) queue.push_back({true, payload});
        budget.add(64 * size);
        state.ResumeTiming();
        while (vd_session::write_bulk(stack, vd_session::ChannelId{3}, queue, vd_session::bulk_buffer_limit, &budget)) {
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
    benchmark::DoNotOptimize(stack.written);
}
BENCHMARK(write_bulk_per_message)->Arg(1024)->Arg(64 * 1024);

void write_bulk_waiting_on_a_full_buffer(benchmark::State& state) {
    CountingChannels stack;
    stack.buffered = vd_session::bulk_buffer_limit;
    vd_session::BulkQueue queue{{true, vd_session::Bytes(64 * 1024, 1)}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vd_session::write_bulk(stack, vd_session::ChannelId{3}, queue, vd_session::bulk_buffer_limit, nullptr));
    }
}
BENCHMARK(write_bulk_waiting_on_a_full_buffer);

}  // namespace
