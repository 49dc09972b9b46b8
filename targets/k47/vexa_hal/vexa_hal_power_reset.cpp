#include "vexa_hal_power_reset.h"

#include "core/kernel.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_sai.h"

extern "C" void vexa_hal_power_reset(void) { vexa_hal_cortex_system_reset(); }

extern "C" void vexa_hal_power_reset_917(bool to_dfu) {
    // The boot-mode line is the amplifier enable pin too; both lines idle high.
    vexa_hal_gpio_write(&gpio_917_swo, true);
    vexa_hal_gpio_write(&gpio_917_rst, true);
    vexa_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vexa_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if(to_dfu) vexa_hal_gpio_write(&gpio_917_swo, false);
    vexa_hal_gpio_write(&gpio_917_rst, false);
    vexa_delay_ms(20);
    vexa_hal_gpio_write(&gpio_917_rst, true);
    // The co-processor samples its boot-mode line after leaving reset: held either way, since
    // the amplifier's idle level (low) would start the boot loader on a normal reset too.
    vexa_delay_ms(150);
    // Floating, the shared line would leave the amplifier silent and let a reset of the
    // co-processor's own start its boot loader: it goes back to what the amplifier needs.
    if(!vexa_hal_sai_amplifier_restore()) vexa_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vexa_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}
