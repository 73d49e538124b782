// What the decode thread spends on parsing before the decoder sees a unit:
// split, keyframe test and (on keyframes) the SPS read, per access unit of a
// 1080p libx264 stream at about 20 Mbit/s.

#include "vd_media/h264.hpp"

#include <benchmark/benchmark.h>
#include <vd_testsupport/temp_dir.hpp>

#include "vd_media_test/programs.hpp"

namespace {

namespace h264 = vd_media::h264;

const std::vector<std::vector<std::uint8_t>>& units() {
    static const auto all = [] {
        vd_testsupport::TempDir dir{"vd-bench-h264"};
        auto file = vd_media_test::encode(dir.path() / "hd.h264", "testsrc2=size=1920x1080:rate=60", 120,
                                          {"-preset", "veryfast", "-tune", "zerolatency", "-b:v", "20M", "-g", "60"});
        return vd_media_test::access_units(vd_media_test::read_file(file));
    }();
    return all;
}

void BM_ParseAccessUnit(benchmark::State& state) {
    const auto& all = units();
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const auto& au = all[i++ % all.size()];
        auto nals = h264::split_nals(au);
        bool key = h264::is_keyframe(au);
        if (key) {
            for (auto nal : nals) {
                if (h264::nal_type(nal) == h264::nal_sps) benchmark::DoNotOptimize(h264::parse_sps(nal));
            }
        }
        benchmark::DoNotOptimize(nals.data());
        bytes += au.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseAccessUnit);

void BM_ParseSps(benchmark::State& state) {
    std::vector<std::uint8_t> sps;
    for (const auto& au : units()) {
        for (auto nal : h264::split_nals(au)) {
            if (h264::nal_type(nal) == h264::nal_sps) sps.assign(nal.begin(), nal.end());
        }
        if (!sps.empty()) break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(h264::parse_sps(sps));
}
BENCHMARK(BM_ParseSps);

}  // namespace
