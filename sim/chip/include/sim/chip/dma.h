// GPDMA1 (16 channels) and LPDMA1 (4 channels): each channel moves data
// between SRAM and peripheral registers by bus address, one beat per hardware
// request of the request line its CTR2 REQSEL names (or all at once for a
// software request), raises half-transfer, transfer-complete and error flags
// with its interrupt line, and reloads its registers from the linked list.
// Transfers run on a model thread of their own, never in the requester's call;
// device time waits while a channel has a beat to move (model_work_register).
#pragma once

#include <cstdint>
#include <functional>

namespace sim::chip {

enum class DmaController { Gpdma1, Lpdma1 };

// One hardware request (one beat) on request line `request`; a peripheral
// model calls this when it can take or give one data item.
void dma_request(DmaController controller, uint32_t request);

// The request line's level now, asked before each beat: a request raised a
// moment ago may be void by the time the channel runs (the data it announced
// already taken). Called with the DMA model's lock held.
using DmaRequestProbe = std::function<bool()>;
void dma_set_request_probe(DmaController controller, uint32_t request, DmaRequestProbe probe);

// The request line's level as a count: how many items the peripheral takes
// (or gives) before its level could change, 0 while it is low. A channel on
// such a line moves that many items as one run with one look at the line, the
// same items in the same order as one beat each (a FIFO's room, filled at once).
// Called with the DMA model's lock held; takes the place of a probe.
using DmaRequestRoom = std::function<uint32_t()>;
void dma_set_request_room(DmaController controller, uint32_t request, DmaRequestRoom room);

// Whether a running channel serves request line `request`, and whether one
// of those has its transfer-complete interrupt enabled (for the models that
// time their requests, to know when nothing listens).
bool dma_line_running(DmaController controller, uint32_t request);
bool dma_line_interrupt_enabled(DmaController controller, uint32_t request);

// The exception number of the running channel that serves request line
// `request` (its interrupt line), or 0 when none does.
uint32_t dma_line_exception(DmaController controller, uint32_t request);

// Waits until no enabled channel of the controller can make progress (for tests).
void dma_settle(DmaController controller);
// dma_request then dma_settle in one: while the controller's thread is idle the
// caller moves the ready items itself (same beats, same order, no hand-off).
void dma_request_settled(DmaController controller, uint32_t request);

}  // namespace sim::chip
