/*
 * Provides table-based sine and cosine, range mapping, cubic Bezier curves and square roots, with
 * integers going in and coming out. Floating point is used in filling the sine table and in
 * solving the easing curve. The sine table is built on the first call and only read afterwards;
 * cosine and the finer sine and cosine pair are derived from it.
 */
#include "lv_math.h"

#include <math.h>

namespace {
/* sin(k degrees) * 32767, rounded, for k = 0..89, and LV_TRIGO_SIN_MAX at 90. */
struct SinTable {
    int32_t v[91];
    SinTable()
    {
        for(int k = 0; k < 90; k++) v[k] = (int32_t)lround(sin((double)k * M_PI / 180.0) * 32767.0);
        v[90] = LV_TRIGO_SIN_MAX;
    }
};
const SinTable & sin_table()
{
    static const SinTable t;
    return t;
}
}

int32_t lv_trigo_sin(int16_t angle)
{
    // The remainder keeps the sign of angle, so negatives are lifted into 0..359. One quarter of
    // the wave then serves all four: 200 degrees reads -t[20], 120 reads t[60].
    int32_t a = angle % 360;
    if(a < 0) a += 360;
    const int32_t * t = sin_table().v;
    if(a < 90) return t[a];
    if(a < 180) return t[180 - a];
    if(a < 270) return -t[a - 180];
    return -t[360 - a];
}

int32_t lv_trigo_cos(int16_t angle)
{
    return lv_trigo_sin((int16_t)(angle + 90));
}

void lv_trigo_sincos_1024(int32_t angle, int32_t * sin_out, int32_t * cos_out)
{
    int32_t low = angle / 10;
    // Division truncates toward zero, so a negative angle has rem at or below zero and the weights
    // extend the line instead: -5 gives low 0, rem -5 and weights 15 and -5.
    int32_t rem = angle - low * 10;
    int32_t s1 = lv_trigo_sin((int16_t)low), s2 = lv_trigo_sin((int16_t)(low + 1));
    int32_t c1 = lv_trigo_cos((int16_t)low), c2 = lv_trigo_cos((int16_t)(low + 1));
    *sin_out = ((s1 * (10 - rem) + s2 * rem) / 10) >> (LV_TRIGO_SHIFT - 10);
    *cos_out = ((c1 * (10 - rem) + c2 * rem) / 10) >> (LV_TRIGO_SHIFT - 10);
}

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out)
{
    // The four tests cover rising and falling input ranges. When both ends are equal, one of the
    // first two always returns, so delta_in below is never zero.
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    int64_t delta_in = (int64_t)max_in - min_in;
    int64_t delta_out = (int64_t)max_out - min_out;
    return (int32_t)(((int64_t)(x - min_in) * delta_out) / delta_in + min_out);
}

static double bezier_axis(double t, double p1, double p2)
{
    // The end points are fixed at 0 and 1, so the term of the first drops out and that of the last
    // is t cubed.
    double u = 1.0 - t;
    return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
}

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if(x <= 0) return 0;
    if(x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    const double scale = (double)LV_BEZIER_VAL_MAX;
    double target = x / scale;
    double px1 = x1 / scale, px2 = x2 / scale;
    /* x(t) is monotonic for control abscissas in [0, 1]: bisection always converges. */
    double lo = 0.0, hi = 1.0, t = target;
    // Each pass halves the interval holding the t whose x is the target; the y is then taken at
    // that same t.
    for(int i = 0; i < 60; i++) {
        t = (lo + hi) / 2.0;
        if(bezier_axis(t, px1, px2) < target) lo = t;
        else hi = t;
    }
    double y = bezier_axis(t, y1 / scale, y2 / scale) * scale;
    return (int32_t)(y >= 0 ? y + 0.5 : y - 0.5);
}

int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3)
{
    int64_t tt = t;
    int64_t r = LV_BEZIER_VAL_MAX - tt;
    // The weights add up to 1024 cubed, or 2^30, hence the shift by 30 and the 64-bit sums. Half
    // way (t = 512) the values 0, 0, 1024, 1024 give 512.
    int64_t v = r * r * r * u0 + 3 * r * r * tt * (int64_t)u1 + 3 * r * tt * tt * u2 + tt * tt * tt * u3;
    return (int32_t)(v >> (3 * LV_BEZIER_VAL_SHIFT));
}

void lv_sqrt(uint32_t x, lv_sqrt_res_t * q, uint32_t mask)
{
    /* Bit by bit from the top: the root of x * 256 is the root of x in 1/16. */
    uint32_t v = x << 8;
    uint32_t root = 0;
    for(; mask; mask >>= 1) {
        // A bit stays if the square still fits. For x = 2, v is 512 and the root 22 (22 * 22 =
        // 484), so i is 1 and f is 96, which reads as 1.375.
        uint32_t trial = root | mask;
        if(trial * trial <= v) root = trial;
    }
    q->i = (uint16_t)(root >> 4);
    q->f = (uint16_t)((root & 0xF) << 4);
}

int32_t lv_sqrt32(uint32_t x)
{
    uint32_t root = 0;
    for(uint32_t bit = 1u << 15; bit; bit >>= 1) {
        uint32_t trial = root | bit;
        if((uint64_t)trial * trial <= x) root = trial;
    }
    return (int32_t)root;
}
