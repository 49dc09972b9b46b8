/**
 * @file vexa_hal.h
 * The board's two initialisation sequences.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** From main, before the kernel starts. */
void vexa_hal_init_early(void);
/** Before jumping to another image. */
void vexa_hal_deinit_early(void);
/** On the "Init" thread. */
void vexa_hal_init(void);

#ifdef __cplusplus
}
#endif
