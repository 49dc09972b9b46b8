/*
 * Provides a normal or recursive mutex on a FreeRTOS static semaphore kept inside the instance.
 * The type chosen at allocation decides which kernel calls acquire and release use, since the two
 * kinds must not be mixed. A successful acquire signals Out and a successful release signals In to
 * a linked event loop. Acquire and release answer interrupt or masked callers with an error
 * status, while alloc and free stop the system.
 */
#include "mutex.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <cstdlib>

struct VexaMutex {
    StaticSemaphore_t container;
    VexaEventLoopLink event_loop_link;
    VexaMutexType type;
};

static SemaphoreHandle_t mutex_handle(VexaMutex* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

extern "C" VexaMutex* vexa_mutex_alloc(VexaMutexType type) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    VexaMutex* instance = static_cast<VexaMutex*>(malloc(sizeof(VexaMutex)));
    SemaphoreHandle_t handle = NULL;
    if(type == VexaMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&instance->container);
    } else if(type == VexaMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    } else {
        vexa_crash(NULL);
    }
    // The kernel returns the address of the container it was given, which lets mutex_handle
    // rebuild the handle later.
    vexa_check(handle == mutex_handle(instance));
    instance->type = type;
    return instance;
}

extern "C" void vexa_mutex_free(VexaMutex* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    // A watcher still linked here would leave the event loop pointing into freed memory.
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    vSemaphoreDelete(mutex_handle(instance));
    free(instance);
}

extern "C" VexaStatus vexa_mutex_acquire(VexaMutex* instance, uint32_t timeout) {
    vexa_check(instance);
    if(vexa_kernel_is_irq_or_masked()) return VexaStatusErrorISR;

    BaseType_t taken;
    if(instance->type == VexaMutexTypeRecursive) {
        taken = xSemaphoreTakeRecursive(mutex_handle(instance), timeout);
    } else {
        taken = xSemaphoreTake(mutex_handle(instance), timeout);
    }
    // Without a timeout, failure means the mutex was held at that moment; with one, the wait ran
    // out.
    if(taken != pdPASS) return timeout != 0U ? VexaStatusErrorTimeout : VexaStatusErrorResource;

    vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
    return VexaStatusOk;
}

extern "C" VexaStatus vexa_mutex_release(VexaMutex* instance) {
    vexa_check(instance);
    if(vexa_kernel_is_irq_or_masked()) return VexaStatusErrorISR;

    // The give and the signal are one step: a waiter woken by the give may free the
    // mutex as soon as it runs (the pipe's two frees do), so nothing may touch it after.
    VexaStatus status = VexaStatusOk;
    VEXA_CRITICAL_ENTER();
    BaseType_t given;
    if(instance->type == VexaMutexTypeRecursive) {
        given = xSemaphoreGiveRecursive(mutex_handle(instance));
    } else {
        given = xSemaphoreGive(mutex_handle(instance));
    }
    // Giving a recursive mutex fails when the caller is not its holder; no signal is sent then.
    if(given != pdPASS) {
        status = VexaStatusErrorResource;
    } else {
        vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventIn);
    }
    VEXA_CRITICAL_EXIT();
    return status;
}

extern "C" void* vexa_mutex_get_owner(VexaMutex* instance) {
    vexa_check(instance);
    // The result is a snapshot: unless the caller is the holder, the owner may change right after
    // the call.
    if(vexa_kernel_is_irq_or_masked()) return xSemaphoreGetMutexHolderFromISR(mutex_handle(instance));
    return xSemaphoreGetMutexHolder(mutex_handle(instance));
}
