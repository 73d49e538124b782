// Software decode time per 1080p picture of a 20 Mbit/s High-profile libx264
// stream with four slices: the decoder (split, SPS, feed, drain, NV12 copy)
// against libavcodec alone with the same settings, and ffmpeg's command line
// with the same thread count for scale. Median and 99th percentile per frame.

#include <benchmark/benchmark.h>
#include <vd_testsupport/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include <vd_base/log.hpp>

#include "vd_media_test/programs.hpp"
#include "vd_media_win/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int frames = 240;

struct Stream {
    vd_testsupport::TempDir dir{"vd-bench-decode"};
    std::filesystem::path file;
    std::vector<std::vector<std::uint8_t>> units;
    Stream() {
        vd_base::log::set_max_level(vd_base::log::Level::Warn);
        file = vd_media_test::encode(dir.path() / "hd.h264", "testsrc2=size=1920x1080:rate=60", frames,
                                     {"-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "high", "-b:v", "20M",
                                      "-maxrate", "20M", "-bufsize", "20M", "-g", "120", "-x264-params", "slices=4"});
        units = vd_media_test::access_units(vd_media_test::read_file(file));
    }
};

Stream& stream() {
    static Stream s;
    return s;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["frames"] = static_cast<double>(ms.size());
}

void BM_Decoder(benchmark::State& state) {
    auto& s = stream();
    std::vector<double> ms;
    for (auto _ : state) {
        vd_media_win::decode::Decoder d{std::nullopt};
        for (const auto& au : s.units) {
            const auto t0 = Clock::now();
            auto out = d.decode(au);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!std::holds_alternative<vd_media_win::decode::DecodedPicture>(out)) state.SkipWithError("no picture");
        }
    }
    report(state, ms);
}
BENCHMARK(BM_Decoder)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LibavcodecAlone(benchmark::State& state) {
    auto& s = stream();
    std::vector<double> ms;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = 0;
        avcodec_open2(ctx, codec, nullptr);
        for (const auto& au : s.units) {
            const auto t0 = Clock::now();
            av_new_packet(pkt, static_cast<int>(au.size()));
            std::copy(au.begin(), au.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            int got = 0;
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ++got;
                av_frame_unref(frame);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (got != 1) state.SkipWithError("not one picture per unit");
        }
        state.counters["threads"] = ctx->thread_count;
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    report(state, ms);
}
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole command, start-up included, divided by the frames: an upper bound.
void BM_FfmpegCommandLine(benchmark::State& state) {
    auto& s = stream();
    const std::string threads = std::to_string(std::thread::hardware_concurrency() + 1);
    double best = 1e9;
    for (auto _ : state) {
        auto r = vd_media_test::run({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", threads,
                                     "-thread_type", "slice", "-flags", "low_delay", "-i", s.file.string(), "-f",
                                     "null", "-"});
        std::smatch m;
        static const std::regex rtime{R"(rtime=([0-9.]+)s)"};
        if (r.exit_code != 0 || !std::regex_search(r.output, m, rtime)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        best = std::min(best, std::stod(m[1]) * 1000 / frames);
    }
    state.counters["ms_per_frame"] = best;
    state.counters["threads"] = std::stod(threads);
}
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
