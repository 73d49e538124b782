// The decode thread: batches of commands in, at most one picture presented
// per batch, keyframes asked for after losses, and a statistics line every
// three receive reports.

#include "vd_viewer/win/decode.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/log.hpp>
#include <vd_media/h264.hpp>
#include <vd_media/stats.hpp>
#include <vd_media_win/decode.hpp>
#include <vd_media_win/present.hpp>

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vd_viewer::win::decode {

namespace mw = vd_media_win;

namespace {

std::uint64_t micros(vd_base::Duration d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::int64_t whole(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The receive and decode figures since the last statistics line.
struct Window {
    std::uint32_t reports = 0;
    double fps = 0;
    double mbps = 0;
    double assemble_ms = 0;
    std::uint64_t nack = 0;
    std::uint64_t pli = 0;
    std::optional<double> rtt;
    vd_media::TimingStats decode;
    vd_media::TimingStats decoded;
    std::uint64_t keyframes = 0;
    std::uint64_t failed = 0;
    std::uint64_t glass_count = 0;
    double glass_sum_us = 0;
    std::uint64_t presented = 0;
};

std::string stats_line(const std::string& name, const Window& w) {
    const double n = w.reports;
    const std::string rtt = w.rtt ? fmt::format("{:.0f}", *w.rtt) : "-";
    const std::string glass =
        w.glass_count == 0 ? "-" : fmt::format("{:.1f}", w.glass_sum_us / static_cast<double>(w.glass_count) / 1000.0);
    return fmt::format(
        "recv  {}: {:.0f} fps {:.1f} Mbps rtt={}ms jitterbuf=none assemble={:.1f}ms decode={}ms packet→decoded={}ms "
        "packet→glass={}ms drawn={}/{} nack={} pli={} keyframes={} failed={}",
        name, w.fps / n, w.mbps / n, rtt, w.assemble_ms / n, vd_media::stats_text(w.decode),
        vd_media::stats_text(w.decoded), glass, w.glass_count, w.presented, w.nack, w.pli, w.keyframes, w.failed);
}

struct Shown {
    mw::decode::DecodedPicture picture;
    vd_base::Instant network_time;
};

}  // namespace

std::string video_label(double width, double height, const DecodeCommand::Stats& latest) {
    std::string label = fmt::format("{}×{} · {:.0f} fps · {:.1f} Mbps · H264", whole(width), whole(height), latest.fps,
                                    latest.mbps);
    if (latest.rtt) label += fmt::format(" · {:.0f} ms", *latest.rtt);
    return label;
}

void request_keyframe(Shared& shared, vd_base::Instant& last_request, vd_base::Instant now) {
    if (now - last_request <= std::chrono::milliseconds{500}) return;
    last_request = now;
    shared.with_session([](const vd_session::SessionHandle& s) { s.request_keyframe(); });
}

void decode_thread_main(ScreenTarget screen, DecodeReceiver commands, std::shared_ptr<Shared> shared,
                        WindowEvents events, Options options) {
    // Above the other threads of the program, as far as the system lets it.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -2);

    // Declared in this order so that they go in the reverse: the decoder
    // first, then the presenter, its statistics and the device.
    std::optional<mw::decode::VideoDevice> device;
    if (screen.window == 0) {
        log_line("no D3D11 device: the screen window has no X window; nothing will be drawn");
    } else if (auto d = mw::decode::create_device(screen.display); !d) {
        log_line("no D3D11 device: " + d.error() + "; nothing will be drawn");
    } else {
        device = std::move(*d);
    }
    auto stats = std::make_shared<mw::present::PresentStats>();
    std::optional<mw::present::Presenter> presenter;
    if (device) {
        auto p = mw::present::Presenter::create(*device, mw::present::WindowHandle{screen.window}, stats);
        if (!p) {
            log_line("no swap chain: " + p.error() + "; nothing will be drawn");
        } else {
            presenter.emplace(std::move(*p));
            log_line("drawing with D3D11 on " + device->adapter + (device->software ? " (software)" : ""));
        }
    }
    mw::decode::Decoder decoder{device};

    const auto start = options.now();
    std::uint64_t generation = 0;
    bool announced = false;
    auto last_keyframe_request = start - std::chrono::seconds{1};
    auto label_due = start;
    Window window;
    DecodeCommand::Stats latest;

    for (;;) {
        auto first = commands.recv_timeout(options.wait);
        if (!first) {
            if (first.error() == vd_base::RecvTimeoutError::Disconnected) return;
            continue;
        }
        std::vector<DecodeCommand> batch;
        batch.push_back(std::move(*first));
        while (auto more = commands.try_recv()) batch.push_back(std::move(*more));

        std::optional<Shown> pending;
        bool redraw = false;
        for (auto& command : batch) {
            if (std::holds_alternative<DecodeCommand::Stop>(command.kind)) return;
            if (std::holds_alternative<DecodeCommand::Redraw>(command.kind)) {
                redraw = true;
            } else if (auto* s = std::get_if<DecodeCommand::Stats>(&command.kind)) {
                if (s->generation != generation) continue;
                ++window.reports;
                window.fps += s->fps;
                window.mbps += s->mbps;
                window.assemble_ms += s->assemble_ms;
                window.nack += s->nack;
                window.pli += s->pli;
                if (s->rtt) window.rtt = s->rtt;
                {
                    std::lock_guard lock{stats->mutex};
                    window.glass_count += std::exchange(stats->glass_count, 0);
                    window.glass_sum_us += std::exchange(stats->glass_sum_us, 0);
                    window.presented += std::exchange(stats->presented, 0);
                }
                if (window.reports >= 3) {
                    log_line(stats_line(shared->name(), window));
                    window = Window{};
                }
                latest = *s;
            } else if (auto* f = std::get_if<DecodeCommand::Frame>(&command.kind)) {
                if (f->generation < generation || !f->data) continue;
                if (f->generation > generation) {
                    decoder = mw::decode::Decoder{device};
                    pending.reset();
                    announced = false;
                }
                const auto t0 = options.now();
                const bool keyframe = vd_media::h264::is_keyframe(*f->data);
                auto outcome = decoder.decode(*f->data);
                if (auto* failed = std::get_if<mw::decode::Failed>(&outcome)) {
                    ++window.failed;
                    vd_base::log::warn(log_target, "decode: {}", failed->error);
                    request_keyframe(*shared, last_keyframe_request, options.now());
                } else if (std::holds_alternative<mw::decode::Skipped>(outcome)) {
                    request_keyframe(*shared, last_keyframe_request, options.now());
                } else if (auto* picture = std::get_if<mw::decode::DecodedPicture>(&outcome)) {
                    const auto t1 = options.now();
                    window.decode.add(micros(t1 - t0));
                    window.decoded.add(micros(t1 - f->network_time));
                    if (keyframe) ++window.keyframes;
                    if (!announced) {
                        log_line("decoding with " + decoder.describe());
                        announced = true;
                    }
                    pending = Shown{std::move(*picture), f->network_time};
                }
                if (!keyframe && !f->contiguous) request_keyframe(*shared, last_keyframe_request, options.now());
                generation = f->generation;
            }
        }

        if (pending) {
            if (const auto& sps = decoder.sps()) {
                const double w = sps->width;
                const double h = sps->height;
                bool changed = false;
                {
                    std::lock_guard lock{shared->picture_mutex};
                    if (shared->picture_width != w || shared->picture_height != h) {
                        shared->picture_width = w;
                        shared->picture_height = h;
                        changed = true;
                    }
                }
                if (changed) events.send({WindowEvent::PictureSizeChanged{}});
            }
            if (presenter) {
                presenter->present(pending->picture, pending->network_time);
                shared->pictures_shown.fetch_add(1);
            }
        } else if (redraw && presenter) {
            presenter->redraw();
        }

        const auto now = options.now();
        if (now - label_due >= std::chrono::seconds{1} && shared->session_live.load()) {
            label_due = now;
            double w = 0;
            double h = 0;
            {
                std::lock_guard lock{shared->picture_mutex};
                w = shared->picture_width;
                h = shared->picture_height;
            }
            events.send({WindowEvent::VideoLabel{video_label(w, h, latest)}});
        }
        if (options.batch_done) options.batch_done();
    }
}

}  // namespace vd_viewer::win::decode
