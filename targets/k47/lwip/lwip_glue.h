/**
 * @file lwip_glue.h
 * What the stack's platform header calls on this board: its diagnostic
 * output, its assertion and its random numbers.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Trims CR/LF at both ends; logs what is left at Debug with the tag "LwipGlue". */
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** The stack's notices (where its network is, ports mapped on the host): Info, tag "LwipGlue". */
void lwip_glue_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** The stack's assertion: stops the system with the assertion's own text. */
__attribute__((noreturn)) void lwip_glue_assert(const char* message);

/** One word from the hardware generator (initial sequence numbers, ports, DHCP ids). */
uint32_t lwip_glue_random(void);

#ifdef __cplusplus
}
#endif
