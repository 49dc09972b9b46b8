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

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;           /**< lv_color_format_t */
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;      /**< bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

#ifdef __cplusplus
static_assert(sizeof(lv_image_header_t) == 12, "image header is 12 bytes");
}
#endif
