/**
 * @file back_display.h
 * The back display service: the 160 x 80 grey OLED behind its SSD1320
 * controller. Frames of the GUI are packed to 4 bits a pixel and sent at once
 * into the half of the controller's RAM the panel does not show, shown from the
 * panel's next frame-sync edge; brightness from a setting or the ambient light.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

#define BACK_DISPLAY_WIDTH 160U
#define BACK_DISPLAY_HEIGHT 80U
/** The GUI's frame: one grey byte a pixel. */
#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)
/** The panel's frame: two pixels a byte, the left one in the low nibble. */
#define BACK_DISPLAY_PACKED_SIZE (BACK_DISPLAY_FRAME_SIZE / 2U)

/** The brightness setting that follows the ambient light. */
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255U

typedef struct BackDisplaySrv BackDisplaySrv;

/** Packs the 12800-byte frame into the draw buffer (on the caller's thread) and returns. */
void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data);
/** 0..100 percent, 255 automatic; 101..254 act as 100. Saved to the settings file. */
void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness);
/** The stored setting. */
uint8_t back_display_get_brightness(BackDisplaySrv* back_display);
/** true adds a sleep holder, false removes one; the panel sleeps while any is held. */
void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

/** The service thread's entry. */
int32_t back_display_srv(void* context);

#ifdef __cplusplus
}
#endif
