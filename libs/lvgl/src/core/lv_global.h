/**
 * @file lv_global.h
 * The library's process-wide state that the system may reach: its global lock, whose
 * system mutex lets a caller wait for it with a time limit.
 */
#pragma once

#include "../osal/lv_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_global_t {
    lv_mutex_t lv_general_mutex; /**< taken by lv_lock */
} lv_global_t;

extern lv_global_t lv_global;

#define LV_GLOBAL_DEFAULT() (&(lv_global))

#ifdef __cplusplus
}
#endif
