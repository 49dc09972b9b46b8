#include "lv_draw_sw.h"

#include "../../misc/lv_assert.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_draw_rect.h"
#include "lv_draw_sw_px.h"

#include <new>

namespace {

/* ---- coverage of rounded rectangles ---- */

/* Anti-aliasing samples each edge pixel on a 4 x 4 grid at the odd eighths of the pixel: coverage
 * is the share of samples inside. A sample is inside when it lies in the box and, in a corner
 * square, within the radius of the corner's centre (its distance squared at most the radius
 * squared, all in eighths of a pixel). The counts are worked out row of samples by row of samples:
 * one square root gives where the arc crosses the row, and the samples right of it are counted. */
constexpr int kSamples = 16;
constexpr int kFull = 255;

struct RoundedRect {
    lv_area_t a;
    int32_t r;
};

/* The largest d with d * d <= v. */
int64_t isqrt64(int64_t v)
{
    int64_t d = (int64_t)__builtin_sqrt((double)v);
    while(d * d > v) d--;
    while((d + 1) * (d + 1) <= v) d++;
    return d;
}

/* Where the arc of a corner square of radius r (pixels) crosses the four sample rows of its row j
 * (counted from the square's outer edge): first[k] is the first column, in eighths from that edge,
 * whose sample lies inside. The top-left corner is worked out; the others are its mirror images
 * (the sample grid is symmetric within the pixel). */
void corner_row_firsts(int32_t r, int32_t j, int64_t first[4])
{
    int64_t r8 = (int64_t)r * 8;
    for(int k = 0; k < 4; k++) {
        int64_t dy = r8 - (8 * (int64_t)j + 2 * k + 1);
        first[k] = r8 - isqrt64(r8 * r8 - dy * dy);
    }
}

/* The samples inside of pixel column i of that row: those at u = 8i + 2m + 1 (m = 0..3) with
 * u >= first. */
int corner_row_samples(const int64_t first[4], int32_t i)
{
    int n = 0;
    for(int k = 0; k < 4; k++) {
        int64_t skip = first[k] - (8 * (int64_t)i + 1);
        int64_t m0 = skip <= 0 ? 0 : (skip + 1) / 2;
        if(m0 < 4) n += (int)(4 - m0);
    }
    return n;
}

/* The samples of a rounded rectangle's pixel. */
int rrect_samples(const RoundedRect & rr, int32_t px, int32_t py)
{
    const lv_area_t & a = rr.a;
    if(px < a.x1 || px > a.x2 || py < a.y1 || py > a.y2) return 0;
    int32_t r = rr.r;
    if(r <= 0) return kSamples;
    /* A radius above half a side makes the corner squares overlap: each sample then clamps to the
     * nearer centre of its own axis. Only tiny shapes have that; they are worked out per sample. */
    if(2 * r > lv_area_get_width(&a) || 2 * r > lv_area_get_height(&a)) {
        int64_t x1 = (int64_t)a.x1 * 8, x2 = ((int64_t)a.x2 + 1) * 8;
        int64_t y1 = (int64_t)a.y1 * 8, y2 = ((int64_t)a.y2 + 1) * 8;
        int64_t r8 = (int64_t)r * 8;
        int n = 0;
        for(int j = 0; j < 4; j++) {
            int64_t sy = (int64_t)py * 8 + 2 * j + 1;
            int64_t cy = sy < y1 + r8 ? y1 + r8 : (sy >= y2 - r8 ? y2 - r8 : sy);
            for(int i = 0; i < 4; i++) {
                int64_t sx = (int64_t)px * 8 + 2 * i + 1;
                int64_t cx = sx < x1 + r8 ? x1 + r8 : (sx >= x2 - r8 ? x2 - r8 : sx);
                int64_t dx = sx - cx, dy = sy - cy;
                if(dx * dx + dy * dy <= r8 * r8) n++;
            }
        }
        return n;
    }
    int32_t i = px < a.x1 + r ? px - a.x1 : (px > a.x2 - r ? a.x2 - px : -1);
    int32_t j = py < a.y1 + r ? py - a.y1 : (py > a.y2 - r ? a.y2 - py : -1);
    if(i < 0 || j < 0) return kSamples;
    int64_t first[4];
    corner_row_firsts(r, j, first);
    return corner_row_samples(first, i);
}

/* A corner worked out for one radius: the opacity (0..255) of each pixel, then per row the first
 * column covered at all and the first fully covered. */
struct CornerTable {
    int32_t r = 0;
    uint8_t * samples = nullptr;
    int32_t * first_any = nullptr;
    int32_t * first_full = nullptr;
    int users = 0;
};

/* The edge of a corner as upstream's renderer draws it, so that its anti-aliased pixels are the
 * same. A midpoint circle of four times the radius walks the first eighth of the arc from the
 * horizontal: each four of its steps make one pixel row, whose crossing column gets the share of
 * the four sub-rows inside it (one sixteenth each), the column before it the rest when the arc
 * moves on within the row. The pixel on the diagonal gets its share from the radius / sqrt(2);
 * the second eighth is the first mirrored. Cells are (x, y) counted from the corner's centre; a
 * cell with no part of the edge is full towards the centre and empty away from it. */
struct EdgeCell {
    int32_t x, y;
    uint8_t opa;
};

int32_t corner_edge_cells(int32_t r, EdgeCell * out)
{
    int32_t n = 0;
    if(r == 1) {
        out[n++] = {0, 0, 180};
        return n;
    }
    int32_t x = 4 * r, y = 0, d = 1 - 4 * r, row = 0;
    while(y <= x) {
        int32_t xi[4], xf[4], k;
        for(k = 0; k < 4; k++) {
            if(d <= 0) {
                d += 2 * y + 3;
            }
            else {
                d += 2 * (y - x) + 5;
                x--;
            }
            y++;
            if(y > x) break;
            xi[k] = x >> 2;
            xf[k] = x & 3;
        }
        if(k != 4) break;
        if(xi[0] == xi[3]) {
            out[n++] = {xi[0], row, (uint8_t)((xf[0] + xf[1] + xf[2] + xf[3]) * 16)};
        }
        else {
            /* The sub-rows before the arc moves on a column, then the rest of the row. */
            int32_t moved = xi[0] != xi[1] ? 1 : (xi[0] != xi[2] ? 2 : 3);
            int32_t first = 0, rest = 4 * moved;
            for(int32_t m = 0; m < moved; m++) first += xf[m];
            for(int32_t m = moved; m < 4; m++) rest += xf[m];
            out[n++] = {xi[0], row, (uint8_t)(first * 16)};
            out[n++] = {xi[0] - 1, row, (uint8_t)(rest * 16)};
        }
        row++;
    }
    int32_t mid = r * 723;
    int32_t mid_int = mid >> 10;
    if(n == 0 || out[n - 1].x != mid_int || out[n - 1].y != mid_int) {
        int32_t t = mid - (mid_int << 10);
        if(t <= 512) {
            t = (t * t * 2) >> 16;
        }
        else {
            t = 1024 - t;
            t = 15 - ((t * t * 2) >> 16);
        }
        out[n++] = {mid_int, mid_int, (uint8_t)(t * 16)};
    }
    for(int32_t i = n - 2; i >= 0; i--) {
        EdgeCell e = out[i];
        out[n++] = {e.y, e.x, e.opa};
    }
    return n;
}

void corner_table_fill(CornerTable & c)
{
    int32_t r = c.r;
    /* At most two cells per row of each eighth, the diagonal and its mirror. */
    EdgeCell * cells = (EdgeCell *)lv_malloc(sizeof(EdgeCell) * (size_t)(4 * r + 8));
    int32_t n = corner_edge_cells(r, cells);
    /* Row j (from the outer edge) is row r - 1 - j from the centre; column i likewise. */
    for(int32_t j = 0; j < r; j++) {
        int32_t yc = r - 1 - j;
        int32_t x_start = r, x_end = -1;
        for(int32_t k = 0; k < n; k++) {
            if(cells[k].y != yc) continue;
            x_start = LV_MIN(x_start, cells[k].x);
            x_end = LV_MAX(x_end, cells[k].x);
        }
        uint8_t * cell_row = c.samples + j * r;
        for(int32_t i = 0; i < r; i++) {
            int32_t xc = r - 1 - i;
            cell_row[i] = xc < x_start ? (uint8_t)kFull : (xc > x_end ? 0 : 0);
        }
        for(int32_t k = 0; k < n; k++) {
            if(cells[k].y == yc && cells[k].x < r) cell_row[r - 1 - cells[k].x] = cells[k].opa;
        }
        c.first_any[j] = r;
        c.first_full[j] = r;
        for(int32_t i = 0; i < r; i++) {
            if(cell_row[i] > 0 && c.first_any[j] == r) c.first_any[j] = i;
            if(cell_row[i] == kFull) {
                c.first_full[j] = i;
                break;
            }
        }
        for(int32_t i = c.first_full[j]; i < r; i++) cell_row[i] = kFull;
    }
    lv_free(cells);
}

/* The corners of the radii the displays use are kept, per drawing thread (a frame draws the same
 * few radii again and again); a table in use is never replaced. */
constexpr int32_t kKeptRadiusMax = 32;
constexpr int kKeptTables = 6;
struct KeptTable {
    CornerTable table;
    alignas(int32_t) uint8_t bytes[kKeptRadiusMax * kKeptRadiusMax + 2 * kKeptRadiusMax * sizeof(int32_t)];
};
thread_local KeptTable tl_kept[kKeptTables];
thread_local int tl_kept_next = 0;

CornerTable * corner_table_kept(int32_t r)
{
    for(KeptTable & k : tl_kept) {
        if(k.table.r == r) return &k.table;
    }
    for(int n = 0; n < kKeptTables; n++) {
        KeptTable & k = tl_kept[(tl_kept_next + n) % kKeptTables];
        if(k.table.users > 0) continue;
        tl_kept_next = (tl_kept_next + n + 1) % kKeptTables;
        k.table.r = r;
        k.table.samples = k.bytes;
        k.table.first_any = (int32_t *)(void *)(k.bytes + kKeptRadiusMax * kKeptRadiusMax);
        k.table.first_full = k.table.first_any + r;
        corner_table_fill(k.table);
        return &k.table;
    }
    return nullptr;
}

/* The samples of a rounded rectangle per pixel, from its corner's table; a shape too small for four
 * separate corners is worked out pixel by pixel. */
class CornerCoverage {
public:
    explicit CornerCoverage(const RoundedRect & rr) : rr_(rr)
    {
        int32_t r = rr.r;
        if(r <= 0 || 2 * r > lv_area_get_width(&rr.a) || 2 * r > lv_area_get_height(&rr.a)) return;
        if(r <= kKeptRadiusMax) table_ = corner_table_kept(r);
        if(table_ == nullptr) {
            size_t cells = (size_t)r * (size_t)r;
            size_t rows_at = (cells + 3) & ~(size_t)3;
            own_.r = r;
            own_.samples = (uint8_t *)lv_malloc(rows_at + 2 * (size_t)r * sizeof(int32_t));
            own_.first_any = (int32_t *)(void *)(own_.samples + rows_at);
            own_.first_full = own_.first_any + r;
            corner_table_fill(own_);
            table_ = &own_;
        }
        table_->users++;
    }
    ~CornerCoverage()
    {
        if(table_ != nullptr) table_->users--;
        lv_free(own_.samples);
    }
    CornerCoverage(const CornerCoverage &) = delete;
    CornerCoverage & operator=(const CornerCoverage &) = delete;

    /* The four corners are separate squares: outside them every pixel is fully covered or not at all. */
    bool separate_corners() const
    {
        return rr_.r <= 0 || table_ != nullptr;
    }

    /* Row y of a shape with separate corners, which it must cross: the pixels from any_lo to any_hi
     * are covered, those from full_lo to full_hi fully. */
    struct Row {
        int32_t any_lo, full_lo, full_hi, any_hi;
    };
    Row row(int32_t y) const
    {
        const lv_area_t & a = rr_.a;
        int32_t r = rr_.r;
        int32_t j = r <= 0 ? -1 : (y < a.y1 + r ? y - a.y1 : (y > a.y2 - r ? a.y2 - y : -1));
        if(j < 0) return {a.x1, a.x1, a.x2, a.x2};
        const CornerTable & c = *table_;
        return {a.x1 + c.first_any[j], a.x1 + c.first_full[j], a.x2 - c.first_full[j], a.x2 - c.first_any[j]};
    }

    int samples(int32_t x, int32_t y) const
    {
        const lv_area_t & a = rr_.a;
        if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
        int32_t r = rr_.r;
        if(r <= 0) return kFull;
        int32_t i = x < a.x1 + r ? x - a.x1 : (x > a.x2 - r ? a.x2 - x : -1);
        int32_t j = y < a.y1 + r ? y - a.y1 : (y > a.y2 - r ? a.y2 - y : -1);
        if(i < 0 || j < 0) return kFull;
        if(table_ == nullptr) return rrect_samples(rr_, x, y) * kFull / kSamples;
        return table_->samples[j * r + i];
    }

private:
    RoundedRect rr_;
    CornerTable * table_ = nullptr;
    CornerTable own_;
};

uint8_t samples_to_opa(int n)
{
    return (uint8_t)n;
}

/* Upstream's masks combine by multiplying (a share left out by the second mask cuts the first). */
int mask_mix(int a, int b)
{
    if(b >= LV_OPA_MAX) return a;
    if(b <= LV_OPA_MIN) return 0;
    return lv_sw::udiv255((uint32_t)a * (uint32_t)b);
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

/* Each row is a span between the few pixels its corners cover in part. A horizontal gradient gets
 * one paint per column, worked out once. */
template <typename F>
void fill_rows(lv_draw_task_t * t, const lv_draw_fill_dsc_t * dsc, const lv_area_t & area)
{
    const lv_area_t & a = t->area;
    CornerCoverage cov({a, dsc->radius});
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
        auto span = [&](int32_t lo, int32_t hi) {
            lo = LV_MAX(lo, area.x1);
            hi = LV_MIN(hi, area.x2);
            uint8_t * px = row + (size_t)(lo - area.x1) * F::size;
            if(!hor) {
                if(lo <= hi) paint.span(px, hi - lo + 1);
                return;
            }
            for(int32_t i = lo; i <= hi; i++, px += F::size) col_paint[i - area.x1].span(px, 1);
        };
        auto pixels = [&](int32_t lo, int32_t hi) {
            lo = LV_MAX(lo, area.x1);
            hi = LV_MIN(hi, area.x2);
            for(int32_t x = lo; x <= hi; x++) {
                int n = cov.samples(x, y);
                if(n > 0) (hor ? col_paint[x - area.x1] : paint).px_cover(row + (size_t)(x - area.x1) * F::size, samples_to_opa(n));
            }
        };
        if(!cov.separate_corners()) {
            pixels(area.x1, area.x2);
            continue;
        }
        CornerCoverage::Row cr = cov.row(y);
        pixels(cr.any_lo, cr.full_lo - 1);
        span(cr.full_lo, cr.full_hi);
        pixels(cr.full_hi + 1, cr.any_hi);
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

/* The inner shape shares the outer one's corner centres on the sides drawn and lies beyond the area
 * on the others, so where it covers a pixel in part, that part is inside the outer shape too: the
 * ring's samples are the outer's less the inner's. Each row is worked out pixel by pixel only where
 * either shape covers pixels in part; the rest is a span of ring on each side of the inner shape's
 * fully covered columns, which are skipped. */
template <typename F>
void border_rows(lv_draw_task_t * t, const lv_draw_border_dsc_t * dsc, const lv_area_t & area, const RoundedRect & outer,
                 const RoundedRect & inner)
{
    bool inner_empty = inner.a.x1 > inner.a.x2 || inner.a.y1 > inner.a.y2;
    CornerCoverage outer_cov(outer);
    CornerCoverage inner_cov(inner);
    bool separate = outer_cov.separate_corners() && inner_cov.separate_corners();
    Paint<F> paint(to_bgr(dsc->color), dsc->opa);
    lv_layer_t * layer = t->target_layer;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t * row = layer_px<F>(layer, area.x1, y);
        auto span = [&](int32_t lo, int32_t hi) {
            lo = LV_MAX(lo, area.x1);
            hi = LV_MIN(hi, area.x2);
            if(lo <= hi) paint.span(row + (size_t)(lo - area.x1) * F::size, hi - lo + 1);
        };
        auto pixels = [&](int32_t lo, int32_t hi) {
            lo = LV_MAX(lo, area.x1);
            hi = LV_MIN(hi, area.x2);
            for(int32_t x = lo; x <= hi; x++) {
                int n = outer_cov.samples(x, y);
                if(n > 0 && !inner_empty) n = mask_mix(n, kFull - inner_cov.samples(x, y));
                if(n > 0) paint.px_cover(row + (size_t)(x - area.x1) * F::size, samples_to_opa(n));
            }
        };
        bool in_inner = !inner_empty && y >= inner.a.y1 && y <= inner.a.y2;
        if(!separate) {
            pixels(area.x1, area.x2);
            continue;
        }
        CornerCoverage::Row o = outer_cov.row(y);
        if(!in_inner) {
            pixels(o.any_lo, o.full_lo - 1);
            span(o.full_lo, o.full_hi);
            pixels(o.full_hi + 1, o.any_hi);
            continue;
        }
        CornerCoverage::Row i = inner_cov.row(y);
        pixels(o.any_lo, LV_MIN(o.full_lo, i.full_lo) - 1);
        span(o.full_lo, LV_MIN(i.any_lo, i.full_lo) - 1);
        pixels(LV_MAX(i.any_lo, o.full_lo), i.full_lo - 1);
        /* i.full_lo to i.full_hi: inside the inner shape */
        pixels(i.full_hi + 1, LV_MIN(i.any_hi, o.full_hi));
        span(LV_MAX(i.any_hi, i.full_hi) + 1, o.full_hi);
        pixels(LV_MAX(o.full_hi, i.full_hi) + 1, o.any_hi);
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
            if(n == kFull) continue;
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
