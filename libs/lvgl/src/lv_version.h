/**
 * @file lv_version.h
 * The upstream version whose interface this library follows.
 */
#pragma once

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 4
#define LVGL_VERSION_PATCH 0
#define LVGL_VERSION_INFO ""

/** True when this version is at least x.y.z. */
#define LV_VERSION_CHECK(x, y, z)                                                                \
    (x == LVGL_VERSION_MAJOR && (y < LVGL_VERSION_MINOR || (y == LVGL_VERSION_MINOR && z <= LVGL_VERSION_PATCH)))
