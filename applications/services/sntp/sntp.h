/**
 * @file sntp.h
 * The SNTP service: keeps the real-time clock right while Wi-Fi is up. It
 * has no record and no operations; its thread is "SntpSrv".
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The service thread's entry. */
int32_t sntp_srv(void* context);

/** Whether Wi-Fi is connected: the Wi-Fi service's side of the check (it opens "wifi"). */
bool sntp_check_wifi_connected(void);

#ifdef __cplusplus
}
#endif
