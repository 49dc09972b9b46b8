/**
 * @file lvgl_private.h
 * Records behind the interface, for classes and ports built on the library.
 */
#pragma once

#include "lvgl.h"
#include "src/core/lv_global.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/widgets/label/lv_label_private.h"
#include "src/widgets/image/lv_image_private.h"
#include "src/widgets/canvas/lv_canvas_private.h"
#include "src/widgets/bar/lv_bar_private.h"
