/**
 * @file vexa_hal_console_early.h
 * Console output until the console UART is up: a log handler (and the crash
 * report's fallback when no handler is registered). On the simulated device
 * it writes to the process's standard output.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A VexaLogHandlerCallback: writes all of `data`, ignores the context. */
void vexa_hal_console_early_tx(const uint8_t* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
