/**
 * @file ssd1320.h
 * The SSD1320 grey-scale OLED controller of the back display on SPI1: its
 * bring-up, commands and 160 x 80 frames at 4 bits a pixel. Each call takes
 * and gives the back display's SPI handle; the data/command line is driven
 * here.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vexa_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_FRAME_SIZE 6400U
/** Display RAM rows: twice the panel's 80, so a frame can be written where the panel is not looking. */
#define SSD1320_RAM_ROWS 160U
#define SSD1320_PANEL_ROWS 80U

/** Records of a byte n (0 to 15) and n + 1 command bytes; 0xFE m waits m ms; 0xFF ends. */
extern const uint8_t display_init_table_ssd1320[66];

/** Supply off, the table, a cleared panel, supply on, display on. */
void ssd1320_init(void);
/** One frame of 6400 bytes into the whole window. */
void ssd1320_draw(const uint8_t* buf);
/** One frame into the 80 RAM rows from `first_row` (at most 80): the window 21 00 4F 22
 *  first_row 9F, then the 6400 bytes; ssd1320_draw is first_row 0. */
void ssd1320_draw_rows(const uint8_t* buf, uint8_t first_row);
/** Display start line (A2 line): the RAM row on the panel's top line, from the start of
 *  the controller's next frame (its frame-sync edge); below 160. */
void ssd1320_set_start_line(uint8_t line);
/** The window filled with zeros, 32 bytes a transfer. */
void ssd1320_clear(void);
void ssd1320_set_contrast(uint8_t contrast);
/** Display off (AE) while asleep, on (AF) otherwise. */
void ssd1320_sleep_mode(bool sleep);
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);
/** One command: data/command low, the bytes, in one hold of the handle. */
void ssd1320_send_command(VexaHalSpiBusHandle* handle, uint8_t* command, size_t len);

#ifdef __cplusplus
}
#endif
