#pragma once
// The decode thread of a session window, "vd-decode": it owns the window's
// video device, decoder and presenter, turns the current session's access
// units into pictures on the screen window, asks for keyframes after a loss,
// and writes receive and decode statistics to the log. It outlives the
// window's sessions, telling them apart by the generation of each command.

#include "vd_viewer/win/events.hpp"
#include "vd_viewer/win/shared.hpp"

#include <vd_base/channel.hpp>
#include <vd_base/time.hpp>
#include <vd_media_win/decode.hpp>
#include <vd_session/channels.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace vd_viewer::win::decode {

inline constexpr const char* log_target = "vd_viewer::win::decode";

struct DecodeCommand {
    struct Frame {
        vd_base::Instant network_time;
        std::shared_ptr<const vd_session::Bytes> data;  // one access unit, Annex B
        bool contiguous = true;
        std::uint64_t generation = 0;
    };
    struct Stats {
        std::optional<double> rtt;
        double fps = 0;
        double mbps = 0;
        double assemble_ms = 0;
        std::uint64_t nack = 0;
        std::uint64_t pli = 0;
        std::uint64_t generation = 0;
    };
    struct Redraw {};
    struct Stop {};

    using Kind = std::variant<Frame, Stats, Redraw, Stop>;
    Kind kind;
};

using DecodeSender = vd_base::Sender<DecodeCommand>;
using DecodeReceiver = vd_base::Receiver<DecodeCommand>;

// Where the pictures go: the screen window on an X display. A window of 0
// (a window without an X server behind it) draws nothing.
struct ScreenTarget {
    std::string display;
    std::uint64_t window = 0;
};

struct Options {
    // The thread's clock for keyframe pacing and the video label.
    std::function<vd_base::Instant()> now = [] { return vd_base::Clock::now(); };
    // How long one wait for a command lasts.
    vd_base::Duration wait = std::chrono::milliseconds{250};
    // Called after each batch of commands has been handled (tests wait on it).
    std::function<void()> batch_done;
};

// The thread body; returns on Stop or when every sender has gone.
void decode_thread_main(ScreenTarget screen, DecodeReceiver commands, std::shared_ptr<Shared> shared,
                        WindowEvents events, Options options = {});

// The window's hold on its decode thread. Stopping it sends Stop and waits
// for the thread to end, so that the window can be destroyed knowing that
// nothing draws into it any more; dropping it stops it too.
class DecodeThread {
public:
    DecodeThread() = default;
    DecodeThread(DecodeSender commands, std::thread thread);
    DecodeThread(DecodeThread&&) noexcept = default;
    DecodeThread& operator=(DecodeThread&& other) noexcept;
    ~DecodeThread() { stop(); }

    // "vd-decode" over a new decode channel; `commands` is the window's end of it.
    static std::expected<DecodeThread, std::string> spawn(ScreenTarget screen, std::shared_ptr<Shared> shared,
                                                          WindowEvents events, Options options = {});

    const DecodeSender& commands() const { return commands_; }
    // Window thread only.
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    DecodeSender commands_;
    std::thread thread_;
};

// Asks the current session for a keyframe, at most once per 500 ms; true when it asked.
bool request_keyframe(Shared& shared, vd_base::Instant& last_request, vd_base::Instant now);

// The parts of the video label, joined: "1920×1080 · 60 fps · 12.3 Mbps · H264 · 8 ms". A stream that
// cannot be shown says so in place of the size: "Can't show 10-bit video · 60 fps · …".
std::string video_label(double width, double height, const DecodeCommand::Stats& latest,
                        const std::optional<vd_media_win::decode::Unshowable>& unshowable = std::nullopt);

// What cannot be shown, in a person's words: "10-bit video", "4:4:4 video", "16384×8640 video, over the size limit".
std::string unshowable_text(const vd_media_win::decode::Unshowable& why);

}  // namespace vd_viewer::win::decode
