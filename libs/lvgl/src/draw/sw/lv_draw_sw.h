/**
 * @file lv_draw_sw.h
 * The software renderer: runs draw tasks into their layer's buffer.
 */
#pragma once

#include "../lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Runs one task (on the renderer thread). */
void lv_draw_sw_execute(lv_draw_task_t * t);
/** Blends color at opa into the task's target over area (inside the target buffer), each pixel
 *  weighted by an A8 mask (mask_stride bytes a row, starting at area's corner; NULL: no mask). */
void lv_draw_sw_blend_color_mask(lv_draw_task_t * t, const lv_area_t * area, lv_color_t color, lv_opa_t opa,
                                 const uint8_t * mask, int32_t mask_stride);
/** Draws a label task: lines laid out in the task's area, glyphs on their base line. */
void lv_draw_sw_label(lv_draw_task_t * t);

/* Internal, for the task kinds kept in their own files. */
/** Where the task may write: its area within its clip and the target buffer. */
bool lv_draw_sw_task_draw_area(const lv_draw_task_t * t, lv_area_t * out);
void lv_draw_sw_image(lv_draw_task_t * t);

#ifdef __cplusplus
}
#endif
