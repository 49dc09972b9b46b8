/**
 * @file front_display_driver.h
 * The LED driver chain on OCTOSPI1 (two-line, data-only) fed by a GPDMA1
 * channel, and the scan (TIM5 steps, TIM8 grey-scale bursts, the 74HC595
 * line selector on SPI2 fed by a circular DMA). Used only by the service.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "front_display.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SPI_BUF_SIZE 13824U
#define FRONT_DISPLAY_REG_WRITE_SIZE 40U
#define FRONT_DISPLAY_SCAN_LINES 24U
#define FRONT_DISPLAY_START_BLANKS 10U

typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/* The chips' configuration registers, fields from bit 0 upwards. */
typedef union {
    struct {
        uint16_t test_0_2 : 3, pwm_c : 1, data_mapping_en : 2, opt_lvl : 2, scan_line : 5, test_13 : 1,
            open_det_en : 1, reserved : 1;
    };
    uint16_t value;
} LedDriverCfg1;
typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1, igain : 8, i_div4n : 1, blanking : 5, reserved : 1;
    };
    uint16_t value;
} LedDriverCfg2;
typedef union {
    struct {
        uint16_t test_cfg : 2, up_sel : 1, test_3 : 1, pwm_add : 4, reg_en : 1, reg_map_sel : 1, test_10_11 : 2,
            test_12_14 : 3, reserved_15 : 1;
    };
    uint16_t value;
} LedDriverCfg3;
typedef union {
    struct {
        uint16_t mapping_en : 1, trim_adj : 2, trim_add_en : 1, dn_sel : 2, dn_en : 1, open_scan : 1, test_8_9 : 2,
            test_10_11 : 2, test_12 : 1, test_13 : 1, pwm_add_en : 1, reserved : 1;
    };
    uint16_t value;
} LedDriverCfg4;


typedef void (*FrontDisplayCallback)(void* context);

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXELS];
    uint32_t dma_channel;
    uint32_t refresh_count;
    uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

/* Pure tables and encodings. */
void front_display_gamma_lut_generate(uint16_t* lut, uint32_t brightness);
void front_display_index_lut_generate(uint16_t* lut);
/** One 16-bit word as 4 bytes, latch enable high in its last `le_cycles` cycles (0..16). */
void led_driver_encode_word(uint8_t* out, uint16_t value, uint32_t le_cycles);
/** A whole frame (3456 bytes B, G, R) into 13824 bytes. */
void led_driver_encode_buffer(const uint8_t* frame, uint8_t* out, const uint16_t* gamma_lut, const uint16_t* index_lut);
/** The 40 bytes of a register write: Preactive, three groups of values[2], values[1], values[0], the command. */
void led_driver_encode_reg(uint8_t* out, LedDriverCommand command, const uint16_t values[3]);

/* The driver. */
void front_display_driver_init(uint8_t brightness);
void front_display_driver_deinit(void);
void front_display_driver_start(void);
void front_display_driver_send_frame(const uint8_t* frame);
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/** The driver's state (tests read it). */
FrontDisplayDriver* front_display_driver_get(void);
/** TIM5's sync point: the Vsync of the start-up and the start of the armed transfer. */
void front_display_driver_sync_point(void);

/* The scan. */
void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
void front_display_scan_output_enable(bool enable);
void front_display_scan_data_sync_enable(void);

#ifdef __cplusplus
}
#endif
