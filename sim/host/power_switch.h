// The device's power switch as k47-sim works it: SIGTERM to the firmware process
// switches the device off in order (see power_switch.cpp).
#pragma once

namespace k47sim {

// Installs the SIGTERM handler and the thread that carries the switch-off out.
void power_switch_install();

}  // namespace k47sim
