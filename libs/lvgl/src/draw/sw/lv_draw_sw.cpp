#include "lv_draw_sw.h"

#include "../../misc/lv_assert.h"
#include "../lv_draw_rect.h"

namespace {

/* ---- coverage of rounded rectangles ---- */

/* Anti-aliasing samples each edge pixel on a 4 x 4 grid: coverage is the share of samples inside. */
constexpr int kSamples = 16;

struct RoundedRect {
    lv_area_t a;
    int32_t r;
};

/* Is the sample at (sx, sy), in 1/8 pixel, inside? Outside the corner squares only the box counts. */
bool sample_inside(const RoundedRect & rr, int64_t sx, int64_t sy)
{
    const lv_area_t & a = rr.a;
    int64_t x1 = (int64_t)a.x1 * 8, x2 = ((int64_t)a.x2 + 1) * 8;
    int64_t y1 = (int64_t)a.y1 * 8, y2 = ((int64_t)a.y2 + 1) * 8;
    if(sx < x1 || sx >= x2 || sy < y1 || sy >= y2) return false;
    int64_t r = (int64_t)rr.r * 8;
    if(r <= 0) return true;
    int64_t cx = sx < x1 + r ? x1 + r : (sx >= x2 - r ? x2 - r : sx);
    int64_t cy = sy < y1 + r ? y1 + r : (sy >= y2 - r ? y2 - r : sy);
    int64_t dx = sx - cx, dy = sy - cy;
    return dx * dx + dy * dy <= r * r;
}

/* Samples sit at the odd eighths of the pixel. */
int64_t sample_pos(int32_t p, int i)
{
    return (int64_t)p * 8 + 2 * i + 1;
}

bool pixel_fully_inside(const RoundedRect & rr, int32_t px, int32_t py)
{
    const lv_area_t & a = rr.a;
    if(px < a.x1 || px > a.x2 || py < a.y1 || py > a.y2) return false;
    int32_t r = rr.r;
    if(r <= 0) return true;
    bool corner_x = px < a.x1 + r || px > a.x2 - r;
    bool corner_y = py < a.y1 + r || py > a.y2 - r;
    return !(corner_x && corner_y);
}

int rrect_samples(const RoundedRect & rr, int32_t px, int32_t py)
{
    const lv_area_t & a = rr.a;
    if(px < a.x1 || px > a.x2 || py < a.y1 || py > a.y2) return 0;
    if(pixel_fully_inside(rr, px, py)) return kSamples;
    int n = 0;
    for(int j = 0; j < 4; j++) {
        for(int i = 0; i < 4; i++) {
            if(sample_inside(rr, sample_pos(px, i), sample_pos(py, j))) n++;
        }
    }
    return n;
}

/* Samples inside outer but not inside inner (the border ring). */
int ring_samples(const RoundedRect & outer, const RoundedRect & inner, int32_t px, int32_t py)
{
    if(pixel_fully_inside(inner, px, py)) return 0;
    const lv_area_t & ia = inner.a;
    bool off_inner = px < ia.x1 || px > ia.x2 || py < ia.y1 || py > ia.y2;
    if(off_inner) return rrect_samples(outer, px, py);
    int n = 0;
    for(int j = 0; j < 4; j++) {
        for(int i = 0; i < 4; i++) {
            int64_t sx = sample_pos(px, i), sy = sample_pos(py, j);
            if(sample_inside(outer, sx, sy) && !sample_inside(inner, sx, sy)) n++;
        }
    }
    return n;
}

uint8_t samples_to_opa(int n)
{
    return (uint8_t)(n * 255 / kSamples);
}

/* ---- blending ---- */

uint8_t blend_channel(uint8_t s, uint8_t d, lv_blend_mode_t mode)
{
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return (uint8_t)LV_MIN(255, s + d);
        case LV_BLEND_MODE_SUBTRACTIVE: return (uint8_t)LV_MAX(0, d - s);
        case LV_BLEND_MODE_MULTIPLY: return (uint8_t)LV_UDIV255((uint32_t)s * d);
        default: return s;
    }
}

uint8_t mix_channel(uint8_t res, uint8_t d, lv_opa_t opa)
{
    if(opa >= LV_OPA_MAX) return res;
    return (uint8_t)LV_UDIV255((uint32_t)res * opa + (uint32_t)d * (255u - opa));
}

typedef void (*BlendPixelFn)(uint8_t * px, lv_color_t c, lv_opa_t opa, lv_blend_mode_t mode);

void blend_px_rgb888(uint8_t * px, lv_color_t c, lv_opa_t opa, lv_blend_mode_t mode)
{
    px[0] = mix_channel(blend_channel(c.blue, px[0], mode), px[0], opa);
    px[1] = mix_channel(blend_channel(c.green, px[1], mode), px[1], opa);
    px[2] = mix_channel(blend_channel(c.red, px[2], mode), px[2], opa);
}

void blend_px_l8(uint8_t * px, lv_color_t c, lv_opa_t opa, lv_blend_mode_t mode)
{
    px[0] = mix_channel(blend_channel(lv_color_luminance(c), px[0], mode), px[0], opa);
}

void blend_px_argb8888(uint8_t * px, lv_color_t c, lv_opa_t opa, lv_blend_mode_t mode)
{
    uint8_t da = px[3];
    if(da == 0) {
        /* Nothing below: the source as it is. */
        px[0] = c.blue;
        px[1] = c.green;
        px[2] = c.red;
        px[3] = opa >= LV_OPA_MAX ? 255 : opa;
        return;
    }
    uint8_t res[3] = {blend_channel(c.blue, px[0], mode), blend_channel(c.green, px[1], mode), blend_channel(c.red, px[2], mode)};
    if(da == 255 || opa >= LV_OPA_MAX) {
        for(int i = 0; i < 3; i++) px[i] = mix_channel(res[i], px[i], opa);
        if(opa >= LV_OPA_MAX) px[3] = 255;
        return;
    }
    uint32_t below = LV_UDIV255((uint32_t)da * (255u - opa));
    uint32_t a_out = opa + below;
    for(int i = 0; i < 3; i++) px[i] = (uint8_t)(((uint32_t)res[i] * opa + (uint32_t)px[i] * below) / a_out);
    px[3] = (uint8_t)a_out;
}

struct FormatOps {
    lv_color_format_t cf;
    uint32_t px_size;
    BlendPixelFn blend;
};

constexpr FormatOps kFormats[] = {
    {LV_COLOR_FORMAT_RGB888, 3, blend_px_rgb888},
    {LV_COLOR_FORMAT_L8, 1, blend_px_l8},
    {LV_COLOR_FORMAT_ARGB8888, 4, blend_px_argb8888},
};

const FormatOps & format_ops(lv_color_format_t cf)
{
    for(const FormatOps & f : kFormats) {
        if(f.cf == cf) return f;
    }
    vexa_crash("swdraw: unsupported colour format");
}

/* Where a task may write: its area, its clip and the target buffer. */
bool task_draw_area(const lv_draw_task_t * t, lv_area_t * out)
{
    if(!lv_area_intersect(out, &t->area, &t->clip_area)) return false;
    return lv_area_intersect(out, out, &t->target_layer->buf_area);
}

uint8_t * layer_px(const lv_layer_t * layer, int32_t x, int32_t y)
{
    return (uint8_t *)lv_draw_buf_goto_xy(layer->draw_buf, (uint32_t)(x - layer->buf_area.x1), (uint32_t)(y - layer->buf_area.y1));
}

void invalidate_target(const lv_draw_task_t * t, const lv_area_t * abs_area)
{
    lv_area_t rel = *abs_area;
    lv_area_move(&rel, -t->target_layer->buf_area.x1, -t->target_layer->buf_area.y1);
    lv_draw_buf_invalidate_cache(t->target_layer->draw_buf, &rel);
}

/* Colour along a two-stop gradient: the stops sit at frac * range / 256. */
lv_color_t grad_color(const lv_grad_dsc_t & g, int32_t range, int32_t pos)
{
    int32_t min = (g.stops[0].frac * range) >> 8;
    if(pos <= min) return g.stops[0].color;
    int32_t max = (g.stops[1].frac * range) >> 8;
    if(pos >= max) return g.stops[1].color;
    uint8_t mix = (uint8_t)(((pos - min) * 255) / (max - min));
    return lv_color_mix(g.stops[1].color, g.stops[0].color, mix);
}

void draw_fill(lv_draw_task_t * t)
{
    const lv_draw_fill_dsc_t * dsc = (const lv_draw_fill_dsc_t *)t->draw_dsc;
    lv_area_t area;
    if(!task_draw_area(t, &area)) return;
    invalidate_target(t, &area);
    const FormatOps & ops = format_ops(t->target_layer->color_format);
    RoundedRect rr = {t->area, dsc->radius};
    bool hor = dsc->grad.dir == LV_GRAD_DIR_HOR;
    bool ver = dsc->grad.dir == LV_GRAD_DIR_VER;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px(t->target_layer, area.x1, y);
        lv_color_t row_color = ver ? grad_color(dsc->grad, lv_area_get_height(&t->area), y - t->area.y1) : dsc->color;
        for(int32_t x = area.x1; x <= area.x2; x++, px += ops.px_size) {
            int n = rrect_samples(rr, x, y);
            if(n == 0) continue;
            lv_opa_t opa = n == kSamples ? dsc->opa : (lv_opa_t)LV_UDIV255((uint32_t)dsc->opa * samples_to_opa(n));
            if(opa <= LV_OPA_MIN) continue;
            lv_color_t c = hor ? grad_color(dsc->grad, lv_area_get_width(&t->area), x - t->area.x1) : row_color;
            ops.blend(px, c, opa, LV_BLEND_MODE_NORMAL);
        }
    }
}

void draw_border(lv_draw_task_t * t)
{
    const lv_draw_border_dsc_t * dsc = (const lv_draw_border_dsc_t *)t->draw_dsc;
    lv_area_t area;
    if(!task_draw_area(t, &area)) return;
    invalidate_target(t, &area);
    const FormatOps & ops = format_ops(t->target_layer->color_format);
    RoundedRect outer = {t->area, dsc->radius};
    /* Sides without a border push the inner edge out of the way. */
    int32_t away = dsc->radius + dsc->width + 1;
    RoundedRect inner;
    inner.a.x1 = t->area.x1 + ((dsc->side & LV_BORDER_SIDE_LEFT) ? dsc->width : -away);
    inner.a.x2 = t->area.x2 - ((dsc->side & LV_BORDER_SIDE_RIGHT) ? dsc->width : -away);
    inner.a.y1 = t->area.y1 + ((dsc->side & LV_BORDER_SIDE_TOP) ? dsc->width : -away);
    inner.a.y2 = t->area.y2 - ((dsc->side & LV_BORDER_SIDE_BOTTOM) ? dsc->width : -away);
    inner.r = LV_MAX(dsc->radius - dsc->width, 0);
    bool inner_empty = inner.a.x1 > inner.a.x2 || inner.a.y1 > inner.a.y2;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px(t->target_layer, area.x1, y);
        for(int32_t x = area.x1; x <= area.x2; x++, px += ops.px_size) {
            int n = inner_empty ? rrect_samples(outer, x, y) : ring_samples(outer, inner, x, y);
            if(n == 0) continue;
            lv_opa_t opa = n == kSamples ? dsc->opa : (lv_opa_t)LV_UDIV255((uint32_t)dsc->opa * samples_to_opa(n));
            if(opa <= LV_OPA_MIN) continue;
            ops.blend(px, dsc->color, opa, LV_BLEND_MODE_NORMAL);
        }
    }
}

void draw_layer(lv_draw_task_t * t)
{
    const lv_draw_image_dsc_t * dsc = (const lv_draw_image_dsc_t *)t->draw_dsc;
    const lv_layer_t * src = (const lv_layer_t *)dsc->src;
    lv_area_t area;
    if(!task_draw_area(t, &area)) return;
    if(!lv_area_intersect(&area, &area, &src->buf_area)) return;
    invalidate_target(t, &area);
    const FormatOps & ops = format_ops(t->target_layer->color_format);
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px(t->target_layer, area.x1, y);
        const uint8_t * sp = layer_px(src, area.x1, y);
        for(int32_t x = area.x1; x <= area.x2; x++, px += ops.px_size, sp += 4) {
            lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? sp[3] : (lv_opa_t)LV_UDIV255((uint32_t)sp[3] * dsc->opa);
            if(opa <= LV_OPA_MIN) continue;
            lv_color_t c;
            c.blue = sp[0];
            c.green = sp[1];
            c.red = sp[2];
            ops.blend(px, c, opa, dsc->blend_mode);
        }
    }
}

void draw_mask_rect(lv_draw_task_t * t)
{
    const lv_draw_mask_rect_dsc_t * dsc = (const lv_draw_mask_rect_dsc_t *)t->draw_dsc;
    LV_ASSERT_MSG(t->target_layer->color_format == LV_COLOR_FORMAT_ARGB8888, "masks need an alpha channel");
    lv_area_t area = t->target_layer->buf_area;
    invalidate_target(t, &area);
    RoundedRect rr = {dsc->area, dsc->radius};
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px(t->target_layer, area.x1, y);
        for(int32_t x = area.x1; x <= area.x2; x++, px += 4) {
            int n = rrect_samples(rr, x, y);
            if(n == kSamples) continue;
            px[3] = n == 0 ? 0 : (uint8_t)LV_UDIV255((uint32_t)px[3] * samples_to_opa(n));
        }
    }
}

typedef void (*DrawTaskFn)(lv_draw_task_t * t);

struct TaskOps {
    lv_draw_task_type_t type;
    DrawTaskFn run;
};

constexpr TaskOps kTasks[] = {
    {LV_DRAW_TASK_TYPE_FILL, draw_fill},
    {LV_DRAW_TASK_TYPE_BORDER, draw_border},
    {LV_DRAW_TASK_TYPE_LABEL, lv_draw_sw_label},
    {LV_DRAW_TASK_TYPE_LAYER, draw_layer},
    {LV_DRAW_TASK_TYPE_MASK_RECTANGLE, draw_mask_rect},
    {LV_DRAW_TASK_TYPE_IMAGE, lv_draw_sw_image},
};
}

lv_draw_sw_blend_px_f_t lv_draw_sw_get_blend_px(lv_color_format_t cf, uint32_t * px_size)
{
    const FormatOps & ops = format_ops(cf);
    *px_size = ops.px_size;
    return ops.blend;
}

bool lv_draw_sw_task_draw_area(const lv_draw_task_t * t, lv_area_t * out)
{
    return task_draw_area(t, out);
}

void lv_draw_sw_execute(lv_draw_task_t * t)
{
    for(const TaskOps & op : kTasks) {
        if(op.type == t->type) {
            op.run(t);
            return;
        }
    }
    vexa_crash("swdraw: unknown draw task");
}

void lv_draw_sw_blend_color_mask(lv_draw_task_t * t, const lv_area_t * area, lv_color_t color, lv_opa_t opa,
                                 const uint8_t * mask, int32_t mask_stride)
{
    if(opa <= LV_OPA_MIN) return;
    invalidate_target(t, area);
    const FormatOps & ops = format_ops(t->target_layer->color_format);
    for(int32_t y = area->y1; y <= area->y2; y++) {
        uint8_t * px = layer_px(t->target_layer, area->x1, y);
        const uint8_t * m = mask ? mask + (size_t)(y - area->y1) * (size_t)mask_stride : nullptr;
        for(int32_t x = area->x1; x <= area->x2; x++, px += ops.px_size) {
            lv_opa_t px_opa = opa;
            if(m) {
                uint8_t cover = m[x - area->x1];
                if(cover <= LV_OPA_MIN) continue;
                if(cover < LV_OPA_MAX) px_opa = (lv_opa_t)LV_UDIV255((uint32_t)opa * cover);
            }
            if(px_opa <= LV_OPA_MIN) continue;
            ops.blend(px, color, px_opa, LV_BLEND_MODE_NORMAL);
        }
    }
}
