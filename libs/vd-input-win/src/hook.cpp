#include "vd_input_win/hook.hpp"

#include "vd_input_win/key_name.hpp"

#include <vd_input/keys.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace vd_input_win::hook {

namespace {

using vd_platform::win::VK_NUMLOCK;
using vd_platform::win::VK_PAUSE;

// The thread's callback. It is held by a shared pointer so that a hook
// removed from inside its own callback does not destroy the callable while
// it runs.
struct Slot {
    std::shared_ptr<Callback> callback;
    bool borrowed = false;
};
thread_local Slot slot;

constexpr std::string_view grab_prefix = "keyboard grab: ";

}  // namespace

void set_callback(Callback callback) {
    slot.callback = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

bool has_callback() { return slot.callback != nullptr; }

bool hook_proc(const vd_platform::win::RawKey& raw) noexcept {
    if (slot.borrowed || !slot.callback) return false;
    HookedKey key{raw.vk, raw.time, static_cast<std::uint16_t>(raw.scan < 0x200 ? raw.scan : 0), raw.down, false};
    auto callback = slot.callback;
    slot.borrowed = true;
    // noexcept: a callback that throws ends the process rather than unwinding
    // through the window layer's dispatch.
    bool swallow = (*callback)(key);
    slot.borrowed = false;
    return swallow;
}

std::expected<Hook, std::string> install(vd_platform::win::Hwnd top, Callback callback) {
    if (has_callback()) return std::unexpected(std::string{"a keyboard hook is already installed on this thread"});
    set_callback(std::move(callback));
    auto grab = vd_platform::win::KeyboardGrab::start(top, [](const vd_platform::win::RawKey& raw) { return hook_proc(raw); });
    if (!grab) {
        set_callback(nullptr);
        std::string_view why = grab.error();
        if (why.starts_with(grab_prefix)) why.remove_prefix(grab_prefix.size());
        return std::unexpected("keyboard hook: " + std::string{why});
    }
    return Hook{std::move(*grab)};
}

Hook::Hook(Hook&& other) noexcept
    : grab_(std::move(other.grab_)), installed_(std::exchange(other.installed_, false)) {}

Hook& Hook::operator=(Hook&& other) noexcept {
    if (this != &other) {
        remove();
        grab_ = std::move(other.grab_);
        installed_ = std::exchange(other.installed_, false);
    }
    return *this;
}

Hook::~Hook() { remove(); }

void Hook::remove() {
    if (!installed_) return;
    installed_ = false;
    grab_ = vd_platform::win::KeyboardGrab{};
    set_callback(nullptr);
}

std::optional<std::string_view> hooked_key_name(const HookedKey& key) {
    if (key.scan == 0) return std::nullopt;
    return key_name(key.scan, key.vk);
}

bool Swallowed::decide(const HookedKey& key, bool eligible) {
    if (std::find(scans_.begin(), scans_.end(), key.scan) != scans_.end()) {
        if (!key.down) std::erase(scans_, key.scan);
        return true;
    }
    if (!key.down) return false;
    if (!eligible || key.injected_by_other || key.scan == 0 || key.vk == VK_PAUSE) return false;
    if (key.vk != VK_NUMLOCK && !vd_input::keys::code_name(key.scan)) return false;
    scans_.push_back(key.scan);
    return true;
}

}  // namespace vd_input_win::hook
