/*
 * Runs a viewer session from the sent answer until something ends it. event_loop repeats turn,
 * which drains the output of the RTC stack, serves the queues, applies window commands, passes
 * signalling both ways, checks the time limits, reports statistics and then waits for input. Most
 * commands only fill queues in SessionState; service_queues feeds these to the stack one item at a
 * time, and turn drains the stack again after each. A SessionEnd from a helper stops the loop,
 * after which event_loop closes the signalling.
 */
#include "vd_session/viewer/event_loop.hpp"

#include <algorithm>

#include "vd_base/log.hpp"
#include "vd_base/overloaded.hpp"
#include "vd_session/viewer/host_message.hpp"
#include "../text.hpp"

#include <chrono>
#include <variant>

namespace vd_session::viewer {
namespace {

using namespace std::chrono_literals;
using vd_base::Duration;
using vd_base::Instant;
using vd_proto::signal::SignalMessage;

constexpr const char* log_target = "vd_session::viewer";
// Commands and signalling messages are read between waits, so this bounds how long one can lie
// unread when nothing arrives on the socket.
constexpr Duration max_wait = 20ms;
constexpr Duration connect_limit = 15s;

using vd_base::overloaded;

void send(EventSink& sink, SessionEvent::Kind event) { sink.on_session_event(SessionEvent{std::move(event)}); }

// What a stack event does; an end when it ends the session.
std::optional<SessionEnd> on_stack_event(SessionState& s, EventSink& sink, vd_rtc::Event& event, Instant start) {
    return std::visit(
        overloaded{
            [&](vd_rtc::Connected&) -> std::optional<SessionEnd> {
                // Decoding can only begin at a keyframe, so one is requested as soon as the
                // connection stands.
                s.keyframe_wanted = true;
                s.connected = true;
                vd_base::log::info(log_target, "connected after {}", text::duration(s.net->now() - start));
                send(sink, SessionEvent::Connected{});
                return std::nullopt;
            },
            [&](vd_rtc::IceStateChange& c) -> std::optional<SessionEnd> {
                // Only Disconnected ends the session. The other states pass without effect; a path
                // that is never found is caught by connect_limit in turn.
                if (c.state == vd_rtc::IceState::Disconnected) return SessionEnd::connection_lost("ICE disconnected");
                return std::nullopt;
            },
            [&](vd_rtc::MediaAdded& m) -> std::optional<SessionEnd> {
                if (m.kind == vd_rtc::MediaKind::Video) s.video_mid = m.mid;
                return std::nullopt;
            },
            [&](vd_rtc::MediaData& m) -> std::optional<SessionEnd> {
                const auto received = s.net->now();
                // After a gap the decoder may lack the pictures that later ones refer to, so a new
                // keyframe is wanted. The time of the first picture is taken from a contiguous
                // unit only.
                if (!m.contiguous) s.keyframe_wanted = true;
                else if (!s.first_picture) s.first_picture = received;
                ++s.frames;
                // Has to be counted before the unit is moved into the event below.
                s.bytes += m.access_unit.size();
                // Guards the cast: a negative span turned into an unsigned number would be huge
                // and spoil the average in report_stats.
                if (received > m.network_time)
                    s.assemble_us += static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(received - m.network_time).count());
                send(sink, SessionEvent::VideoFrame{m.network_time, received,
                                                    std::make_shared<const Bytes>(std::move(m.access_unit)),
                                                    m.contiguous});
                return std::nullopt;
            },
            [&](vd_rtc::ChannelOpen& c) -> std::optional<SessionEnd> {
                vd_base::log::info(log_target, "data channel open: {}", c.label);
                s.channels_open.emplace_back(c.label, s.net->now());
                // A channel is known by its label here and by its id from then on. A label that
                // matches none of these gets no slot, so data on that channel is ignored.
                if (c.label == "mic") {
                    s.slots.mic = c.id;
                    send(sink, SessionEvent::MicChannelOpen{});
                } else if (c.label == "cursor") {
                    s.slots.cursor = c.id;
                } else if (c.label == "input" || c.label == "sound" || c.label == "clipboard" || c.label == "files") {
                    auto& slot = c.label == "input"   ? s.slots.input
                                 : c.label == "sound" ? s.slots.sound
                                 : c.label == "clipboard" ? s.slots.clipboard
                                                          : s.slots.files;
                    slot = c.id;
                    send(sink, SessionEvent::ChannelOpen{c.label});
                }
                return std::nullopt;
            },
            [&](vd_rtc::ChannelData& d) -> std::optional<SessionEnd> {
                // An empty slot equals no id, so data for a channel without a slot falls through
                // all the branches and is dropped.
                if (s.slots.cursor == d.id) {
                    const std::string_view text{reinterpret_cast<const char*>(d.data.data()), d.data.size()};
                    auto shape = vd_proto::input::CursorShape::from_json(text);
                    if (shape) send(sink, SessionEvent::CursorShape{std::move(*shape)});
                    else vd_base::log::debug(log_target, "bad cursor message: {}", shape.error().text());
                } else if (s.slots.sound == d.id) {
                    send(sink, SessionEvent::SoundPacket{std::move(d.data)});
                } else if (s.slots.clipboard == d.id) {
                    send(sink, SessionEvent::ClipboardData{d.binary, std::move(d.data)});
                } else if (s.slots.files == d.id) {
                    send(sink, SessionEvent::FileData{std::move(d.data)});
                }
                return std::nullopt;
            },
            [&](vd_rtc::ChannelClosed& c) -> std::optional<SessionEnd> {
                // Once the slot is empty, later commands for this channel are dropped instead of
                // being queued for an id that is gone.
                s.slots.clear(c.id);
                return std::nullopt;
            },
            [&](vd_rtc::PeerStats& p) -> std::optional<SessionEnd> {
                if (p.local && p.remote) s.net->set_selected_pair(std::pair{*p.local, *p.remote});
                else s.net->set_selected_pair(std::nullopt);
                return std::nullopt;
            },
            [&](vd_rtc::InboundVideoStats& v) -> std::optional<SessionEnd> {
                s.ingress = std::move(v);
                return std::nullopt;
            },
        },
        event);
}

// What a window command does; an end when it ends the session.
std::optional<SessionEnd> on_command(SessionState& s, SessionCommand& command) {
    return std::visit(
        overloaded{
            [&](SessionCommand::Signal& c) -> std::optional<SessionEnd> {
                // Only queued here; turn sends it once the waiting commands have been read.
                s.signal_queue.push_back(std::move(c.message));
                return std::nullopt;
            },
            [&](SessionCommand::Input& c) -> std::optional<SessionEnd> {
                // Input from before the connection is dropped rather than queued, so that old key
                // presses are not replayed on the host later.
                if (s.slots.input && s.connected) {
                    const auto json = c.event.to_json();
                    s.data_queue.push_back({*s.slots.input, false, Bytes(json.begin(), json.end())});
                }
                return std::nullopt;
            },
            [&](SessionCommand::Mic& c) -> std::optional<SessionEnd> {
                if (s.slots.mic) s.data_queue.push_back({*s.slots.mic, true, std::move(c.packet)});
                return std::nullopt;
            },
            [&](SessionCommand::Clipboard& c) -> std::optional<SessionEnd> {
                if (s.slots.clipboard) s.clipboard_queue.push_back({c.binary, std::move(c.bytes)});
                return std::nullopt;
            },
            [&](SessionCommand::ClipboardItems& c) -> std::optional<SessionEnd> {
                if (!s.slots.clipboard) return std::nullopt;
                // A new set of items replaces the clipboard data still waiting; what has already
                // been written to the channel is not affected.
                s.clipboard_queue.clear();
                for (auto& item : c.items) s.clipboard_queue.push_back({true, std::move(item)});
                return std::nullopt;
            },
            [&](SessionCommand::File& c) -> std::optional<SessionEnd> {
                // Without a files channel the data never reaches write_bulk, which is handed the
                // budget for queued files, so its bytes are consumed from the budget right here.
                if (s.slots.files) s.files_queue.push_back({true, std::move(c.bytes)});
                else s.budget->consume(c.bytes.size());
                return std::nullopt;
            },
            [&](SessionCommand::RequestKeyframe&) -> std::optional<SessionEnd> {
                s.keyframe_wanted = true;
                return std::nullopt;
            },
            [&](SessionCommand::Close&) -> std::optional<SessionEnd> { return SessionEnd::disconnected(); },
        },
        command.kind);
}

// Steps 1 to 9 of one turn and the wait; an end when the session ends.
std::optional<SessionEnd> turn(SessionState& s, Signalling& signalling, vd_base::Receiver<SessionCommand>& commands,
                               EventSink& sink, Instant start) {
    // Allows one new try per turn. service_queues sets the flag when the stack refuses a keyframe
    // request; without it keyframe_due would stay true and the loop below would spin without ever
    // reaching the wait.
    s.keyframe_refused = false;
    Instant deadline{};
    for (;;) {
        // Apart from an error or the end of the session, only a Deadline leaves this loop. The
        // stack is then fully drained, and the deadline is the one that the wait at the end of the
        // turn uses.
        for (;;) {
            auto out = s.rtc->poll_output();
            if (!out) return SessionEnd::failed(out.error());
            if (auto* t = std::get_if<vd_rtc::Transmit>(&*out)) {
                s.net->send_datagram(net::Transmit{t->source, t->destination, t->contents});
            } else if (auto* e = std::get_if<vd_rtc::Event>(&*out)) {
                if (auto end = on_stack_event(s, sink, *e, start)) return end;
            } else {
                deadline = std::get<vd_rtc::Deadline>(*out).at;
                break;
            }
        }

        // Each served item can make the stack produce output or move its deadline, so the stack is
        // drained again before the next one.
        if (service_queues(s)) continue;

        for (;;) {
            auto command = commands.try_recv();
            if (!command) {
                // A closed command queue means that no sender is left, which ends the session just
                // as Close does. An empty queue only ends this loop.
                if (command.error() == vd_base::TryRecvError::Disconnected) return SessionEnd::disconnected();
                break;
            }
            if (auto end = on_command(s, *command)) return end;
        }

        while (!s.signal_queue.empty()) {
            auto end = send_from_window(signalling, s.signal_queue.front());
            s.signal_queue.pop_front();
            if (end) return end;
        }

        // The handler borrows pending_candidates; what it adds there is noticed by the check below
        // and served before the wait. The path label is looked up only if the signalling has a
        // filter.
        const HostMessageContext context{Phase::Running, sink, s.pending_candidates, [&] {
                                             return signalling.has_filter() ? s.net->path_label() : std::nullopt;
                                         }};
        for (;;) {
            auto got = signalling.try_recv();
            if (!got) return end_from_signal_error(got.error());
            // Two layers: a missing outer value is a signalling error, an empty inner one means
            // that no message is waiting.
            if (!*got) break;
            if (auto end = on_host_message(context, **got).end) return end;
        }

        const bool keyframe_due = s.keyframe_wanted && s.video_mid && !s.keyframe_refused &&
                                  s.rtc->has_sender(*s.video_mid);
        // The commands and messages just read may have left new work, and going round again serves
        // it now instead of after the wait. The bulk queues are not part of the test, so data left
        // in them does not by itself hold off the wait.
        if (!s.pending_candidates.empty() || !s.data_queue.empty() || keyframe_due) continue;
        break;
    }

    // Covers only the time before Connected. From then on check_silence watches the link; it
    // returns nothing while the session is not connected.
    if (!s.connected && s.net->now() - start > connect_limit) return SessionEnd::connection_lost(s.net->no_path_message());
    if (auto end = check_silence(s)) return end;
    report_stats(s, sink);

    if (auto waited = s.net->wait_input(*s.rtc, deadline, max_wait); !waited) {
        // A socket fault counts as a lost connection, the one kind of end for which
        // Backoff::next_delay schedules a retry. Other wait errors end the session as failed.
        if (waited.error().kind == net::WaitError::Kind::Socket)
            return SessionEnd::connection_lost("media socket: " + waited.error().text);
        return SessionEnd::failed(waited.error().text);
    }
    return std::nullopt;
}

}  // namespace

// Does at most one piece of work and returns true when it did, so that the caller can drain the
// stack in between. The order of the blocks is the priority: keyframe request, input and
// microphone messages, clipboard, files, and remote candidates last. A refused keyframe request
// leaves keyframe_wanted set and falls through to the queues.
bool service_queues(SessionState& s) {
    if (s.keyframe_wanted && s.video_mid && !s.keyframe_refused && s.rtc->has_sender(*s.video_mid)) {
        if (auto asked = s.rtc->request_keyframe(*s.video_mid); asked) {
            s.keyframe_wanted = false;
            return true;
        } else {
            vd_base::log::debug(log_target, "keyframe request not possible yet: {}", asked.error());
            s.keyframe_refused = true;
        }
    }
    if (!s.data_queue.empty()) {
        auto message = std::move(s.data_queue.front());
        s.data_queue.pop_front();
        // The channel may have closed since the message was queued; the message is then dropped,
        // and the pass still counts as work done.
        if (s.rtc->has_channel(message.channel)) {
            auto written = s.rtc->write(message.channel, message.binary, message.bytes);
            if (written.kind == WriteResult::Kind::Error)
                vd_base::log::debug(log_target, "data channel write: {}", written.error);
            // Bulk writes leave room for these, so a refusal means the link has
            // stalled; a lost key-up leaves the key held on the host, so say so.
            else if (written.kind == WriteResult::Kind::NotWritten && message.channel == s.slots.input)
                vd_base::log::warn(log_target, "input message not written ({} bytes): the send buffer is full",
                                   message.bytes.size());
        }
        return true;
    }
    // Clipboard data is not charged to the budget, hence the null pointer; the file queue below
    // passes the real one.
    if (write_bulk(*s.rtc, s.slots.clipboard, s.clipboard_queue, bulk_buffer_limit, nullptr)) return true;
    if (write_bulk(*s.rtc, s.slots.files, s.files_queue, bulk_buffer_limit, s.budget.get())) return true;
    if (!s.pending_candidates.empty()) {
        auto ice = std::move(s.pending_candidates.front());
        s.pending_candidates.pop_front();
        add_remote_candidate(s, ice.candidate);
        return true;
    }
    return false;
}

void add_remote_candidate(SessionState& s, std::string_view text) {
    // The text may come as a whole SDP attribute, "a=candidate:...", or without the "a="; the
    // parser gets the second form either way.
    if (text.starts_with("a=")) text.remove_prefix(2);
    auto candidate = vd_rtc::Candidate::parse(text);
    // A candidate that cannot be parsed is only logged, since others may still give a path. The
    // caller has already taken it off the queue, so it is not tried again.
    if (!candidate) {
        vd_base::log::debug(log_target, "skipping candidate {}: {}", text, candidate.error());
        return;
    }
    vd_base::log::debug(log_target, "remote candidate {}", text);
    // The network layer learns the relay's address first, so it is known before the stack can
    // start sending to it.
    if (candidate->kind == vd_rtc::CandidateKind::Relayed) {
        if (auto address = candidate->socket_address()) s.net->add_remote_relay(*address);
    }
    if (auto added = s.rtc->add_remote_candidate(*candidate); !added)
        vd_base::log::debug(log_target, "skipping candidate {}: {}", text, added.error());
}

std::optional<SessionEnd> check_silence(const SessionState& s) {
    if (!s.connected) return std::nullopt;
    const auto quiet = std::chrono::duration<double>(s.net->now() - s.net->last_receive());
    // The cast cuts off the fraction: 4.9 s counts as 4 and passes, so the session ends from 5 s
    // of silence on.
    if (std::chrono::duration_cast<std::chrono::seconds>(quiet).count() <= 4) return std::nullopt;
    return SessionEnd::connection_lost(fmt::format("nothing from the host for {:.1f} s", quiet.count()));
}

void report_stats(SessionState& s, EventSink& sink) {
    const auto now = s.net->now();
    const double elapsed = std::chrono::duration<double>(now - s.stats_at).count();
    // Until a second has passed the counters just go on growing. The rates below divide by the
    // time that really passed, so a late report is still right: 90 frames in 1.5 s give 60 fps.
    if (elapsed < 1.0) return;
    SessionEvent::ReceiveStats stats;
    // Before the first statistics event these fields keep their defaults. s.ingress is not cleared
    // after a report, so the last known values repeat until new ones come.
    if (s.ingress) {
        if (s.ingress->rtt) stats.rtt = std::chrono::duration<double, std::milli>(*s.ingress->rtt).count();
        stats.loss = s.ingress->loss;
        stats.nack = s.ingress->nack;
        stats.pli = s.ingress->pli;
    }
    stats.fps = static_cast<double>(s.frames) / elapsed;
    // 2'500'000 bytes in 1 s give 20 Mbit/s.
    stats.mbps = static_cast<double>(s.bytes) * 8 / elapsed / 1'000'000;
    // The sum is in microseconds: 600'000 over 120 frames gives 5 ms. With no frames the result is
    // 0, which avoids dividing by zero.
    stats.assemble_ms = s.frames == 0 ? 0 : static_cast<double>(s.assemble_us) / static_cast<double>(s.frames) / 1000;
    send(sink, std::move(stats));
    // The time and the three counters must be reset together, or the next rates would mix two
    // different spans.
    s.stats_at = now;
    s.assemble_us = 0;
    s.frames = 0;
    s.bytes = 0;
}

std::vector<std::pair<std::string, double>> setup_phases(const SessionState& s, Instant start) {
    std::vector<std::pair<std::string, Instant>> at;
    // A step that has not happened is left out of the result rather than shown as 0.
    auto add = [&](std::string name, std::optional<Instant> t) {
        if (t) at.emplace_back(std::move(name), *t);
    };
    // A state without a stack gets a default timeline, so the times held in the state itself can
    // still be reported.
    const auto rtc = s.rtc ? s.rtc->timeline() : vd_rtc::SetupTimeline{};
    add("offer_read", s.offer_read);
    add("answer_sent", s.answer_sent);
    add("first_check_sent", rtc.first_check_sent);
    add("first_check_received", rtc.first_check_received);
    add("first_pair_succeeded", rtc.first_pair_succeeded);
    add("nominated", rtc.nominated);
    add("dtls_started", rtc.dtls_started);
    add("dtls_done", rtc.dtls_done);
    add("sctp_up", rtc.sctp_up);
    for (const auto& [label, t] : s.channels_open) add("channel_open_" + label, t);
    add("first_video_packet", rtc.first_media_packet);
    add("first_picture", s.first_picture);
    // Sorted by time, since the real order can differ from the one above. Being stable, the sort
    // keeps steps with equal times in the order they were added.
    std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::string, double>> phases;
    // In milliseconds since start; a step before start would come out negative.
    for (auto& [name, t] : at) phases.emplace_back(std::move(name), std::chrono::duration<double, std::milli>(t - start).count());
    return phases;
}

SessionEnd event_loop(SessionState& state, Signalling& signalling, vd_base::Receiver<SessionCommand>& commands,
                      EventSink& sink, Instant start) {
    std::optional<SessionEnd> end;
    while (!end) end = turn(state, signalling, commands, sink, start);
    // A host that has left or refused gets no Bye. In the other cases it must go out before the
    // signalling closes; a failed send is ignored, as the session is over anyway.
    if (end->kind != SessionEnd::Kind::OtherSideLeft && end->kind != SessionEnd::Kind::Refused)
        (void)signalling.send(SignalMessage{SignalMessage::Bye{}});
    signalling.close();
    return *end;
}

}  // namespace vd_session::viewer
