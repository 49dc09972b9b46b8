/**
 * @file tusb_option.h
 * The stack's version and configuration. The firmware's choices sit here,
 * one device port (0) on the high-speed controller, one NCM function.
 */
#pragma once

#define TUSB_VERSION_MAJOR 0
#define TUSB_VERSION_MINOR 18
#define TUSB_VERSION_REVISION 0
#define TUSB_VERSION_STRING "0.18.0"

#define OPT_MODE_NONE 0x0000
#define OPT_MODE_DEVICE 0x0001
#define OPT_MODE_HOST 0x0002
#define OPT_MODE_FULL_SPEED 0x0000
#define OPT_MODE_HIGH_SPEED 0x0400

#ifndef CFG_TUSB_RHPORT0_MODE
#define CFG_TUSB_RHPORT0_MODE (OPT_MODE_DEVICE | OPT_MODE_HIGH_SPEED)
#endif
#ifndef CFG_TUD_ENABLED
#define CFG_TUD_ENABLED 1
#endif
#ifndef CFG_TUD_MAX_SPEED
#define CFG_TUD_MAX_SPEED OPT_MODE_HIGH_SPEED
#endif
#define TUD_OPT_HIGH_SPEED (CFG_TUD_MAX_SPEED == OPT_MODE_HIGH_SPEED)
#ifndef CFG_TUD_ENDPOINT0_SIZE
#define CFG_TUD_ENDPOINT0_SIZE 64
#endif
#ifndef CFG_TUD_NCM
#define CFG_TUD_NCM 1
#endif
#ifndef CFG_TUD_NCM_IN_NTB_MAX_SIZE
#define CFG_TUD_NCM_IN_NTB_MAX_SIZE 16384
#endif
#ifndef CFG_TUD_NCM_OUT_NTB_MAX_SIZE
#define CFG_TUD_NCM_OUT_NTB_MAX_SIZE 16384
#endif
#ifndef CFG_TUD_NCM_IN_NTB_N
#define CFG_TUD_NCM_IN_NTB_N 3
#endif
#ifndef CFG_TUSB_DEBUG
#define CFG_TUSB_DEBUG 1
#endif
/* The stack's log lines go to the application's printf-like hook. */
#ifndef CFG_TUSB_DEBUG_PRINTF
#define CFG_TUSB_DEBUG_PRINTF usb_srv_log
#endif
#ifndef CFG_TUD_TASK_QUEUE_SZ
#define CFG_TUD_TASK_QUEUE_SZ 32
#endif
