/**
 * @file vexa_hal_gpio.h
 * Pins: configuration, level, and the sixteen external-interrupt lines with
 * one callback each (line n serves pin n of whichever port is routed to it).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <k47_device.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    GPIO_TypeDef* port; /**< GPIOA .. GPIOJ */
    uint16_t pin;       /**< a mask with exactly one bit set */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/** Alternate functions of the pin multiplexer, by (number, peripheral). */
typedef enum {
    GpioAltFn0MCO = 0,
    GpioAltFn0SWJ = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn1TIM2 = 1,
    GpioAltFn2TIM3 = 2,
    GpioAltFn2TIM4 = 2,
    GpioAltFn2TIM5 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn4I2C2 = 4,
    GpioAltFn4I2C3 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn6SPI3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn8SDMMC1 = 8,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10USB_HS = 10,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn14TIM15 = 14,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

/** One callback slot per EXTI line. */
extern GpioInterrupt gpio_interrupt[16];

void vexa_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/** The same without an alternate function; the alternate-function modes are a contract violation. */
void vexa_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/** No pull, low speed. */
void vexa_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Stores the callback of the pin's line (which must be free) and unmasks it. */
void vexa_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void vexa_hal_gpio_enable_int_callback(const GpioPin* gpio);
void vexa_hal_gpio_disable_int_callback(const GpioPin* gpio);
/** Masks the line, clears its pending flags and frees it (also from the line's own callback). */
void vexa_hal_gpio_remove_int_callback(const GpioPin* gpio);

/** An edge of the pin's line is flagged and its callback has not yet finished (masked
 *  interrupts or a masked line hold it). Read with interrupts masked, together with what
 *  the callback changes, it tells whether an edge is still to be counted. */
bool vexa_hal_gpio_int_pending(const GpioPin* gpio);

/** Index of the lowest set bit of the mask, 16 for none. */
uint8_t vexa_hal_gpio_get_pin_num(const GpioPin* gpio);

static inline void vexa_hal_gpio_write(const GpioPin* gpio, bool state) {
    gpio->port->BSRR = state ? (uint32_t)gpio->pin : (uint32_t)gpio->pin << 16;
}

static inline bool vexa_hal_gpio_read(const GpioPin* gpio) {
    return (gpio->port->IDR & gpio->pin) != 0U;
}

#ifdef __cplusplus
}
#endif
