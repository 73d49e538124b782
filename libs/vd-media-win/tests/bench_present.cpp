// Upload and draw time of one 1080p NV12 picture into a 1920x1080 window on
// Mesa's llvmpipe under a private Xvfb (a software rasteriser: a GPU is far faster).

#include <benchmark/benchmark.h>

#include "pictures.hpp"
#include "vd_media_win/present.hpp"
#include "x_window.hpp"
#include "xvfb.hpp"

namespace {

using namespace vd_media_win;

struct Scene {
    vd_media_win_test::Xvfb xvfb;
    vd_media_win_test::XWindow window{xvfb.display(), 1920, 1080};
    std::shared_ptr<present::PresentStats> stats = std::make_shared<present::PresentStats>();
    std::optional<present::Presenter> presenter;
    decode::DecodedPicture picture;  // NV12 in memory
    decode::DecodedPicture frame;    // the software decoder's planar frame
    Scene() {
        auto device = decode::create_device(xvfb.display());
        if (!device) throw std::runtime_error(device.error());
        auto p = present::Presenter::create(*device, {window.id()}, stats);
        if (!p) throw std::runtime_error(p.error());
        presenter.emplace(std::move(*p));
        picture.width = 1920;
        picture.height = 1080;
        decode::Cpu cpu;
        cpu.bytes.resize(1920u * 1080 * 3 / 2);
        for (std::size_t i = 0; i < cpu.bytes.size(); ++i) cpu.bytes[i] = static_cast<std::uint8_t>(i * 31);
        picture.planes = std::move(cpu);
        frame = vd_media_win_test::as_frame(picture, true);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_Present1080p(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) s.presenter->present(s.picture, vd_base::Clock::now());
}
BENCHMARK(BM_Present1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PresentPlanarFrame1080p(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) s.presenter->present(s.frame, vd_base::Clock::now());
}
BENCHMARK(BM_PresentPlanarFrame1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Upload1080p(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) {
        if (!s.presenter->set_picture(s.picture)) state.SkipWithError("refused");
    }
}
BENCHMARK(BM_Upload1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Redraw1080p(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) s.presenter->redraw();
}
BENCHMARK(BM_Redraw1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
