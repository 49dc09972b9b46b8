/**
 * @file status_bar.h
 * The status bar: the column of indicators (BLE, Wi-Fi, sound, USB, battery) at the right edge
 * of the back display, on its System layer, following the power and audio services.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

/** The record "status_bar"; it offers no operations. */
typedef struct StatusBar StatusBar;

/** The service entry ("StatusBarSrv"). */
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
