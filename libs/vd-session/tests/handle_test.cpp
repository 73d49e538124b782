#include "vd_session/event.hpp"
#include "vd_session/handle.hpp"
#include "vd_session/net.hpp"

#include "fake_stack.hpp"

#include <gtest/gtest.h>

namespace vd_session {
namespace {

using namespace std::chrono_literals;
using vd_base::Clock;
using vd_proto::signal::SignalMessage;

struct Fixture {
    Fixture() {
        auto [tx, rx] = vd_base::channel<SessionCommand>();
        handle.emplace(std::move(tx), waker, std::make_shared<Budget>());
        commands = std::move(rx);
    }
    net::NetWaker waker;
    std::optional<SessionHandle> handle;
    vd_base::Receiver<SessionCommand> commands;
};

TEST(SessionHandle, EveryOperationQueuesItsCommandWithTheSystemsTag) {
    Fixture f;
    const auto& h = *f.handle;
    h.send({SessionCommand::Signal{SignalMessage{SignalMessage::View{1280, 720}}}});
    h.send({SessionCommand::Signal{SignalMessage{SignalMessage::Bye{}}}});
    h.send_input({vd_proto::input::InputEvent::KeyDown{"KeyA"}});
    h.send_mic({1, 2, 3});
    h.send_clipboard({4}, false);
    h.send_clipboard_items({{5}, {6, 7}});
    h.send({SessionCommand::File{{8}}});
    h.request_keyframe();
    h.close();

    std::vector<int> tags;
    while (auto c = f.commands.try_recv()) tags.push_back(c->tag());
    EXPECT_EQ(tags, (std::vector<int>{10, 15, 17, 18, 19, 20, 21, 23, 24}));
    EXPECT_EQ(h.budget()->count(), 0u);
}

TEST(SessionHandle, ACommandWakesTheSessionsNetworkWait) {
    Fixture f;
    auto net = net::SessionNet::open(vd_net::IpAddress::v4(127, 0, 0, 1), f.waker);
    ASSERT_TRUE(net);
    testing::FakeStack stack;
    f.handle->request_keyframe();
    const auto start = Clock::now();
    ASSERT_TRUE(net::wait_input(*net, stack, start + 30s, 10s));
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(stack.inputs.empty());
    EXPECT_TRUE(f.commands.try_recv());
}

TEST(SessionHandle, DroppingTheHandleDisconnectsAndAGoneSessionDropsCommands) {
    Fixture f;
    f.handle->close();
    f.handle.reset();
    ASSERT_TRUE(f.commands.try_recv());
    EXPECT_EQ(f.commands.try_recv().error(), vd_base::TryRecvError::Disconnected);

    Fixture g;
    g.commands = {};
    g.handle->send_input({vd_proto::input::InputEvent::MouseMove{0.5, 0.5}});  // silently dropped
    net::close_waker(g.waker);
    g.handle->close();
}

}  // namespace
}  // namespace vd_session
