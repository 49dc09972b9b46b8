/**
 * @file anim_image_i.h
 * The animation image's record, class and file header, for classes derived from it.
 */
#pragma once

#include "anim_image.h"
#include "widget_class.h"

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_IMAGE_MAGIC 105u
#define ANIM_IMAGE_FORMAT_VERSION 0u
#define ANIM_IMAGE_FPS_MAX 100u

/** The ".anim" header, little-endian, followed by the frames (rows from the top, no padding). */
typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel; /**< 3: RGB888 (blue, green, red), 1: L8 */
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimImageFileHeader;

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx; /**< inclusive */
    bool loop;
} AnimImageRange;

struct AnimImage {
    Widget base;
    lv_obj_t* canvas;   /**< the library canvas showing the frame */
    lv_timer_t* timer;  /**< drives playback, on the GUI thread */
    uint8_t* canvas_buf; /**< one frame */
    File* file;
    uint32_t frame_rate;
    uint32_t frame_count;
    uint32_t frame_size;
    uint32_t current_idx; /**< the next frame to show */
    AnimImageRange current_range;
    AnimImageRange waiting_range;
    bool has_waiting_range;
    bool is_loaded;
};

/** "widget-anim-image": content x content. */
extern const lv_obj_class_t anim_image_lvgl_class;

/** The header's checks against the file's size, in order, each failure logged. */
bool anim_image_validate_header(const AnimImageFileHeader* header, uint64_t file_size, int32_t max_width,
                                int32_t max_height);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(AnimImageFileHeader) == 28, "the file's header is 28 bytes");
#endif
