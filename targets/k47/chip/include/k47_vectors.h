/**
 * @file k47_vectors.h
 * The vector table: one handler per exception number (16 + n for interrupt
 * line n). The firmware defines it; on the device the start-up places it at
 * the boot address, in the simulator the core model takes its handlers from it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*K47Handler)(void);

typedef struct {
    const K47Handler* handlers;
    uint32_t count;
} K47VectorTable;

extern const K47VectorTable k47_vector_table;

#ifdef __cplusplus
}
#endif
