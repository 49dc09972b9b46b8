/**
 * @file lv_label_private.h
 * The label record, for classes that derive from the label.
 */
#pragma once

#include "../../core/lv_obj_private.h"
#include "lv_label.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t obj;
    char * text;
    lv_point_t size_cache;          /**< the text's size at the current width */
    lv_point_t offset;              /**< text shifted by this inside the content area */
    uint8_t long_mode : 3;          /**< lv_label_long_mode_t */
    uint8_t static_txt : 1;         /**< text is the caller's, not a copy */
    uint8_t recolor : 1;
    uint8_t expand : 1;             /**< lines break only at '\n' */
    uint8_t invalid_size_cache : 1;
} lv_label_t;

#ifdef __cplusplus
}
#endif
