/**
 * @file lv_math.h
 * Integer helpers: range mapping and cubic Bezier curves in 1/1024 units.
 */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1L << LV_BEZIER_VAL_SHIFT)
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f) * LV_BEZIER_VAL_MAX))

#define LV_TRIGO_SIN_MAX 32768
#define LV_TRIGO_SHIFT 15

/** The sine of a whole number of degrees (any sign) in 1/32768, from a table of 0..90 degrees. */
int32_t lv_trigo_sin(int16_t angle);
/** The cosine likewise. */
int32_t lv_trigo_cos(int16_t angle);

/**
 * Sine and cosine of an angle in 0.1 degrees, in 1/1024, as the renderer turns images and points:
 * the two whole degrees around it weighted by the tenths (integer division), then shifted down.
 */
void lv_trigo_sincos_1024(int32_t angle, int32_t * sin_out, int32_t * cos_out);

/** A square root: integer part and fraction in 1/256 (to 1/16). */
typedef struct {
    uint16_t i;
    uint16_t f;
} lv_sqrt_res_t;

/**
 * Square root of x into q. mask is the highest bit of the root times 16 to try: 0x800 is enough
 * for roots below 128 (x below 16384), 0x8000 for any x up to 2^24 (larger x overflow).
 */
void lv_sqrt(uint32_t x, lv_sqrt_res_t * q, uint32_t mask);
/** The integer square root of x, rounded down. */
int32_t lv_sqrt32(uint32_t x);

/** Maps x from [min_in, max_in] to [min_out, max_out], clamped to the ends. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

/**
 * Value of the cubic Bezier curve from (0, 0) to (1024, 1024) with control points (x1, y1) and
 * (x2, y2) at the abscissa x (all in 1/1024), as CSS cubic-bezier() defines it.
 */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/** One-dimensional cubic Bezier of the control values u0..u3 at t (1/1024). */
int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3);

#ifdef __cplusplus
}
#endif
