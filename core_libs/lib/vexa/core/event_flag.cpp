/*
 * Wraps a FreeRTOS event group so that threads can block on its bits and an event loop can watch
 * it. Set, clear and a successful wait change the group and then notify the embedded link: In for
 * bits that arrived, Out for bits that went away. The contract at the end lets the loop find that
 * link and ask for the current level. Requests made in an interrupt are deferred by the kernel, so
 * their return values differ from those in a thread.
 */
#include "event_flag.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <event_groups.h>

#include <cstdlib>

// The complement of VEXA_EVENT_FLAG_INVALID_BITS: FreeRTOS keeps the top byte of a 32-bit event
// group for its own control bits.
#define VEXA_EVENT_FLAG_MAX_BITS 0x00FFFFFFU

struct VexaEventFlag {
    StaticEventGroup_t container;
    VexaEventLoopLink event_loop_link;
};

// A static event group's handle is the address of its storage, so no handle is stored; alloc
// checks that this holds.
static EventGroupHandle_t event_flag_handle(VexaEventFlag* instance) {
    return reinterpret_cast<EventGroupHandle_t>(&instance->container);
}

extern "C" VexaEventFlag* vexa_event_flag_alloc(void) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    VexaEventFlag* instance = static_cast<VexaEventFlag*>(malloc(sizeof(VexaEventFlag)));
    vexa_check(xEventGroupCreateStatic(&instance->container) == event_flag_handle(instance));
    return instance;
}

// Both link slots must be empty, since a subscribed item still holds a pointer to this object.
extern "C" void vexa_event_flag_free(VexaEventFlag* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    vEventGroupDelete(event_flag_handle(instance));
    free(instance);
}

extern "C" uint32_t vexa_event_flag_set(VexaEventFlag* instance, uint32_t flags) {
    vexa_check(instance);
    vexa_check((flags & VEXA_EVENT_FLAG_INVALID_BITS) == 0U);

    const bool from_isr = vexa_kernel_is_irq_or_masked();
    uint32_t rflags;
    VEXA_CRITICAL_ENTER();
    if(from_isr) {
        BaseType_t yield = pdFALSE;
        if(xEventGroupSetBitsFromISR(event_flag_handle(instance), flags, &yield) == pdFAIL) {
            rflags = VexaFlagErrorResource;
        } else {
            rflags = flags;
            portYIELD_FROM_ISR(yield);
        }
    } else {
        rflags = xEventGroupSetBits(event_flag_handle(instance), flags);
    }
    // Waiters may already have consumed the bits. With 0x1 set, adding 0x2 returns 0x3 and
    // notifies; if a waiter takes 0x2 at once, the result is 0x1 and the loop is left alone.
    if((rflags & VexaFlagError) == 0U && (rflags & flags) != 0U) {
        vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventIn);
    }
    VEXA_CRITICAL_EXIT();
    return rflags;
}

extern "C" uint32_t vexa_event_flag_clear(VexaEventFlag* instance, uint32_t flags) {
    vexa_check(instance);
    vexa_check((flags & VEXA_EVENT_FLAG_INVALID_BITS) == 0U);

    const bool from_isr = vexa_kernel_is_irq_or_masked();
    uint32_t rflags;
    VEXA_CRITICAL_ENTER();
    if(from_isr) {
        // Read before the clear is queued, because the FromISR clear reports only whether the
        // request was accepted.
        rflags = xEventGroupGetBitsFromISR(event_flag_handle(instance));
        if(xEventGroupClearBitsFromISR(event_flag_handle(instance), flags) == pdFAIL) {
            rflags = VexaFlagErrorResource;
        }
    } else {
        rflags = xEventGroupClearBits(event_flag_handle(instance), flags);
    }
    // Clearing bits that were not set changes nothing: with 0x5 set, clearing 0x2 stays silent,
    // while clearing 0x4 notifies.
    if((rflags & VexaFlagError) == 0U && (rflags & flags) != 0U) {
        vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
    }
    VEXA_CRITICAL_EXIT();
    return rflags;
}

extern "C" uint32_t vexa_event_flag_get(VexaEventFlag* instance) {
    vexa_check(instance);
    if(vexa_kernel_is_irq_or_masked()) return xEventGroupGetBitsFromISR(event_flag_handle(instance));
    return xEventGroupGetBits(event_flag_handle(instance));
}

extern "C" uint32_t vexa_event_flag_wait(VexaEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    vexa_check((flags & VEXA_EVENT_FLAG_INVALID_BITS) == 0U);

    const BaseType_t wait_all = (options & VexaFlagWaitAll) ? pdTRUE : pdFALSE;
    const BaseType_t clear = (options & VexaFlagNoClear) ? pdFALSE : pdTRUE;
    uint32_t rflags = xEventGroupWaitBits(event_flag_handle(instance), flags, clear, wait_all, timeout);

    // The kernel returns the bits on a timeout too, so success is worked out again here. For flags
    // 0x3 and result 0x1, wait-any succeeds and wait-all fails.
    const bool done = wait_all ? (flags & rflags) == flags : (flags & rflags) != 0U;
    if(!done) return timeout ? VexaFlagErrorTimeout : VexaFlagErrorResource;

    vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
    return rflags;
}

static VexaEventLoopLink* vexa_event_flag_event_loop_get_link(void* object) {
    VexaEventFlag* instance = static_cast<VexaEventFlag*>(object);
    vexa_assert(instance);
    return &instance->event_loop_link;
}

// In is true while at least one bit is set, Out while at least one of the 24 is clear, so both can
// hold together.
static bool vexa_event_flag_event_loop_get_level(void* object, VexaEventLoopEvent event) {
    VexaEventFlag* instance = static_cast<VexaEventFlag*>(object);
    vexa_assert(instance);
    const uint32_t bits = vexa_event_flag_get(instance) & VEXA_EVENT_FLAG_MAX_BITS;
    if(event == VexaEventLoopEventIn) return bits != 0U;
    if(event == VexaEventLoopEventOut) return bits != VEXA_EVENT_FLAG_MAX_BITS;
    vexa_crash(NULL);
}

extern "C" const VexaEventLoopContract vexa_event_flag_event_loop_contract = {
    .get_link = vexa_event_flag_event_loop_get_link,
    .get_level = vexa_event_flag_event_loop_get_level,
};
