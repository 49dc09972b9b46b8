/**
 * @file vexa_hal_sai.h
 * The audio interface: SAI1 block A as master transmitter towards the NS4168
 * amplifier, fed from a circular buffer by one GPDMA1 channel with half and
 * complete interrupts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalSaiEventHalfTransfer = 0,     /**< the first half of the buffer has been sent */
    VexaHalSaiEventTransferComplete = 1, /**< the second half has been sent */
} VexaHalSaiEvent;

/** Called in interrupt context (GPDMA1, NVIC priority 10): only signal a thread. */
typedef void (*VexaHalSaiCallback)(VexaHalSaiEvent event, void* context);

typedef struct {
    VexaHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    const int16_t* dma_data_ptr;
    uint32_t dma_data_size; /**< bytes */
    NS4168* ns4168;
    /** The buffer's bus address: the DMA's one linked-list entry, which
     *  reloads the source address at the end of every block (32 bits on any
     *  host, as on the device). */
    uint32_t dma_link;
    bool running; /**< between start and stop: the amplifier is on */
} VexaHalSai;

/** Clock, pins, amplifier (off), block A and its DMA channel; false when the block would not disable. */
bool vexa_hal_sai_init(void);
/** The circular buffer: `buffer_depth` samples, both non-zero. */
void vexa_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth);
void vexa_hal_sai_set_callback(VexaHalSaiCallback callback, void* context);
/** Amplifier on (65 Hz high-pass), then the DMA and the block. */
void vexa_hal_sai_start(void);
/** The block and the DMA stopped, then the amplifier off. */
void vexa_hal_sai_stop(void);
/** The amplifier's control line is also the co-processor's boot-mode line. After a
 *  co-processor reset has driven it, this drives it again as the amplifier needs it: on
 *  (its power-on sequence again) while playing, else low. False before `vexa_hal_sai_init`. */
bool vexa_hal_sai_amplifier_restore(void);

#ifdef __cplusplus
}
#endif
