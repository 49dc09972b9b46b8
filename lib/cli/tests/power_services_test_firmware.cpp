// The power service's calls the command "power" makes, answering as the test sets, for the
// command's tests without the service's thread.
#include "power.h"

extern "C" {
PowerInfo power_test_info;
PowerPdInfo power_test_pd_info;
int power_test_off_refusals; // power_off refuses this many times, then accepts
int power_test_off_calls;
int power_test_reboot_mode = -1;
int power_test_charge_enable = -1;
uint32_t power_test_charge_current;
uint32_t power_test_pd_mode;
}

bool power_off(Power* power) {
    (void)power;
    power_test_off_calls++;
    return power_test_off_calls > power_test_off_refusals;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    power_test_reboot_mode = mode;
}

void power_get_info(Power* power, PowerInfo* info) {
    (void)power;
    *info = power_test_info;
}

void power_charge_enable(Power* power, bool enable) {
    (void)power;
    power_test_charge_enable = enable;
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    (void)power;
    power_test_charge_current = current_ma;
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    (void)power;
    *info = power_test_pd_info;
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    (void)power;
    power_test_pd_mode = voltage_mv;
}
