/**
 * @file lv_image_dsc.h
 * The image header shared by draw buffers and image files.
 */
#pragma once

#include "../misc/lv_color.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC (0x19)

/** Bits of lv_image_header_t.flags. */
typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001, /**< colour channels already multiplied by alpha */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0002,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,    /**< not read by this build */
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_USER1 = 0x0100,
} lv_image_flags_t;

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;           /**< lv_color_format_t */
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;      /**< bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/**
 * An image in memory: the header, then data_size bytes of pixel rows of header.stride bytes (for
 * indexed formats the palette of lv_color32_t entries comes first). Same layout as lv_draw_buf_t,
 * so a draw buffer can be shown as an image.
 */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t * data;
    const void * reserved;
    const void * reserved_2;
} lv_image_dsc_t;

#define LV_IMAGE_DECLARE(var_name) extern const lv_image_dsc_t var_name

#ifdef __cplusplus
static_assert(sizeof(lv_image_header_t) == 12, "image header is 12 bytes");
}
#endif
