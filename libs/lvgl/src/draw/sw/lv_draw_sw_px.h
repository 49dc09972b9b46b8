/**
 * @file lv_draw_sw_px.h
 * The software renderer's pixel formats as types (internal, C++ only): the drawing loops are
 * templates over them, so a colour is converted once per task and no pixel goes through a call
 * by pointer.
 */
#pragma once

#include "../../misc/lv_assert.h"
#include "lv_draw_sw.h"

#include <string.h>

namespace lv_sw {

inline uint8_t udiv255(uint32_t v)
{
    return (uint8_t)LV_UDIV255(v);
}

/* lv_color_luminance, inline for the loops. */
inline uint8_t luma(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint8_t)((r * 77u + g * 151u + b * 28u) >> 8);
}

inline uint8_t blend_channel(uint8_t s, uint8_t d, lv_blend_mode_t mode)
{
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return (uint8_t)LV_MIN(255, s + d);
        case LV_BLEND_MODE_SUBTRACTIVE: return (uint8_t)LV_MAX(0, d - s);
        case LV_BLEND_MODE_MULTIPLY: return (uint8_t)udiv255((uint32_t)s * d);
        default: return s;
    }
}

inline uint8_t mix_channel(uint8_t res, uint8_t d, lv_opa_t opa)
{
    if(opa >= LV_OPA_MAX) return res;
    return udiv255((uint32_t)res * opa + (uint32_t)d * (255u - opa));
}

/* A colour mixed in at a fixed opacity below LV_OPA_MAX: the source's share is worked out once. */
struct Mix {
    uint32_t b, g, r; /* channel * opa */
    uint32_t keep;    /* 255 - opa */
    lv_opa_t opa;
    uint8_t cb, cg, cr;
};

inline Mix make_mix(uint8_t r, uint8_t g, uint8_t b, lv_opa_t opa)
{
    return {(uint32_t)b * opa, (uint32_t)g * opa, (uint32_t)r * opa, 255u - opa, opa, b, g, r};
}

/* Blue, green, red: the colour the display formats store. */
struct Bgr {
    uint8_t b, g, r;
};

inline Bgr to_bgr(lv_color_t c)
{
    return {c.blue, c.green, c.red};
}

/* What the colour formats share: they store blue, green and red as they are. */
struct BgrFormat {
    typedef Bgr Col;
    static Col conv(Bgr c)
    {
        return c;
    }
    static Mix mix_of(Col c, lv_opa_t opa)
    {
        return make_mix(c.r, c.g, c.b, opa);
    }
};

struct Rgb888 : BgrFormat {
    static constexpr uint32_t size = 3;
    static void put(uint8_t * px, Col c)
    {
        px[0] = c.b;
        px[1] = c.g;
        px[2] = c.r;
    }
    static void fill(uint8_t * px, int32_t n, Col c)
    {
        if(c.b == c.g && c.g == c.r) {
            memset(px, c.b, (size_t)n * 3);
            return;
        }
        if(n < 16) {
            for(int32_t i = 0; i < n; i++, px += 3) put(px, c);
            return;
        }
        /* Sixteen pixels at a time from a pattern, then the rest. */
        uint8_t pattern[48];
        for(int i = 0; i < 16; i++) put(pattern + 3 * i, c);
        for(; n >= 16; n -= 16, px += 48) memcpy(px, pattern, 48);
        memcpy(px, pattern, (size_t)n * 3);
    }
    static void mix(uint8_t * px, const Mix & m)
    {
        px[0] = udiv255(m.b + px[0] * m.keep);
        px[1] = udiv255(m.g + px[1] * m.keep);
        px[2] = udiv255(m.r + px[2] * m.keep);
    }
    static void blend(uint8_t * px, Col c, lv_opa_t opa, lv_blend_mode_t mode)
    {
        px[0] = mix_channel(blend_channel(c.b, px[0], mode), px[0], opa);
        px[1] = mix_channel(blend_channel(c.g, px[1], mode), px[1], opa);
        px[2] = mix_channel(blend_channel(c.r, px[2], mode), px[2], opa);
    }
    static void blend_normal(uint8_t * px, Col c, lv_opa_t opa)
    {
        if(opa >= LV_OPA_MAX) {
            put(px, c);
            return;
        }
        uint32_t keep = 255u - opa;
        px[0] = udiv255((uint32_t)c.b * opa + px[0] * keep);
        px[1] = udiv255((uint32_t)c.g * opa + px[1] * keep);
        px[2] = udiv255((uint32_t)c.r * opa + px[2] * keep);
    }
};

/* Grey panels: a colour is its luminance. */
struct L8 {
    static constexpr uint32_t size = 1;
    typedef uint8_t Col;
    static Col conv(Bgr c)
    {
        return luma(c.r, c.g, c.b);
    }
    static void put(uint8_t * px, Col c)
    {
        px[0] = c;
    }
    static void fill(uint8_t * px, int32_t n, Col c)
    {
        memset(px, c, (size_t)n);
    }
    static Mix mix_of(Col c, lv_opa_t opa)
    {
        return make_mix(c, c, c, opa);
    }
    static void mix(uint8_t * px, const Mix & m)
    {
        px[0] = udiv255(m.b + px[0] * m.keep);
    }
    static void blend(uint8_t * px, Col c, lv_opa_t opa, lv_blend_mode_t mode)
    {
        px[0] = mix_channel(blend_channel(c, px[0], mode), px[0], opa);
    }
    static void blend_normal(uint8_t * px, Col c, lv_opa_t opa)
    {
        px[0] = opa >= LV_OPA_MAX ? c : udiv255((uint32_t)c * opa + px[0] * (255u - opa));
    }
};

/* Layers: straight (not premultiplied) alpha. */
struct Argb8888 : BgrFormat {
    static constexpr uint32_t size = 4;
    static void put(uint8_t * px, Col c)
    {
        Rgb888::put(px, c);
        px[3] = 255;
    }
    static void fill(uint8_t * px, int32_t n, Col c)
    {
        uint8_t v[4] = {c.b, c.g, c.r, 255};
        uint32_t w;
        memcpy(&w, v, 4);
        for(int32_t i = 0; i < n; i++, px += 4) memcpy(px, &w, 4);
    }
    static void mix(uint8_t * px, const Mix & m)
    {
        uint8_t da = px[3];
        if(da == 255) {
            Rgb888::mix(px, m);
            return;
        }
        blend(px, {m.cb, m.cg, m.cr}, m.opa, LV_BLEND_MODE_NORMAL);
    }
    static void blend(uint8_t * px, Col c, lv_opa_t opa, lv_blend_mode_t mode)
    {
        uint8_t da = px[3];
        if(da == 0) {
            /* Nothing below: the source as it is. */
            px[0] = c.b;
            px[1] = c.g;
            px[2] = c.r;
            px[3] = opa >= LV_OPA_MAX ? 255 : opa;
            return;
        }
        uint8_t res[3] = {blend_channel(c.b, px[0], mode), blend_channel(c.g, px[1], mode), blend_channel(c.r, px[2], mode)};
        if(da == 255 || opa >= LV_OPA_MAX) {
            for(int i = 0; i < 3; i++) px[i] = mix_channel(res[i], px[i], opa);
            if(opa >= LV_OPA_MAX) px[3] = 255;
            return;
        }
        uint32_t below = udiv255((uint32_t)da * (255u - opa));
        uint32_t a_out = opa + below;
        for(int i = 0; i < 3; i++) px[i] = (uint8_t)(((uint32_t)res[i] * opa + (uint32_t)px[i] * below) / a_out);
        px[3] = (uint8_t)a_out;
    }
    static void blend_normal(uint8_t * px, Col c, lv_opa_t opa)
    {
        blend(px, c, opa, LV_BLEND_MODE_NORMAL);
    }
};

/* Normal blending of one colour at one opacity, prepared once for a format. */
template <typename F>
struct Paint {
    typename F::Col col;
    Mix m;
    lv_opa_t opa;
    bool cover;
    Paint(Bgr c, lv_opa_t o) : col(F::conv(c)), m(F::mix_of(col, o)), opa(o), cover(o >= LV_OPA_MAX) {}
    /* n pixels at the paint's own opacity. */
    void span(uint8_t * px, int32_t n) const
    {
        if(cover) {
            F::fill(px, n, col);
            return;
        }
        for(int32_t i = 0; i < n; i++, px += F::size) F::mix(px, m);
    }
    /* One pixel at the paint's opacity times a coverage. */
    void px_cover(uint8_t * px, uint8_t coverage) const
    {
        if(coverage >= LV_OPA_MAX) {
            if(cover) F::put(px, col);
            else F::mix(px, m);
            return;
        }
        lv_opa_t o = udiv255((uint32_t)opa * coverage);
        if(o <= LV_OPA_MIN) return;
        F::blend(px, col, o, LV_BLEND_MODE_NORMAL);
    }
};

/* Calls fn with the format type of a target layer. */
template <typename Fn>
void with_format(lv_color_format_t cf, Fn && fn)
{
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: fn(Rgb888{}); return;
        case LV_COLOR_FORMAT_L8: fn(L8{}); return;
        case LV_COLOR_FORMAT_ARGB8888: fn(Argb8888{}); return;
        default: vexa_crash("swdraw: unsupported colour format");
    }
}

/* Pixel (x, y), in display coordinates, of a layer of format F. */
template <typename F>
inline uint8_t * layer_px(const lv_layer_t * layer, int32_t x, int32_t y)
{
    const lv_draw_buf_t * b = layer->draw_buf;
    return b->data + (size_t)(y - layer->buf_area.y1) * b->header.stride + (size_t)(x - layer->buf_area.x1) * F::size;
}

}  // namespace lv_sw
