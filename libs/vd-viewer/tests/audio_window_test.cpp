// The window's microphone and host-sound decisions over a fake audio layer
// and the manual clock: when capture runs (consent, the host's state and its
// grace, the user's switch), what an open that fails, hangs or dies does,
// device changes, the same-PC check and mute; and that no audio thread
// outlives the window.

#include "fake_audio.hpp"
#include "harness.hpp"

#include "vd_viewer/win/host_sound.hpp"
#include "vd_viewer/win/mic.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace vd_viewer::win;
using namespace vd_viewer_test;
using namespace std::chrono_literals;
using E = vd_session::SessionEvent;
using vd_proto::signal::MicState;
using Open = FakeAudio::Open;

const audio::InputDevice usb{"alsa_input.usb", "USB Microphone"};
const audio::InputDevice builtin{"alsa_input.pci", "Built-in Microphone"};

// Whether the lines stand in the log in this order (after the last of the first).
bool in_order(const std::string& log, std::initializer_list<std::string_view> lines) {
    // Starting from the last match of the first line ties the check to the newest occurrence when
    // a test logs the same line twice. If that line is missing, rfind gives npos, the find from
    // npos fails too, and the result is false. The list needs at least one line, as its first
    // element is read without a check.
    std::size_t at = log.rfind(*lines.begin());
    for (auto line : lines) {
        // The search resumes at the start of the previous match, not after it, so the lines passed
        // in must differ for each to count as a separate hit.
        at = log.find(line, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

// Ties one FakeAudio to a Harness built on it: the test scripts and counts the same audio layer
// that the window drives. The defaults give a switched-on microphone, no chosen device, the
// built-in one as default and an address of another computer, so a test names only what it varies.
struct Scene {
    explicit Scene(bool mic_on = true, std::optional<std::string> chosen = std::nullopt,
                   std::string address = "192.0.2.10:7400", audio::DeviceLists lists = {{usb, builtin}, builtin})
        : audio(make(std::move(lists))), h(settings(mic_on, std::move(chosen)), 96, std::nullopt, audio, std::move(address)) {
        // Needs h.shared, so it can only run once the harness is built. It lets the fake tell when
        // a player is stopped while that lock is held, which ends up in
        // counts().stopped_under_lock.
        audio->watch_lock_of(h.shared);
    }
    static std::shared_ptr<FakeAudio> make(audio::DeviceLists lists) {
        auto a = std::make_shared<FakeAudio>();
        a->set_devices(std::move(lists));
        return a;
    }
    static SessionSettings settings(bool mic_on, std::optional<std::string> chosen) {
        SessionSettings s;
        s.mic_enabled = mic_on;
        s.mic_device_uid = std::move(chosen);
        return s;
    }

    // The host greets with its microphone state, offers sound, connects and opens its channels.
    void connect(std::optional<MicState> mic, bool sound_feature = true, bool mic_channel = true) {
        // Takes the newest session, so the same call also drives the one that follows a reconnect.
        // The events are queued first and handled in order by the one pump at the end.
        auto s = h.transport.last();
        s->emit(E::Welcome{mic, "Studio", "ann@example.com"});
        vd_proto::signal::Features f;
        if (sound_feature) f.set(vd_proto::signal::Feature::Sound);
        s->emit(E::Features{f});
        s->emit(E::Connected{});
        // Left out on request, so that a test can have a connected host with no channel to carry
        // the packets.
        if (mic_channel) s->emit(E::MicChannelOpen{});
        s->emit(E::ChannelOpen{"sound"});
        h.pump();
    }
    void host_says(MicState state) {
        h.transport.last()->emit(E::HostMic{state});
        h.pump();
    }
    void devices(audio::DeviceLists lists) {
        // The new lists must be in place before the event goes out, so that a window reading them
        // in response sees the change and not the old state.
        audio->set_devices(std::move(lists));
        h.events.send({WindowEvent::AudioDevicesChanged{}});
        h.pump();
    }
    // The same-PC thread answers on its own time.
    void wait_for_same_pc() {
        // The answer comes from a real thread, which the manual clock can't hurry, so this sleeps
        // in real time: at most 1000 rounds of 5 ms, about five seconds. Each round pumps because
        // the answer shows in the window's state only once its event is handled. On a timeout it
        // returns quietly and the caller's next check fails.
        for (int i = 0; i < 1000 && h.window().sound.same_pc() == sound::SamePc::Unknown; ++i) {
            std::this_thread::sleep_for(5ms);
            h.pump();
        }
        h.pump();
    }
    // The "sound" messages the session was sent, in order.
    std::vector<bool> sound_messages(std::size_t session) {
        // Receiving takes a command off the queue, so each one is kept in seen. The count is then
        // made over seen, and repeated calls, or calls mixed with mic_packets, still cover the
        // session's whole history.
        auto s = h.transport.session(session);
        while (auto c = s->commands.try_recv()) s->seen.push_back(std::move(*c));
        std::vector<bool> out;
        for (auto& c : s->seen) {
            // The wanted value sits two variants deep: a Signal command first, then a Sound
            // message within it. Other commands and signals are skipped.
            auto* sig = std::get_if<vd_session::SessionCommand::Signal>(&c.kind);
            if (!sig) continue;
            if (auto* so = std::get_if<vd_proto::signal::SignalMessage::Sound>(&sig->message.kind)) out.push_back(so->on);
        }
        return out;
    }
    std::size_t mic_packets(std::size_t session) {
        // Drains into the same seen list as sound_messages, so neither helper loses the commands
        // the other has taken.
        auto s = h.transport.session(session);
        while (auto c = s->commands.try_recv()) s->seen.push_back(std::move(*c));
        return static_cast<std::size_t>(std::count_if(s->seen.begin(), s->seen.end(), [](auto& c) {
            return std::holds_alternative<vd_session::SessionCommand::Mic>(c.kind);
        }));
    }
    // True only when the window's own state and the shared flag agree. A false result can come
    // from either one, so a test that cares about the flag alone has to read mic_sending itself.
    bool sending() { return h.window().mic.capturing() && h.shared->mic_sending.load(); }

    // Must stay declared before h: members are built in this order, and h is given this pointer in
    // the constructor. They are destroyed in reverse, so the fake is still there while the window
    // closes.
    std::shared_ptr<FakeAudio> audio;
    Harness h;
};

// The first two rows are the states in which the host takes sound. Each later row changes one
// field of the first row, so a row that fails points at the single condition that was ignored.
TEST(WindowMicrophone, CapturesOnlyWhileEveryConditionHolds) {
    struct Case {
        const char* what;
        audio::MicConsent consent;
        std::optional<MicState> host;
        bool enabled, channel, connected;
        bool captures;
    };
    const auto G = audio::MicConsent::Granted;
    for (const Case& c : {
             Case{"all hold, host listening", G, MicState::Listening, true, true, true, true},
             Case{"all hold, host ready", G, MicState::Ready, true, true, true, true},
             Case{"host idle", G, MicState::Idle, true, true, true, false},
             Case{"host has no virtual microphone", G, MicState::Missing, true, true, true, false},
             Case{"host reported no state", G, std::nullopt, true, true, true, false},
             Case{"consent denied", audio::MicConsent::Denied, MicState::Listening, true, true, true, false},
             Case{"consent neither", audio::MicConsent::Unknown, MicState::Listening, true, true, true, false},
             Case{"switched off", G, MicState::Listening, false, true, true, false},
             Case{"no mic channel", G, MicState::Listening, true, false, true, false},
             Case{"not connected", G, MicState::Listening, true, true, false, false},
         }) {
        SCOPED_TRACE(c.what);
        Scene s{c.enabled};
        // Set before any event is sent, so the consent is already settled when the window first
        // decides whether to capture.
        s.audio->set_consent(c.consent);
        if (c.connected) {
            s.connect(c.host, true, c.channel);
        } else {
            // Withholds only Connected as far as the microphone goes: the host's state and the
            // channel are still delivered, so the missing connection alone has to keep capture
            // off.
            s.h.transport.last()->emit(E::Welcome{c.host, "Studio", "ann@example.com"});
            if (c.channel) s.h.transport.last()->emit(E::MicChannelOpen{});
            s.h.pump();
        }
        // The number of starts is checked as well as the present state, which also catches a
        // capture that was opened and closed again within the pump.
        EXPECT_EQ(s.audio->counts().starts, c.captures ? 1 : 0);
        EXPECT_EQ(s.sending(), c.captures);
        EXPECT_EQ(s.h.logged("mic: sending Built-in Microphone to Studio\n"), c.captures);
        // The accent colour means sending with no level heard yet, as no packet has been captured
        // here. Once a packet brings a level, the glyph takes colour::level instead.
        EXPECT_EQ(glyph_for(item::mic, s.h.window().glyph_state()).colour, c.captures ? colour::accent : colour::idle);
    }
}

TEST(WindowMicrophone, KeepsSendingTenSecondsAfterTheHostGoesIdle) {
    Scene s;
    // A host that is idle from the beginning gets no grace: the ten seconds follow a time of
    // listening, they don't open a capture by themselves.
    s.connect(MicState::Idle);
    EXPECT_EQ(s.audio->counts().starts, 0);
    s.host_says(MicState::Listening);
    ASSERT_TRUE(s.sending());

    s.host_says(MicState::Idle);
    // 9.9 s is still inside the ten-second grace. The 300 ms added further down make it 10.2 s,
    // just past the end.
    s.h.advance(9900ms);
    EXPECT_TRUE(s.sending());
    // Packets of the grace still reach the session.
    s.audio->capture_packet({1, 2, 3}, 0.5f);
    s.h.pump();
    // Exactly one packet was captured, so the count also shows that none is sent twice.
    EXPECT_EQ(s.mic_packets(0), 1u);
    // The packet carried a level of 0.5, which moves the glyph from the accent colour to the level
    // colour even though the host is idle.
    EXPECT_EQ(glyph_for(item::mic, s.h.window().glyph_state()).colour, colour::level);

    s.h.advance(300ms);  // timer 4, just after the grace
    EXPECT_FALSE(s.sending());
    EXPECT_EQ(s.audio->counts().running, 0);
    EXPECT_TRUE(s.h.logged("mic: stopped sending Built-in Microphone\n"));
    // The level has to go back to zero with the capture, or the last 0.5 would linger after the
    // microphone is closed.
    EXPECT_EQ(s.h.window().mic.level, 0.0f);

    // Listening again starts again; idle again opens a new grace.
    s.host_says(MicState::Listening);
    // Starts add up over the scene: one for the first listening and one for this. A higher number
    // would mean that capture was reopened during the grace.
    EXPECT_EQ(s.audio->counts().starts, 2);
    EXPECT_TRUE(s.sending());
}

TEST(WindowMicrophone, OpensThatFailHangOrDie) {
    // A failed open is said once and tried again at the next tick, a second
    // after the last start at the earliest.
    {
        Scene s;
        // Only one outcome is scripted, so it applies to the first open and the second one
        // succeeds. It has to be set before connect, which triggers that first open.
        s.audio->script({Open{Open::Fail, "can't open USB Microphone: Device or resource busy"}});
        s.connect(MicState::Listening);
        EXPECT_TRUE(s.h.logged("mic: can't capture: can't open USB Microphone: Device or resource busy\n"));
        EXPECT_FALSE(s.sending());
        EXPECT_EQ(s.audio->counts().running, 0);
        s.host_says(MicState::Listening);  // a tick within the second: no new open yet
        EXPECT_EQ(s.audio->counts().starts, 1);
        // The clock has stood still since the failed start, so this lands exactly on the
        // one-second limit, and the retry must already be allowed there.
        s.h.advance(1000ms);
        EXPECT_EQ(s.audio->counts().starts, 2);
        EXPECT_TRUE(s.sending());
    }
    // An open that hangs is the only one outstanding, and switching off gives it up.
    {
        Scene s;
        s.audio->script({Open{Open::Hang}});
        s.connect(MicState::Listening);
        // A change of state makes the window decide anew, which must not open a second capture
        // beside the hanging one.
        s.host_says(MicState::Ready);
        // Five seconds is well past the one-second limit between starts, so a retry wrongly made
        // during a hang would show in the count.
        s.h.advance(5000ms);
        EXPECT_EQ(s.audio->counts().starts, 1);
        EXPECT_FALSE(s.sending());
        EXPECT_EQ(glyph_for(item::mic, s.h.window().glyph_state()).colour, colour::idle);
        mic::toggle(s.h.window(), false, std::nullopt);
        EXPECT_EQ(s.audio->counts().cancelled, 1);
        EXPECT_EQ(s.audio->counts().running, 0);
        // The capture never got as far as sending, so giving it up must not log an end to
        // something that never began.
        EXPECT_FALSE(s.h.logged("mic: stopped sending"));
    }
    // A capture that dies is not shown as sending; it starts again.
    {
        Scene s;
        s.connect(MicState::Listening);
        ASSERT_TRUE(s.sending());
        s.audio->die("Connection terminated");
        s.h.pump();
        EXPECT_FALSE(s.sending());
        // Read on its own because sending() is already false when just the window's half is off.
        // The shared flag must be cleared too.
        EXPECT_FALSE(s.h.shared->mic_sending.load());
        EXPECT_EQ(s.audio->counts().running, 0);
        EXPECT_TRUE(s.h.logged("mic: stopped sending Built-in Microphone\n"));
        s.h.advance(1000ms);
        EXPECT_EQ(s.audio->counts().starts, 2);
        EXPECT_TRUE(s.sending());
    }
    // A report of a capture already replaced changes nothing.
    {
        Scene s;
        s.connect(MicState::Listening);
        // 99 is not the number of the running capture, which is the first in this scene. Both
        // kinds of late report are sent, an end and a failed open, and each must be dropped by
        // comparing numbers.
        s.h.events.send({WindowEvent::MicEnded{99, "old"}});
        s.h.events.send({WindowEvent::MicOpened{99, std::unexpected(std::string{"old"})}});
        s.h.pump();
        EXPECT_TRUE(s.sending());
    }
}

// What counts is whether the device in use is affected, not whether the list changed. With no
// choice made that is the default device, with a choice it is the chosen one, so a headset that
// appears beside an unchanged default leaves capture alone.
TEST(WindowMicrophone, RestartsWhenItsDeviceChanges) {
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
        audio::DeviceLists after;
        bool restarts;
    };
    for (const Case& c : {
             Case{"the default moves", std::nullopt, {{usb, builtin}, usb}, true},
             Case{"the default goes", std::nullopt, {{usb}, std::nullopt}, true},
             Case{"another device comes, same default", std::nullopt, {{usb, builtin, {"bt", "Headset"}}, builtin}, false},
             Case{"the chosen device goes", usb.id, {{builtin}, builtin}, true},
             Case{"another device goes", usb.id, {{usb}, usb}, false},
         }) {
        SCOPED_TRACE(c.what);
        Scene s{true, c.chosen};
        s.connect(MicState::Listening);
        ASSERT_EQ(s.audio->counts().starts, 1);
        // Moves past the one-second minimum between starts, so a restart can happen in the same
        // pump as the device change.
        s.h.advance(2000ms);
        s.devices(c.after);
        EXPECT_EQ(s.h.logged("mic: the input device changed; restarting capture\n"), c.restarts);
        EXPECT_EQ(s.audio->counts().starts, c.restarts ? 2 : 1);
        EXPECT_TRUE(s.sending());
        // The device asked for is the user's choice, not what it resolves to: nullopt stays
        // nullopt when the default moves, and usb.id is still asked for after that device has
        // gone.
        EXPECT_EQ(s.audio->counts().devices.back(), c.chosen);
    }
}

TEST(WindowMicrophone, TheButtonAndTheMenuChooseAndReport) {
    Scene s{false};
    s.connect(MicState::Listening);
    EXPECT_EQ(glyph_for(item::mic, s.h.window().glyph_state()).code, U'\uEC54');
    auto items = s.h.window().items();
    // Items are hit by position, so the tests click the middle of the item's width, at a fixed
    // height of 10 inside the title bar.
    auto centre = [](const TitleItem& t) { return pw::Point{(t.rect.left + t.rect.right) / 2, 10}; };
    auto mic_item = std::find_if(items.begin(), items.end(), [](auto& t) { return t.kind == item::mic; });
    auto chevron = std::find_if(items.begin(), items.end(), [](auto& t) { return t.kind == item::mic_menu; });

    pw::null::mouse(s.h.hwnd, pw::WM_LBUTTONUP, centre(*mic_item));
    s.h.pump();
    EXPECT_TRUE(s.sending());
    EXPECT_TRUE(s.h.logged("mic: on (default input)\n"));
    // The launcher is told of the user's change, and of() returns the whole history: one report
    // here, two after the menu choice, with the newest last.
    auto reported = s.h.launcher.of<SessionWindowEvent::Mic>();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].enabled);

    // The menu lists the watch's devices; choosing one restarts capture on it.
    pw::null::answer_next_menu(mic::cmd_first_device + 0);
    // The answer has to be prepared before this click, because the menu is opened and answered
    // while the click is handled. Entry 0 is the USB microphone, the first in the scene's list.
    pw::null::mouse(s.h.hwnd, pw::WM_LBUTTONUP, centre(*chevron));
    s.h.pump();
    auto shown = pw::null::last_menu();
    ASSERT_TRUE(shown.has_value());
    // Describes the window as it was when the menu opened: already sending, on the default device,
    // with nothing chosen. The expected menu comes from mic_menu too, so this checks the inputs
    // the window passes, not the layout of the menu.
    MicMenuInputs expected;
    expected.sending = true;
    expected.devices = {usb, builtin};
    expected.default_device = builtin;
    expected.consent = audio::MicConsent::Granted;
    EXPECT_EQ(shown->menu, mic_menu(expected));
    // The menu is aligned with the microphone button, although the click was on the chevron next
    // to it.
    EXPECT_EQ(shown->at.x, mic_item->rect.left);
    // The button started a capture on this same clock reading, so the restart on the chosen device
    // has to wait out the one-second minimum.
    s.h.advance(1000ms);
    EXPECT_EQ(s.audio->counts().devices.back(), usb.id);
    EXPECT_TRUE(s.sending());
    reported = s.h.launcher.of<SessionWindowEvent::Mic>();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].device, usb.id);
    // The capture on the old device must be closed, not left running beside the new one.
    EXPECT_EQ(s.audio->counts().running, 1);
}

TEST(WindowMicrophone, StatusTexts) {
    struct Case {
        const char* what;
        std::optional<MicState> host;
        bool features, live;
        std::optional<std::string> text;
    };
    for (const Case& c : {
             Case{"missing", MicState::Missing, true, true,
                  "Vorn Desktop Microphone isn't installed on Studio yet: open Vorn Desktop Agent there to install it."},
             Case{"no state, features known", std::nullopt, true, true,
                  "Studio can't play a microphone: it has no Vorn Desktop Microphone (Windows hosts don't yet)."},
             Case{"no state, older host", std::nullopt, false, true,
                  "Studio runs an older Vorn Desktop Agent without microphone support."},
             Case{"listening", MicState::Listening, true, true, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        Scene s;
        auto sess = s.h.transport.last();
        sess->emit(E::Welcome{c.host, "Studio", "ann@example.com"});
        // An empty set still counts as features received. That is all that separates the second
        // row, a host that can't play a microphone, from the third, an older host.
        if (c.features) sess->emit(E::Features{{}});
        if (c.live) sess->emit(E::Connected{});
        s.h.pump();
        EXPECT_EQ(mic::status_text(s.h.window()), c.text);
        // The glyph changes exactly when there is a text to show, so the title bar and the status
        // can't disagree.
        EXPECT_EQ(glyph_for(item::mic, s.h.window().glyph_state()).code, c.text ? U'\uEC56' : U'\uE720');
    }
}

// Sound is played when the host offers it, the user wants it and the host is another computer.
// Test mode lifts only the last condition, as the second and third rows show with the same
// loopback address.
TEST(WindowHostSound, PlaysByTheRuleAndTellsTheHost) {
    struct Case {
        const char* what;
        std::string address;
        bool test_mode, wanted, feature;
        bool plays;
    };
    for (const Case& c : {
             Case{"another computer", "192.0.2.10:7400", false, true, true, true},
             Case{"this computer", "127.0.0.1:7400", false, true, true, false},
             Case{"this computer in test mode", "127.0.0.1:7400", true, true, true, true},
             Case{"muted", "192.0.2.10:7400", false, false, true, false},
             Case{"a host without sound", "192.0.2.10:7400", false, true, false, false},
         }) {
        SCOPED_TRACE(c.what);
        if (c.test_mode) ::setenv("VD_SOUND_TEST", "", 1);
        SessionSettings settings;
        settings.host_sound = c.wanted;
        auto audio = Scene::make({});
        // The variable is in the environment only while the harness is built, so test mode has to
        // be picked up here. Removing it right after keeps it from leaking into later rows.
        Harness h{settings, 96, std::nullopt, audio, c.address};
        ::unsetenv("VD_SOUND_TEST");
        audio->watch_lock_of(h.shared);
        // No Welcome is sent in this test, so the log names the host studio.lan and not Studio, as
        // it does in the tests that use connect.
        auto s = h.transport.last();
        vd_proto::signal::Features f;
        if (c.feature) f.set(vd_proto::signal::Feature::Sound);
        s->emit(E::Features{f});
        s->emit(E::Connected{});
        s->emit(E::ChannelOpen{"sound"});
        h.pump();
        // Waits even in the rows that expect silence. Otherwise they could pass merely because the
        // same-PC answer was still Unknown.
        for (int i = 0; i < 1000 && h.window().sound.same_pc() == sound::SamePc::Unknown; ++i) {
            std::this_thread::sleep_for(5ms);
            h.pump();
        }
        h.pump();
        EXPECT_EQ(h.window().sound.playing(), c.plays);
        EXPECT_EQ(audio->counts().players, c.plays ? 1 : 0);
        // The shared pointer must be set just while a player exists, so it is compared with the
        // same expectation as the player.
        EXPECT_EQ(h.shared->sound != nullptr, c.plays);
        if (c.plays) {
            EXPECT_TRUE(h.logged(std::string{"sound: playing studio.lan's sound"} +
                                 (c.test_mode ? " (test mode: no output device)\n" : "\n")));
        }
        std::vector<bool> sent;
        while (auto cmd = s->commands.try_recv()) {
            auto* sig = std::get_if<vd_session::SessionCommand::Signal>(&cmd->kind);
            if (!sig) continue;
            if (auto* so = std::get_if<vd_proto::signal::SignalMessage::Sound>(&sig->message.kind)) sent.push_back(so->on);
        }
        // A host whose sound isn't played is sent nothing at all, not an explicit "off".
        EXPECT_EQ(sent, c.plays ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

// Follows one window through mute, unmute and reconnect. The counts and the first session's
// messages add up along the way, so each expected value includes the steps before it.
TEST(WindowHostSound, MutingAndReconnectingStopThePlayerOutsideItsLock) {
    Scene s;
    s.connect(MicState::Idle);
    s.wait_for_same_pc();
    ASSERT_TRUE(s.h.window().sound.playing());
    EXPECT_EQ(s.sound_messages(0), std::vector<bool>{true});

    s.h.window().toggle_host_sound();
    EXPECT_TRUE(in_order(s.h.log(), {"sound: muted\n", "sound: stopped Studio's sound\n"}));
    EXPECT_EQ(s.sound_messages(0), (std::vector<bool>{true, false}));
    EXPECT_EQ(s.audio->counts().players_stopped, 1);
    EXPECT_EQ(s.h.shared->sound, nullptr);

    s.h.window().toggle_host_sound();
    EXPECT_TRUE(in_order(s.h.log(), {"sound: on\n", "sound: playing Studio's sound\n"}));
    // Unmuting creates a second player; the stopped one isn't used again.
    ASSERT_EQ(s.audio->counts().players, 2);

    // A reconnect stops the player without telling the old session; the new
    // session is asked again once its channel opens.
    s.h.window().reconnect(ReconnectReason::UserAsked);
    s.h.pump();
    EXPECT_EQ(s.audio->counts().players_stopped, 2);
    // The list still ends with the "on" from unmuting: no closing "off" was added for the session
    // being left.
    EXPECT_EQ(s.sound_messages(0), (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(s.h.window().sound.playing());
    s.connect(MicState::Idle);
    // Checked without wait_for_same_pc, as the answer found for the first session has to hold for
    // the new one to the same address.
    EXPECT_TRUE(s.h.window().sound.playing());
    EXPECT_EQ(s.sound_messages(1), std::vector<bool>{true});
    // Covers both stops above, the mute and the reconnect. Stopping a player under the shared lock
    // would risk a deadlock if its thread needed that lock to finish.
    EXPECT_EQ(s.audio->counts().stopped_under_lock, 0);
}

// No session event is sent: the address alone settles it. The sound shows as muted even though the
// second toggle has switched it back on, because the host is this computer.
TEST(WindowHostSound, ThisComputerIsNotPlayedAgain) {
    Scene s{false, std::nullopt, "127.0.0.1:7400"};
    s.wait_for_same_pc();
    EXPECT_EQ(s.h.window().sound.same_pc(), sound::SamePc::This);
    s.h.window().toggle_host_sound();  // off
    s.h.window().toggle_host_sound();  // on again
    EXPECT_TRUE(s.h.logged("sound: studio.lan is this PC: its sound isn't played again here (it would echo)\n"));
    EXPECT_TRUE(s.h.window().glyph_state().sound_muted);
}

TEST(WindowAudio, NoAudioThreadOutlivesTheWindow) {
    auto audio = Scene::make({{builtin}, builtin});
    {
        SessionSettings settings;
        settings.mic_enabled = true;
        Harness h{settings, 96, std::nullopt, audio, "192.0.2.10:7400"};
        // An open that hangs is the hardest case for closing: its thread won't return by itself,
        // so the window has to cancel it.
        audio->script({Open{Open::Hang}});
        auto s = h.transport.last();
        s->emit(E::Welcome{MicState::Listening, "Studio", "ann@example.com"});
        s->emit(E::Connected{});
        s->emit(E::MicChannelOpen{});
        h.pump();
        EXPECT_EQ(audio->counts().watching, 1);
        // An open still in progress counts as running, which is why this is 1 although no capture
        // was ever established.
        EXPECT_EQ(audio->counts().running, 1);
        pw::destroy_window(h.hwnd);
        h.pump();
        // Gone with the window, before its state is dropped.
        EXPECT_EQ(audio->counts().watching, 0);
        EXPECT_EQ(audio->counts().running, 0);
        EXPECT_EQ(audio->counts().cancelled, 1);
    }
}

TEST(SamePc, KnowsTheAddressesOfThisComputer) {
    struct Case {
        const char* address;
        bool local;
    };
    for (const Case c : {Case{"127.0.0.1:7400", true}, Case{"127.8.9.10:7400", true}, Case{"[::1]:7400", true},
                         Case{"[::ffff:127.0.0.1]:7400", true}, Case{"192.0.2.10:7400", false},
                         Case{"no-such-host.invalid:7400", false}, Case{"not an address", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(same_pc::is_local_address(c.address), c.local);
    }
    // This computer's own address towards the outside, when it has a route there.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a UDP socket sends nothing: it only makes the system pick a route, and
    // getsockname then tells which local address goes with it. Without a route connect fails and
    // the check is skipped, so the test also passes on a machine that is offline.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        EXPECT_TRUE(same_pc::is_local_address(std::string{text} + ":7400")) << text;
    }
    ::close(fd);
}

}  // namespace
