// The decode thread on libavcodec in software, fed streams that libx264
// encodes here, with no window to draw into and a manual clock: generations,
// keyframe requests, the statistics line and the video label.

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/decode.hpp"

#include "viewer_log.hpp"

#include <vd_base/log.hpp>
#include <vd_media/h264.hpp>
#include <vd_media_test/programs.hpp>
#include <vd_session/command.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

namespace {

using namespace vd_viewer::win;
using namespace std::chrono_literals;
using Command = decode::DecodeCommand;
using Units = std::vector<std::vector<std::uint8_t>>;

// 20 frames of 320x240 with a keyframe every 10.
const Units& stream() {
    static const Units units = [] {
        vd_testsupport::TempDir dir{"vd-decode-stream"};
        auto file = vd_media_test::encode(dir.path() / "s.h264", "testsrc2=size=320x240:rate=30", 20,
                                          {"-preset", "veryfast", "-tune", "zerolatency", "-g", "10",
                                           "-profile:v", "baseline"});
        return vd_media_test::access_units(vd_media_test::read_file(file));
    }();
    return units;
}

// 10-bit 4:2:0, which the pictures cannot carry.
const Units& ten_bit_stream() {
    static const Units units = [] {
        vd_testsupport::TempDir dir{"vd-decode-stream"};
        auto file = vd_media_test::encode(dir.path() / "s10.h264", "testsrc2=size=160x96:rate=30", 4,
                                          {"-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt", "yuv420p10le"});
        return vd_media_test::access_units(vd_media_test::read_file(file));
    }();
    return units;
}

class DecodeThread : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LOCALAPPDATA", logs_.path().c_str(), 1);
        ASSERT_GE(stream().size(), 20u);
        ASSERT_TRUE(vd_media::h264::is_keyframe(stream()[0]));
        ASSERT_FALSE(vd_media::h264::is_keyframe(stream()[1]));
        auto [ctx, crx] = vd_base::channel<vd_session::SessionCommand>();
        session_commands_ = std::move(crx);
        shared->session.emplace(std::move(ctx), vd_session::net::NetWaker{}, std::make_shared<vd_session::Budget>());
        auto [dtx, drx] = vd_base::channel<Command>();
        sender = std::move(dtx);
        receiver_ = std::move(drx);
        auto [etx, erx] = vd_base::channel<WindowEvent>();
        events_ = WindowEvents{std::move(etx), {}};
        window_events_ = std::move(erx);
    }
    void TearDown() override {
        sender = {};
        if (thread_.joinable()) thread_.join();
    }

    void start() {
        decode::Options o;
        o.now = [this] { return base_ + std::chrono::nanoseconds{clock_ns_.load()}; };
        o.wait = 20ms;
        o.batch_done = [this] {
            std::lock_guard lock{m_};
            ++batches_;
            cv_.notify_all();
        };
        thread_ = std::thread{[this, o] {
            decode::decode_thread_main({}, std::move(receiver_), shared, events_, o);
            std::lock_guard lock{m_};
            ended_ = true;
            cv_.notify_all();
        }};
    }
    void at(std::chrono::milliseconds t) { clock_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count(); }
    // Sends one command and waits until the thread has handled it.
    void handle(Command c) {
        std::unique_lock lock{m_};
        const auto seen = batches_;
        sender.send(std::move(c));
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return batches_ > seen; }));
    }
    bool wait_ended() {
        std::unique_lock lock{m_};
        return cv_.wait_for(lock, 10s, [&] { return ended_; });
    }
    Command frame(std::size_t i, std::uint64_t generation, bool contiguous = true, const Units& units = stream()) {
        return {Command::Frame{base_, std::make_shared<const vd_session::Bytes>(units[i]), contiguous, generation}};
    }
    static Command stats(std::uint64_t generation, std::optional<double> rtt = std::nullopt) {
        return {Command::Stats{rtt, 60, 8.5, 1.2, 1, 1, generation}};
    }
    int keyframe_requests() {
        while (auto c = session_commands_.try_recv()) requests_ += std::holds_alternative<vd_session::SessionCommand::RequestKeyframe>(c->kind);
        return requests_;
    }
    // What the window was told, tagged by kind; the video labels are kept in `labels`.
    std::vector<std::string> window_tags() {
        std::vector<std::string> kinds;
        while (auto e = window_events_.try_recv()) {
            if (std::holds_alternative<WindowEvent::PictureSizeChanged>(e->kind)) kinds.push_back("picture size");
            if (auto* l = std::get_if<WindowEvent::VideoLabel>(&e->kind)) {
                kinds.push_back("video label");
                labels.push_back(l->text);
            }
        }
        return kinds;
    }
    std::string log() const { return vd_viewer_test::read_log(); }
    int count(const std::string& text) const {
        auto l = log();
        int n = 0;
        for (auto p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
        return n;
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>("studio", false);
    decode::DecodeSender sender;
    std::vector<std::string> labels;

private:
    vd_testsupport::TempDir logs_{"vd-decode-log"};
    vd_base::Receiver<vd_session::SessionCommand> session_commands_;
    decode::DecodeReceiver receiver_;
    WindowEvents events_;
    vd_base::Receiver<WindowEvent> window_events_;
    vd_base::Instant base_ = vd_base::Clock::now();
    std::atomic<std::int64_t> clock_ns_{0};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int batches_ = 0;
    bool ended_ = false;
    int requests_ = 0;
};

TEST_F(DecodeThread, StaleFramesAreDroppedAndANewGenerationGetsANewDecoder) {
    for (std::size_t i = 0; i < 5; ++i) sender.send(frame(i, 2));
    start();
    handle(stats(2));
    EXPECT_EQ(count("decoding with libavcodec H.264 (software)\n"), 1);
    EXPECT_EQ(count("no OpenGL device: the screen window has no X window; nothing will be drawn\n"), 1);
    {
        std::lock_guard lock{shared->picture_mutex};
        EXPECT_EQ(shared->picture_width, 320);
        EXPECT_EQ(shared->picture_height, 240);
    }
    EXPECT_EQ(window_tags(), (std::vector<std::string>{"picture size"}));

    // A keyframe of the session before: not decoded, and the stream goes on undisturbed.
    handle(frame(0, 1));
    for (std::size_t i = 5; i < 8; ++i) handle(frame(i, 2));
    EXPECT_EQ(count("decoding with"), 1);
    // The next session's first keyframe opens a new decoder.
    handle(frame(10, 3));
    EXPECT_EQ(count("decoding with"), 2);
    EXPECT_TRUE(window_tags().empty());  // same size: nothing to report
}

TEST_F(DecodeThread, KeyframeRequestsAreSpacedAndFollowLosses) {
    start();
    // Until a keyframe with its SPS arrives every unit is skipped.
    for (int t = 0; t <= 1500; t += 100) {
        at(std::chrono::milliseconds{t});
        handle(frame(static_cast<std::size_t>(1 + t / 100 % 8), 1));
    }
    EXPECT_EQ(keyframe_requests(), 3);  // at 0, 600 and 1200 ms
    at(3000ms);
    handle(frame(10, 1));
    handle(frame(11, 1));
    EXPECT_EQ(keyframe_requests(), 3);
    at(3100ms);
    handle(frame(12, 1, false));  // something was lost before it: decoded, and a keyframe asked for
    EXPECT_EQ(keyframe_requests(), 4);
    at(3200ms);
    handle(frame(13, 1, false));
    EXPECT_EQ(keyframe_requests(), 4);  // within 500 ms of the last request
}

TEST_F(DecodeThread, StatisticsLineEveryThreeReportsOfTheCurrentGeneration) {
    start();
    // A new session's reports before its first frame are not counted.
    for (int i = 0; i < 3; ++i) handle(stats(1));
    EXPECT_EQ(count("recv  "), 0);
    handle(frame(0, 1));
    handle(stats(1));
    handle(stats(2));
    handle(stats(1));
    EXPECT_EQ(count("recv  "), 0);
    handle(stats(1));
    const std::regex first{
        R"(recv  studio: 60 fps 8\.5 Mbps rtt=-ms jitterbuf=none assemble=1\.2ms decode=[0-9.]+/[0-9.]+ms )"
        R"(packet→decoded=[0-9.]+/[0-9.]+ms packet→glass=-ms drawn=0/0 nack=3 pli=3 keyframes=1 failed=0\n)"};
    EXPECT_TRUE(std::regex_search(log(), first)) << log();
    for (int i = 0; i < 3; ++i) handle(stats(1, 10.0 + i));
    EXPECT_NE(log().find("recv  studio: 60 fps 8.5 Mbps rtt=12ms jitterbuf=none assemble=1.2ms decode=-ms "
                         "packet→decoded=-ms packet→glass=-ms drawn=0/0 nack=3 pli=3 keyframes=0 failed=0\n"),
              std::string::npos)
        << log();
}

TEST_F(DecodeThread, VideoLabelWhileLiveAtMostOnceASecond) {
    start();
    handle(frame(0, 1));
    handle(stats(1, 8.0));
    at(2000ms);
    handle({Command::Redraw{}});
    (void)window_tags();
    EXPECT_TRUE(labels.empty());  // not live

    shared->session_live = true;
    handle({Command::Redraw{}});
    at(2500ms);
    handle({Command::Redraw{}});
    at(3000ms);
    handle({Command::Redraw{}});
    (void)window_tags();
    EXPECT_EQ(labels, (std::vector<std::string>{"320×240 · 60 fps · 8.5 Mbps · H264 · 8 ms",
                                                "320×240 · 60 fps · 8.5 Mbps · H264 · 8 ms"}));
}

TEST_F(DecodeThread, StopEndsTheThreadBeforeTheRestOfItsBatch) {
    sender.send({Command::Stop{}});
    sender.send(frame(0, 1));
    start();
    ASSERT_TRUE(wait_ended());
    EXPECT_EQ(count("decoding with"), 0);
    EXPECT_TRUE(window_tags().empty());
}

TEST_F(DecodeThread, EndsWhenEverySenderHasGone) {
    start();
    sender = {};
    EXPECT_TRUE(wait_ended());
}

TEST(VideoLabel, WholeNumbersTowardZero) {
    decode::DecodeCommand::Stats s{std::nullopt, 59.6, 12.34, 0, 0, 0, 1};
    EXPECT_EQ(decode::video_label(1920.9, 1080.2, s), "1920×1080 · 60 fps · 12.3 Mbps · H264");
    EXPECT_EQ(decode::video_label(std::nan(""), 1e30, s),
              "0×" + std::to_string(std::numeric_limits<std::int64_t>::max()) + " · 60 fps · 12.3 Mbps · H264");
}

// A stream this build cannot show: a few keyframe requests (the host may
// start afresh in a form that can be shown), then one warning, and the video
// label says why in place of the size. The next session starts clean.
TEST_F(DecodeThread, AStreamThatCannotBeShownIsAskedForAFewTimesThenNamed) {
    std::mutex m;
    std::vector<std::string> warnings;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        std::lock_guard lock{m};
        if (r.level == vd_base::log::Level::Warn && r.target == decode::log_target) warnings.emplace_back(r.message);
    });
    const auto& units = ten_bit_stream();
    ASSERT_GE(units.size(), 2u);
    start();
    shared->session_live = true;
    handle(frame(0, 1, true, units));
    handle(stats(1, 8.0));
    for (int t = 0; t <= 6000; t += 100) {
        at(std::chrono::milliseconds{t});
        handle(frame(1 + static_cast<std::size_t>(t / 100) % (units.size() - 1), 1, t % 300 != 0, units));
    }
    EXPECT_EQ(keyframe_requests(), 3);
    {
        std::lock_guard lock{m};
        EXPECT_EQ(warnings, (std::vector<std::string>{
                                "decode: studio's stream can't be shown here (10-bit video); no more keyframe requests"}));
    }
    (void)window_tags();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), "Can't show 10-bit video · 60 fps · 8.5 Mbps · H264 · 8 ms");

    // A new session whose stream can be shown: pictures, the size in the label, and requests after a loss.
    at(7000ms);
    handle(frame(0, 2));
    handle(stats(2, 9.0));
    at(8000ms);
    handle(frame(1, 2, false));
    EXPECT_EQ(keyframe_requests(), 4);
    (void)window_tags();
    EXPECT_EQ(labels.back(), "320×240 · 60 fps · 8.5 Mbps · H264 · 9 ms");
    vd_base::log::set_sink({});
}

TEST(VideoLabel, NamesWhatCannotBeShown) {
    using R = vd_media_win::decode::Unshowable::Reason;
    const decode::DecodeCommand::Stats s{std::nullopt, 30, 2.5, 0, 0, 0, 1};
    const std::vector<std::pair<vd_media_win::decode::Unshowable, std::string>> cases{
        {{R::BitDepth, 1920, 1080, 1, 10}, "Can't show 10-bit video · 30 fps · 2.5 Mbps · H264"},
        {{R::ChromaFormat, 1920, 1080, 3, 8}, "Can't show 4:4:4 video · 30 fps · 2.5 Mbps · H264"},
        {{R::ChromaFormat, 1920, 1080, 2, 8}, "Can't show 4:2:2 video · 30 fps · 2.5 Mbps · H264"},
        {{R::ChromaFormat, 1920, 1080, 0, 8}, "Can't show monochrome video · 30 fps · 2.5 Mbps · H264"},
        {{R::TooLarge, 16384, 8640, 1, 8}, "Can't show 16384×8640 video, over the size limit · 30 fps · 2.5 Mbps · H264"},
        {{R::Empty, 0, 1080, 1, 8}, "Can't show 0×1080 video, too small to draw · 30 fps · 2.5 Mbps · H264"},
    };
    for (const auto& [why, label] : cases) EXPECT_EQ(decode::video_label(1920, 1080, s, why), label);
}

}  // namespace
