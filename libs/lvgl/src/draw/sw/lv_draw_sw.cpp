#include "lv_draw_sw.h"

#include "../../misc/lv_assert.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_draw_rect.h"
#include "lv_draw_sw_px.h"

#include <new>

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

/* The samples of a rounded rectangle per pixel. The four corners are mirror images of each other
 * (the sample grid is symmetric within the pixel), so one corner is sampled, once per task, into a
 * table; a shape too small for four separate corners is sampled pixel by pixel. */
class CornerCoverage {
public:
    explicit CornerCoverage(const RoundedRect & rr) : rr_(rr)
    {
        int32_t r = rr.r;
        if(r <= 0 || 2 * r > lv_area_get_width(&rr.a) || 2 * r > lv_area_get_height(&rr.a)) return;
        table_ = (uint8_t *)lv_malloc((size_t)r * (size_t)r);
        for(int32_t j = 0; j < r; j++) {
            for(int32_t i = 0; i < r; i++) table_[j * r + i] = (uint8_t)rrect_samples(rr, rr.a.x1 + i, rr.a.y1 + j);
        }
    }
    ~CornerCoverage()
    {
        lv_free(table_);
    }
    CornerCoverage(const CornerCoverage &) = delete;
    CornerCoverage & operator=(const CornerCoverage &) = delete;

    int samples(int32_t x, int32_t y) const
    {
        const lv_area_t & a = rr_.a;
        if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
        int32_t r = rr_.r;
        if(r <= 0) return kSamples;
        int32_t i = x < a.x1 + r ? x - a.x1 : (x > a.x2 - r ? a.x2 - x : -1);
        int32_t j = y < a.y1 + r ? y - a.y1 : (y > a.y2 - r ? a.y2 - y : -1);
        if(i < 0 || j < 0) return kSamples;
        if(table_ == nullptr) return rrect_samples(rr_, x, y);
        return table_[j * r + i];
    }

private:
    RoundedRect rr_;
    uint8_t * table_ = nullptr;
};

uint8_t samples_to_opa(int n)
{
    return (uint8_t)(n * 255 / kSamples);
}

/* ---- drawing ---- */

using namespace lv_sw;

/* Where a task may write: its area, its clip and the target buffer. */
bool task_draw_area(const lv_draw_task_t * t, lv_area_t * out)
{
    if(!lv_area_intersect(out, &t->area, &t->clip_area)) return false;
    return lv_area_intersect(out, out, &t->target_layer->buf_area);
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

/* Rows are plain spans except in the corner bands, where only the pixels within radius of the
 * sides are sampled. A horizontal gradient gets one paint per column, worked out once. */
template <typename F>
void fill_rows(lv_draw_task_t * t, const lv_draw_fill_dsc_t * dsc, const lv_area_t & area)
{
    const lv_area_t & a = t->area;
    CornerCoverage cov({a, dsc->radius});
    int32_t r = LV_MAX(dsc->radius, 0);
    bool hor = dsc->grad.dir == LV_GRAD_DIR_HOR;
    bool ver = dsc->grad.dir == LV_GRAD_DIR_VER;
    int32_t cols = lv_area_get_width(&area);
    Paint<F> * col_paint = nullptr;
    if(hor) {
        col_paint = (Paint<F> *)lv_malloc(sizeof(Paint<F>) * (size_t)cols);
        for(int32_t i = 0; i < cols; i++) {
            lv_color_t c = grad_color(dsc->grad, lv_area_get_width(&a), area.x1 + i - a.x1);
            new(&col_paint[i]) Paint<F>(to_bgr(c), dsc->opa);
        }
    }
    Paint<F> paint(to_bgr(dsc->color), dsc->opa);
    lv_layer_t * layer = t->target_layer;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        if(ver) paint = Paint<F>(to_bgr(grad_color(dsc->grad, lv_area_get_height(&a), y - a.y1)), dsc->opa);
        uint8_t * row = layer_px<F>(layer, area.x1, y);
        bool corner_row = r > 0 && (y < a.y1 + r || y > a.y2 - r);
        int32_t lo = corner_row ? a.x1 + r : a.x1;
        int32_t hi = corner_row ? a.x2 - r : a.x2;
        int32_t x = area.x1;
        while(x <= area.x2) {
            uint8_t * px = row + (size_t)(x - area.x1) * F::size;
            if(x >= lo && x <= hi) {
                int32_t end = LV_MIN(hi, area.x2);
                if(hor) {
                    for(int32_t i = x; i <= end; i++, px += F::size) col_paint[i - area.x1].span(px, 1);
                }
                else {
                    paint.span(px, end - x + 1);
                }
                x = end + 1;
                continue;
            }
            int n = cov.samples(x, y);
            if(n > 0) (hor ? col_paint[x - area.x1] : paint).px_cover(px, samples_to_opa(n));
            x++;
        }
    }
    lv_free(col_paint);
}

void draw_fill(lv_draw_task_t * t)
{
    const lv_draw_fill_dsc_t * dsc = (const lv_draw_fill_dsc_t *)t->draw_dsc;
    if(dsc->opa <= LV_OPA_MIN) return;
    lv_area_t area;
    if(!task_draw_area(t, &area)) return;
    invalidate_target(t, &area);
    with_format(t->target_layer->color_format, [&](auto f) { fill_rows<decltype(f)>(t, dsc, area); });
}

/* The pixels inside the inner edge are skipped row by row; only the ring is sampled. */
template <typename F>
void border_rows(lv_draw_task_t * t, const lv_draw_border_dsc_t * dsc, const lv_area_t & area, const RoundedRect & outer,
                 const RoundedRect & inner)
{
    bool inner_empty = inner.a.x1 > inner.a.x2 || inner.a.y1 > inner.a.y2;
    /* With every side drawn the inner shape lies inside the outer one: the ring's samples are the
     * outer's less the inner's. */
    bool nested = !inner_empty && (dsc->side & LV_BORDER_SIDE_FULL) == LV_BORDER_SIDE_FULL;
    CornerCoverage outer_cov(outer);
    CornerCoverage inner_cov(inner);
    Paint<F> paint(to_bgr(dsc->color), dsc->opa);
    lv_layer_t * layer = t->target_layer;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * row = layer_px<F>(layer, area.x1, y);
        /* The inner box's fully covered columns on this row: nothing to draw there. */
        int32_t skip_lo = 1, skip_hi = 0;
        if(!inner_empty && y >= inner.a.y1 && y <= inner.a.y2) {
            int32_t ir = LV_MAX(inner.r, 0);
            bool corner = ir > 0 && (y < inner.a.y1 + ir || y > inner.a.y2 - ir);
            skip_lo = inner.a.x1 + (corner ? ir : 0);
            skip_hi = inner.a.x2 - (corner ? ir : 0);
        }
        for(int32_t x = area.x1; x <= area.x2; x++) {
            if(x >= skip_lo && x <= skip_hi) {
                x = skip_hi;
                continue;
            }
            int n = inner_empty ? outer_cov.samples(x, y)
                    : nested  ? outer_cov.samples(x, y) - inner_cov.samples(x, y)
                              : ring_samples(outer, inner, x, y);
            if(n > 0) paint.px_cover(row + (size_t)(x - area.x1) * F::size, samples_to_opa(n));
        }
    }
}

void draw_border(lv_draw_task_t * t)
{
    const lv_draw_border_dsc_t * dsc = (const lv_draw_border_dsc_t *)t->draw_dsc;
    if(dsc->opa <= LV_OPA_MIN) return;
    lv_area_t area;
    if(!task_draw_area(t, &area)) return;
    invalidate_target(t, &area);
    RoundedRect outer = {t->area, dsc->radius};
    /* Sides without a border push the inner edge out of the way. */
    int32_t away = dsc->radius + dsc->width + 1;
    RoundedRect inner;
    inner.a.x1 = t->area.x1 + ((dsc->side & LV_BORDER_SIDE_LEFT) ? dsc->width : -away);
    inner.a.x2 = t->area.x2 - ((dsc->side & LV_BORDER_SIDE_RIGHT) ? dsc->width : -away);
    inner.a.y1 = t->area.y1 + ((dsc->side & LV_BORDER_SIDE_TOP) ? dsc->width : -away);
    inner.a.y2 = t->area.y2 - ((dsc->side & LV_BORDER_SIDE_BOTTOM) ? dsc->width : -away);
    inner.r = LV_MAX(dsc->radius - dsc->width, 0);
    with_format(t->target_layer->color_format, [&](auto f) { border_rows<decltype(f)>(t, dsc, area, outer, inner); });
}

template <typename F>
void layer_rows(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_layer_t * src, const lv_area_t & area)
{
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px<F>(t->target_layer, area.x1, y);
        const uint8_t * sp = layer_px<Argb8888>(src, area.x1, y);
        for(int32_t x = area.x1; x <= area.x2; x++, px += F::size, sp += 4) {
            lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? sp[3] : udiv255((uint32_t)sp[3] * dsc->opa);
            if(opa <= LV_OPA_MIN) continue;
            F::blend(px, F::conv({sp[0], sp[1], sp[2]}), opa, dsc->blend_mode);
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
    with_format(t->target_layer->color_format, [&](auto f) { layer_rows<decltype(f)>(t, dsc, src, area); });
}

void draw_mask_rect(lv_draw_task_t * t)
{
    const lv_draw_mask_rect_dsc_t * dsc = (const lv_draw_mask_rect_dsc_t *)t->draw_dsc;
    LV_ASSERT_MSG(t->target_layer->color_format == LV_COLOR_FORMAT_ARGB8888, "masks need an alpha channel");
    lv_area_t area = t->target_layer->buf_area;
    invalidate_target(t, &area);
    CornerCoverage cov({dsc->area, dsc->radius});
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * px = layer_px<Argb8888>(t->target_layer, area.x1, y);
        for(int32_t x = area.x1; x <= area.x2; x++, px += 4) {
            int n = cov.samples(x, y);
            if(n == kSamples) continue;
            px[3] = n == 0 ? 0 : udiv255((uint32_t)px[3] * samples_to_opa(n));
        }
    }
}

template <typename F>
void mask_rows(lv_draw_task_t * t, const lv_area_t * area, lv_color_t color, lv_opa_t opa, const uint8_t * mask,
               int32_t mask_stride)
{
    Paint<F> paint(to_bgr(color), opa);
    int32_t w = lv_area_get_width(area);
    for(int32_t y = area->y1; y <= area->y2; y++) {
        uint8_t * px = layer_px<F>(t->target_layer, area->x1, y);
        if(mask == nullptr) {
            paint.span(px, w);
            continue;
        }
        const uint8_t * m = mask + (size_t)(y - area->y1) * (size_t)mask_stride;
        for(int32_t i = 0; i < w; i++, px += F::size) {
            if(m[i] > LV_OPA_MIN) paint.px_cover(px, m[i]);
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
    with_format(t->target_layer->color_format, [&](auto f) { mask_rows<decltype(f)>(t, area, color, opa, mask, mask_stride); });
}
