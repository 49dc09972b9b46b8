/**
 * @file ns4168.h
 * The NS4168 class-D amplifier: one control line, whose pulses at power-on
 * choose the high-pass filter; low is off.
 */
#pragma once

#include "vexa_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The high-pass corner, as the number of control pulses. */
typedef enum {
    Ns4168Hpf28Hz = 1,
    Ns4168Hpf40Hz = 3,
    Ns4168Hpf65Hz = 4,
    Ns4168Hpf120Hz = 5,
    Ns4168Hpf240Hz = 6,
    Ns4168Hpf458Hz = 7,
    Ns4168Hpf910Hz = 8,
    Ns4168Hpf1820Hz = 9,
    Ns4168Hpf3500Hz = 10,
    Ns4168Hpf6600Hz = 11,
    Ns4168Hpf20Hz = 12,
} Ns4168Hpf;

typedef struct {
    const GpioPin* gpio_pin; /**< the amplifier's control pin */
} NS4168;

NS4168* ns4168_alloc(const GpioPin* gpio_pin);
void ns4168_free(NS4168* ns4168);
/** Pin low, push-pull output: off. */
void ns4168_init(NS4168* ns4168);
/** The pulse train of `hpf`, then 10 ms before audio may start. */
void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf);
/** Pin low. */
void ns4168_power_off(NS4168* ns4168);

#ifdef __cplusplus
}
#endif
