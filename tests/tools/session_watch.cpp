// vd-session-watch: one headless session against an address, each session
// event printed as a JSON line on standard output (log lines go to standard
// error). What a session normally gets from elsewhere comes from options:
// the relays and relay-only flag (from the cloud), the display, signalling
// messages and input events (from the window).
//
//   vd-session-watch 127.0.0.1:7400 --input kd:KeyA --input ku:KeyA --close-after-frames 30
//
// With --ice-server or --relay-only the address is dialled as a cloud
// computer would be: through a connector that reaches the host directly and
// leaves the relays on the connection, with a pass-through guard attached.

#include "vd_base/channel.hpp"
#include "vd_base/log.hpp"
#include "vd_base/overloaded.hpp"
#include "vd_session/viewer.hpp"
#include "vd_signal/relay.hpp"

#include <nlohmann/json.hpp>

#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vd_base::Clock;
using vd_proto::input::InputEvent;
using vd_proto::signal::SignalMessage;
using vd_session::SessionEvent;

struct Options {
    std::string address;
    std::optional<std::uint32_t> display;
    std::vector<std::string> ice_urls;
    std::string ice_user, ice_pass;
    bool relay_only = false;
    std::vector<SignalMessage> signals;
    std::vector<InputEvent> inputs;
    std::optional<std::uint64_t> close_after_frames;
    std::optional<double> close_after;
    std::optional<vd_net::IpAddress> local_ip;
    bool quiet_frames = false;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "vd-session-watch: " << why << "\n"
              << "usage: vd-session-watch ADDRESS [--display N] [--ice-server URL]... [--ice-user U] [--ice-pass P]\n"
                 "       [--relay-only] [--signal JSON]... [--input EVENT]... [--close-after-frames N]\n"
                 "       [--close-after SECONDS] [--local-ip IP] [--quiet-frames]\n"
                 "EVENT: kd:CODE ku:CODE mm:X,Y md:B,X,Y mu:B,X,Y wh:DX,DY paste:TEXT\n";
    std::exit(2);
}

std::vector<double> numbers(const std::string& text, std::size_t count) {
    std::vector<double> out;
    std::size_t at = 0;
    while (at <= text.size() && out.size() < count) {
        auto comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(std::stod(text.substr(at, comma - at)));
        at = comma + 1;
    }
    if (out.size() != count) usage("wrong numbers in " + text);
    return out;
}

InputEvent input_event(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) usage("bad input event " + text);
    const auto kind = text.substr(0, colon);
    const auto arg = text.substr(colon + 1);
    using E = InputEvent;
    using vd_proto::input::MouseButton;
    if (kind == "kd") return {E::KeyDown{arg}};
    if (kind == "ku") return {E::KeyUp{arg}};
    if (kind == "paste") return {E::Paste{arg}};
    if (kind == "mm") {
        auto n = numbers(arg, 2);
        return {E::MouseMove{n[0], n[1]}};
    }
    if (kind == "md" || kind == "mu") {
        auto n = numbers(arg, 3);
        const auto button = MouseButton::other(static_cast<std::uint8_t>(n[0]));
        if (kind == "md") return {E::MouseDown{button, n[1], n[2]}};
        return {E::MouseUp{button, n[1], n[2]}};
    }
    if (kind == "wh") {
        auto n = numbers(arg, 2);
        return {E::Wheel{n[0], n[1]}};
    }
    usage("bad input event " + text);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--display") o.display = static_cast<std::uint32_t>(std::stoul(value()));
        else if (a == "--ice-server") o.ice_urls.push_back(value());
        else if (a == "--ice-user") o.ice_user = value();
        else if (a == "--ice-pass") o.ice_pass = value();
        else if (a == "--relay-only") o.relay_only = true;
        else if (a == "--signal") {
            auto m = SignalMessage::from_json(value());
            if (!m) usage("bad signalling message: " + m.error().text());
            o.signals.push_back(std::move(*m));
        } else if (a == "--input") o.inputs.push_back(input_event(value()));
        else if (a == "--close-after-frames") o.close_after_frames = std::stoull(value());
        else if (a == "--close-after") o.close_after = std::stod(value());
        else if (a == "--local-ip") {
            o.local_ip = vd_net::IpAddress::parse(value());
            if (!o.local_ip) usage("bad --local-ip");
        } else if (a == "--quiet-frames") o.quiet_frames = true;
        else if (a.starts_with("--")) usage("unknown option " + a);
        else if (o.address.empty()) o.address = a;
        else usage("one address only");
    }
    if (o.address.empty()) usage("no address");
    return o;
}

// What the main thread needs to hear of the session.
struct Note {
    enum class Kind { InputReady, Frames, Ended } kind;
    std::uint64_t frames = 0;
};

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool has_idr(const vd_session::Bytes& au) {
    for (std::size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    return false;
}

using vd_base::overloaded;

class WatchSink final : public vd_session::EventSink {
public:
    WatchSink(vd_base::Sender<Note> notes, Clock::time_point start, bool quiet_frames)
        : notes_(std::move(notes)), start_(start), quiet_frames_(quiet_frames) {}

    void on_session_event(SessionEvent event) override {
        if (!cpu_started_) {
            cpu_at_start_ = thread_cpu_ms();
            cpu_started_ = true;
        }
        nlohmann::json line;
        using E = SessionEvent;
        std::visit(overloaded{
                       [&](E::Welcome& w) {
                           line = {{"event", "Welcome"}, {"host", w.host}, {"user", w.user}};
                           if (w.mic) line["mic"] = std::string{to_text(*w.mic)};
                       },
                       [&](E::Connected&) { line = {{"event", "Connected"}}; connected_ = true; },
                       [&](E::VideoFrame& f) {
                           ++frames_;
                           video_bytes_ += f.data->size();
                           if (!quiet_frames_ || frames_ == 1)
                               line = {{"event", "VideoFrame"}, {"size", f.data->size()}, {"contiguous", f.contiguous},
                                       {"idr", has_idr(*f.data)}, {"n", frames_}};
                           (void)notes_.send({Note::Kind::Frames, frames_});
                       },
                       [&](E::CursorShape& c) {
                           line = {{"event", "CursorShape"}, {"w", c.shape.w}, {"h", c.shape.h}, {"sw", c.shape.sw}};
                       },
                       [&](E::HostMic& m) { line = {{"event", "HostMic"}, {"state", std::string{to_text(m.state)}}}; },
                       [&](E::MicChannelOpen&) { line = {{"event", "MicChannelOpen"}}; },
                       [&](E::Features& f) { line = {{"event", "Features"}, {"features", f.features.names()}}; },
                       [&](E::Displays& d) {
                           line = {{"event", "Displays"}, {"count", d.displays.size()}, {"current", d.current}};
                       },
                       [&](E::ChannelOpen& c) {
                           line = {{"event", "ChannelOpen"}, {"label", c.label}};
                           if (c.label == "input") input_open_ = true;
                       },
                       [&](E::SoundPacket& p) {
                           ++sound_;
                           line = {{"event", "SoundPacket"}, {"size", p.bytes.size()}, {"n", sound_}};
                       },
                       [&](E::ClipboardData& c) {
                           line = {{"event", "ClipboardData"}, {"binary", c.binary}, {"size", c.bytes.size()}};
                       },
                       [&](E::FileData& f) { line = {{"event", "FileData"}, {"size", f.bytes.size()}}; },
                       [&](E::PassThrough& p) {
                           line = {{"event", "PassThrough"}, {"type", std::string{p.message.type()}}};
                       },
                       [&](E::Path& p) { line = {{"event", "Path"}, {"direct", p.direct}, {"label", p.label}}; },
                       [&](E::HostStats& s) { line = {{"event", "HostStats"}, {"message", s.message}}; },
                       [&](E::ReceiveStats& s) {
                           line = {{"event", "ReceiveStats"}, {"fps", s.fps},   {"mbps", s.mbps},
                                   {"assemble_ms", s.assemble_ms}, {"nack", s.nack}, {"pli", s.pli}};
                           if (s.rtt) line["rtt"] = *s.rtt;
                           if (s.loss) line["loss"] = *s.loss;
                       },
                       [&](E::Ended& e) {
                           nlohmann::json timeline = {{"event", "Timeline"}};
                           for (const auto& [name, ms] : e.phases) timeline[name] = ms;
                           std::cout << timeline.dump() << std::endl;
                           line = {{"event", "Ended"},
                                   {"kind", static_cast<int>(e.end.kind)},
                                   {"reason", e.end.display()},
                                   {"frames", frames_},
                                   {"video_bytes", video_bytes_},
                                   {"cpu_ms", thread_cpu_ms() - cpu_at_start_}};
                       },
                   },
                   event.kind);
        if (!line.is_null()) {
            line["t"] = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
            std::cout << line.dump() << std::endl;
        }
        if (connected_ && input_open_ && !input_ready_sent_) {
            input_ready_sent_ = true;
            (void)notes_.send({Note::Kind::InputReady, 0});
        }
        if (std::holds_alternative<E::Ended>(event.kind)) (void)notes_.send({Note::Kind::Ended, 0});
    }

private:
    vd_base::Sender<Note> notes_;
    Clock::time_point start_;
    bool quiet_frames_;
    bool cpu_started_ = false;
    double cpu_at_start_ = 0;
    bool connected_ = false, input_open_ = false, input_ready_sent_ = false;
    std::uint64_t frames_ = 0, video_bytes_ = 0, sound_ = 0;
};

// Dials the host directly, as the cloud broker would have, and leaves the
// relays on the connection.
class DirectConnector final : public vd_signal::CloudConnector {
public:
    DirectConnector(std::string address, std::string query, std::vector<vd_signal::IceServer> servers, bool relay_only)
        : address_(std::move(address)), query_(std::move(query)), servers_(std::move(servers)), relay_only_(relay_only) {}

    std::expected<vd_signal::SignalConnection, vd_signal::SignalError> dial(std::string_view,
                                                                            vd_signal::Duration timeout) override {
        auto c = vd_signal::connect(address_, query_, timeout);
        if (!c) return c;
        c->set_ice_servers(servers_, relay_only_);
        c->set_filter(std::make_unique<PassThrough>());
        return c;
    }

private:
    class PassThrough final : public vd_signal::SignalFilter {
        std::expected<std::vector<std::string>, std::string> outgoing(const SignalMessage&) override {
            return std::vector<std::string>{};
        }
        vd_signal::FilterVerdict incoming(std::string_view) override { return vd_signal::FilterVerdict::pass(); }
    };

    std::string address_, query_;
    std::vector<vd_signal::IceServer> servers_;
    bool relay_only_;
};

}  // namespace

int main(int argc, char** argv) {
    auto o = parse(argc, argv);

    vd_session::viewer::SessionTarget target{o.address, o.local_ip};
    if (!o.ice_urls.empty() || o.relay_only) {
        std::vector<vd_signal::IceServer> servers;
        if (!o.ice_urls.empty()) servers.push_back({o.ice_urls, o.ice_user, o.ice_pass, std::nullopt});
        const std::string query = o.display ? "display=" + std::to_string(*o.display) : std::string{};
        vd_signal::set_cloud_connector(std::make_shared<DirectConnector>(o.address, query, servers, o.relay_only));
        target.address = "vdcloud:watch";
    }

    auto [notes, heard] = vd_base::channel<Note>();
    const auto start = Clock::now();
    auto handle = vd_session::viewer::spawn_session(std::make_unique<WatchSink>(std::move(notes), start, o.quiet_frames),
                                                    target, o.display);
    for (auto& m : o.signals) handle.send({vd_session::SessionCommand::Signal{std::move(m)}});

    bool closed = false;
    auto close = [&] {
        if (!closed) handle.close();
        closed = true;
    };
    for (;;) {
        Clock::duration wait = 100ms;
        if (o.close_after) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.close_after));
            if (Clock::now() >= due) close();
            else wait = std::min<Clock::duration>(wait, due - Clock::now());
        }
        auto note = heard.recv_timeout(wait);
        if (!note) {
            if (note.error() == vd_base::RecvTimeoutError::Disconnected) break;
            continue;
        }
        if (note->kind == Note::Kind::Ended) break;
        if (note->kind == Note::Kind::InputReady)
            for (const auto& e : o.inputs) handle.send_input(e);
        if (note->kind == Note::Kind::Frames && o.close_after_frames && note->frames >= *o.close_after_frames) close();
    }
    // The session thread may still be on its way out: nothing of it may run into static destruction.
    if (!vd_session::viewer::wait_for_sessions(5s)) {
        vd_base::log::error("vd-session-watch", "the session thread did not end");
        std::quick_exit(1);
    }
    return 0;
}
