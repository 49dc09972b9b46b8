/**
 * @file vexa_hal_resources.h
 * The board's pins by name, the GPIO clocks and EXTI lines, and the front
 * display's power line.
 */
#pragma once

#include <stdbool.h>

#include "vexa_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_log_usart_rx;
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_917_irq;
extern const GpioPin gpio_917_swo;
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_audio_en;
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_i2c_sda;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_back_display_fr;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;

/** Every GPIO port clock on; the sixteen EXTI lines enabled at NVIC priority 10. */
void vexa_hal_resources_init_early(void);
/** The EXTI lines off and every GPIO port clock off (before a jump). */
void vexa_hal_resources_deinit_early(void);

/** PB12 with pull-up and both edge triggers, then a push-pull output. */
void vexa_hal_display_power_pin_init(void);
void vexa_hal_display_power_enable(void);
void vexa_hal_display_power_disable(void);
bool vexa_hal_display_power_pin_read(void);
void vexa_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* context);
void vexa_hal_display_power_pin_interrupt_enable(void);
void vexa_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
