/**
 * @file color.h
 * The firmware's three-byte colour, stored blue, green, red: the order the graphics
 * library and the status lights use, so it passes to both without conversion.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

#ifdef __cplusplus
static_assert(sizeof(Color) == 3, "Color is three bytes: blue, green, red");
#endif

/** 0xRRGGBB to a Color; a value of 0x1000000 or more stops the system. */
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
