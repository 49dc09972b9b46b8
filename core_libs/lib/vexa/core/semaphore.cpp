/*
 * Wraps a FreeRTOS semaphore, stored inside the object itself, and adds a link through which an
 * event loop can watch it. Acquire and release pick the thread or the interrupt kernel call by
 * context and turn a refusal into a status. A successful take signals Out, because space appeared,
 * and a successful give signals In, because a count appeared. The contract at the end lets an
 * event loop find the link and ask for the current level of either event.
 */
#include "semaphore.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <cstdlib>

struct VexaSemaphore {
    StaticSemaphore_t container;
    VexaEventLoopLink event_loop_link;
    uint32_t max_count;
};

// FreeRTOS uses the address of the static container as the handle, so no handle is stored; alloc
// checks that creation returned this same address.
static SemaphoreHandle_t semaphore_handle(VexaSemaphore* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

extern "C" VexaSemaphore* vexa_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(max_count > 0U && initial_count <= max_count);

    VexaSemaphore* instance = static_cast<VexaSemaphore*>(malloc(sizeof(VexaSemaphore)));
    instance->max_count = max_count;
    if(max_count == 1U) {
        vexa_check(xSemaphoreCreateBinaryStatic(&instance->container) == semaphore_handle(instance));
        // FreeRTOS creates a binary semaphore empty, so an initial count of 1 has to be given by
        // hand.
        if(initial_count != 0U) (void)xSemaphoreGive(semaphore_handle(instance));
    } else {
        vexa_check(xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container) ==
                   semaphore_handle(instance));
    }
    return instance;
}

extern "C" void vexa_semaphore_free(VexaSemaphore* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    // Both ends of the link must be empty: an event loop still watching would be left with a
    // pointer into freed memory.
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    vSemaphoreDelete(semaphore_handle(instance));
    free(instance);
}

extern "C" VexaStatus vexa_semaphore_acquire(VexaSemaphore* instance, uint32_t timeout) {
    vexa_check(instance);
    SemaphoreHandle_t handle = semaphore_handle(instance);
    VexaStatus status = VexaStatusOk;

    if(vexa_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so a nonzero timeout is refused before the semaphore is
        // touched.
        if(timeout != 0U) {
            status = VexaStatusErrorParameter;
        } else {
            BaseType_t yield = pdFALSE;
            if(xSemaphoreTakeFromISR(handle, &yield) != pdPASS) {
                status = VexaStatusErrorResource;
            } else {
                portYIELD_FROM_ISR(yield);
            }
        }
    } else if(xSemaphoreTake(handle, timeout) != pdPASS) {
        // A failed take with timeout 0 means there was no count to take; with a longer timeout it
        // means the wait ran out.
        status = timeout != 0U ? VexaStatusErrorTimeout : VexaStatusErrorResource;
    }

    if(status == VexaStatusOk) vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
    return status;
}

extern "C" VexaStatus vexa_semaphore_release(VexaSemaphore* instance) {
    vexa_check(instance);
    SemaphoreHandle_t handle = semaphore_handle(instance);
    VexaStatus status = VexaStatusOk;

    // The give and the signal are one step: a waiter woken by the give may free the
    // semaphore as soon as it runs, so the signal must not touch the object after it.
    const bool from_isr = vexa_kernel_is_irq_or_masked();
    // The context is read before this line because a critical section may itself mask interrupts,
    // which would change the answer.
    VEXA_CRITICAL_ENTER();
    if(from_isr) {
        BaseType_t yield = pdFALSE;
        if(xSemaphoreGiveFromISR(handle, &yield) != pdTRUE) {
            status = VexaStatusErrorResource;
        } else {
            portYIELD_FROM_ISR(yield);
        }
    } else if(xSemaphoreGive(handle) != pdPASS) {
        status = VexaStatusErrorResource;
    }

    if(status == VexaStatusOk) vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventIn);
    VEXA_CRITICAL_EXIT();
    return status;
}

extern "C" uint32_t vexa_semaphore_get_count(VexaSemaphore* instance) {
    vexa_check(instance);
    if(vexa_kernel_is_irq_or_masked()) return uxSemaphoreGetCountFromISR(semaphore_handle(instance));
    return uxSemaphoreGetCount(semaphore_handle(instance));
}

extern "C" uint32_t vexa_semaphore_get_space(VexaSemaphore* instance) {
    const uint32_t count = vexa_semaphore_get_count(instance);
    // The count cannot pass the maximum, so this does not wrap: maximum 5 and count 2 leave 3.
    return instance->max_count - count;
}

static VexaEventLoopLink* vexa_semaphore_event_loop_get_link(void* object) {
    VexaSemaphore* instance = static_cast<VexaSemaphore*>(object);
    vexa_assert(instance);
    return &instance->event_loop_link;
}

static bool vexa_semaphore_event_loop_get_level(void* object, VexaEventLoopEvent event) {
    VexaSemaphore* instance = static_cast<VexaSemaphore*>(object);
    vexa_assert(instance);
    // In means an acquire could succeed now, Out means a release could; another event value is a
    // caller's error and stops.
    if(event == VexaEventLoopEventIn) return vexa_semaphore_get_count(instance) > 0U;
    if(event == VexaEventLoopEventOut) return vexa_semaphore_get_space(instance) > 0U;
    vexa_crash(NULL);
}

extern "C" const VexaEventLoopContract vexa_semaphore_event_loop_contract = {
    .get_link = vexa_semaphore_event_loop_get_link,
    .get_level = vexa_semaphore_event_loop_get_level,
};
