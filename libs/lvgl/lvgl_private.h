/**
 * @file lvgl_private.h
 * Records behind the interface, for classes and ports built on the library.
 */
#pragma once

#include "lvgl.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/widgets/label/lv_label_private.h"
