#pragma once
// The keyboard hook: every key of the keyboard goes to the callback of the
// thread's hook before anything else sees it, and a key the callback takes
// (returns true for) reaches neither the local desktop nor any window.
//
// On X11 the hook is an active keyboard grab on a shown top-level window of
// the calling thread. A grab takes the keys of every program, so the owner
// holds a hook only while its window is in front and only for as long as it
// needs one; the callback runs on the owning thread, from inside its message
// loop, and must return quickly.

#include <vd_platform/win/keys.hpp>
#include <vd_platform/win/types.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_input_win::hook {

struct HookedKey {
    std::uint32_t vk = 0;     // sided: VK_LSHIFT, VK_RCONTROL...
    std::uint32_t time = 0;   // event time in milliseconds
    std::uint16_t scan = 0;   // with 0x100 for an extended key; 0 for a key without one
    bool down = false;
    // Synthesised by another program. The X server does not tell XTEST
    // input from typing, so every key counts as typed there.
    bool injected_by_other = false;
    friend bool operator==(const HookedKey&, const HookedKey&) = default;
};

// True: swallow the key.
using Callback = std::function<bool(const HookedKey&)>;

// The installed hook. Dropping it releases the keyboard and the thread's callback.
class Hook {
public:
    Hook() = default;
    Hook(Hook&& other) noexcept;
    Hook& operator=(Hook&& other) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook();

    bool installed() const { return installed_; }

private:
    friend std::expected<Hook, std::string> install(vd_platform::win::Hwnd top, Callback callback);
    Hook(vd_platform::win::KeyboardGrab grab) : grab_(std::move(grab)), installed_(true) {}
    void remove();

    vd_platform::win::KeyboardGrab grab_;
    bool installed_ = false;
};

// Installs the hook for the calling thread on its top-level window `top`.
// At most one per thread: a second install fails with "a keyboard hook is
// already installed on this thread" and leaves the first one working.
std::expected<Hook, std::string> install(vd_platform::win::Hwnd top, Callback callback);

// Stores the callback in the calling thread's slot, dropping an earlier one.
void set_callback(Callback callback);
bool has_callback();

// What the grab hands the hook for each key: the thread's callback decides,
// unless the slot is empty or already in a call (a nested key), when the key
// passes on. Exposed for the window layer's filter and for tests.
bool hook_proc(const vd_platform::win::RawKey& raw) noexcept;

// The name a hooked key travels under: none without a scan code, otherwise as
// a window's key message (key_name).
std::optional<std::string_view> hooked_key_name(const HookedKey& key);

// The scan codes whose key-down was swallowed and whose key-up is still to
// come: the up of a swallowed down is swallowed too, even once the window
// is no longer in front or the session has ended, so the local desktop never
// sees the release of a key it never saw go down.
class Swallowed {
public:
    // `eligible`: the window is in front and its session is live.
    bool decide(const HookedKey& key, bool eligible);
    const std::vector<std::uint16_t>& pending() const { return scans_; }

private:
    std::vector<std::uint16_t> scans_;
};

}  // namespace vd_input_win::hook
