/*
 * Turns an image request into a queued task. The box covered by the scaled and rotated image is
 * worked out first, because lv_draw_add_task drops a task whose area misses the clip area. The
 * descriptor keeps the untransformed area beside it.
 */
#include "lv_draw_image.h"

#include "../misc/lv_log.h"
#include "lv_image_decoder.h"


#include "../misc/lv_math.h"

namespace {
/* Point (x, y) scaled, then turned clockwise by angle (0.1 degrees) about the pivot, in whole
 * pixels: the sums are shifted down (rounded towards minus infinity), as upstream moves points. */
lv_point_t point_transformed(int32_t x, int32_t y, int32_t angle, int32_t scale_x, int32_t scale_y, const lv_point_t & pivot)
{
    x -= pivot.x;
    y -= pivot.y;
    // A scale of 512 doubles the distance from the pivot: (10 * 512) >> 8 = 20.
    if(angle == 0) return {((x * scale_x) >> 8) + pivot.x, ((y * scale_y) >> 8) + pivot.y};
    angle %= 3600;
    if(angle < 0) angle += 3600;
    int32_t sn, cs;
    lv_trigo_sincos_1024(angle, &sn, &cs);
    if(scale_x == LV_SCALE_NONE && scale_y == LV_SCALE_NONE) {
        return {((cs * x - sn * y) >> 10) + pivot.x, ((sn * x + cs * y) >> 10) + pivot.y};
    }
    // The shift by 18 below removes 10 bits of sine and 8 bits of scale. 64 bits are needed: 1000
    // pixels * 4096 * 1024 exceeds int32_t.
    int64_t xs = (int64_t)x * scale_x, ys = (int64_t)y * scale_y;
    return {(int32_t)((cs * xs - sn * ys) >> 18) + pivot.x, (int32_t)((sn * xs + cs * ys) >> 18) + pivot.y};
}
}

void lv_image_buf_get_transformed_area(lv_area_t * res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                       int32_t scale_y, const lv_point_t * pivot)
{
    if(angle == 0 && scale_x == LV_SCALE_NONE && scale_y == LV_SCALE_NONE) {
        lv_area_set(res, 0, 0, w - 1, h - 1);
        return;
    }
    /* The box around the four corners moved; its far edges are the last pixels before them. */
    const lv_point_t corners[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    res->x1 = res->y1 = INT32_MAX;
    res->x2 = res->y2 = INT32_MIN;
    for(const lv_point_t & c : corners) {
        lv_point_t p = point_transformed(c.x, c.y, angle, scale_x, scale_y, *pivot);
        res->x1 = LV_MIN(res->x1, p.x);
        res->y1 = LV_MIN(res->y1, p.y);
        // An image 10 wide at scale 512 with pivot 0 has its right corner at 20, so x2 is 19.
        res->x2 = LV_MAX(res->x2, p.x - 1);
        res->y2 = LV_MAX(res->y2, p.y - 1);
    }
}

void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords)
{
    if(dsc->opa <= LV_OPA_MIN || dsc->scale_x <= 0 || dsc->scale_y <= 0 || dsc->src == NULL) return;
    // Works on a copy, since the header and the area are filled in below and the caller's
    // descriptor is const.
    lv_draw_image_dsc_t d = *dsc;
    if(d.header.w == 0 || d.header.h == 0) {
        if(lv_image_decoder_get_info(d.src, &d.header) != LV_RESULT_OK) {
            LV_LOG_WARN("image not drawn: no decoder takes its source");
            return;
        }
    }
    d.image_area = *coords;
    lv_area_t area;
    lv_image_buf_get_transformed_area(&area, lv_area_get_width(coords), lv_area_get_height(coords), d.rotation,
                                      d.scale_x, d.scale_y, &d.pivot);
    lv_area_move(&area, coords->x1, coords->y1);
    // A shrunken image can vanish: 1 pixel at scale 100 gives (1 * 100) >> 8 = 0, hence x2 = -1.
    if(area.x2 < area.x1 || area.y2 < area.y1) return;
    d.base.dsc_size = sizeof(d);
    lv_draw_add_task(layer, &area, LV_DRAW_TASK_TYPE_IMAGE, &d, sizeof(d));
}
