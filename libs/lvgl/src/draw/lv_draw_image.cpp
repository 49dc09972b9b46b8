#include "lv_draw_image.h"

#include "../misc/lv_log.h"
#include "lv_image_decoder.h"

#include <math.h>

namespace {
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* Edge e (in pixels from the image's start) moved by scaling about pivot, in 1/256 pixel. */
int64_t edge_scaled(int32_t e, int32_t pivot, int32_t scale)
{
    return (int64_t)pivot * 256 + ((int64_t)e - pivot) * scale;
}
}

void lv_image_buf_get_transformed_area(lv_area_t * res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                       int32_t scale_y, const lv_point_t * pivot)
{
    if(angle % 3600 != 0) {
        /* The box around the four corners, scaled then turned about the pivot. */
        float rad = (float)angle * 3.14159265f / 1800.0f;
        float c = cosf(rad), s = sinf(rad);
        float xs[2] = {(float)(0 - pivot->x) * (float)scale_x / 256.0f, (float)(w - pivot->x) * (float)scale_x / 256.0f};
        float ys[2] = {(float)(0 - pivot->y) * (float)scale_y / 256.0f, (float)(h - pivot->y) * (float)scale_y / 256.0f};
        float x_min = 1e9f, x_max = -1e9f, y_min = 1e9f, y_max = -1e9f;
        for(float x : xs) {
            for(float y : ys) {
                float rx = (float)pivot->x + x * c - y * s;
                float ry = (float)pivot->y + x * s + y * c;
                x_min = fminf(x_min, rx);
                x_max = fmaxf(x_max, rx);
                y_min = fminf(y_min, ry);
                y_max = fmaxf(y_max, ry);
            }
        }
        res->x1 = (int32_t)floorf(x_min);
        res->y1 = (int32_t)floorf(y_min);
        res->x2 = (int32_t)ceilf(x_max) - 1;
        res->y2 = (int32_t)ceilf(y_max) - 1;
        return;
    }
    /* Every pixel whose centre falls inside the scaled image. */
    res->x1 = (int32_t)floor_div(edge_scaled(0, pivot->x, scale_x) + 127, 256);
    res->x2 = (int32_t)floor_div(edge_scaled(w, pivot->x, scale_x) + 127, 256) - 1;
    res->y1 = (int32_t)floor_div(edge_scaled(0, pivot->y, scale_y) + 127, 256);
    res->y2 = (int32_t)floor_div(edge_scaled(h, pivot->y, scale_y) + 127, 256) - 1;
}

void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords)
{
    if(dsc->opa <= LV_OPA_MIN || dsc->scale_x <= 0 || dsc->scale_y <= 0 || dsc->src == NULL) return;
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
    if(area.x2 < area.x1 || area.y2 < area.y1) return;
    d.base.dsc_size = sizeof(d);
    lv_draw_add_task(layer, &area, LV_DRAW_TASK_TYPE_IMAGE, &d, sizeof(d));
}
