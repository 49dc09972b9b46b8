/*
 * Arithmetic on rectangles whose four edges are all included pixels, so a side is x2 - x1 + 1 long
 * and an area from 0 to 9 is 10 wide. The functions keep no state: they read the areas passed in
 * and write the result into a structure of the caller. An inverted area, with x2 below x1, is how
 * an empty result shows up. Hit testing, containment and alignment build on the width and height
 * helpers and follow the same inclusive rule.
 */
#include "lv_area.h"

void lv_area_set(lv_area_t * area_p, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    area_p->x1 = x1;
    area_p->y1 = y1;
    area_p->x2 = x2;
    area_p->y2 = y2;
}

void lv_area_copy(lv_area_t * dest, const lv_area_t * src)
{
    *dest = *src;
}

int32_t lv_area_get_width(const lv_area_t * area_p)
{
    return area_p->x2 - area_p->x1 + 1;
}

int32_t lv_area_get_height(const lv_area_t * area_p)
{
    return area_p->y2 - area_p->y1 + 1;
}

// The left edge stays fixed and only x2 moves. A width of 0 gives x2 = x1 - 1, which
// lv_area_get_width reads back as 0.
void lv_area_set_width(lv_area_t * area_p, int32_t w)
{
    area_p->x2 = area_p->x1 + w - 1;
}

void lv_area_set_height(lv_area_t * area_p, int32_t h)
{
    area_p->y2 = area_p->y1 + h - 1;
}

uint32_t lv_area_get_size(const lv_area_t * area_p)
{
    // Both sides are cast before multiplying, so the product is formed in unsigned 32-bit
    // arithmetic.
    return (uint32_t)(area_p->x2 - area_p->x1 + 1) * (uint32_t)(area_p->y2 - area_p->y1 + 1);
}

// The extra goes on both sides, so the width grows by twice w_extra; negative values shrink the
// area and can invert it.
void lv_area_increase(lv_area_t * area, int32_t w_extra, int32_t h_extra)
{
    area->x1 -= w_extra;
    area->x2 += w_extra;
    area->y1 -= h_extra;
    area->y2 += h_extra;
}

void lv_area_move(lv_area_t * area, int32_t x_ofs, int32_t y_ofs)
{
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

bool lv_area_intersect(lv_area_t * res_p, const lv_area_t * a1_p, const lv_area_t * a2_p)
{
    // Built in a local so that res_p may point to one of the inputs. The result is stored even
    // when there is no overlap: 0..9 and 20..29 give x1 = 20 and x2 = 9, and the inverted order
    // makes the return value false.
    lv_area_t r;
    r.x1 = LV_MAX(a1_p->x1, a2_p->x1);
    r.y1 = LV_MAX(a1_p->y1, a2_p->y1);
    r.x2 = LV_MIN(a1_p->x2, a2_p->x2);
    r.y2 = LV_MIN(a1_p->y2, a2_p->y2);
    *res_p = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t * a_res_p, const lv_area_t * a1_p, const lv_area_t * a2_p)
{
    // The local again lets the result overwrite an input while both are still being read.
    lv_area_t r;
    r.x1 = LV_MIN(a1_p->x1, a2_p->x1);
    r.y1 = LV_MIN(a1_p->y1, a2_p->y1);
    r.x2 = LV_MAX(a1_p->x2, a2_p->x2);
    r.y2 = LV_MAX(a1_p->y2, a2_p->y2);
    *a_res_p = r;
}

bool lv_area_is_point_on(const lv_area_t * a_p, const lv_point_t * p_p, int32_t radius)
{
    if(p_p->x < a_p->x1 || p_p->x > a_p->x2 || p_p->y < a_p->y1 || p_p->y > a_p->y2) return false;
    if(radius <= 0) return true;
    int32_t w = lv_area_get_width(a_p) / 2;
    int32_t h = lv_area_get_height(a_p) / 2;
    // The radius is capped at half the shorter side, so an oversized radius gives fully round ends
    // and the corner circles never pass the middle.
    int32_t r = LV_MIN(radius, LV_MIN(w, h));
    /* Outside the corner circles means outside the rounded area. */
    int32_t cx = p_p->x < a_p->x1 + r ? a_p->x1 + r : (p_p->x > a_p->x2 - r ? a_p->x2 - r : p_p->x);
    // The centre is the point itself clamped to the area shrunk by r, so only points in a corner
    // square get a nonzero dx and dy together. With an area of 0..9 both ways and radius 3, point
    // (0,0) gets centre (3,3) and 9 + 9 = 18 exceeds 9, so it is outside; (1,1) gives 4 + 4 = 8
    // and is inside.
    int32_t cy = p_p->y < a_p->y1 + r ? a_p->y1 + r : (p_p->y > a_p->y2 - r ? a_p->y2 - r : p_p->y);
    int32_t dx = p_p->x - cx;
    int32_t dy = p_p->y - cy;
    return dx * dx + dy * dy <= r * r;
}

bool lv_area_is_on(const lv_area_t * a1_p, const lv_area_t * a2_p)
{
    return a1_p->x1 <= a2_p->x2 && a1_p->x2 >= a2_p->x1 && a1_p->y1 <= a2_p->y2 && a1_p->y2 >= a2_p->y1;
}

bool lv_area_is_in(const lv_area_t * ain_p, const lv_area_t * aholder_p, int32_t radius)
{
    if(ain_p->x1 < aholder_p->x1 || ain_p->y1 < aholder_p->y1 || ain_p->x2 > aholder_p->x2 ||
       ain_p->y2 > aholder_p->y2) {
        return false;
    }
    if(radius == 0) return true;
    // A rounded rectangle is convex, so if the four corners of the inner area lie in it, the rest
    // does too.
    lv_point_t corners[4] = {{ain_p->x1, ain_p->y1}, {ain_p->x2, ain_p->y1}, {ain_p->x1, ain_p->y2}, {ain_p->x2, ain_p->y2}};
    for(const lv_point_t & p : corners) {
        if(!lv_area_is_point_on(aholder_p, &p, radius)) return false;
    }
    return true;
}

bool lv_area_is_equal(const lv_area_t * a, const lv_area_t * b)
{
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

void lv_area_align(const lv_area_t * base, lv_area_t * to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y)
{
    // The sizes are taken before x1 and y1 are overwritten below, because they are computed from
    // those edges.
    int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    /* Across: start, middle, end, or just outside left or right; down the same. */
    enum { START, MID, END, BEFORE, AFTER };
    /* In the order of lv_align_t. */
    static const uint8_t place[][2] = {
        {START, START}, {START, START}, {MID, START},   {END, START},    {START, END},   {MID, END},
        {END, END},     {START, MID},   {END, MID},    {MID, MID},      {START, BEFORE}, {MID, BEFORE},
        {END, BEFORE},  {START, AFTER}, {MID, AFTER},  {END, AFTER},    {BEFORE, START}, {BEFORE, MID},
        {BEFORE, END},  {AFTER, START}, {AFTER, MID},  {AFTER, END},
    };
    auto offset = [](uint8_t where, int32_t size, int32_t base_size) -> int32_t {
        switch(where) {
            // Each half is rounded down on its own: base 10 and size 5 give 5 - 2 = 3, not 2.
            case MID: return base_size / 2 - size / 2;
            case END: return base_size - size;
            case BEFORE: return -size;
            case AFTER: return base_size;
            default: return 0;
        }
    };
    // The table is indexed by the enum value, so both must keep the same order. A value beyond the
    // table falls back to entry 0, the top left.
    size_t i = (size_t)align < sizeof(place) / sizeof(place[0]) ? (size_t)align : 0;
    // For LV_ALIGN_OUT_BOTTOM_MID with a 100 by 50 base at 0,0 and a 20 by 10 area, x1 is 50 - 10
    // = 40 and y1 is 50, the first row below the base.
    to_align->x1 = base->x1 + offset(place[i][0], w, bw) + ofs_x;
    to_align->y1 = base->y1 + offset(place[i][1], h, bh) + ofs_y;
    to_align->x2 = to_align->x1 + w - 1;
    to_align->y2 = to_align->y1 + h - 1;
}
