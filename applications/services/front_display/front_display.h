/**
 * @file front_display.h
 * The front display service: the 72 x 16 RGB LED matrix. Frames of the GUI
 * (3456 bytes, B, G, R a pixel) go through a brightness-and-gamma table to the
 * LED driver chain by DMA in step with the scan; brightness from a setting or
 * the ambient light.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72U
#define FRONT_DISPLAY_HEIGHT 16U
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_PIXELS * 3U)

/** The brightness setting that follows the ambient light. */
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255U

typedef struct FrontDisplaySrv FrontDisplaySrv;

/** Hands a frame over and waits until the service has copied it (and armed its transfer if idle). */
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer);
/** 0..100 percent, 255 automatic; 101..254 are stored and act as 100. Returns at once. */
void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness);
/** The stored setting. */
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display);
/** The effective brightness in percent: the override unless automatic, else from the light level. */
uint8_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);

/** The service thread's entry. */
int32_t front_display_srv(void* context);

#ifdef __cplusplus
}
#endif
