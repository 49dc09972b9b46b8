/**
 * @file display_test.h
 * The display test patterns of FrontDisplayTest and BackDisplayTest, drawn on a Canvas.
 * Drawing calls are made on the GUI thread or under the GUI lock.
 */
#pragma once

#include "canvas.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_TEST_PATTERN_COUNT 14
#define FRONT_DISPLAY_TEST_COLOR_COUNT 7
#define BACK_DISPLAY_TEST_PATTERN_COUNT 13
#define BACK_DISPLAY_TEST_COLOR_COUNT 16

typedef uint8_t FrontDisplayTestPattern; /**< 0 "Chess" .. 13 "Animated Fill 50% Noise" */

typedef enum : uint8_t {
    FrontDisplayTestColorRed = 0,
    FrontDisplayTestColorGreen = 1,
    FrontDisplayTestColorBlue = 2,
    FrontDisplayTestColorYellow = 3,
    FrontDisplayTestColorCian = 4,
    FrontDisplayTestColorPurple = 5,
    FrontDisplayTestColorWhite = 6,
} FrontDisplayTestColor;

typedef uint8_t BackDisplayTestPattern; /**< 0 "Fill" .. 12 "Tearing H" */
typedef uint8_t BackDisplayTestColor; /**< row 0 is white (level 15), row 15 black (level 0) */

/** Begin, clear, `pattern` in `color`, end. */
void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern, FrontDisplayTestColor color);
const char* front_display_get_pattern_str(FrontDisplayTestPattern pattern);
const char* front_display_get_color_str(FrontDisplayTestColor color);

/** Begin, clear, line width 1, `pattern` with grey row `color`, end. */
void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern, BackDisplayTestColor color);
const char* back_display_test_pattern_to_string(BackDisplayTestPattern pattern);

#ifdef __cplusplus
}
#endif
