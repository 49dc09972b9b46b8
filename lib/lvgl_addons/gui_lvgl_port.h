/**
 * @file gui_lvgl_port.h
 * What the graphics library is built with here besides its OS interface (lv_os.h, over
 * the core runtime's threads, mutexes and thread flags) and its memory back end (lv_mem.h,
 * over the firmware heap): the file-system driver over the storage service and the log
 * output.
 */
#pragma once

#include "storage.h"

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Registers drive 'C' (the library's default drive) over the storage client API. */
void gui_lvgl_fs_register(Storage* storage);

/** Takes the library's global lock (as lv_lock) if it comes free within `timeout_ms`. */
bool gui_lvgl_lock_timeout(uint32_t timeout_ms);

/** The library's log line (ending in "\n") as one log line with the tag "Gui". */
void gui_lvgl_log_print(lv_log_level_t level, const char* buffer);

#ifdef __cplusplus
}
#endif
