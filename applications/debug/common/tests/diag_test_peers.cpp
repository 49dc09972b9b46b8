/*
 * Answers the audio, desktop and light sensor calls with code that notes the request or returns
 * values a test has set. diag_test_peers_create comes first: it allocates the structures and
 * publishes them as records. Audio and desktop calls change their structure under its mutex, while
 * light readings come straight from the global diag_test_light.
 */
#include "diag_test_peers.h"

#include "core/check.h"
#include "core/record.h"
#include "light_sensor.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

DiagTestLight diag_test_light;

bool audio_play_file(Audio* audio, const char* path) {
    vexa_check(audio && path);
    vexa_check(vexa_mutex_acquire(audio->lock, VexaWaitForever) == VexaStatusOk);
    // The first 16 paths are kept, though plays goes on counting. A copy takes at most 63
    // characters, and the zeroed structure supplies the terminator.
    if(audio->plays < DIAG_TEST_LOG) {
        strncpy(audio->paths[audio->plays], path, DIAG_TEST_PATH - 1);
    }
    audio->plays++;
    vexa_check(vexa_mutex_release(audio->lock) == VexaStatusOk);
    return false; // no sound file behind it
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    vexa_check(desktop);
    vexa_check(vexa_mutex_acquire(desktop->lock, VexaWaitForever) == VexaStatusOk);
    desktop->pinned = pin;
    desktop->pin_calls++;
    vexa_check(vexa_mutex_release(desktop->lock) == VexaStatusOk);
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    (void)desktop;
    (void)name;
    (void)args;
    return true;
}

float light_sensor_get_lux(void) {
    return diag_test_light.lux;
}

float light_sensor_get_lux_instant(void) {
    return diag_test_light.lux_instant;
}

uint8_t light_sensor_get_light_level(void) {
    return diag_test_light.light_level;
}

// Any wavelength other than 600 nm gets the 840 nm value.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value) {
    vexa_check(value);
    *value = wavelength == LightSensorLightWavelength600nm ? diag_test_light.raw_600nm : diag_test_light.raw_840nm;
    return true;
}

const char* diag_test_played(Audio* audio, uint32_t n) {
    return n < audio->plays && n < DIAG_TEST_LOG ? audio->paths[n] : "";
}

void diag_test_peers_create(Audio** audio, Desktop** desktop, VexaPubSub** light_events) {
    *audio = static_cast<Audio*>(malloc(sizeof(Audio)));
    memset(*audio, 0, sizeof(Audio));
    (*audio)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    *desktop = static_cast<Desktop*>(malloc(sizeof(Desktop)));
    memset(*desktop, 0, sizeof(Desktop));
    (*desktop)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    *light_events = vexa_pubsub_alloc();
    // Published last, so whoever opens a record finds its mutex in place.
    vexa_record_create(RECORD_AUDIO, *audio);
    vexa_record_create(RECORD_DESKTOP, *desktop);
    vexa_record_create(RECORD_LIGHT_SENSOR_EVENTS, *light_events);
}

} // extern "C"
