/**
 * @file lv_draw_sw.h
 * The software renderer: runs draw tasks into their layer's buffer.
 */
#pragma once

#include "../lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Runs one task (on the renderer thread). */
void lv_draw_sw_execute(lv_draw_task_t * t);

#ifdef __cplusplus
}
#endif
