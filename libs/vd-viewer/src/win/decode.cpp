// The decode thread: batches of commands in, at most one picture presented
// per batch, keyframes asked for after losses, and a statistics line every
// three receive reports.

#include "vd_viewer/win/decode.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>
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
#include <system_error>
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
struct Tally {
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

std::string stats_line(const std::string& name, const Tally& t) {
    const double n = t.reports;
    const std::string rtt = t.rtt ? fmt::format("{:.0f}", *t.rtt) : "-";
    const std::string glass =
        t.glass_count == 0 ? "-" : fmt::format("{:.1f}", t.glass_sum_us / static_cast<double>(t.glass_count) / 1000.0);
    return fmt::format(
        "recv  {}: {:.0f} fps {:.1f} Mbps rtt={}ms jitterbuf=none assemble={:.1f}ms decode={}ms packet→decoded={}ms "
        "packet→glass={}ms drawn={}/{} nack={} pli={} keyframes={} failed={}",
        name, t.fps / n, t.mbps / n, rtt, t.assemble_ms / n, vd_media::stats_text(t.decode),
        vd_media::stats_text(t.decoded), glass, t.glass_count, t.presented, t.nack, t.pli, t.keyframes, t.failed);
}

// A stream that cannot be shown gets this many keyframe requests: the host
// may start its stream afresh in a form that can. Then the thread stops asking.
constexpr int unshowable_requests = 3;

struct Shown {
    mw::decode::DecodedPicture picture;
    vd_base::Instant network_time;
};

// One decode thread's state and its handling of each command. The members are
// declared so that they go in the reverse order: the decoder first, then the
// presenter, its statistics and the device.
class DecodeLoop {
public:
    DecodeLoop(ScreenTarget screen, std::shared_ptr<Shared> shared, WindowEvents events, Options options)
        : shared_(std::move(shared)), events_(std::move(events)), options_(std::move(options)) {
        open_device(screen);
        start_ = options_.now();
        last_keyframe_request_ = start_ - std::chrono::seconds{1};
        label_due_ = start_;
    }

    void run(DecodeReceiver& commands) {
        for (;;) {
            auto first = commands.recv_timeout(options_.wait);
            if (!first) {
                if (first.error() == vd_base::RecvTimeoutError::Disconnected) return;
                continue;
            }
            std::vector<DecodeCommand> batch;
            batch.push_back(std::move(*first));
            while (auto more = commands.try_recv()) batch.push_back(std::move(*more));

            pending_.reset();
            redraw_ = false;
            for (auto& command : batch) {
                const bool go_on = std::visit([this](auto& c) { return handle(c); }, command.kind);
                if (!go_on) return;
            }
            finish_batch();
            if (options_.batch_done) options_.batch_done();
        }
    }

private:
    void open_device(const ScreenTarget& screen) {
        if (screen.window == 0) {
            log_line("no OpenGL device: the screen window has no X window; nothing will be drawn");
        } else if (auto d = mw::decode::create_device(screen.display); !d) {
            log_line("no OpenGL device: " + d.error() + "; nothing will be drawn");
        } else {
            device_ = std::move(*d);
        }
        if (device_) {
            auto p = mw::present::Presenter::create(*device_, mw::present::WindowHandle{screen.window}, stats_);
            if (!p) {
                log_line("no swap chain: " + p.error() + "; nothing will be drawn");
            } else {
                presenter_.emplace(std::move(*p));
                log_line("drawing with OpenGL on " + device_->adapter + (device_->software ? " (software)" : ""));
            }
        }
        decoder_ = mw::decode::Decoder{device_};
    }

    bool handle(DecodeCommand::Frame& f) {
        if (f.generation < generation_ || !f.data) return true;
        if (f.generation > generation_) {
            decoder_ = mw::decode::Decoder{device_};
            pending_.reset();
            announced_ = false;
            unshowable_.reset();
        }
        const auto t0 = options_.now();
        const bool keyframe = vd_media::h264::is_keyframe(*f.data);
        auto outcome = decoder_.decode(*f.data);
        if (auto* failed = std::get_if<mw::decode::Failed>(&outcome)) {
            ++tally_.failed;
            vd_base::log::warn(log_target, "decode: {}", failed->error);
            ask_for_keyframe();
        } else if (std::holds_alternative<mw::decode::Skipped>(outcome)) {
            ask_for_keyframe();
        } else if (auto* why = std::get_if<mw::decode::Unshowable>(&outcome)) {
            cannot_show(*why);
        } else if (auto* picture = std::get_if<mw::decode::DecodedPicture>(&outcome)) {
            const auto t1 = options_.now();
            tally_.decode.add(micros(t1 - t0));
            tally_.decoded.add(micros(t1 - f.network_time));
            if (keyframe) ++tally_.keyframes;
            if (!announced_) {
                log_line("decoding with " + decoder_.describe());
                announced_ = true;
            }
            unshowable_.reset();
            pending_ = Shown{std::move(*picture), f.network_time};
        }
        if (!keyframe && !f.contiguous && !unshowable_) ask_for_keyframe();
        generation_ = f.generation;
        return true;
    }

    bool handle(DecodeCommand::Stats& s) {
        if (s.generation != generation_) return true;
        ++tally_.reports;
        tally_.fps += s.fps;
        tally_.mbps += s.mbps;
        tally_.assemble_ms += s.assemble_ms;
        tally_.nack += s.nack;
        tally_.pli += s.pli;
        if (s.rtt) tally_.rtt = s.rtt;
        {
            std::lock_guard lock{stats_->mutex};
            tally_.glass_count += std::exchange(stats_->glass_count, 0);
            tally_.glass_sum_us += std::exchange(stats_->glass_sum_us, 0);
            tally_.presented += std::exchange(stats_->presented, 0);
        }
        if (tally_.reports >= 3) {
            log_line(stats_line(shared_->name(), tally_));
            tally_ = Tally{};
        }
        latest_ = s;
        return true;
    }

    bool handle(DecodeCommand::Redraw&) {
        redraw_ = true;
        return true;
    }

    bool handle(DecodeCommand::Stop&) { return false; }

    void ask_for_keyframe() { (void)request_keyframe(*shared_, last_keyframe_request_, options_.now()); }

    // A few keyframe requests, then one warning, and the label says why.
    void cannot_show(const mw::decode::Unshowable& why) {
        if (unshowable_ != why) {
            unshowable_ = why;
            unshowable_asks_ = 0;
        }
        if (unshowable_asks_ >= unshowable_requests) return;
        if (!request_keyframe(*shared_, last_keyframe_request_, options_.now())) return;
        if (++unshowable_asks_ == unshowable_requests) {
            vd_base::log::warn(log_target, "decode: {}'s stream can't be shown here ({}); no more keyframe requests",
                               shared_->name(), unshowable_text(why));
        }
    }

    void finish_batch() {
        if (pending_) {
            if (const auto& sps = decoder_.sps()) {
                const double w = sps->width;
                const double h = sps->height;
                bool changed = false;
                {
                    std::lock_guard lock{shared_->picture_mutex};
                    if (shared_->picture_width != w || shared_->picture_height != h) {
                        shared_->picture_width = w;
                        shared_->picture_height = h;
                        changed = true;
                    }
                }
                if (changed) events_.send({WindowEvent::PictureSizeChanged{}});
            }
            if (presenter_) {
                presenter_->present(pending_->picture, pending_->network_time);
                shared_->pictures_shown.fetch_add(1);
            }
            pending_.reset();
        } else if (redraw_ && presenter_) {
            presenter_->redraw();
        }

        const auto now = options_.now();
        if (now - label_due_ >= std::chrono::seconds{1} && shared_->session_live.load()) {
            label_due_ = now;
            double w = 0;
            double h = 0;
            {
                std::lock_guard lock{shared_->picture_mutex};
                w = shared_->picture_width;
                h = shared_->picture_height;
            }
            events_.send({WindowEvent::VideoLabel{video_label(w, h, latest_, unshowable_)}});
        }
    }

    std::shared_ptr<Shared> shared_;
    WindowEvents events_;
    Options options_;

    std::optional<mw::decode::VideoDevice> device_;
    std::shared_ptr<mw::present::PresentStats> stats_ = std::make_shared<mw::present::PresentStats>();
    std::optional<mw::present::Presenter> presenter_;
    mw::decode::Decoder decoder_{std::nullopt};

    vd_base::Instant start_{};
    std::uint64_t generation_ = 0;
    bool announced_ = false;
    vd_base::Instant last_keyframe_request_{};
    vd_base::Instant label_due_{};
    std::optional<mw::decode::Unshowable> unshowable_;
    int unshowable_asks_ = 0;
    Tally tally_;
    DecodeCommand::Stats latest_;

    // Of the batch being handled.
    std::optional<Shown> pending_;
    bool redraw_ = false;
};

}  // namespace

std::string unshowable_text(const mw::decode::Unshowable& why) {
    using R = mw::decode::Unshowable::Reason;
    switch (why.reason) {
        case R::ChromaFormat:
            switch (why.chroma_format_idc) {
                case 0: return "monochrome video";
                case 2: return "4:2:2 video";
                case 3: return "4:4:4 video";
                default: return fmt::format("video in chroma format {}", why.chroma_format_idc);
            }
        case R::BitDepth:
            return fmt::format("{}-bit video", why.bit_depth);
        case R::TooLarge:
            return fmt::format("{}×{} video, over the size limit", why.width, why.height);
        case R::Empty:
            return fmt::format("{}×{} video, too small to draw", why.width, why.height);
    }
    return "video";
}

std::string video_label(double width, double height, const DecodeCommand::Stats& latest,
                        const std::optional<mw::decode::Unshowable>& unshowable) {
    std::string label = unshowable ? "Can't show " + unshowable_text(*unshowable)
                                   : fmt::format("{}×{}", whole(width), whole(height));
    label += fmt::format(" · {:.0f} fps · {:.1f} Mbps · H264", latest.fps, latest.mbps);
    if (latest.rtt) label += fmt::format(" · {:.0f} ms", *latest.rtt);
    return label;
}

bool request_keyframe(Shared& shared, vd_base::Instant& last_request, vd_base::Instant now) {
    if (now - last_request <= std::chrono::milliseconds{500}) return false;
    last_request = now;
    shared.with_session([](const vd_session::SessionHandle& s) { s.request_keyframe(); });
    return true;
}

void decode_thread_main(ScreenTarget screen, DecodeReceiver commands, std::shared_ptr<Shared> shared,
                        WindowEvents events, Options options) {
    // Above the other threads of the program, as far as the system lets it.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -2);
    DecodeLoop loop{std::move(screen), std::move(shared), std::move(events), std::move(options)};
    loop.run(commands);
}

DecodeThread::DecodeThread(DecodeSender commands, std::thread thread)
    : commands_(std::move(commands)), thread_(std::move(thread)) {}

DecodeThread& DecodeThread::operator=(DecodeThread&& other) noexcept {
    if (this != &other) {
        stop();
        commands_ = std::move(other.commands_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

std::expected<DecodeThread, std::string> DecodeThread::spawn(ScreenTarget screen, std::shared_ptr<Shared> shared,
                                                             WindowEvents events, Options options) {
    auto [tx, rx] = vd_base::channel<DecodeCommand>();
    try {
        auto thread = vd_base::spawn_thread(
            "vd-decode", [screen = std::move(screen), rx = std::make_shared<DecodeReceiver>(std::move(rx)),
                          shared = std::move(shared), events = std::move(events),
                          options = std::move(options)]() mutable {
                decode_thread_main(std::move(screen), std::move(*rx), std::move(shared), std::move(events),
                                   std::move(options));
            });
        return DecodeThread{std::move(tx), std::move(thread)};
    } catch (const std::system_error& e) {
        return std::unexpected(std::string{"spawn the decode thread: "} + e.what());
    }
}

void DecodeThread::stop() {
    if (!thread_.joinable()) return;
    (void)commands_.send({DecodeCommand::Stop{}});
    thread_.join();
}

}  // namespace vd_viewer::win::decode
