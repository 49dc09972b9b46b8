#include "lv_draw_sw.h"

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_image_decoder.h"
#include "lv_draw_sw_px.h"

#include <math.h>

namespace {

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/*
 * Nearest neighbour: the source pixel under the centre of destination pixel d (both relative to
 * the image's start), or -1 outside the image.
 */
int32_t src_index(int32_t d, int32_t pivot, int32_t scale, int32_t size)
{
    int64_t centre = (int64_t)(2 * d + 1) * 128 - (int64_t)pivot * 256;
    int64_t s = floor_div(floor_div(centre * 256, scale) + (int64_t)pivot * 256, 256);
    return s >= 0 && s < size ? (int32_t)s : -1;
}

using namespace lv_sw;

struct SrcPx {
    Bgr c;
    lv_opa_t a;
};

/* The source formats as types: fetch turns one pixel into a plain colour and its opacity. */
struct SrcL8 {
    static constexpr uint32_t size = 1;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[0], p[0]}, LV_OPA_COVER};
    }
};

/* Alpha-only images take the recolour colour. */
struct SrcA8 {
    static constexpr uint32_t size = 1;
    static SrcPx fetch(const uint8_t * p, const Bgr & recolor)
    {
        return {recolor, p[0]};
    }
};

struct SrcRgb888 {
    static constexpr uint32_t size = 3;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[1], p[2]}, LV_OPA_COVER};
    }
};

/* The fourth byte is not looked at. */
struct SrcXrgb8888 : SrcRgb888 {
    static constexpr uint32_t size = 4;
};

struct SrcArgb8888 {
    static constexpr uint32_t size = 4;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[1], p[2]}, p[3]};
    }
};

/* Back to plain colour: the blenders mix by the alpha themselves. */
struct SrcArgb8888Premultiplied {
    static constexpr uint32_t size = 4;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        uint8_t a = p[3];
        if(a == 0) return {{0, 0, 0}, 0};
        auto un = [a](uint8_t v) { return (uint8_t)LV_MIN(255u, ((uint32_t)v * 255u + a / 2) / a); };
        return {{un(p[0]), un(p[1]), un(p[2])}, a};
    }
};

/* Calls fn with the source format type of an image, false for a format that cannot be drawn. */
template <typename Fn>
bool with_src_format(const lv_image_header_t & h, Fn && fn)
{
    bool premultiplied = (h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
    switch((lv_color_format_t)h.cf) {
        case LV_COLOR_FORMAT_L8: fn(SrcL8{}); return true;
        case LV_COLOR_FORMAT_A8: fn(SrcA8{}); return true;
        case LV_COLOR_FORMAT_RGB888: fn(SrcRgb888{}); return true;
        case LV_COLOR_FORMAT_XRGB8888: fn(SrcXrgb8888{}); return true;
        case LV_COLOR_FORMAT_ARGB8888:
            if(premultiplied) fn(SrcArgb8888Premultiplied{});
            else fn(SrcArgb8888{});
            return true;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: fn(SrcArgb8888Premultiplied{}); return true;
        default: return false;
    }
}

/* One image blended into one target: the pixel path shared by the scaled and the turned walks. */
template <typename S, typename F>
struct ImageBlend {
    const lv_draw_image_dsc_t * dsc;
    const lv_draw_buf_t * img;
    lv_layer_t * target;
    Bgr recolor_c;
    Mix recolor_mix; /* lv_color_mix of the recolour, worked out once */
    bool recolor;

    uint8_t * dst_row(int32_t x, int32_t y) const
    {
        return layer_px<F>(target, x, y);
    }

    const uint8_t * src_row(int32_t sy) const
    {
        return img->data + (size_t)img->header.stride * (size_t)sy;
    }

    void put(uint8_t * out, const uint8_t * src) const
    {
        SrcPx s = S::fetch(src, recolor_c);
        lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? s.a : udiv255((uint32_t)s.a * dsc->opa);
        if(opa <= LV_OPA_MIN) return;
        if(recolor) {
            s.c.b = udiv255(recolor_mix.b + (uint32_t)s.c.b * recolor_mix.keep);
            s.c.g = udiv255(recolor_mix.g + (uint32_t)s.c.g * recolor_mix.keep);
            s.c.r = udiv255(recolor_mix.r + (uint32_t)s.c.r * recolor_mix.keep);
        }
        F::blend(out, F::conv(s.c), opa, dsc->blend_mode);
    }
};

/* Scaled only: one source column per destination column, worked out once. */
template <typename S, typename F>
void walk_scaled(const ImageBlend<S, F> & b, const lv_area_t & area)
{
    const lv_area_t & ia = b.dsc->image_area;
    int32_t w = (int32_t)b.img->header.w;
    int32_t h = (int32_t)b.img->header.h;
    int32_t cols = lv_area_get_width(&area);
    int32_t * col_map = (int32_t *)lv_malloc(sizeof(int32_t) * (size_t)cols);
    for(int32_t i = 0; i < cols; i++) col_map[i] = src_index(area.x1 + i - ia.x1, b.dsc->pivot.x, b.dsc->scale_x, w);
    for(int32_t y = area.y1; y <= area.y2; y++) {
        int32_t sy = src_index(y - ia.y1, b.dsc->pivot.y, b.dsc->scale_y, h);
        if(sy < 0) continue;
        const uint8_t * src_row = b.src_row(sy);
        uint8_t * out = b.dst_row(area.x1, y);
        for(int32_t i = 0; i < cols; i++, out += F::size) {
            if(col_map[i] >= 0) b.put(out, src_row + (size_t)col_map[i] * S::size);
        }
    }
    lv_free(col_map);
}

/* Turned: each destination centre goes back through the rotation, then the scaling. */
template <typename S, typename F>
void walk_rotated(const ImageBlend<S, F> & b, const lv_area_t & area)
{
    const lv_draw_image_dsc_t * dsc = b.dsc;
    const lv_area_t & ia = dsc->image_area;
    float w = (float)b.img->header.w;
    float h = (float)b.img->header.h;
    float rad = (float)dsc->rotation * 3.14159265f / 1800.0f;
    float c = cosf(rad), sn = sinf(rad);
    float px = (float)dsc->pivot.x, py = (float)dsc->pivot.y;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * out = b.dst_row(area.x1, y);
        float dy = (float)(y - ia.y1) + 0.5f - py;
        for(int32_t x = area.x1; x <= area.x2; x++, out += F::size) {
            float dx = (float)(x - ia.x1) + 0.5f - px;
            float sx = px + (dx * c + dy * sn) * 256.0f / (float)dsc->scale_x;
            float sy = py + (dy * c - dx * sn) * 256.0f / (float)dsc->scale_y;
            if(sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            b.put(out, b.src_row((int32_t)sy) + (size_t)(uint32_t)sx * S::size);
        }
    }
}

template <typename S, typename F>
void blend_image_as(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_draw_buf_t * img, const lv_area_t & area)
{
    ImageBlend<S, F> b;
    b.dsc = dsc;
    b.img = img;
    b.target = t->target_layer;
    b.recolor_c = to_bgr(dsc->recolor);
    b.recolor_mix = make_mix(dsc->recolor.red, dsc->recolor.green, dsc->recolor.blue, dsc->recolor_opa);
    b.recolor = dsc->recolor_opa > LV_OPA_MIN && (lv_color_format_t)img->header.cf != LV_COLOR_FORMAT_A8;
    if(dsc->rotation % 3600 != 0) walk_rotated(b, area);
    else walk_scaled(b, area);
}

void blend_image(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_draw_buf_t * img, const lv_area_t & area)
{
    lv_layer_t * target = t->target_layer;
    bool drawable = with_src_format(img->header, [&](auto s) {
        lv_area_t rel = area;
        lv_area_move(&rel, -target->buf_area.x1, -target->buf_area.y1);
        lv_draw_buf_invalidate_cache(target->draw_buf, &rel);
        with_format(target->color_format, [&](auto f) { blend_image_as<decltype(s), decltype(f)>(t, dsc, img, area); });
    });
    if(!drawable) LV_LOG_WARN("image format %d cannot be drawn", (int)img->header.cf);
}

}  // namespace

void lv_draw_sw_image(lv_draw_task_t * t)
{
    const lv_draw_image_dsc_t * dsc = (const lv_draw_image_dsc_t *)t->draw_dsc;
    lv_area_t area;
    if(!lv_draw_sw_task_draw_area(t, &area)) return;
    lv_image_decoder_dsc_t dec;
    if(lv_image_decoder_open(&dec, dsc->src, NULL) != LV_RESULT_OK) {
        LV_LOG_WARN("image not drawn: it cannot be decoded");
        return;
    }
    blend_image(t, dsc, dec.decoded, area);
    lv_image_decoder_close(&dec);
}
