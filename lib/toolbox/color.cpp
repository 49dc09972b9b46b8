/*
 * Splits a 0xRRGGBB number into its colour bytes: 0x102030 gives r 0x10, g 0x20, b 0x30.
 */
#include "toolbox/color.h"

#include "core/check.h"

Color color_hex_to_rgb(uint32_t hex) {
    vexa_check(hex < 0x1000000U);
    return Color{
        .b = static_cast<uint8_t>(hex & 0xFFU),
        .g = static_cast<uint8_t>((hex >> 8) & 0xFFU),
        .r = static_cast<uint8_t>((hex >> 16) & 0xFFU),
    };
}
