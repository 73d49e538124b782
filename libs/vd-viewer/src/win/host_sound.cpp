#include "vd_viewer/win/host_sound.hpp"

#include "vd_viewer/win/shared.hpp"

namespace vd_viewer::win {

void HostSound::stop(Shared& shared) {
    std::shared_ptr<audio::SoundPlayer> player;
    {
        std::lock_guard lock{shared.sound_mutex};
        player = std::move(shared.sound);
        shared.sound.reset();
    }
    if (player) player->stop();
    playing_ = false;
}

}  // namespace vd_viewer::win
