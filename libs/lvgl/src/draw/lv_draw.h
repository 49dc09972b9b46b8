/**
 * @file lv_draw.h
 * Layers and draw tasks. Drawing functions queue tasks in order; the software renderer runs them
 * on its own thread "swdraw" when the refresh dispatches them.
 */
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

typedef enum {
    LV_DRAW_TASK_STATE_QUEUED,
    LV_DRAW_TASK_STATE_IN_PROGRESS,
    LV_DRAW_TASK_STATE_READY,
} lv_draw_task_state_t;

/** Common head of every draw descriptor. */
typedef struct {
    lv_obj_t * obj;
    lv_part_t part;
    lv_layer_t * layer;
    size_t dsc_size;
    void * user_data;
} lv_draw_dsc_base_t;

struct lv_layer_t {
    lv_draw_buf_t * draw_buf;
    lv_area_t buf_area;          /**< where the buffer lies, in display coordinates */
    lv_color_format_t color_format;
    lv_area_t _clip_area;        /**< drawing is clipped to this */
    lv_draw_task_t * draw_task_head; /**< the layer's first queued task, NULL when none waits */
    lv_layer_t * parent;
    lv_opa_t opa;
    void * user_data;
};

struct lv_draw_task_t {
    lv_draw_task_t * next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    lv_layer_t * target_layer;
    lv_draw_task_state_t state;
    void * draw_dsc;
};

/** Scale factor of 1 (in 1/256). */
#define LV_SCALE_NONE 256

/** Draws an image (lv_draw_image) or a finished layer onto its parent (lv_draw_layer). */
typedef struct {
    lv_draw_dsc_base_t base;
    const void * src;            /**< the image source, or the layer */
    lv_image_header_t header;    /**< of the source; lv_draw_image reads it when w or h is 0 */
    int32_t rotation;            /**< 0.1 degree units, clockwise, after scaling */
    int32_t scale_x;             /**< 1/256 units; nearest-neighbour */
    int32_t scale_y;
    lv_point_t pivot;            /**< centre of scaling and rotation, relative to the image's top left */
    lv_color_t recolor;          /**< mixed into every pixel by recolor_opa; the colour of A8 images */
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t antialias;           /**< scaled and turned images are filtered (neighbours mixed in), else nearest */
    lv_area_t image_area;        /**< where the untransformed image lies (lv_draw_image sets it) */
} lv_draw_image_dsc_t;

/** Keeps only what lies inside a rounded rectangle of the layer. */
typedef struct {
    lv_draw_dsc_base_t base;
    lv_area_t area;
    int32_t radius;
} lv_draw_mask_rect_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t * dsc);
void lv_draw_mask_rect_dsc_init(lv_draw_mask_rect_dsc_t * dsc);

/** A transparent ARGB8888 child layer over area, drawn onto parent by lv_draw_layer. */
lv_layer_t * lv_draw_layer_create(lv_layer_t * parent_layer, lv_color_format_t color_format, const lv_area_t * area);
/** Blends the layer in dsc->src onto layer at coords; the child layer is freed after. */
void lv_draw_layer(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords);
void lv_draw_mask_rect(lv_layer_t * layer, const lv_draw_mask_rect_dsc_t * dsc);

/** Queues a task of the given type with a copy of dsc (dsc_size bytes). */
lv_draw_task_t * lv_draw_add_task(lv_layer_t * layer, const lv_area_t * coords, lv_draw_task_type_t type,
                                  const void * dsc, size_t dsc_size);
/** Runs every queued task, in order, on the calling thread (see lv_draw.cpp). */
void lv_draw_dispatch_all(void);

/* Internal */
void lv_draw_init(void);

#ifdef __cplusplus
}
#endif
