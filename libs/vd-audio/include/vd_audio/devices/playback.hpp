#pragma once
// Sound playback: the player of the host's sound for one session window.
// The session thread hands it every "sound" message; the receiver decodes
// into the jitter buffer, and an output (a render thread on the default
// device, "vd-sound-render", or in sound test mode the test sink) plays it
// out. The player's own thread, "vd-sound-watch", opens the output when
// packets are played and there is none, follows a new default device,
// closes the output after 3 s without sound, and tries again while the
// sound server is away.
//
// Nothing that waits on the sound server runs on the session thread or
// under the player's lock: the session thread only asks for an output, the
// watch thread opens it (one open at a time, at most once a second) and
// publishes it when it is ready, and a stop gives a pending open up.

#include "vd_audio/clock.hpp"
#include "vd_audio/devices/backend.hpp"
#include "vd_audio/devices/test_sink.hpp"
#include "vd_audio/jitter.hpp"

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vd_audio::devices::playback {

class Player {
public:
    // Never fails; without a watch thread it plays nothing.
    static Player start(bool test_mode, std::shared_ptr<Backend> backend, const Clock& clock);

    Player(Player&&) noexcept;
    Player& operator=(Player&&) noexcept;
    // Ends and joins every thread of the player, without the log lines of `stop`.
    ~Player();

    // On the session thread; never waits on the sound server.
    void push_packet(std::span<const std::uint8_t> datagram);
    // Stops the output and logs its summaries.
    void stop();

    struct Impl;

private:
    explicit Player(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Moves the free part of the device buffer out of the jitter buffer,
// adapting the stereo sound to the device's channels.
std::expected<void, std::string> fill_render_buffer(RenderClient& client, jitter::SharedJitter& jitter,
                                                    std::vector<float>& scratch);

}  // namespace vd_audio::devices::playback
