/*
 * Gives each row of the generated service table a thread of its own; the application id is set
 * before the thread starts, so the service can read it at once.
 */
#include "applications.h"

#include "core/log.h"

#define TAG "SvcStartup"

extern "C" void orvanta_init_services(void) {
    VEXA_LOG_I(TAG, "Starting %d services", static_cast<int>(ORVANTA_SERVICES_COUNT));
    for(size_t i = 0; i < ORVANTA_SERVICES_COUNT; i++) {
        const OrvantaInternalApplication* row = &ORVANTA_SERVICES[i];
        VEXA_LOG_D(TAG, "Starting service %s", row->name);
        VexaThread* thread = vexa_thread_alloc_service(row->name, static_cast<uint32_t>(row->stack_size), row->app, NULL);
        vexa_thread_set_appid(thread, row->appid);
        vexa_thread_start(thread);
    }
}
