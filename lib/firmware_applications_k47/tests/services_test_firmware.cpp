// A service table of the tests' own for the start-up of lib/firmware_applications_k47: each
// entry notes the thread it runs on, then waits for ever as a service does.
#include "services_test_firmware.h"

#include "applications.h"

#include "core/thread.h"

#include <string.h>

ServicesTestSeen services_test_seen[3];
uint32_t services_test_seen_count;

namespace {

int32_t note_and_wait(uint32_t index) {
    ServicesTestSeen* seen = &services_test_seen[index];
    const VexaThreadId id = vexa_thread_get_current_id();
    strncpy(seen->name, vexa_thread_get_name(id), sizeof(seen->name) - 1);
    strncpy(seen->appid, vexa_thread_get_appid(id), sizeof(seen->appid) - 1);
    __atomic_fetch_add(&services_test_seen_count, 1, __ATOMIC_SEQ_CST);
    vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
    return 0;
}

int32_t first_srv(void* context) {
    services_test_seen[0].null_context = context == nullptr;
    return note_and_wait(0);
}

int32_t second_srv(void* context) {
    services_test_seen[1].null_context = context == nullptr;
    return note_and_wait(1);
}

int32_t third_srv(void* context) {
    services_test_seen[2].null_context = context == nullptr;
    return note_and_wait(2);
}

} // namespace

const OrvantaInternalApplication ORVANTA_SERVICES[] = {
    {first_srv, "ZuluSrv", "zulu", 2048, OrvantaInternalApplicationFlagDefault},
    {second_srv, "AlphaSrv", "alpha", 4096, OrvantaInternalApplicationFlagInsomniaSafe},
    {third_srv, "MikeSrv", "mike", 1024, OrvantaInternalApplicationFlagDefault},
};
const size_t ORVANTA_SERVICES_COUNT = 3;
