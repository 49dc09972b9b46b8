/*
 * Ties the board's signal names to port pins and prepares what those pins share: the port clocks
 * and the external interrupt lines. The early init has to run before the pins are used, and its
 * counterpart undoes it in reverse order. The remaining functions wrap one pin, the front
 * display's power line, so that callers need not know which pin it is. That pin is an output that
 * also reports its own edges, so its set-up comes before the calls that drive or watch it.
 */
#include "vexa_hal_resources.h"

#include "vexa_hal_bus.h"
#include "vexa_hal_interrupt.h"

// In C++ a const object at file scope is private to its file unless it was declared extern first.
// The header's declarations make these pins visible elsewhere, so a new pin needs its line there
// too.
const GpioPin gpio_log_usart_tx = {.port = GPIOC, .pin = GPIO_PIN_3};
const GpioPin gpio_log_usart_rx = {.port = GPIOC, .pin = GPIO_PIN_2};
const GpioPin gpio_usart1_tx = {.port = GPIOB, .pin = GPIO_PIN_6};
const GpioPin gpio_usart1_rx = {.port = GPIOB, .pin = GPIO_PIN_7};
const GpioPin gpio_usart1_rts = {.port = GPIOB, .pin = GPIO_PIN_3};
const GpioPin gpio_usart1_cts = {.port = GPIOB, .pin = GPIO_PIN_4};
const GpioPin gpio_usart2_tx = {.port = GPIOA, .pin = GPIO_PIN_2};
const GpioPin gpio_usart2_rx = {.port = GPIOA, .pin = GPIO_PIN_3};
const GpioPin gpio_917_irq = {.port = GPIOC, .pin = GPIO_PIN_6};
// PC7, the same pin as gpio_audio_en below. A mode or level set through one name changes the other
// as well.
const GpioPin gpio_917_swo = {.port = GPIOC, .pin = GPIO_PIN_7};
const GpioPin gpio_917_rst = {.port = GPIOA, .pin = GPIO_PIN_4};
const GpioPin gpio_audio_en = {.port = GPIOC, .pin = GPIO_PIN_7};
const GpioPin gpio_i2s_sck = {.port = GPIOA, .pin = GPIO_PIN_8};
const GpioPin gpio_i2s_fs = {.port = GPIOA, .pin = GPIO_PIN_9};
const GpioPin gpio_i2s_sd = {.port = GPIOA, .pin = GPIO_PIN_10};
const GpioPin gpio_i2c_scl = {.port = GPIOB, .pin = GPIO_PIN_8};
const GpioPin gpio_i2c_sda = {.port = GPIOB, .pin = GPIO_PIN_9};
const GpioPin gpio_bq25798_irq = {.port = GPIOC, .pin = GPIO_PIN_0};
const GpioPin gpio_back_display_spi_sclk = {.port = GPIOA, .pin = GPIO_PIN_5};
const GpioPin gpio_back_display_spi_sdin = {.port = GPIOA, .pin = GPIO_PIN_7};
const GpioPin gpio_back_display_cs = {.port = GPIOA, .pin = GPIO_PIN_6};
const GpioPin gpio_back_display_dc = {.port = GPIOC, .pin = GPIO_PIN_4};
const GpioPin gpio_back_display_vcc_en = {.port = GPIOA, .pin = GPIO_PIN_0};
const GpioPin gpio_back_display_fr = {.port = GPIOC, .pin = GPIO_PIN_5};
const GpioPin gpio_front_display_dclk_ospi_clk = {.port = GPIOB, .pin = GPIO_PIN_10};
const GpioPin gpio_front_display_sdi_ospi_d0 = {.port = GPIOB, .pin = GPIO_PIN_1};
const GpioPin gpio_front_display_le_ospi_d1 = {.port = GPIOB, .pin = GPIO_PIN_0};
const GpioPin gpio_front_display_gclk = {.port = GPIOB, .pin = GPIO_PIN_2};
const GpioPin gpio_front_display_scan_clk = {.port = GPIOB, .pin = GPIO_PIN_13};
const GpioPin gpio_front_display_scan_sdi = {.port = GPIOC, .pin = GPIO_PIN_1};
const GpioPin gpio_front_display_scan_latch = {.port = GPIOA, .pin = GPIO_PIN_1};
const GpioPin gpio_front_display_power_en = {.port = GPIOB, .pin = GPIO_PIN_12};
const GpioPin gpio_ucpd_cc1 = {.port = GPIOA, .pin = GPIO_PIN_15};
const GpioPin gpio_ucpd_cc2 = {.port = GPIOB, .pin = GPIO_PIN_15};
const GpioPin gpio_usb_dm = {.port = GPIOA, .pin = GPIO_PIN_11};
const GpioPin gpio_usb_dp = {.port = GPIOA, .pin = GPIO_PIN_12};
const GpioPin gpio_sd_card_ck = {.port = GPIOC, .pin = GPIO_PIN_12};
const GpioPin gpio_sd_card_cmd = {.port = GPIOD, .pin = GPIO_PIN_2};
const GpioPin gpio_sd_card_d0 = {.port = GPIOC, .pin = GPIO_PIN_8};
const GpioPin gpio_sd_card_d1 = {.port = GPIOC, .pin = GPIO_PIN_9};
const GpioPin gpio_sd_card_d2 = {.port = GPIOC, .pin = GPIO_PIN_10};
const GpioPin gpio_sd_card_d3 = {.port = GPIOC, .pin = GPIO_PIN_11};

namespace {

// Ports A to J are all clocked, though the pins named above lie on A to D.
constexpr VexaHalBus kGpioClocks[] = {
    VexaHalBusGPIOA, VexaHalBusGPIOB, VexaHalBusGPIOC, VexaHalBusGPIOD, VexaHalBusGPIOE,
    VexaHalBusGPIOF, VexaHalBusGPIOG, VexaHalBusGPIOH, VexaHalBusGPIOI, VexaHalBusGPIOJ,
};

constexpr IRQn_Type kExtiLines[] = {
    EXTI0_IRQn, EXTI1_IRQn, EXTI2_IRQn, EXTI3_IRQn, EXTI4_IRQn, EXTI5_IRQn, EXTI6_IRQn, EXTI7_IRQn,
    EXTI8_IRQn, EXTI9_IRQn, EXTI10_IRQn, EXTI11_IRQn, EXTI12_IRQn, EXTI13_IRQn, EXTI14_IRQn, EXTI15_IRQn,
};

} // namespace

extern "C" void vexa_hal_resources_init_early(void) {
    // Clocks come first, since a port's registers do not respond while its clock is off.
    for(VexaHalBus bus : kGpioClocks) vexa_hal_bus_enable(bus);
    for(IRQn_Type line : kExtiLines) vexa_hal_nvic_enable(line);
}

extern "C" void vexa_hal_resources_deinit_early(void) {
    // Interrupts go off before the clocks, so no handler runs against a port that has already lost
    // its clock.
    for(IRQn_Type line : kExtiLines) NVIC_DisableIRQ(line);
    for(VexaHalBus bus : kGpioClocks) vexa_hal_bus_disable(bus);
}

extern "C" void vexa_hal_display_power_pin_init(void) {
    // The edge triggers stay when the pin becomes an output: the line keeps
    // reporting the pin's level, whoever changes it.
    // (The line is still masked here, so the output set-up leaves it alone.)
    vexa_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // The order matters: the last call decides the mode, so the pin ends up as an output. Neither
    // call here states a level; that is left to the enable and disable functions.
    vexa_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
}

extern "C" void vexa_hal_display_power_enable(void) {
    vexa_hal_gpio_write(&gpio_front_display_power_en, true);
}

extern "C" void vexa_hal_display_power_disable(void) {
    vexa_hal_gpio_write(&gpio_front_display_power_en, false);
}

extern "C" bool vexa_hal_display_power_pin_read(void) {
    // Asks the pin itself and keeps no copy of the state, so a change made elsewhere is seen too.
    return vexa_hal_gpio_read(&gpio_front_display_power_en);
}

extern "C" void vexa_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* context) {
    // Only registers the callback; the two functions below switch its interrupt on and off for the
    // same pin.
    vexa_hal_gpio_add_int_callback(&gpio_front_display_power_en, cb, context);
}

extern "C" void vexa_hal_display_power_pin_interrupt_enable(void) {
    vexa_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

extern "C" void vexa_hal_display_power_pin_interrupt_disable(void) {
    vexa_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
