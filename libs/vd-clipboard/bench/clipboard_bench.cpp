// The clipboard's own paths for a large image: encoding a copy into
// messages, receiving them, and the PNG and bitmap conversions that a
// screenshot goes through on either side.
#include <vd_clipboard/dib.hpp>
#include <vd_clipboard/win.hpp>
#include <vd_clipboard/wire.hpp>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace vd_clipboard;

// A 1920x1080 picture with enough noise that its PNG is a few MiB.
const dib::Picture& screenshot() {
    static const dib::Picture pic = [] {
        dib::Picture p{Bytes(std::size_t{1920} * 1080 * 4), 1920, 1080, false};
        std::mt19937 rng{7};
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            const auto v = rng();
            p.rgba[i] = static_cast<std::uint8_t>((i / 4) % 1920 / 8 + (v & 15));
            p.rgba[i + 1] = static_cast<std::uint8_t>((i / 4) / 1920 / 5 + (v >> 8 & 15));
            p.rgba[i + 2] = static_cast<std::uint8_t>(v >> 16);
            p.rgba[i + 3] = 255;
        }
        return p;
    }();
    return pic;
}

Items ten_mib() { return {{"image/png", Bytes(10u << 20, 0x5A)}}; }

void BM_EncodeCopy(benchmark::State& state) {
    const Items items = ten_mib();
    for (auto _ : state) benchmark::DoNotOptimize(wire::encode(1, items));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_EncodeCopy)->Unit(benchmark::kMillisecond);

void BM_ReceiveCopy(benchmark::State& state) {
    const auto messages = wire::encode(1, ten_mib());
    for (auto _ : state) {
        wire::Receiver r;
        for (const auto& m : messages) benchmark::DoNotOptimize(r.accept(m));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_ReceiveCopy)->Unit(benchmark::kMillisecond);

void BM_EncodePng1080p(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dib::encode_png(screenshot()));
}
BENCHMARK(BM_EncodePng1080p)->Unit(benchmark::kMillisecond);

void BM_DecodePng1080p(benchmark::State& state) {
    const Bytes png = *dib::encode_png(screenshot());
    state.counters["png_bytes"] = static_cast<double>(png.size());
    for (auto _ : state) benchmark::DoNotOptimize(dib::decode_png(png));
}
BENCHMARK(BM_DecodePng1080p)->Unit(benchmark::kMillisecond);

// Writing a received image: the PNG kept, plus the bitmap other applications ask for.
void BM_PngToBmpFile1080p(benchmark::State& state) {
    const Bytes png = *dib::encode_png(screenshot());
    for (auto _ : state) benchmark::DoNotOptimize(win::bmp_file(dib::rgba_to_dibv5(*dib::decode_png(png))));
}
BENCHMARK(BM_PngToBmpFile1080p)->Unit(benchmark::kMillisecond);

void BM_DibToPng1080p(benchmark::State& state) {
    const Bytes dib = dib::rgba_to_dibv5(screenshot());
    for (auto _ : state) benchmark::DoNotOptimize(dib::dib_to_png(dib));
}
BENCHMARK(BM_DibToPng1080p)->Unit(benchmark::kMillisecond);

}  // namespace
