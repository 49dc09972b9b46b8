// A key held in the window, as the device must feel it: as long in the device's time as the
// person held it in host time, at every time scale. At K47_SIM_TIME_SCALE 10, 100 ms of a
// person's hold is 1000 ms of device time, a long press; so where the device runs faster than
// the host, a key's press is held back until its release (or until it has been held for
// kHoldBackMs of host time, which makes it long whatever follows) and then replayed: the
// press, and the release as many device milliseconds later as the host's hold lasted.
// A key held back longer than that reaches the device as soon as kHoldBackMs have passed and
// is released when the person lets go: the device then sees it held longer than the person
// did (scale times what was held after kHoldBackMs), which only adds repeats to a long press.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace k47sim {

class WindowKeyHolds {
public:
    static constexpr uint64_t kHoldBackMs = 500;
    static constexpr unsigned kKeys = 3;

    struct Clocks {
        std::function<uint64_t()> host_ms;    // the person's time
        std::function<uint64_t()> device_ms;  // the device's time
        // Calls `fn` once the device's time has reached `due_ms`.
        std::function<void(uint64_t due_ms, std::function<void()> fn)> at_device_ms;
    };
    // `scale`: device milliseconds a host millisecond; `send`: the key's press or release to the device.
    WindowKeyHolds(Clocks clocks, double scale, std::function<void(unsigned key, bool pressed)> send);

    // The window's key down and up of key 0 .. kKeys - 1 (a second down while held is ignored).
    void down(unsigned key);
    void up(unsigned key);

private:
    struct Hold {
        bool down = false, press_sent = false;
        uint64_t host_down_ms = 0, press_device_ms = 0;
        uint64_t generation = 0;  // a held-back press due later belongs to this hold only
    };
    void press_locked(unsigned key);

    Clocks clocks_;
    double scale_;
    std::function<void(unsigned, bool)> send_;
    std::mutex m_;
    Hold holds_[kKeys];
};

}  // namespace k47sim
