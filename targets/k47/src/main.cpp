// The program entry: the core runtime and the early hardware, then either the
// kernel with the "Init" thread or, once after an update was armed, the
// boot-time update stage.
#include "core/check.h"
#include "core/thread.h"
#include "orvanta.h"
#include "platform_boot.h"
#include "vexa.h"
#include "vexa_hal.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_power_reset.h"
#include "vexa_hal_serial_control.h"

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kConsoleBaudRate = 230400;
constexpr uint32_t kUpdateSettleUs = 200000;

int32_t init_task(void* context) {
    (void)context;
    vexa_hal_init();
    vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUsart6, kConsoleBaudRate);
    orvanta_init();
    vexa_background();
}

} // namespace

int main(void) {
    vexa_init();
    vexa_hal_init_early();

    VexaThread* init = vexa_thread_alloc_ex("Init", kInitStackSize, init_task, NULL);
    vexa_thread_set_priority(init, VexaThreadPriorityInit);

    if(vexa_hal_nvm_get_boot_mode() != VexaHalNvmBootModeUpdate) {
        vexa_thread_start(init);
        vexa_run();
        vexa_crash("Kernel is Dead");
    }

    // The scheduler is not running: spin. Normal first, so whether the stage
    // starts the updater or fails, the next boot is a normal one.
    vexa_hal_cortex_delay_us(kUpdateSettleUs);
    vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeNormal);
    platform_boot_to_update();
    vexa_hal_power_reset();
}
