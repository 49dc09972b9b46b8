#include "lv_draw_sw.h"

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_image_decoder.h"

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

struct SrcPx {
    lv_color_t c;
    lv_opa_t a;
};

typedef SrcPx (*FetchFn)(const uint8_t * p, const lv_draw_image_dsc_t * dsc);

SrcPx fetch_l8(const uint8_t * p, const lv_draw_image_dsc_t *)
{
    return {lv_color_make(p[0], p[0], p[0]), LV_OPA_COVER};
}

/* Alpha-only images take the recolour colour. */
SrcPx fetch_a8(const uint8_t * p, const lv_draw_image_dsc_t * dsc)
{
    return {dsc->recolor, p[0]};
}

SrcPx fetch_rgb888(const uint8_t * p, const lv_draw_image_dsc_t *)
{
    return {lv_color_make(p[2], p[1], p[0]), LV_OPA_COVER};
}

SrcPx fetch_xrgb8888(const uint8_t * p, const lv_draw_image_dsc_t *)
{
    return {lv_color_make(p[2], p[1], p[0]), LV_OPA_COVER};
}

SrcPx fetch_argb8888(const uint8_t * p, const lv_draw_image_dsc_t *)
{
    return {lv_color_make(p[2], p[1], p[0]), p[3]};
}

/* Back to plain colour: the blenders mix by the alpha themselves. */
SrcPx fetch_argb8888_premultiplied(const uint8_t * p, const lv_draw_image_dsc_t *)
{
    uint8_t a = p[3];
    if(a == 0) return {lv_color_black(), 0};
    auto un = [a](uint8_t v) { return (uint8_t)LV_MIN(255u, ((uint32_t)v * 255u + a / 2) / a); };
    return {lv_color_make(un(p[2]), un(p[1]), un(p[0])), a};
}

struct SrcFormat {
    lv_color_format_t cf;
    uint32_t px_size;
    FetchFn fetch;
    FetchFn fetch_premultiplied;
};

constexpr SrcFormat kSrcFormats[] = {
    {LV_COLOR_FORMAT_L8, 1, fetch_l8, fetch_l8},
    {LV_COLOR_FORMAT_A8, 1, fetch_a8, fetch_a8},
    {LV_COLOR_FORMAT_RGB888, 3, fetch_rgb888, fetch_rgb888},
    {LV_COLOR_FORMAT_XRGB8888, 4, fetch_xrgb8888, fetch_xrgb8888},
    {LV_COLOR_FORMAT_ARGB8888, 4, fetch_argb8888, fetch_argb8888_premultiplied},
    {LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 4, fetch_argb8888_premultiplied, fetch_argb8888_premultiplied},
};

const SrcFormat * src_format(lv_color_format_t cf)
{
    for(const SrcFormat & f : kSrcFormats) {
        if(f.cf == cf) return &f;
    }
    return nullptr;
}

/* One image blended into one target: the pixel path shared by the scaled and the turned walks. */
struct ImageBlend {
    const lv_draw_image_dsc_t * dsc;
    const lv_draw_buf_t * img;
    const SrcFormat * sf;
    FetchFn fetch;
    lv_layer_t * target;
    lv_draw_sw_blend_px_f_t blend;
    uint32_t dst_size;
    bool recolor;

    uint8_t * dst_row(int32_t x, int32_t y) const
    {
        return (uint8_t *)lv_draw_buf_goto_xy(target->draw_buf, (uint32_t)(x - target->buf_area.x1),
                                              (uint32_t)(y - target->buf_area.y1));
    }

    void put(uint8_t * out, const uint8_t * src) const
    {
        SrcPx s = fetch(src, dsc);
        lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? s.a : (lv_opa_t)LV_UDIV255((uint32_t)s.a * dsc->opa);
        if(opa <= LV_OPA_MIN) return;
        if(recolor) s.c = lv_color_mix(dsc->recolor, s.c, dsc->recolor_opa);
        blend(out, s.c, opa, dsc->blend_mode);
    }
};

/* Scaled only: one source column per destination column, worked out once. */
void walk_scaled(const ImageBlend & b, const lv_area_t & area)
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
        const uint8_t * src_row = (const uint8_t *)lv_draw_buf_goto_xy(b.img, 0, (uint32_t)sy);
        uint8_t * out = b.dst_row(area.x1, y);
        for(int32_t i = 0; i < cols; i++, out += b.dst_size) {
            if(col_map[i] >= 0) b.put(out, src_row + (size_t)col_map[i] * b.sf->px_size);
        }
    }
    lv_free(col_map);
}

/* Turned: each destination centre goes back through the rotation, then the scaling. */
void walk_rotated(const ImageBlend & b, const lv_area_t & area)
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
        for(int32_t x = area.x1; x <= area.x2; x++, out += b.dst_size) {
            float dx = (float)(x - ia.x1) + 0.5f - px;
            float sx = px + (dx * c + dy * sn) * 256.0f / (float)dsc->scale_x;
            float sy = py + (dy * c - dx * sn) * 256.0f / (float)dsc->scale_y;
            if(sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            b.put(out, (const uint8_t *)lv_draw_buf_goto_xy(b.img, (uint32_t)sx, (uint32_t)sy));
        }
    }
}

void blend_image(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_draw_buf_t * img, const lv_area_t & area)
{
    ImageBlend b;
    b.sf = src_format((lv_color_format_t)img->header.cf);
    if(b.sf == nullptr) {
        LV_LOG_WARN("image format %d cannot be drawn", (int)img->header.cf);
        return;
    }
    b.dsc = dsc;
    b.img = img;
    b.fetch = (img->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) ? b.sf->fetch_premultiplied : b.sf->fetch;
    b.target = t->target_layer;
    b.blend = lv_draw_sw_get_blend_px(b.target->color_format, &b.dst_size);
    b.recolor = dsc->recolor_opa > LV_OPA_MIN && (lv_color_format_t)img->header.cf != LV_COLOR_FORMAT_A8;
    lv_area_t rel = area;
    lv_area_move(&rel, -b.target->buf_area.x1, -b.target->buf_area.y1);
    lv_draw_buf_invalidate_cache(b.target->draw_buf, &rel);
    if(dsc->rotation % 3600 != 0) walk_rotated(b, area);
    else walk_scaled(b, area);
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
