/**
 * @file lv_bar_private.h
 * The bar record, for classes that derive from the bar.
 */
#pragma once

#include "../../core/lv_obj_private.h"
#include "lv_bar.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;     /**< always the smaller end */
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area;  /**< of the last draw */
    bool val_reversed;     /**< the range was given with min above max */
    uint8_t mode : 2;      /**< lv_bar_mode_t */
    uint8_t orientation : 2; /**< lv_bar_orientation_t */
} lv_bar_t;

#ifdef __cplusplus
}
#endif
