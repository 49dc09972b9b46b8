/**
 * @file overview_label_i.h
 * OverviewLabel's instance and class, for its tests.
 */
#pragma once

#include "overview_label.h"

#include "widget_class.h"

typedef enum {
    OverviewLabelColumnWork = 0,
    OverviewLabelColumnRest = 1,
    OverviewLabelColumnCount = 2,
} OverviewLabelColumn;

typedef struct {
    lv_obj_t* top_label;    /**< "WORK" or "REST" */
    lv_obj_t* bottom_label; /**< the length */
} OverviewLabelColumnParts;

struct OverviewLabel {
    Widget base;
    OverviewLabelColumnParts columns[OverviewLabelColumnCount];
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t overview_label_class;

#ifdef __cplusplus
}
#endif

#define OVERVIEW_LABEL_FADE_MS 250U
#define OVERVIEW_LABEL_HOLD_MS 750U
/** Rest lights up this long after Work. */
#define OVERVIEW_LABEL_REST_DELAY_MS 1000U
#define OVERVIEW_LABEL_WORK_COLOR 0xFF0000U
#define OVERVIEW_LABEL_REST_COLOR 0x13F562U
#define OVERVIEW_LABEL_GREY 0x3F444DU
