/**
 * @file event_loop_link.h
 * The seam between the primitives and the event loop.
 *
 * Every primitive except the timer carries a VexaEventLoopLink and offers a
 * VexaEventLoopContract. The event loop, when it subscribes to an object,
 * stores its subscription item in the link slot of the direction it watches;
 * the object's own operations then call vexa_event_loop_link_notify, which
 * wakes the loop through that item. The item type and its notify routine
 * belong to the event loop.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A subscription of an event loop (opaque here). */
typedef struct VexaEventLoopItem VexaEventLoopItem;

typedef enum {
    VexaEventLoopEventIn = 0x00000001U,  /**< something to take: messages, bytes, count, bits */
    VexaEventLoopEventOut = 0x00000002U, /**< room to put: free slots or bytes, count below maximum */
    VexaEventLoopEventMask = 0x00000003U,
    VexaEventLoopEventFlagEdge = 0x00000004U,
    VexaEventLoopEventFlagOnce = 0x00000008U,
    VexaEventLoopEventReserved = 0xFFFFFFFFU,
} VexaEventLoopEvent;

/** One watcher per object and direction; null while nobody watches. */
typedef struct {
    VexaEventLoopItem* item_in;
    VexaEventLoopItem* item_out;
} VexaEventLoopLink;

typedef VexaEventLoopLink* (*VexaEventLoopContractGetLink)(void* object);

/** Level of a direction; any other event than In or Out stops with "Fatal Error". */
typedef bool (*VexaEventLoopContractGetLevel)(void* object, VexaEventLoopEvent event);

typedef struct {
    VexaEventLoopContractGetLink get_link;
    VexaEventLoopContractGetLevel get_level;
} VexaEventLoopContract;

/** Wakes the watcher of one direction, if any. Any context; runs in a critical section. */
void vexa_event_loop_link_notify(VexaEventLoopLink* link, VexaEventLoopEvent event);

/** The event loop's side of a notification, called inside the critical section
 *  for a watched direction. Defined by the event loop. */
void __vexa_event_loop_item_notify(VexaEventLoopItem* item);

#ifdef __cplusplus
}
#endif
