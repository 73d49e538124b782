#include <vd_clipboard/sync.hpp>

#include <vd_base/log.hpp>
#include <vd_platform/clipboard/fake.hpp>
#include <vd_testsupport/eventually.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace vd_clipboard::sync {
namespace {

namespace pc = vd_platform::clipboard;
using namespace std::chrono_literals;

pc::Offer text(std::string_view t) { return {pc::Format::Text, to_bytes(t)}; }

// A sync driven on the test's thread, with the test's clock and a fake clipboard.
struct Scene {
    std::shared_ptr<pc::FakeClipboard> clip = std::make_shared<pc::FakeClipboard>();
    vd_base::Instant now{};
    std::vector<std::string> status;
    std::vector<std::vector<Bytes>> sent;  // what peer 1 was handed
    std::optional<Sync> sync;

    explicit Scene(std::uint32_t first_transfer = 1) {
        sync.emplace(SystemClipboard{clip}, [this](const std::string& s) { status.push_back(s); },
                     [this] { return now; }, first_transfer);
    }
    void attach(std::uint64_t peer = 1) {
        sync->handle(AttachPeer{peer, [this](std::vector<Bytes> m) { sent.push_back(std::move(m)); }});
    }
    void from_host(const Bytes& m) { sync->handle(PeerMessage{1, m}); }
    void check() { sync->handle(CheckNow{}); }
    std::string last() const { return status.empty() ? "" : status.back(); }
};

Items copy_of(const std::vector<Bytes>& messages) {
    wire::Receiver r;
    for (const auto& m : messages) {
        auto out = r.accept(m);
        if (out && std::holds_alternative<wire::Copy>(*out)) return std::get<wire::Copy>(*out).items;
    }
    return {};
}

TEST(ClipboardSync, SendsALocalChangeOnceAndNeverEchoes) {
    Scene s;
    s.clip->copy({text("local")});
    s.check();  // nobody attached: nothing read
    EXPECT_EQ(s.clip->reads(), 0);
    s.attach();
    s.check();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(copy_of(s.sent[0]), (Items{{"text/plain", to_bytes("local")}}));
    EXPECT_EQ(s.last(), "clipboard: sent copy 1 (text/plain 5 B), read in 0 ms");
    s.check();  // no change in between
    EXPECT_EQ(s.sent.size(), 1u);

    // The host's copy is written here; the change it makes is not sent back.
    s.clip->set_next_write_number(50);
    auto messages = wire::encode(77, {{"text/plain", to_bytes("from host")}, {"text/html", to_bytes("<i>h</i>")}});
    s.from_host(messages[0]);
    s.now += 250ms;
    s.from_host(messages[1]);
    EXPECT_EQ(s.last(), "clipboard: received copy 77 (text/plain 9 B, text/html 8 B) in 250 ms, written in 0 ms");
    EXPECT_EQ(s.clip->content().size(), 2u);
    s.check();
    EXPECT_EQ(s.sent.size(), 1u);

    // The next local copy goes out as transfer 2.
    s.clip->copy({text("again")});
    s.check();
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(s.last(), "clipboard: sent copy 2 (text/plain 5 B), read in 0 ms");
}

TEST(ClipboardSync, HelloDecidesWhetherTheHostTakesCopies) {
    Scene s;
    s.attach();
    s.from_host(wire::hello(false));
    EXPECT_EQ(s.last(), "clipboard: the other side doesn't take copies");
    s.clip->copy({text("a")});
    s.check();
    EXPECT_EQ(s.clip->reads(), 0);
    EXPECT_TRUE(s.sent.empty());
    s.from_host(wire::hello(true));
    EXPECT_EQ(s.last(), "clipboard: the other side takes copies");
    s.check();
    EXPECT_EQ(s.sent.size(), 1u);
}

TEST(ClipboardSync, NothingCarriedCountsAsSeen) {
    Scene s;
    s.attach();
    s.clip->copy({{pc::Format::UriList, to_bytes("file:///a")}});
    s.check();
    s.check();
    EXPECT_EQ(s.clip->reads(), 1);
    EXPECT_TRUE(s.sent.empty());
    EXPECT_TRUE(s.status.empty());
    // A clipboard whose owner never answers is skipped and not retried either.
    s.clip->set_busy(true);
    s.clip->copy({text("x")});
    s.check();
    s.check();
    EXPECT_EQ(s.clip->reads(), 2);
    EXPECT_TRUE(s.sent.empty());
}

TEST(ClipboardSync, PeersErrorsAndEmptyCopies) {
    Scene s;
    s.attach();
    auto half = wire::encode(5, {{"text/plain", Bytes(70000, 'x')}});
    s.from_host(half[0]);
    s.from_host(half[1]);
    // Attaching again drops the half-received copy: the rest is ignored.
    s.attach();
    s.from_host(half[2]);
    EXPECT_EQ(s.clip->writes(), 0);
    EXPECT_TRUE(s.status.empty());

    s.from_host(wire::encode(6, {})[0]);
    EXPECT_EQ(s.clip->writes(), 0);
    EXPECT_TRUE(s.status.empty());

    s.from_host(Bytes(3));
    EXPECT_EQ(s.last(), "clipboard: dropped a copy: message shorter than its header");

    // Messages of a peer that is not attached are dropped without a word.
    s.sync->handle(PeerMessage{2, Bytes(3)});
    s.sync->handle(DetachPeer{1});
    s.from_host(Bytes(3));
    EXPECT_EQ(s.status.size(), 1u);
}

TEST(ClipboardSync, TransferIdsWrapPastZero) {
    Scene s{0xFFFFFFFEu};
    s.attach();
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(s.sync->send_items({{"text/plain", to_bytes("t")}}));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 1}));
}

TEST(ClipboardSync, EachPeerThatTakesCopiesGetsItsOwnList) {
    Scene s;
    std::vector<std::vector<Bytes>> second;
    s.attach(1);
    s.sync->handle(AttachPeer{2, [&](std::vector<Bytes> m) { second.push_back(std::move(m)); }});
    s.sync->send_items({{"a", to_bytes("1")}});
    EXPECT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    s.sync->handle(PeerMessage{2, wire::hello(false)});
    s.sync->send_items({{"a", to_bytes("2")}});
    EXPECT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(second.size(), 1u);
}

TEST(ClipboardSync, TheThreadRunsCommandsInOrderAndEndsWithItsHandle) {
    auto clip = std::make_shared<pc::FakeClipboard>();
    clip->copy({text("on the thread")});
    std::mutex m;
    std::vector<std::string> status;
    std::vector<std::vector<Bytes>> sent;
    {
        auto handle = spawn(SystemClipboard{clip}, 0xFFFFFFFF, [&](const std::string& s) {
            std::lock_guard lock{m};
            status.push_back(s);
        });
        handle.add_peer(1, [&](std::vector<Bytes> msgs) {
            std::lock_guard lock{m};
            sent.push_back(std::move(msgs));
        });
        handle.check_now();
        for (const auto& msg : wire::encode(3, {{"text/plain", to_bytes("host")}})) handle.peer_message(1, msg);
        ASSERT_TRUE(vd_testsupport::eventually([&] {
            std::lock_guard lock{m};
            return status.size() == 2;
        }));
    }
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(status[0].starts_with("clipboard: sent copy 1 (text/plain 13 B)"));
    EXPECT_TRUE(status[1].starts_with("clipboard: received copy 3 (text/plain 4 B)"));
    EXPECT_EQ(clip->content()[0].data, to_bytes("host"));
}

}  // namespace
}  // namespace vd_clipboard::sync
