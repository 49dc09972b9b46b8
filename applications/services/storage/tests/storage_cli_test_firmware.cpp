// The power service's reboot as the command "storage" calls it, for the command's tests:
// the mode is recorded instead of restarting the device.
#include "power.h"

extern "C" {
int storage_cli_test_reboot_mode = -1;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    __atomic_store_n(&storage_cli_test_reboot_mode, static_cast<int>(mode), __ATOMIC_SEQ_CST);
}
