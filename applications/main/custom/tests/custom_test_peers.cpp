// The status lights' and the audio service's stand-ins (firmware code: the application calls
// them on its own thread).
#include "custom_test_peers.h"

#include "audio.h"

#include "core/check.h"
#include "core/record.h"

StatusLights custom_test_lights;

namespace {

struct StandInAudio {
    uint32_t unused;
} custom_test_audio;

} // namespace

extern "C" void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command) {
    vexa_check(status_lights == &custom_test_lights);
    vexa_check(command);
    if(status_lights->hold) vexa_check(vexa_semaphore_acquire(status_lights->hold, VexaWaitForever) == VexaStatusOk);
    vexa_check(status_lights->count < CUSTOM_TEST_LIGHTS_MAX);
    status_lights->commands[status_lights->count] = *command;
    __atomic_store_n(&status_lights->count, status_lights->count + 1, __ATOMIC_RELEASE);
}

extern "C" void custom_test_peers_create(void) {
    vexa_record_create(RECORD_STATUS_LIGHTS, &custom_test_lights);
    vexa_record_create(RECORD_AUDIO, &custom_test_audio);
}
