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

// Until an event loop is linked into the image no item can exist, so reaching
// this is an inconsistency. The event loop's definition replaces this one.
extern "C" __attribute__((weak)) void __vexa_event_loop_item_notify(VexaEventLoopItem* item) {
    (void)item;
    vexa_assert(false, "event loop item without an event loop");
}
