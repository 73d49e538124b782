/*
 * Implements the audio backend on a PulseAudio server through libpulse's threaded main loop.
 * Callbacks run on the loop's thread and record results or set an Event; calling threads take the
 * loop's lock, start an operation and wait with the lock released, bounded by a deadline and a
 * cancel flag. PulseBackend keeps one shared connection for queries and streams, while watch()
 * makes its own. Queries yield a DeviceInfo, from which a stream chooses its native or converted
 * format. A stream holds its connection and the connection holds the loop, so they are torn down
 * in that order.
 */
#include "vd_audio/devices/pulse.hpp"

#include <vd_base/log.hpp>

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace vd_audio::devices::pulse {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::string_view target = "vd_audio::devices::pulse";
// Queries are small; a server that takes longer than this is treated as hung.
constexpr auto query_limit = std::chrono::seconds{2};
// How often a wait looks at its cancel flag and at the connection.
constexpr auto slice = std::chrono::milliseconds{20};
constexpr std::uint32_t rate = 48000;

// Dividing the rate first keeps the product small: 20000 us give 48 * 20000 / 1000 = 960 frames.
constexpr std::uint32_t frames_of_us(std::uint32_t us) { return rate / 1000 * us / 1000; }
// The converted path: a WASAPI engine's default period is 10 ms; the
// server's own default buffer would be about 2 s.
constexpr std::uint32_t converted_render_frames = frames_of_us(20'000);
// 10 ms are 480 frames.
constexpr std::uint32_t converted_period_frames = frames_of_us(10'000);
// The low-latency path asks for about a WASAPI minimum period (3 ms), which
// the server raises to the least its device can do, over four periods of
// buffer: with less, a busy machine underruns at the server, and every
// underrun there adds its length to the delay in the jitter buffer.
constexpr std::uint32_t native_render_frames = frames_of_us(12'000);
// 3 ms are 144 frames, a quarter of the 576 in the buffer.
constexpr std::uint32_t native_period_frames = frames_of_us(3'000);

// Low latency is on unless the variable is exactly "0"; unset or empty leaves it on.
bool low_latency_allowed() {
    const char* v = std::getenv("VD_WASAPI_LOW_LATENCY");
    return v == nullptr || std::string_view{v} != "0";
}

// Set from the loop's callbacks, waited on by the caller with a deadline
// (libpulse's own wait has none). Resets when a wait sees it.
class Event {
public:
    void set() {
        {
            std::lock_guard lock{mutex_};
            set_ = true;
        }
        cv_.notify_all();
    }
    // True when it was set before `deadline`; gives up early when `give_up` says so.
    template <typename GiveUp>
    bool wait_until(Steady::time_point deadline, GiveUp give_up) {
        std::unique_lock lock{mutex_};
        // The flag is tested before the deadline, so an event that is already set counts even when
        // the time is up. Waking at least every 20 ms lets `give_up` notice a flag that nobody
        // signals.
        while (!set_) {
            if (give_up() || Steady::now() >= deadline) return false;
            cv_.wait_until(lock, std::min(deadline, Steady::now() + slice));
        }
        // Several sets before a wait merge into one, so a woken caller must look at the real state
        // and not count events.
        set_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Owns libpulse's event thread. If the loop can't be created or started, `loop_` is null and
// running() is false; the other methods need a running loop.
class Loop {
public:
    Loop() : loop_(pa_threaded_mainloop_new()) {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_set_name(loop_, "vd-pulse");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }
    ~Loop() {
        if (loop_ == nullptr) return;
        // Stopping joins the loop's thread, so the lock must not be held here: that thread needs
        // it to finish.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool running() const { return loop_ != nullptr; }
    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }
    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

// Holds the loop's lock; libpulse objects are touched only under it.
class Locked {
public:
    explicit Locked(Loop& loop) : loop_(loop) { loop_.lock(); }
    ~Locked() { loop_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    // Lets the loop run while `f` waits.
    template <typename F>
    decltype(auto) released(F&& f) {
        loop_.unlock();
        // The destructor takes the lock back after the result of `f` is made, and also when `f`
        // throws, so ~Locked() has a lock to release.
        struct Relock {
            Loop& l;
            ~Relock() { l.lock(); }
        } relock{loop_};
        return std::forward<F>(f)();
    }

private:
    Loop& loop_;
};

// One connection to the server.
class Context {
public:
    // Connects and waits until the server is ready, the connection fails, the deadline passes or
    // the cancel flag is raised. Every failure comes back as text.
    static std::expected<std::shared_ptr<Context>, std::string> connect(const std::shared_ptr<Loop>& loop,
                                                                        const std::optional<std::string>& server,
                                                                        const OpenLimit& limit) {
        if (!loop->running()) return std::unexpected(std::string{"no sound server main loop"});
        auto c = std::shared_ptr<Context>(new Context(loop));
        // Declared after `c`, so on a failed return the lock is released before the context's
        // destructor takes it for its own cleanup.
        Locked locked{*loop};
        c->context_ = pa_context_new(loop->api(), "Vorn Desktop");
        if (c->context_ == nullptr) return std::unexpected(std::string{"no sound server context"});
        pa_context_set_state_callback(c->context_, &Context::on_state, c.get());
        // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server when none runs; a null
        // name means the default server.
        if (pa_context_connect(c->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return std::unexpected(c->error());
        }
        while (true) {
            const auto state = pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) return c;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(c->error());
            const bool woke = locked.released(
                [&] { return c->event_.wait_until(limit.deadline, [&] { return limit.cancel && limit.cancel->load(); }); });
            if (!woke) {
                // The server may have become ready between the last wake and the time limit, so
                // the state is read once more under the lock.
                if (pa_context_get_state(c->context_) == PA_CONTEXT_READY) return c;
                return std::unexpected(std::string{"the sound server didn't answer"});
            }
        }
    }

    ~Context() {
        Locked locked{*loop_};
        if (context_ == nullptr) return;
        // With the callbacks cleared under the lock, the loop's thread can't call into this object
        // once it is gone; disconnecting would otherwise still report a state change.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Loop& loop() { return *loop_; }
    pa_context* raw() { return context_; }
    // Readable without the loop's lock, which is why the waits can use it while the loop runs.
    bool dead() const { return dead_.load(); }
    // Under the loop's lock.
    std::string error() {
        const int e = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
        // A failure without a recorded error code would otherwise read as success, so code 0
        // becomes the unknown error.
        return pa_strerror(e == 0 ? PA_ERR_UNKNOWN : e);
    }

private:
    explicit Context(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
    static void on_state(pa_context* c, void* self) {
        auto* me = static_cast<Context*>(self);
        // `dead_` is set before the event, so a thread woken by the event already sees the
        // connection as failed.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) me->dead_ = true;
        me->event_.set();
    }

    std::shared_ptr<Loop> loop_;
    pa_context* context_ = nullptr;
    Event event_;
    std::atomic<bool> dead_{false};
};

// Runs one operation started under the lock; cancels it when the deadline
// comes first or the connection fails. True when it finished.
bool finish(Locked& locked, Context& c, pa_operation* op, Event& done, const bool& finished, const OpenLimit& limit) {
    // libpulse returns null when the operation couldn't even start, so there is nothing to wait
    // for or release.
    if (op == nullptr) return false;
    // `finished` is written by the callback under the loop's lock and read here under the same
    // lock. The loop guards against a wake that doesn't belong to this operation.
    while (!finished) {
        const bool woke = locked.released([&] {
            return done.wait_until(limit.deadline, [&] { return c.dead() || (limit.cancel && limit.cancel->load()); });
        });
        if (!woke) break;
    }
    // The callback's target lives on the caller's stack. Cancelling under the lock makes sure that
    // no late answer is written there after the caller has returned.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished;
}

// A copy of what the server said about a sink or a source; libpulse's own info structures are
// valid just during the callback.
struct DeviceInfo {
    std::string name, description;
    std::uint32_t rate = 0;
    pa_channel_map map{};
    bool monitor = false;
    bool usable = true;
    // The active port and every port's availability: a "change" event is a
    // device change only when this changes (a jack plug, not a volume).
    std::string ports;
};

template <typename Info>
DeviceInfo describe(const Info& i, bool monitor) {
    DeviceInfo d;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.rate = i.sample_spec.rate;
    d.map = i.channel_map;
    d.monitor = monitor;
    // A device without ports counts as available. With ports it is unusable when every port
    // reports that nothing is plugged in; an unknown state counts as available.
    bool any_available = i.n_ports == 0;
    for (std::uint32_t p = 0; p < i.n_ports; ++p) {
        if (i.ports[p]->available != PA_PORT_AVAILABLE_NO) any_available = true;
        // A device with one plugged port might read "headphones=2;active=headphones". Unplugging
        // turns the 2 into a 1, while a new volume leaves the text as it was.
        d.ports += fmt::format("{}={};", i.ports[p]->name, static_cast<int>(i.ports[p]->available));
    }
    d.usable = any_available;
    if (i.active_port) d.ports += fmt::format("active={}", i.active_port->name);
    return d;
}
DeviceInfo describe(const pa_sink_info& i) { return describe(i, false); }
// A source that monitors a sink records what that sink plays; the mark keeps it out of the list of
// inputs.
DeviceInfo describe(const pa_source_info& i) { return describe(i, i.monitor_of_sink != PA_INVALID_INDEX); }

// Lives on the stack of query_devices(). The callback fills it under the loop's lock, and finish()
// ends the operation before it goes away.
struct InfoQuery {
    Event done;
    std::vector<DeviceInfo> found;
    bool finished = false;
    bool failed = false;
};

template <typename Info>
void on_info(pa_context*, const Info* i, int eol, void* self) {
    auto* q = static_cast<InfoQuery*>(self);
    // The server calls once per device and then once more with `eol` set: positive at the end of
    // the list, negative on an error such as an unknown name.
    if (eol != 0) {
        q->failed = eol < 0;
        q->finished = true;
        q->done.set();
        return;
    }
    if (i != nullptr) q->found.push_back(describe(*i));
}

struct ServerQuery {
    Event done;
    std::string sink, source;
    bool finished = false;
};

// A null answer also finishes the query and leaves both names empty, which default_endpoint()
// treats as no default.
void on_server(pa_context*, const pa_server_info* i, void* self) {
    auto* q = static_cast<ServerQuery*>(self);
    if (i != nullptr) {
        q->sink = i->default_sink_name ? i->default_sink_name : "";
        q->source = i->default_source_name ? i->default_source_name : "";
    }
    q->finished = true;
    q->done.set();
}

// Starts a device query under the lock: every device of a flow, or the one named.
pa_operation* start_info(pa_context* c, Flow flow, const std::string* name, InfoQuery& q) {
    if (flow == Flow::Render) {
        return name ? pa_context_get_sink_info_by_name(c, name->c_str(), &on_info<pa_sink_info>, &q)
                    : pa_context_get_sink_info_list(c, &on_info<pa_sink_info>, &q);
    }
    return name ? pa_context_get_source_info_by_name(c, name->c_str(), &on_info<pa_source_info>, &q)
                : pa_context_get_source_info_list(c, &on_info<pa_source_info>, &q);
}

std::optional<std::vector<DeviceInfo>> query_devices(Context& c, Flow flow, const std::string* name,
                                                     const OpenLimit& limit) {
    // Declared before the lock, so the lock is released before the query object is destroyed.
    InfoQuery q;
    Locked locked{c.loop()};
    // `failed` is looked at after finish() has returned, when the callback has written it. Empty
    // means the query failed; a list without devices is a success.
    if (!finish(locked, c, start_info(c.raw(), flow, name, q), q.done, q.finished, limit) || q.failed) {
        return std::nullopt;
    }
    return std::move(q.found);
}

struct Defaults {
    std::string sink, source;
};

std::optional<Defaults> query_server(Context& c, const OpenLimit& limit) {
    ServerQuery q;
    Locked locked{c.loop()};
    if (!finish(locked, c, pa_context_get_server_info(c.raw(), &on_server, &q), q.done, q.finished, limit)) {
        return std::nullopt;
    }
    return Defaults{q.sink, q.source};
}

Endpoint to_endpoint(const DeviceInfo& d) {
    // The server's name for the device serves as the id, since later lookups go by name; the
    // description is for people and may be missing.
    return {d.name, d.description.empty() ? std::nullopt : std::make_optional(d.description)};
}

// A stream on a connection; the loop's callbacks only set its event.
class Stream {
public:
    Stream(std::shared_ptr<Context> context) : context_(std::move(context)) {}
    virtual ~Stream() {
        // The lock covers this body and is released before `context_` is destroyed, whose
        // destructor may need the lock itself.
        Locked locked{context_->loop()};
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Creates the stream with the device's own format or a converted one, asks for buffer sizes
    // and waits until the server has it ready. A refused or late stream returns an error, and the
    // destructor cleans up what was made.
    std::expected<void, std::string> connect(Flow flow, const DeviceInfo& device, std::size_t channels,
                                             const OpenLimit& limit) {
        // Native needs a device at 48000 Hz, so nothing has to be resampled, and then uses the
        // device's own channel map. So the stream may have another channel count than `channels`;
        // callers read the real one from info().
        native_ = low_latency_allowed() && device.rate == rate && device.map.channels > 0;
        pa_channel_map map = device.map;
        if (!native_) pa_channel_map_init_extend(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_DEFAULT);
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, map.channels};
        channels_ = map.channels;
        // Frames times this size give bytes: a stereo float frame has 8, so the native buffer of
        // 576 frames is 4608 bytes and the period of 144 is 1152.
        frame_bytes_ = pa_frame_size(&format);
        const std::uint32_t buffer = native_ ? native_render_frames : converted_render_frames;
        const std::uint32_t period = native_ ? native_period_frames : converted_period_frames;
        pa_buffer_attr attr{};
        // The largest value means that the server chooses. It also fills the fields that don't
        // apply to the flow.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.tlength = flow == Flow::Render ? static_cast<std::uint32_t>(buffer * frame_bytes_) : static_cast<std::uint32_t>(-1);
        attr.minreq = flow == Flow::Render ? static_cast<std::uint32_t>(period * frame_bytes_) : static_cast<std::uint32_t>(-1);
        attr.fragsize = flow == Flow::Capture ? static_cast<std::uint32_t>(period * frame_bytes_) : static_cast<std::uint32_t>(-1);
        // Not started corked: a device idle until the uncork may have run ahead
        // by its longest block (2 s for a null sink) and would take that long
        // to ask for data. A playback stream waits for its prebuffer instead,
        // which the first fill provides.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

        Locked locked{context_->loop()};
        stream_ = pa_stream_new(context_->raw(), flow == Flow::Render ? "Vorn Desktop: host sound" : "Vorn Desktop: microphone",
                                &format, &map);
        if (stream_ == nullptr) return std::unexpected(context_->error());
        pa_stream_set_state_callback(stream_, &Stream::on_state, this);
        // The data callback is set before connecting, so the first request or fragment can't
        // arrive unnoticed.
        const int rc = flow == Flow::Render
                           ? (pa_stream_set_write_callback(stream_, &Stream::on_data, this),
                              pa_stream_connect_playback(stream_, device.name.c_str(), &attr, flags, nullptr, nullptr))
                           : (pa_stream_set_read_callback(stream_, &Stream::on_data, this),
                              pa_stream_connect_record(stream_, device.name.c_str(), &attr, flags));
        if (rc < 0) return std::unexpected(context_->error());
        while (true) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(context_->error());
            // The result of the wait is ignored: the state and the limit are checked again under
            // the lock, and a stream that became ready at the last moment still counts.
            locked.released([&] {
                return event_.wait_until(limit.deadline, [&] { return limit.cancel && limit.cancel->load(); });
            });
            if (limit.expired() && pa_stream_get_state(stream_) != PA_STREAM_READY) {
                return std::unexpected(std::string{"the sound server didn't open the stream in time"});
            }
        }
        // The server may grant other sizes than it was asked for, so the description and the
        // buffer size come from its answer; without one they are 0.
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        const std::size_t period_bytes = granted ? (flow == Flow::Render ? granted->minreq : granted->fragsize) : 0;
        const std::size_t buffer_bytes = granted ? (flow == Flow::Render ? granted->tlength : granted->fragsize) : 0;
        info_.channels = channels_;
        info_.buffer_frames = buffer_bytes / frame_bytes_;
        info_.description =
            native_ ? fmt::format("native, {}-frame period", period_bytes / frame_bytes_) : "converted by PulseAudio";
        return {};
    }

    const ClientInfo& client_info() const { return info_; }

protected:
    // Under the loop's lock: the error that ended the stream, if it has.
    std::optional<std::string> ended() {
        // A lost connection ends the stream too, even if the stream's own state still looks good.
        if (stream_ != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && !context_->dead()) {
            return std::nullopt;
        }
        return context_->error();
    }
    // Sends the request without waiting for the answer; dropping the reference doesn't cancel the
    // operation.
    void cork(bool on) {
        Locked locked{context_->loop()};
        if (auto* op = pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    }

    std::shared_ptr<Context> context_;
    pa_stream* stream_ = nullptr;
    Event event_;
    std::size_t frame_bytes_ = 0;
    std::size_t channels_ = 0;

private:
    // Both callbacks run on the loop's thread under its lock. They set the same event, so a wait
    // ends on a state change as well as on data, and the next call finds out which it was.
    static void on_state(pa_stream*, void* self) { static_cast<Stream*>(self)->event_.set(); }
    static void on_data(pa_stream*, std::size_t, void* self) { static_cast<Stream*>(self)->event_.set(); }

    ClientInfo info_;
    bool native_ = false;
};

class PulseRender final : public RenderClient, public Stream {
public:
    using Stream::Stream;
    const ClientInfo& info() const override { return client_info(); }
    std::expected<void, std::string> start() override {
        Locked locked{context_->loop()};
        // Starts playback at once with what the first fill wrote, even if that is less than the
        // prebuffer.
        if (auto* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
        return {};
    }
    bool wait(std::chrono::milliseconds timeout) override {
        return event_.wait_until(Steady::now() + timeout, [] { return false; });
    }
    std::expected<std::size_t, std::string> writable() override {
        Locked locked{context_->loop()};
        // A dropped stream surfaces here as an error, which ends the render loop.
        if (auto e = ended()) return std::unexpected(*e);
        const std::size_t n = pa_stream_writable_size(stream_);
        if (n == static_cast<std::size_t>(-1)) return std::unexpected(context_->error());
        // Whole frames: 4608 writable bytes in stereo are 576 frames.
        return n / frame_bytes_;
    }
    std::expected<void, std::string> write(std::size_t frames,
                                           const std::function<void(std::span<float>)>& fill) override {
        // `fill` runs before the loop's lock is taken, so waiting for the jitter buffer doesn't
        // hold up the loop's thread.
        scratch_.resize(frames * channels_);
        fill(scratch_);
        Locked locked{context_->loop()};
        if (auto e = ended()) return std::unexpected(*e);
        // Without a free callback libpulse copies the data, so `scratch_` can be used again right
        // away.
        if (pa_stream_write(stream_, scratch_.data(), scratch_.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return std::unexpected(context_->error());
        }
        return {};
    }
    void stop() override { cork(true); }

private:
    std::vector<float> scratch_;
};

class PulseCapture final : public CaptureClient, public Stream {
public:
    using Stream::Stream;
    const ClientInfo& info() const override { return client_info(); }
    std::expected<void, std::string> start() override {
        // The stream wasn't opened corked, so this matters just for a start after stop().
        cork(false);
        return {};
    }
    void wait(std::chrono::milliseconds timeout) override {
        event_.wait_until(Steady::now() + timeout, [] { return false; });
    }
    // Returns one fragment per call, or nothing when the stream has no more, which ends the
    // reading in capture_loop(). The samples in the packet point into `scratch_` and hold until
    // the next read().
    std::expected<std::optional<CapturePacket>, std::string> read() override {
        Locked locked{context_->loop()};
        if (auto e = ended()) return std::unexpected(*e);
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) return std::unexpected(context_->error());
        // An empty buffer must not be dropped, so this returns before pa_stream_drop().
        if (bytes == 0) return std::nullopt;
        const std::size_t frames = bytes / frame_bytes_;
        // A hole (no data) is silence.
        if (data != nullptr) {
            scratch_.resize(frames * channels_);
            std::memcpy(scratch_.data(), data, scratch_.size() * sizeof(float));
        }
        // The peeked memory is libpulse's and goes back to it here, so the copy must come first. A
        // hole has to be dropped as well, or the next peek would return it again.
        pa_stream_drop(stream_);
        std::optional<Ticks> at;
        pa_usec_t latency = 0;
        int negative = 0;
        // Fails while there is no timing data yet; the packet then has no time and capture_loop()
        // estimates one.
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            const Ticks now = host_clock();
            // Microseconds to ticks of 100 ns: a latency of 10000 us is 100000 ticks.
            const Ticks age = latency * 10;
            // A negative latency puts the time after now; otherwise it is now minus the age,
            // floored at 0.
            at = negative ? now + age : (now > age ? now - age : 0);
        }
        return CapturePacket{data != nullptr ? std::span<const float>{scratch_} : std::span<const float>{}, frames, at};
    }
    void stop() override { cork(true); }

private:
    std::vector<float> scratch_;
};

// What the device watch remembers on the loop's thread, to tell a device
// change from a volume change.
struct WatchState {
    // Keyed by facility and index, because sinks and sources are numbered separately and may share
    // an index.
    std::map<std::pair<int, std::uint32_t>, std::string> ports;
    std::string default_sink, default_source;
    // The first answer sets the baseline; without this flag, learning the defaults would look like
    // a change.
    bool defaults_known = false;
    // Set on the loop's thread and taken by watch() on its own; several changes in between become
    // one notification.
    std::atomic<bool> pending{false};
};

void remember(WatchState& st, int facility, std::uint32_t index, const std::string& ports) {
    // The first sight of a device is recorded without a notification, so the initial lists don't
    // count as changes. Later a different port text does.
    auto [it, added] = st.ports.try_emplace({facility, index}, ports);
    if (!added && it->second != ports) {
        it->second = ports;
        st.pending = true;
    }
}

template <typename Info>
void on_watched_info(pa_context*, const Info* i, int eol, void* self) {
    // The end of a list and a failed lookup carry no device; one that vanished meanwhile is
    // handled by its own remove event.
    if (eol != 0 || i == nullptr) return;
    const int facility = std::is_same_v<Info, pa_sink_info> ? PA_SUBSCRIPTION_EVENT_SINK : PA_SUBSCRIPTION_EVENT_SOURCE;
    remember(*static_cast<WatchState*>(self), facility, i->index, describe(*i).ports);
}

void on_watched_server(pa_context*, const pa_server_info* i, void* self) {
    auto& st = *static_cast<WatchState*>(self);
    if (i == nullptr) return;
    const std::string sink = i->default_sink_name ? i->default_sink_name : "";
    const std::string source = i->default_source_name ? i->default_source_name : "";
    if (st.defaults_known && (sink != st.default_sink || source != st.default_source)) st.pending = true;
    st.default_sink = sink;
    st.default_source = source;
    st.defaults_known = true;
}

void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

// Runs on the loop's thread, where waiting for an answer would block the loop. So it starts
// follow-up queries whose callbacks compare the answer with the state in `self`.
void on_subscription(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* self) {
    auto& st = *static_cast<WatchState*>(self);
    const int facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        unref(pa_context_get_server_info(c, &on_watched_server, self));
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // The index is forgotten, so a later device with the same one starts with a new baseline.
        st.ports.erase({facility, index});
        st.pending = true;
        return;
    }
    // A new device is a change by itself. The query that follows records its ports, which adds an
    // entry and raises nothing more.
    if (type == PA_SUBSCRIPTION_EVENT_NEW) st.pending = true;
    unref(facility == PA_SUBSCRIPTION_EVENT_SINK
              ? pa_context_get_sink_info_by_index(c, index, &on_watched_info<pa_sink_info>, self)
              : pa_context_get_source_info_by_index(c, index, &on_watched_info<pa_source_info>, self));
}

class PulseBackend final : public Backend {
public:
    explicit PulseBackend(std::optional<std::string> server)
        : loop_(std::make_shared<Loop>()), server_(std::move(server)) {}

    std::optional<Endpoint> default_endpoint(Flow flow, const std::atomic<bool>* cancel) override {
        // One limit covers the connection and both queries, so the call takes about 2 s at most
        // and not 2 s for each step.
        const OpenLimit limit{Steady::now() + query_limit, cancel};
        auto c = context(limit.deadline, cancel);
        if (!c) return std::nullopt;
        auto server = query_server(**c, limit);
        if (!server) return std::nullopt;
        const std::string& name = flow == Flow::Render ? server->sink : server->source;
        if (name.empty()) return std::nullopt;
        // The server names its default but doesn't describe it, hence the second query.
        auto found = query_devices(**c, flow, &name, limit);
        if (!found || found->empty()) return std::nullopt;
        return to_endpoint(found->front());
    }

    std::optional<Endpoint> endpoint(Flow flow, std::string_view id, const std::atomic<bool>* cancel) override {
        auto d = device(flow, std::string{id}, OpenLimit{Steady::now() + query_limit, cancel});
        // A device with every port unplugged counts as missing, so the capture thread falls back
        // to the default input.
        if (!d || !d->usable) return std::nullopt;
        return to_endpoint(*d);
    }

    std::vector<Endpoint> endpoints(Flow flow, const std::atomic<bool>* cancel) override {
        const OpenLimit limit{Steady::now() + query_limit, cancel};
        auto c = context(limit.deadline, cancel);
        if (!c) return {};
        auto found = query_devices(**c, flow, nullptr, limit);
        std::vector<Endpoint> out;
        if (!found) return out;
        for (const auto& d : *found) {
            // Monitors are left out here but can still be reached by name through endpoint().
            if (d.usable && !d.monitor) out.push_back(to_endpoint(d));
        }
        return out;
    }

    std::expected<std::unique_ptr<CaptureClient>, std::string> open_capture(const Endpoint& device,
                                                                            std::size_t channels,
                                                                            const OpenLimit& limit) override {
        return open<PulseCapture, CaptureClient>(Flow::Capture, device, channels, limit);
    }

    std::expected<std::unique_ptr<RenderClient>, std::string> open_render(const Endpoint& device,
                                                                          std::size_t channels,
                                                                          const OpenLimit& limit) override {
        return open<PulseRender, RenderClient>(Flow::Render, device, channels, limit);
    }

    // Keeps its own connection with a subscription and reconnects about once a second while the
    // server is away. `changed` is called on this thread, not on the loop's, so it may query the
    // backend.
    void watch(const std::function<void()>& changed, const std::function<bool(std::chrono::milliseconds)>& stopped,
               const std::function<void(std::string_view)>& lost, const std::atomic<bool>* cancel) override {
        bool away = false, first = true;
        while (true) {
            // Fresh for each connection, since device indexes from before a server restart mean
            // nothing after it. Declared before `c`, so the connection and its callbacks go first
            // on a return.
            WatchState st;
            auto c = Context::connect(loop_, server_, OpenLimit{Steady::now() + query_limit, cancel});
            if (cancel && cancel->load()) return;
            if (c) {
                {
                    auto& ctx = **c;
                    Locked locked{ctx.loop()};
                    pa_context_set_subscribe_callback(ctx.raw(), &on_subscription, &st);
                    // The subscription starts before the lists are asked for, so a change between
                    // the two isn't lost.
                    unref(pa_context_subscribe(
                        ctx.raw(),
                        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SERVER),
                        nullptr, nullptr));
                    unref(pa_context_get_server_info(ctx.raw(), &on_watched_server, &st));
                    unref(pa_context_get_sink_info_list(ctx.raw(), &on_watched_info<pa_sink_info>, &st));
                    unref(pa_context_get_source_info_list(ctx.raw(), &on_watched_info<pa_source_info>, &st));
                }
                // Devices may have changed while the server was away, so a reconnect counts as a
                // change.
                if (away) changed();
                away = false;
                // Looks for a stop and for pending changes every 50 ms; a lost connection ends the
                // loop.
                while (!(*c)->dead()) {
                    if (stopped(std::chrono::milliseconds{50})) return;
                    if (st.pending.exchange(false)) changed();
                }
                std::string why;
                {
                    Locked locked{(*c)->loop()};
                    why = (*c)->error();
                }
                c->reset();  // before `st`, which its callbacks use
                lost(why);
                changed();
                away = true;
            } else if (!away) {
                lost(c.error());
                // A server that is missing from the start is no change, because watch_devices()
                // has read the lists before the watch. `away` keeps the failure from being
                // reported at each retry.
                if (!first) changed();
                away = true;
            }
            first = false;
            if (stopped(std::chrono::seconds{1})) return;
        }
    }

private:
    // The shared connection, made by one caller at a time. The others wait
    // for it without holding the lock, each with its own deadline and cancel
    // flag, so a stop is never held up by another thread's connect to a hung
    // server.
    std::expected<std::shared_ptr<Context>, std::string> context(Steady::time_point deadline,
                                                                  const std::atomic<bool>* cancel = nullptr) {
        const OpenLimit limit{deadline, cancel};
        std::unique_lock lock{mutex_};
        // Waits while another caller connects. It wakes at least every 20 ms to look at its own
        // limit, as raising a cancel flag signals nothing here.
        while (connecting_) {
            if (limit.expired()) return std::unexpected(std::string{"the sound server didn't answer"});
            connected_.wait_until(lock, std::min(deadline, Steady::now() + slice));
        }
        if (context_ && !context_->dead()) return context_;
        // Drops just the backend's reference; streams that still use the dead connection keep it
        // until they are destroyed.
        context_.reset();
        connecting_ = true;
        lock.unlock();
        auto c = Context::connect(loop_, server_, limit);
        lock.lock();
        connecting_ = false;
        // A failure leaves `context_` empty, so the next caller tries again and doesn't inherit
        // the error.
        if (c) context_ = *c;
        connected_.notify_all();
        return c;
    }

    std::expected<DeviceInfo, std::string> device(Flow flow, const std::string& name, const OpenLimit& limit) {
        auto c = context(limit.deadline, limit.cancel);
        if (!c) return std::unexpected(c.error());
        auto found = query_devices(**c, flow, &name, limit);
        if (!found || found->empty()) return std::unexpected(fmt::format("{} is not there", name));
        return std::move(found->front());
    }

    template <typename Client, typename Interface>
    std::expected<std::unique_ptr<Interface>, std::string> open(Flow flow, const Endpoint& endpoint,
                                                                std::size_t channels, const OpenLimit& limit) {
        // The device is described again here, because the stream needs its rate and channel map
        // and the endpoint carries neither.
        auto d = device(flow, endpoint.id, limit);
        if (!d) return std::unexpected(d.error());
        // Returns the connection that device() used, unless it has died in between.
        auto c = context(limit.deadline, limit.cancel);
        if (!c) return std::unexpected(c.error());
        auto client = std::make_unique<Client>(*c);
        // On failure `client` is destroyed on return, and its destructor disconnects the half-made
        // stream.
        if (auto ok = client->connect(flow, *d, channels, limit); !ok) return std::unexpected(ok.error());
        return client;
    }

    std::shared_ptr<Loop> loop_;
    std::optional<std::string> server_;
    std::mutex mutex_;
    std::condition_variable connected_;
    bool connecting_ = false;
    std::shared_ptr<Context> context_;
};

}  // namespace

std::shared_ptr<Backend> open(std::optional<std::string> server) {
    // Starts the main loop but makes no connection yet; the first query, open or watch does that,
    // so a missing server shows up there.
    return std::make_shared<PulseBackend>(std::move(server));
}

}  // namespace vd_audio::devices::pulse
