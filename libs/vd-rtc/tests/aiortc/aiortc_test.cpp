// Interop with a real, independent WebRTC implementation: aiortc offers as the
// host on loopback, our peer answers on a real UDP socket.

#include "../session_config.hpp"
#include "loopback.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace vd_rtc::testing {
namespace {

// A message's place in this list is its index, which sets its expected content and kind, so the
// host must number its sizes the same way. The sizes must stay distinct and ascending: the test
// finds the index by size and judges order by growth.
const std::vector<std::size_t> reliable_sizes{1, 2, 100, 1150, 1200, 5000, 16384, 65535, 65536, 65537, 131072, 262144};
const std::vector<std::size_t> unreliable_sizes{1, 100, 1000, 8000};
const std::set<std::string> unreliable{"mic", "sound"};
// The largest message echoed to the host; a write one byte longer is expected to be refused.
constexpr std::size_t host_limit = 65536;

// Members are built in the order they are declared: control must come before host, whose command
// line carries the control port.
struct Interop {
    Control control;
    vd_testsupport::Process host;
    SocketPeer ours{session_config()};
    std::map<ChannelId, std::string> labels;

    explicit Interop(const std::string& scenario) : host(start_host(control, scenario)) {}

    // Returns an empty string on success and otherwise the reason, so comparing with "" prints
    // what went wrong. The channels can't open before this has sent the answer.
    std::string answer_the_offer() {
        auto offer = control.receive(20s);
        if (!offer) return "no offer from the host: " + host.output();
        auto read = Peer::read_offer((*offer)["sdp"].get<std::string>());
        if (!read) return "bad offer: " + read.error();
        auto answer = ours.peer().accept(*read);
        if (!answer) return "can't answer: " + answer.error();
        control.send({{"type", "answer"}, {"sdp", *answer}});
        return {};
    }
};

// Checks what the host sends on arrival and echoes it back, until the host reports its own verdict
// on the control socket. Mismatches are collected and not asserted at once, so one run shows them
// all.
TEST(Aiortc, opens_the_six_channels_and_messages_of_every_size_arrive_intact_both_ways) {
    Interop t{"interop"};
    ASSERT_EQ(t.answer_the_offer(), "");
    std::map<std::string, std::set<std::size_t>> arrived;
    std::deque<ChannelData> echoes;
    std::vector<std::string> problems;
    bool connected = false;
    std::optional<nlohmann::json> result;
    std::optional<std::string> oversize_error;
    std::map<std::string, bool> ordered;
    auto deadline = vd_base::Clock::now() + 45s;
    while (!result && vd_base::Clock::now() < deadline && !t.ours.failure) {
        t.ours.run(20ms, [&](Event& e) {
            if (std::holds_alternative<Connected>(e)) connected = true;
            if (auto* open = std::get_if<ChannelOpen>(&e)) {
                t.labels[open->id] = open->label;
                if (auto info = t.ours.peer().channel(open->id)) ordered[open->label] = info->ordered;
                if (open->label == "files") {
                    // Tried as soon as the channel opens; the error text is kept and compared
                    // after the run.
                    auto refused = t.ours.peer().write(open->id, true, std::vector<std::uint8_t>(host_limit + 1, 1));
                    oversize_error = refused ? "written" : refused.error();
                }
            }
            if (auto* data = std::get_if<ChannelData>(&e)) {
                const auto& label = t.labels[data->id];
                const auto& sizes = unreliable.contains(label) ? unreliable_sizes : reliable_sizes;
                // The size alone tells which message this is, as the messages carry no number.
                auto at = std::find(sizes.begin(), sizes.end(), data->data.size());
                if (at == sizes.end()) {
                    problems.push_back(fmt::format("{}: unexpected size {}", label, data->data.size()));
                    return false;
                }
                std::size_t index = static_cast<std::size_t>(at - sizes.begin());
                if (data->data != host_content(label, index, data->data.size()))
                    problems.push_back(fmt::format("{}: message {} differs", label, index));
                // Even indexes are binary and odd ones text: 100 bytes, at index 2, must come as
                // binary.
                if (data->binary != (index % 2 == 0)) problems.push_back(fmt::format("{}: message {} kind", label, index));
                // Reliable sizes are sent in ascending order, so a message smaller than the
                // largest one seen on its channel has been overtaken. The set is sorted, which
                // makes its last element that largest size.
                if (!unreliable.contains(label) && !arrived[label].empty() && *arrived[label].rbegin() > data->data.size())
                    problems.push_back(fmt::format("{}: message {} out of order", label, index));
                arrived[label].insert(data->data.size());
                // Moves the data away, so it must stay the last use of it. Sizes above the limit
                // are checked on arrival but not echoed, since the write would be refused.
                if (data->data.size() <= host_limit) echoes.push_back(std::move(*data));
            }
            return false;
        });
        // Paced as the session paces bulk writes: at most 256 KiB buffered on a channel.
        while (!echoes.empty()) {
            auto& echo = echoes.front();
            // With 196608 bytes buffered, a message of 65536 still fits exactly. Otherwise the
            // echo stays at the front and is tried again after the next run, which lets the buffer
            // drain.
            if (t.ours.peer().buffered_amount(echo.id) + echo.data.size() > 256 * 1024) break;
            auto written = t.ours.peer().write(echo.id, echo.binary, echo.data);
            ASSERT_TRUE(written) << written.error();
            // Nothing was taken, so the echo must stay queued or the host would miss it.
            if (*written == WriteResult::NotWritten) break;
            echoes.pop_front();
        }
        result = t.control.try_receive();
    }
    // Checked before the missing result, because a failed peer also ends the loop without one and
    // its message says more.
    ASSERT_FALSE(t.ours.failure) << *t.ours.failure;
    ASSERT_TRUE(result) << "no result from the host\n" << t.host.output();
    EXPECT_TRUE(connected);
    EXPECT_TRUE((*result)["ok"].get<bool>()) << (*result)["detail"].get<std::string>() << "\nhost output:\n" << t.host.output();
    EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "; "));
    std::set<std::string> opened;
    for (const auto& [id, label] : t.labels) opened.insert(label);
    EXPECT_EQ(opened, (std::set<std::string>{"input", "cursor", "mic", "sound", "clipboard", "files"}));
    // Unreliable channels may lose messages by their nature; what came was checked above.
    for (const auto& label : opened) {
        if (!unreliable.contains(label)) {
            // arrived holds distinct sizes, so equal counts mean that each size came at least
            // once.
            EXPECT_EQ(arrived[label].size(), reliable_sizes.size()) << label;
        }
    }
    // aiortc takes 64 KiB: a longer write is refused, not split.
    EXPECT_EQ(oversize_error, "a message of 65537 bytes is longer than the host takes (65536 bytes)");
    // The host's choices, as our writes honour them.
    for (const auto& label : opened) EXPECT_EQ(ordered[label], !unreliable.contains(label)) << label;
}

TEST(Aiortc, bulk_writes_stay_within_the_send_buffer_limit) {
    Interop t{"bulk"};
    ASSERT_EQ(t.answer_the_offer(), "");
    std::optional<ChannelId> files;
    bool ready = false;
    auto deadline = vd_base::Clock::now() + 45s;
    // Writing may start only when our side knows the channel's id and the host has said it is
    // ready; the two can happen in either order.
    while (!(files && ready) && vd_base::Clock::now() < deadline && !t.ours.failure) {
        t.ours.run(20ms, [&](Event& e) {
            if (auto* open = std::get_if<ChannelOpen>(&e); open && open->label == "files") files = open->id;
            return false;
        });
        if (auto m = t.control.try_receive()) ready = (*m)["type"] == "ready";
    }
    ASSERT_TRUE(files && ready) << t.ours.failure.value_or("") << t.host.output();
    const std::vector<std::uint8_t> message(64 * 1024, 0x5a);
    std::size_t written = 0;
    std::size_t not_written = 0;
    std::size_t most_buffered = 0;
    std::optional<nlohmann::json> result;
    while (!result && vd_base::Clock::now() < deadline && !t.ours.failure) {
        // Fills the buffer until a write is turned down, then lets the peer run to drain it.
        // written lasts across rounds: after 128 messages of 64 KiB this loop is skipped and the
        // peer just runs until the result comes.
        while (written < 8u * 1024 * 1024) {
            auto r = t.ours.peer().write(*files, true, message);
            ASSERT_TRUE(r) << r.error();
            // Sampled right after the write, when the buffer is at its fullest.
            most_buffered = std::max(most_buffered, t.ours.peer().buffered_amount());
            if (*r == WriteResult::NotWritten) {
                ++not_written;
                break;
            }
            written += message.size();
        }
        t.ours.run(5ms, [](Event&) { return false; });
        result = t.control.try_receive();
    }
    ASSERT_TRUE(result) << t.ours.failure.value_or("") << t.host.output();
    EXPECT_TRUE((*result)["ok"].get<bool>()) << (*result)["detail"].get<std::string>();
    // Shows that the limit was really reached; without it the bound below could hold merely
    // because the buffer never filled.
    EXPECT_GT(not_written, 0u);
    EXPECT_LE(most_buffered, 1u << 20);
}

// Here the failure is the expected end of the loop. Reaching the deadline without one fails the
// test.
TEST(Aiortc, an_offer_whose_fingerprint_is_not_the_hosts_certificate_fails) {
    Interop t{"mismatch"};
    ASSERT_EQ(t.answer_the_offer(), "");
    bool connected = false;
    auto deadline = vd_base::Clock::now() + 30s;
    while (!t.ours.failure && vd_base::Clock::now() < deadline) {
        t.ours.run(50ms, [&](Event& e) {
            // Stays true once set, so a connection that opened briefly before the failure is
            // caught as well.
            connected = connected || std::holds_alternative<Connected>(e) || std::holds_alternative<ChannelOpen>(e);
            return false;
        });
    }
    ASSERT_TRUE(t.ours.failure) << t.host.output();
    EXPECT_EQ(*t.ours.failure, "DTLS: the host's certificate does not match the fingerprint in its offer");
    EXPECT_FALSE(connected);
}

}  // namespace
}  // namespace vd_rtc::testing
