// System shortcuts: the window's side of the keyboard hook. The hook's
// callback runs on the window thread from inside its message loop and must
// return quickly, so it only decides and queues; the keys are sent from the
// WM_APP + 2 handler.

#include "vd_viewer/win/input.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_platform/win/window.hpp>

namespace vd_viewer::win::input {

namespace pw = vd_platform::win;

namespace {

// Keys the hook took and the window has not yet sent; the thread's own, so
// they outlive one installation of the hook.
thread_local std::vector<HookedKeyEntry> hooked_keys;

// How soon a refused keyboard grab is tried again while it is wanted.
constexpr std::chrono::milliseconds grab_retry{250};

}  // namespace

bool hook_callback(HookState& state, const vd_input_win::hook::HookedKey& key) {
    const bool eligible = pw::get_foreground_window() == state.hwnd && state.shared->session_live.load();
    const bool swallow = state.swallowed.decide(key, eligible);
    if (swallow) {
        if (auto name = vd_input_win::hook::hooked_key_name(key)) {
            hooked_keys.push_back(HookedKeyEntry{std::string{*name}, key.down});
            pw::post_message(state.hwnd, WM_HOOK_KEYS);
        }
    }
    return swallow;
}

std::vector<HookedKeyEntry> take_hooked_keys() { return std::exchange(hooked_keys, {}); }

void on_hooked_keys(Window& w) {
    for (const auto& k : take_hooked_keys()) send_key(w, k.name, k.down);
}

void update_hook(Window& w) {
    w.thread.check();
    // A grab takes the keys of every program, not only of this window: it is
    // held no longer than a session can use the keys.
    const bool want = w.active && w.shared->system_keys.load() && w.shared->session_live.load();
    auto& k = w.keyboard_hook;
    if (want && !k.hook) {
        auto state = std::make_shared<HookState>(HookState{{}, w.shared, w.hwnd});
        auto hook = vd_input_win::hook::install(
            w.hwnd, [state](const vd_input_win::hook::HookedKey& key) { return hook_callback(*state, key); });
        if (hook) {
            k.hook = std::move(*hook);
            if (std::exchange(k.refused, false)) pw::kill_timer(w.hwnd, timer::keyboard_grab);
        } else {
            // Entering the window by Alt+Tab meets the window manager's own
            // grab, which ends a moment later: the first refusal is logged,
            // the tries after it are not.
            if (!std::exchange(k.refused, true)) log_line("system shortcuts: " + hook.error());
            pw::set_timer(w.hwnd, timer::keyboard_grab, grab_retry);
        }
    } else if (!want) {
        k.hook.reset();
        if (std::exchange(k.refused, false)) pw::kill_timer(w.hwnd, timer::keyboard_grab);
    }
}

void toggle_system_keys(Window& w) {
    w.thread.check();
    bool was = w.shared->system_keys.load();
    while (!w.shared->system_keys.compare_exchange_weak(was, !was)) {
    }
    const bool on = !was;
    log_line("system shortcuts for " + w.shared->name() + ": " +
             (on ? "on (Win, Alt+Tab go to the host while the window is in front)" : "off"));
    update_hook(w);
    // The bar's popup shows the check mark from the flag when it opens.
    pw::invalidate_rect(w.hwnd);
}

}  // namespace vd_viewer::win::input
