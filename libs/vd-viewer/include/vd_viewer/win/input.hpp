#pragma once
// The session window's keyboard and mouse input. The screen child turns
// pointer, wheel and key messages into input events for the host: pointer
// positions as fractions of the picture (which is letterboxed in the child),
// keys under their code names. Every event leaves through the pending-key
// tail, so that a delayed key release keeps everything behind it in order.
// What is held is kept so it can be released when the focus goes, and the
// keyboard hook (a keyboard grab here) feeds system shortcuts into the same
// path while the window is in front, the user wants them sent and the
// session is live. Window thread only.

#include <vd_input/keys.hpp>
#include <vd_input/tail.hpp>
#include <vd_input_win/hook.hpp>
#include <vd_media/letterbox.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_proto/input.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_viewer::win {
class Window;
struct Shared;
}  // namespace vd_viewer::win

namespace vd_viewer::win::input {

using vd_proto::input::InputEvent;
using vd_proto::input::MouseButton;

inline constexpr const char* log_target = "vd_viewer::win::input";

// The mouse buttons by their bit in `InputState::buttons`, in the order held
// buttons are released.
struct ButtonBit {
    std::uint8_t bit;
    MouseButton button;
};
inline constexpr ButtonBit BUTTONS[] = {
    {1, MouseButton::left()},      {2, MouseButton::right()},     {4, MouseButton::middle()},
    {8, MouseButton::other(3)},    {16, MouseButton::other(4)},
};

struct Pointer {
    double x = 0;
    double y = 0;
};

class InputState {
public:
    vd_input::keys::HeldKeys held_keys;
    vd_input::tail::Tail tail;
    Pointer pointer;
    bool mic_sending = false;
    std::uint8_t buttons = 0;

    // Forgets held keys, buttons and the pending-key tail without sending
    // anything, and lets go of the pointer capture a held button kept.
    void clear();
};

// Empties the held keys (released last pressed first) and buttons (in
// BUTTONS order, at the last pointer position); gives their release events.
std::vector<InputEvent> take_held(InputState& input);

// The letterbox rectangle of the picture in the screen child, in client
// pixels: where the presenter draws it.
using PictureRect = vd_media::Letterbox;
PictureRect picture_rect(const Window& window);

struct Mapped {
    double x = 0;
    double y = 0;
    bool inside = false;
    friend bool operator==(const Mapped&, const Mapped&) = default;
};
// A client point as fractions of the picture, each within 0..1, and whether it lies on it.
Mapped map_point(const PictureRect& rect, double px, double py);

// How far one wheel message scrolls: `lines` per notch of 120, 16 units a
// line, in floating point so that the fractions of a notch a smooth wheel
// sends are not lost.
double wheel_amount(int lines, int delta);

// Under the session lock: to the running session, or dropped without one.
void send_input(Shared& shared, const InputEvent& event);

void push_event(Window& window, InputEvent event);
// Sends the due events in order and arms timer 3 for the tail's next one.
void schedule_tail(Window& window, std::vector<InputEvent> events);
void send_key(Window& window, std::string_view code_name, bool down);
void wheel(Window& window, std::uint32_t message, vd_platform::win::WParam wparam);

// The input part of the screen child's procedure: a result when the message
// is handled here, nothing when it goes on to the rest of the procedure.
std::optional<vd_platform::win::LResult> screen_message(Window& window, std::uint32_t message,
                                                        vd_platform::win::WParam wparam, vd_platform::win::LParam lparam);
// A new host shape or picture size while the pointer rests on the screen
// child: its cursor is chosen again at once. (The layer shows the arrow once
// the cursor in use is destroyed, and no WM_SETCURSOR comes before the
// pointer moves.)
void refresh_cursor(Window& window);
// Timer 3: the tail's due events.
void on_tail_timer(Window& window);
// WM_DESTROY: the releases still waiting in the tail, then everything held,
// straight to the session; the hook goes.
void on_destroy(Window& window);

// The keyboard hook's side of the window.
struct HookState {
    vd_input_win::hook::Swallowed swallowed;
    std::shared_ptr<Shared> shared;
    vd_platform::win::Hwnd hwnd;
};
bool hook_callback(HookState& state, const vd_input_win::hook::HookedKey& key);

struct HookedKeyEntry {
    std::string name;
    bool down = false;
    friend bool operator==(const HookedKeyEntry&, const HookedKeyEntry&) = default;
};
// Empties the thread's list of keys the hook took.
std::vector<HookedKeyEntry> take_hooked_keys();
// WM_APP + 2: the keys the hook took, sent in order.
void on_hooked_keys(Window& window);

// The hook while it is held, and whether the last try was refused.
struct KeyboardHook {
    std::optional<vd_input_win::hook::Hook> hook;
    bool refused = false;
    bool held() const { return hook.has_value(); }
};

// Holds the hook exactly while the window is active, system shortcuts are on
// and the session is live; called whenever one of those changes. A refused
// grab is tried again while it is wanted: when another grab lets the
// keyboard go (WM_KEYBOARD_FREED) and on timer 5.
void update_hook(Window& window);
// The user's switch for this window (not saved as the setting).
void toggle_system_keys(Window& window);

}  // namespace vd_viewer::win::input
