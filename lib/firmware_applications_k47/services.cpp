#include "applications.h"

#include <cstring>

#include "core/log.h"

#define TAG "SvcStartup"

namespace {

int32_t orvanta_hook_thread_body(void* context) {
    reinterpret_cast<OrvantaInternalOnStartHook>(context)();
    return 0;
}

bool orvanta_loader_is_built(void) {
    for(size_t i = 0; i < ORVANTA_SERVICES_COUNT; i++)
        if(std::strcmp(ORVANTA_SERVICES[i].appid, "loader") == 0) return true;
    return false;
}

// The loader runs the on-start hooks when it starts. A build without the
// loader runs them from a thread of this start-up, the same way, so the stack
// and the servers the hooks start are there all the same. (Not from "Init":
// it is the thread that sees threads stop, so it cannot join them.)
int32_t orvanta_run_on_start_hooks(void* context) {
    (void)context;
    VEXA_LOG_I(TAG, "Executing system start hooks");
    VexaThread* threads[ORVANTA_ON_SYSTEM_START_COUNT + 1] = {};
    for(size_t i = 0; i < ORVANTA_ON_SYSTEM_START_COUNT; i++) {
        threads[i] = vexa_thread_alloc_ex("Hook thread", 2048, orvanta_hook_thread_body,
                                          reinterpret_cast<void*>(ORVANTA_ON_SYSTEM_START[i]));
        vexa_thread_start(threads[i]);
    }
    for(size_t i = 0; i < ORVANTA_ON_SYSTEM_START_COUNT; i++) {
        vexa_thread_join(threads[i]);
        vexa_thread_free(threads[i]);
    }
    VEXA_LOG_I(TAG, "All start hooks returned");
    return 0;
}

}  // namespace

extern "C" void orvanta_init_services(void) {
    VEXA_LOG_I(TAG, "Starting %d services", static_cast<int>(ORVANTA_SERVICES_COUNT));
    for(size_t i = 0; i < ORVANTA_SERVICES_COUNT; i++) {
        const OrvantaInternalApplication* row = &ORVANTA_SERVICES[i];
        VEXA_LOG_D(TAG, "Starting service %s", row->name);
        VexaThread* thread = vexa_thread_alloc_service(row->name, static_cast<uint32_t>(row->stack_size), row->app, NULL);
        vexa_thread_set_appid(thread, row->appid);
        vexa_thread_start(thread);
    }
    if(!orvanta_loader_is_built() && ORVANTA_ON_SYSTEM_START_COUNT > 0) {
        // Runs once per boot; its thread object stays (a few hundred bytes).
        vexa_thread_start(vexa_thread_alloc_ex("StartHooks", 1024, orvanta_run_on_start_hooks, NULL));
    }
}
