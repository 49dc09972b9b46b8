/*
 * Answers the power and front-display calls for a test: the info, off, reboot and brightness
 * functions ignore the handle they are given and record the call in one shared struct. A mutex
 * guards that struct, and a test sets or reads it through power_test_peers_with.
 */
#include "power_test_peers.h"

#include "front_display.h"

#include <mutex>

namespace {
std::mutex peers_lock;
PowerTestPeers peers;
} // namespace

extern "C" {

void power_test_peers_with(void (*body)(PowerTestPeers* p, void* context), void* context) {
    std::lock_guard<std::mutex> hold(peers_lock);
    // `body` runs with the lock held and std::mutex is not recursive, so it must not call the
    // locking functions below.
    body(&peers, context);
}

void power_get_info(Power* power, PowerInfo* info) {
    (void)power;
    std::lock_guard<std::mutex> hold(peers_lock);
    *info = peers.info;
    peers.info_calls++;
}

bool power_off(Power* power) {
    (void)power;
    std::lock_guard<std::mutex> hold(peers_lock);
    peers.off_calls++;
    return false;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    std::lock_guard<std::mutex> hold(peers_lock);
    peers.reboot_calls++;
    peers.reboot_mode = static_cast<uint8_t>(mode);
}

// Degrees as they stand: the conversion is the power service's own and tested there.
float power_get_temperature_battery_celsius(float temperature_battery_percent) {
    return temperature_battery_percent;
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    (void)front_display;
    std::lock_guard<std::mutex> hold(peers_lock);
    peers.brightness_calls++;
    peers.brightness = brightness;
}

} // extern "C"
