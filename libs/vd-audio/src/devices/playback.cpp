/*
 * Plays the host's sound on the default output and follows that output when it changes.
 * push_packet() feeds the receiver and asks for an output when a packet is played without one; the
 * watch thread opens it, closes it after silence and replaces it. A render thread pulls from the
 * jitter buffer shared with the receiver; in test mode a sink thread takes its place. The state
 * lock is released before a thread is joined or the backend is asked. Shutdown has a fixed order:
 * halt() ends the watch thread, then end_outputs() ends what it left.
 */
#include "vd_audio/devices/playback.hpp"

#include "vd_audio/receiver.hpp"

#include <vd_base/channel.hpp>
#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vd_audio::devices::playback {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::string_view target = "vd_audio::devices::playback";
constexpr auto open_limit = std::chrono::seconds{5};
constexpr auto check_every = std::chrono::milliseconds{500};
// A server that is away, or no device at all, is asked again at this pace,
// not for every packet.
constexpr auto retry_every = std::chrono::seconds{1};
constexpr auto render_wait = std::chrono::milliseconds{100};
constexpr Ticks silence_limit = 3 * ticks_per_second;

using Flag = std::shared_ptr<std::atomic<bool>>;

// `stop` is raised by the owner to end the thread; `gone` is raised by the thread when it ends,
// for whatever reason, and check_output() reads it.
struct Output {
    std::string device_id;
    Flag stop, gone;
    std::thread thread;
};

struct Sink {
    Flag stop;
    std::thread thread;
};

struct Opened {
    std::string device_id;
    std::string description;
};
using OpenResult = std::expected<Opened, std::string>;

std::expected<void, std::string> render_loop(RenderClient& client, jitter::SharedJitter& jitter,
                                             const std::atomic<bool>& stop) {
    std::vector<float> scratch;
    // A stop that came while the device opened: not one sample is taken.
    if (stop.load()) return {};
    // What arrived while the device opened would be delay for the whole
    // stream: a new output starts by priming.
    jitter.with([](jitter::JitterBuffer& b) { b.reset(); });
    // The first fill comes before start(), so the device begins with data in its buffer.
    if (auto ok = fill_render_buffer(client, jitter, scratch); !ok) return ok;
    if (auto ok = client.start(); !ok) return ok;
    while (!stop.load()) {
        client.wait(render_wait);
        // Also after a quiet wait: a stream the server dropped says so here.
        if (auto ok = fill_render_buffer(client, jitter, scratch); !ok) {
            client.stop();
            return ok;
        }
    }
    client.stop();
    return {};
}

// Opens the default output and reports the outcome once through `result`, then renders until a
// stop or an error. A stop during the opening returns without a report; open_output() then sees
// the channel disconnected.
void run_render_thread(Backend& backend, vd_base::oneshot::Sender<OpenResult> result,
                       std::shared_ptr<jitter::SharedJitter> jitter, const std::atomic<bool>& stop,
                       std::atomic<bool>& gone) {
    struct Gone {
        std::atomic<bool>& gone;
        // A destructor marks the end on every return path, so the watch thread notices an output
        // that failed as well as one that was stopped.
        ~Gone() { gone = true; }
    } mark{gone};
    // The 5 s include the lookup of the default device.
    const OpenLimit limit{Steady::now() + open_limit, &stop};
    auto device = backend.default_endpoint(Flow::Render, &stop);
    if (stop.load()) return;
    if (!device) {
        result.send(std::unexpected(std::string{"no output device"}));
        return;
    }
    const std::string name = device->name.value_or("the default output");
    auto client = backend.open_render(*device, 2, limit);
    if (!client) {
        if (stop.load()) return;
        result.send(std::unexpected(Steady::now() >= limit.deadline ? std::string{"the output didn't open in 5 s"}
                                                                     : "can't open " + name + ": " + client.error()));
        return;
    }
    const auto& info = (*client)->info();
    // Sent before rendering starts, because open_output() waits for it and the render loop may run
    // for hours.
    result.send(Opened{device->id, fmt::format("{} ({}, {} frames buffered)", name, info.description, info.buffer_frames)});
    if (auto done = render_loop(**client, *jitter, stop); !done) {
        vd_base::log::info(target, "sound: the output stopped: {}", done.error());
    }
}

// Raises each stop flag and joins, which blocks until the thread sees the flag; callers let go of
// the state lock first, so packets aren't held up meanwhile.
void end(std::optional<Output> output, std::optional<Sink> sink, std::string_view reason, bool log) {
    const bool any = output || sink;
    if (output) {
        *output->stop = true;
        output->thread.join();
    }
    if (sink) {
        *sink->stop = true;
        sink->thread.join();
    }
    if (any && log) vd_base::log::info(target, "sound: stopped ({})", reason);
}

}  // namespace

struct Player::Impl {
    // The ratio 100/1 turns ticks into nanoseconds: 7 ticks are 700 ns. The analysis gets 2
    // channels, matching the stereo frames of the sound stream.
    Impl(bool test, std::shared_ptr<Backend> b, const Clock& c)
        : backend(std::move(b)),
          clock(c),
          test_mode(test),
          receiver(ClockRatio{100, 1}, c.now(), libopus::sound),
          analysis(std::make_shared<SharedAnalysis>(2)) {}

    // The watch thread ("vd-sound-watch").
    void watch() {
        // Sleeps until the next check, or until an open request may be served if that is sooner. A
        // request made during the retry pause stays pending until `allowed_at`.
        auto next_check = Steady::now() + check_every;
        std::unique_lock lock{mutex};
        while (!stopped.load()) {
            auto deadline = next_check;
            if (open_wanted) deadline = std::min(deadline, allowed_at);
            wake.wait_until(lock, deadline, [&] { return stopped.load() || (open_wanted && Steady::now() >= allowed_at); });
            if (stopped.load()) break;
            const auto now = Steady::now();
            if (open_wanted && now >= allowed_at) {
                // Cleared before the open, as packets that arrive while the lock is released may
                // ask again. Such a late request is dropped by the next test if an output exists
                // by then.
                open_wanted = false;
                if (!output && !sink) {
                    lock.unlock();
                    open_output();
                    lock.lock();
                }
            }
            // The time is read again because open_output() may have taken seconds.
            if (Steady::now() >= next_check) {
                next_check = Steady::now() + check_every;
                lock.unlock();
                check_output();
                lock.lock();
            }
        }
    }

    // On the watch thread, without the state lock.
    void open_output() {
        // Set before the attempt, so the next requested one starts at the earliest one second
        // after this one began, whether it succeeds or not.
        allowed_at = Steady::now() + retry_every;
        {
            std::lock_guard lock{mutex};
            if (stopped.load()) return;
            if (test_mode) {
                // Old samples would be timed as delay by the sink, so the buffer starts afresh
                // here, as render_loop() does for a real output.
                receiver.jitter()->with([](jitter::JitterBuffer& b) { b.reset(); });
                auto stop = std::make_shared<std::atomic<bool>>(false);
                try {
                    sink = Sink{stop, vd_base::spawn_thread("vd-sound-test-sink", [stop, jitter = receiver.jitter(),
                                                                                   analysis = analysis, &c = clock] {
                                    run_test_sink(*stop, jitter, analysis, c);
                                })};
                    vd_base::log::info(target, "sound: test mode, timing the test signal (no output device)");
                } catch (const std::system_error& e) {
                    failed(e.what());
                }
                return;
            }
        }
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto [tx, rx] = vd_base::oneshot::channel<OpenResult>();
        std::thread thread;
        try {
            // The shared_ptr lets the lambda move the sender out: a lambda's captures are const,
            // but what a const shared_ptr points to isn't.
            thread = vd_base::spawn_thread(
                "vd-sound-render", [b = backend, tx = std::make_shared<decltype(tx)>(std::move(tx)),
                                    jitter = receiver.jitter(), stop, gone] {
                    run_render_thread(*b, std::move(*tx), jitter, *stop, *gone);
                });
        } catch (const std::system_error& e) {
            failed(e.what());
            return;
        }
        std::optional<OpenResult> result;
        while (true) {
            auto r = rx.recv_timeout(std::chrono::milliseconds{20});
            if (r) {
                result = std::move(*r);
                break;
            }
            if (r.error() == vd_base::RecvTimeoutError::Disconnected) break;
            // A stop gives the open up; the thread sees it within a slice.
            if (stopped.load()) *stop = true;
        }
        if (!result || !*result) {
            // The thread has sent its failure or dropped the sender, so it is on its way out and
            // the join is short.
            thread.join();
            if (result && !stopped.load()) failed(result->error());
            return;
        }
        std::unique_lock lock{mutex};
        // halt() sets `stopped` under this lock. Either it is seen here and the new thread is
        // ended on the spot, or the output is stored and end_outputs() finds it once the watch
        // thread is joined.
        if (stopped.load()) {
            lock.unlock();
            *stop = true;
            thread.join();
            return;
        }
        output = Output{(*result)->device_id, stop, gone, std::move(thread)};
        // After a success the same failure is news again and gets logged.
        last_failure.clear();
        vd_base::log::info(target, "sound: playing on {}", (*result)->description);
    }

    // Said once while the same failure lasts, not once a second.
    void failed(const std::string& why) {
        if (why == last_failure) return;
        last_failure = why;
        vd_base::log::warn(target, "sound: can't play: {}", why);
    }

    // Runs about every 500 ms on the watch thread: closes the output or the sink after 3 s without
    // a packet, else replaces an output that has ended or is no longer the default.
    void check_output() {
        std::unique_lock lock{mutex};
        if (!output && !sink) return;
        const auto last = receiver.last_packet_at();
        const Ticks now = clock.now();
        // Comparing first keeps the subtraction from going below zero when a packet is stamped
        // later than `now`. With the last packet at 10 s, 12 s keeps the output and 13.5 s closes
        // it.
        if (!last || (now > *last && now - *last > silence_limit)) {
            auto o = std::move(output);
            auto s = std::move(sink);
            // Moving from an optional leaves it engaged with a moved-from value, so it must be
            // reset or the player would think it still has an output.
            output.reset();
            sink.reset();
            lock.unlock();
            end(std::move(o), std::move(s), "no sound for 3 s", true);
            return;
        }
        // The test sink plays on no device, so there is no default to follow.
        if (!output) return;
        // The id and the flag are copied under the lock, because asking the backend may take long
        // and is done without it.
        const std::string id = output->device_id;
        const bool was_gone = output->gone->load();
        lock.unlock();
        if (!was_gone) {
            auto now_default = backend->default_endpoint(Flow::Render, &stopped);
            // Finding no default at all also ends the output; open_output() then reports why
            // nothing plays.
            if (stopped.load() || (now_default && now_default->id == id)) return;
        }
        lock.lock();
        auto o = std::move(output);
        output.reset();
        lock.unlock();
        end(std::move(o), std::nullopt, "", false);
        vd_base::log::info(target, "sound: the default output changed{}; following it", was_gone ? " or went away" : "");
        open_output();
    }

    // Takes every output out and ends it, outside the lock.
    void end_outputs(std::string_view reason, bool log) {
        std::unique_lock lock{mutex};
        auto o = std::move(output);
        auto s = std::move(sink);
        output.reset();
        sink.reset();
        lock.unlock();
        end(std::move(o), std::move(s), reason, log);
    }

    // Setting the flag under the lock means the watch thread can't check it, miss the change and
    // then sleep through the notification. Joining here guarantees that no new output appears
    // afterwards.
    void halt() {
        {
            std::lock_guard lock{mutex};
            stopped = true;
        }
        wake.notify_all();
        if (watch_thread.joinable()) watch_thread.join();
    }

    std::shared_ptr<Backend> backend;
    const Clock& clock;
    const bool test_mode;

    std::mutex mutex;  // the state lock: the receiver, the outputs, the open request
    std::condition_variable wake;
    receiver::Receiver receiver;
    std::optional<Output> output;
    std::optional<Sink> sink;
    bool open_wanted = false;
    std::shared_ptr<SharedAnalysis> analysis;
    // Stays set once raised: a stopped player keeps taking packets into the receiver but opens no
    // output again.
    std::atomic<bool> stopped{false};
    std::thread watch_thread;

    // The watch thread's own.
    Steady::time_point allowed_at{};
    std::string last_failure;
};

Player::Player(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&& other) noexcept {
    if (this != &other) {
        if (impl_) {
            // The same steps as in the destructor: the old Impl holds threads that must be joined
            // before it is destroyed.
            impl_->halt();
            impl_->end_outputs("", false);
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Player::~Player() {
    if (!impl_) return;
    impl_->halt();
    impl_->end_outputs("", false);
}

Player Player::start(bool test_mode, std::shared_ptr<Backend> backend, const Clock& clock) {
    auto impl = std::make_unique<Impl>(test_mode, std::move(backend), clock);
    try {
        // The thread keeps a raw pointer, which stays valid when the Player moves, since the Impl
        // itself stays where it is on the heap.
        impl->watch_thread = vd_base::spawn_thread("vd-sound-watch", [p = impl.get()] { p->watch(); });
    } catch (const std::system_error& e) {
        vd_base::log::warn(target, "sound: no watch thread ({}); the host's sound isn't played", e.what());
    }
    return Player{std::move(impl)};
}

// Takes one datagram under the state lock. It asks for an output just once until the watch thread
// picks the request up, and leaves the slow opening to that thread.
void Player::push_packet(std::span<const std::uint8_t> datagram) {
    auto& p = *impl_;
    std::lock_guard lock{p.mutex};
    const auto outcome = p.receiver.receive(datagram, 0, p.clock.now());
    if (outcome == receiver::ReceiveOutcome::Played && !p.output && !p.sink && !p.open_wanted && !p.stopped.load()) {
        p.open_wanted = true;
        p.wake.notify_all();
    }
}

void Player::stop() {
    auto& p = *impl_;
    if (p.stopped.load()) return;
    p.halt();
    p.end_outputs("the session's sound stopped", true);
    receiver::ReceiverStats stats;
    {
        // Packets may still come in from another thread, so the receiver needs the lock even after
        // the outputs have ended.
        std::lock_guard lock{p.mutex};
        stats = p.receiver.take_stats(p.clock.now());
    }
    if (stats.packets > 0) vd_base::log::info(target, "{}", receiver::to_text(stats));
    const auto beeps = p.analysis->with([](sound::BeepAnalysis& a) {
        auto s = a.summary();
        a.reset_results();
        return s;
    });
    if (beeps.beeps > 0) vd_base::log::info(target, "{}", sound::to_text(beeps));
}

// Fills the space the client reports as writable with samples from the jitter buffer, converting
// from stereo to the device's channel count. Zero writable frames is a success that pulls nothing.
std::expected<void, std::string> fill_render_buffer(RenderClient& client, jitter::SharedJitter& jitter,
                                                    std::vector<float>& scratch) {
    auto frames = client.writable();
    if (!frames) return std::unexpected(frames.error());
    if (*frames == 0) return {};
    const std::size_t channels = client.info().channels;
    return client.write(*frames, [&](std::span<float> out) {
        if (channels == 2) {
            // A stereo device takes the buffer's layout as it is, so the samples skip the scratch
            // copy.
            jitter.with([&](jitter::JitterBuffer& b) { b.pull(out); });
            return;
        }
        scratch.resize(*frames * 2);
        jitter.with([&](jitter::JitterBuffer& b) { b.pull(scratch); });
        for (std::size_t f = 0; f < *frames; ++f) {
            const float left = scratch[f * 2], right = scratch[f * 2 + 1];
            if (channels == 1) {
                // Mono gets the average: left 0.2 and right 0.6 give 0.4.
                out[f] = (left + right) * 0.5f;
                continue;
            }
            // With six channels, frame 1 puts left in out[6], right in out[7] and silence in
            // out[8] to out[11].
            for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = c == 0 ? left : c == 1 ? right : 0.0f;
        }
    });
}

}  // namespace vd_audio::devices::playback
