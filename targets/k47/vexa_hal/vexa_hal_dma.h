/**
 * @file vexa_hal_dma.h
 * GPDMA1 channels for the drivers that move data by DMA, handed out from
 * channel 11 down; the two-dimensional channels 12 to 15 are never given.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vexa_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool allocated;
    uint32_t interrupt_id; /**< the channel's VexaHalInterruptId */
} VexaHalGpdmaChannel;

extern VexaHalGpdmaChannel vexa_hal_gpdma_channel[16];

/** GPDMA1 and LPDMA1 clocks on. */
void vexa_hal_dma_init_early(void);
/** Their clocks off. */
void vexa_hal_dma_deinit_early(void);

/** A free channel, reset and without handler; false when none is left. */
bool vexa_hal_dma_allocate_gpdma_channel(uint32_t* channel);
/** Gives the channel back: reset, handler removed. */
void vexa_hal_dma_free_gpdma_channel(uint32_t channel);
/** The interrupt id of an allocated channel. */
VexaHalInterruptId vexa_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
