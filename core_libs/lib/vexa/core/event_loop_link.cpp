/*
 * Inside one critical section, picks the link's slot for the given direction and wakes the item
 * stored there; an empty slot wakes nobody, and an event other than In or Out crashes.
 */
#include "event_loop_link.h"

#include "check.h"
#include "critical.h"

#include <cstddef>

extern "C" void vexa_event_loop_link_notify(VexaEventLoopLink* link, VexaEventLoopEvent event) {
    vexa_assert(link);
    VEXA_CRITICAL_ENTER();
    VexaEventLoopItem* item = nullptr;
    if(event == VexaEventLoopEventIn) {
        item = link->item_in;
    } else if(event == VexaEventLoopEventOut) {
        item = link->item_out;
    } else {
        vexa_crash(NULL);
    }
    if(item) __vexa_event_loop_item_notify(item);
    VEXA_CRITICAL_EXIT();
}
