#pragma once
// The session window's keyboard and mouse state, as far as the window's
// lifecycle needs it: what is held (released to the host when the window
// closes) and forgetting it all when a session starts or ends. The screen
// window's input handling fills this in.

#include <vd_proto/input.hpp>

#include <vector>

namespace vd_viewer::win::input {

class InputState {
public:
    // Forgets held keys, buttons and the pending-key tail without sending anything.
    void clear() {}
    // The key-up and button-up events that release everything held, which is then forgotten.
    std::vector<vd_proto::input::InputEvent> take_held() { return {}; }
};

}  // namespace vd_viewer::win::input
