#include "zolt_app_test_peers.h"

#include "core/check.h"
#include "core/record.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

bool audio_play_file(Audio* audio, const char* path) {
    // The gate is waited for before the lock is taken, so a stalled play does not keep the log
    // locked.
    if(audio->gate) vexa_check(vexa_semaphore_acquire(audio->gate, VexaWaitForever) == VexaStatusOk);
    vexa_check(vexa_mutex_acquire(audio->lock, VexaWaitForever) == VexaStatusOk);
    vexa_check(audio->count < ZOLT_TEST_PEER_LOG_SIZE);
    // At most 95 characters are copied; the terminator is the last byte of the zeroed row.
    strncpy(audio->paths[audio->count++], path, ZOLT_TEST_PEER_PATH_SIZE - 1);
    vexa_check(vexa_mutex_release(audio->lock) == VexaStatusOk);
    return true;
}

void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command) {
    vexa_check(vexa_mutex_acquire(status_lights->lock, VexaWaitForever) == VexaStatusOk);
    vexa_check(status_lights->count < ZOLT_TEST_PEER_LOG_SIZE);
    status_lights->commands[status_lights->count++] = *command;
    vexa_check(vexa_mutex_release(status_lights->lock) == VexaStatusOk);
}

} // extern "C"

void zolt_test_peers_create(Audio** audio, StatusLights** status_lights) {
    *audio = static_cast<Audio*>(malloc(sizeof(Audio)));
    memset(*audio, 0, sizeof(Audio));
    (*audio)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    *status_lights = static_cast<StatusLights*>(malloc(sizeof(StatusLights)));
    memset(*status_lights, 0, sizeof(StatusLights));
    (*status_lights)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    // The records come last, so whoever opens one finds its lock ready.
    vexa_record_create(RECORD_AUDIO, *audio);
    vexa_record_create(RECORD_STATUS_LIGHTS, *status_lights);
}
