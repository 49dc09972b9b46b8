/**
 * @file base.h
 * Types shared by every core object: status codes, flag options and errors,
 * the unbounded wait.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Unbounded wait, in ticks. */
#define VexaWaitForever 0xFFFFFFFFU

typedef enum {
    VexaStatusOk = 0,
    VexaStatusError = -1,
    VexaStatusErrorTimeout = -2,
    VexaStatusErrorResource = -3,
    VexaStatusErrorParameter = -4,
    VexaStatusErrorNoMemory = -5,
    VexaStatusErrorISR = -6,
    VexaStatusReserved = 0x7FFFFFFF,
} VexaStatus;

/** Wait options of event flags and thread flags (bits). */
typedef enum {
    VexaFlagWaitAny = 0x00000000U,
    VexaFlagWaitAll = 0x00000001U,
    VexaFlagNoClear = 0x00000002U,
} VexaFlagOption;

/** Flag results with the top bit set are errors. */
#define VexaFlagError 0x80000000U
#define VexaFlagErrorUnknown 0xFFFFFFFFU
#define VexaFlagErrorTimeout 0xFFFFFFFEU
#define VexaFlagErrorResource 0xFFFFFFFDU
#define VexaFlagErrorParameter 0xFFFFFFFCU
#define VexaFlagErrorISR 0xFFFFFFFAU

#ifdef __cplusplus
}
#endif
