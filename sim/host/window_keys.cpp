/*
 * Turns the window's key downs and ups into sends timed on the device's clock. `down` sends the
 * press or schedules it; `up` sends a press still owed, then sends or schedules the release. One
 * mutex guards the hold records, and the scheduled callbacks take it themselves.
 */
#include "window_keys.h"

namespace k47sim {

WindowKeyHolds::WindowKeyHolds(Clocks clocks, double scale, std::function<void(unsigned, bool)> send)
    : clocks_(std::move(clocks)), scale_(scale), send_(std::move(send)) {}

void WindowKeyHolds::press_locked(unsigned key) {
    Hold& h = holds_[key];
    h.press_sent = true;
    h.press_device_ms = clocks_.device_ms();
    send_(key, true);
}

void WindowKeyHolds::down(unsigned key) {
    if(key >= kKeys) return;
    std::lock_guard<std::mutex> lk(m_);
    Hold& h = holds_[key];
    if(h.down) return;
    h.down = true;
    h.press_sent = false;
    h.host_down_ms = clocks_.host_ms();
    const uint64_t generation = ++h.generation;
    if(scale_ <= 1.0) {
        // The device's time keeps up with the person's: the key goes as it is pressed.
        press_locked(key);
        return;
    }
    const uint64_t due = clocks_.device_ms() + static_cast<uint64_t>(static_cast<double>(kHoldBackMs) * scale_);
    // The callback must not run inside this call: m_ is held here and is not recursive.
    clocks_.at_device_ms(due, [this, key, generation] {
        std::lock_guard<std::mutex> lk(m_);
        Hold& held = holds_[key];
        if(held.generation == generation && held.down && !held.press_sent) press_locked(key);
    });
}

void WindowKeyHolds::up(unsigned key) {
    if(key >= kKeys) return;
    std::lock_guard<std::mutex> lk(m_);
    Hold& h = holds_[key];
    if(!h.down) return;
    h.down = false;
    const uint64_t held_ms = clocks_.host_ms() - h.host_down_ms;
    if(!h.press_sent) press_locked(key);
    // At scale 10, a press held 100 ms from device time 7 is sent at 1007, its release due at
    // 1107. Held 700 ms, it went at about 5007, so 5707 has passed by 7007 and the release goes
    // now.
    const uint64_t due = h.press_device_ms + held_ms;
    if(due <= clocks_.device_ms()) {
        send_(key, false);
        return;
    }
    clocks_.at_device_ms(due, [this, key] {
        std::lock_guard<std::mutex> lk(m_);
        send_(key, false);
    });
}

}  // namespace k47sim
