// The initialisation sequences. Each board module adds its step where the
// order below names it; modules not yet in the tree take their places
// between the steps shown.
#include "vexa_hal.h"

#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_flash.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_mpu.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_os.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_rtc.h"
#include "vexa_hal_sai.h"
#include "vexa_hal_sdmmc.h"
#include "vexa_hal_serial_control.h"
#include "vexa_hal_spi.h"
#include "vexa_hal_usb.h"

// Runs the early steps in the order their dependencies need. The clock step comes near the start
// because it gives SystemCoreClock its first value, from which the tick period is computed.
extern "C" void vexa_hal_init_early(void) {
    vexa_hal_cortex_init_early();
    vexa_hal_clock_init_early();
    // Holds every APB peripheral in reset with its clock off. Moved further down, it would wipe
    // out whatever the steps before it had enabled there.
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_os_init();
    vexa_hal_spi_config_init_early();
    vexa_hal_i2c_init_early();
    vexa_hal_rtc_init_early();
    vexa_hal_nvm_init_early();
}

// Reverse order of the early start. The cortex, OS, SPI and NVM steps have no counterpart here.
extern "C" void vexa_hal_deinit_early(void) {
    vexa_hal_rtc_deinit_early();
    vexa_hal_i2c_deinit_early();
    vexa_hal_resources_deinit_early();
    vexa_hal_dma_deinit_early();
    vexa_hal_bus_deinit_early();
    vexa_hal_clock_deinit_early();
}

extern "C" void vexa_hal_init(void) {
    vexa_hal_mpu_init();
    // Needs vexa_hal_bus_init_early to have run, since it enables SYSCFG through the checked APB
    // path.
    vexa_hal_clock_init();
    vexa_hal_nvm_init();
    vexa_hal_sdmmc_init(false);
    vexa_hal_random_init();
    vexa_hal_serial_control_init();
    vexa_hal_rtc_init();
    vexa_hal_interrupt_init();
    vexa_hal_flash_init();
    vexa_hal_spi_config_init();
    vexa_hal_i2c_init();
    vexa_hal_usb_init();
    vexa_hal_sai_init();
}
