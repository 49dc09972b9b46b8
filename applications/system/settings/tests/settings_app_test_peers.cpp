#include "settings_app_test_peers.h"

#include "applications.h"
#include "back_display.h"
#include "core/check.h"
#include "core/record.h"
#include "front_display.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

uint8_t settings_test_front_brightness[SETTINGS_TEST_LOG];
uint32_t settings_test_front_count;
uint8_t settings_test_back_brightness[SETTINGS_TEST_LOG];
uint32_t settings_test_back_count;
uint8_t settings_test_back_setting;

// The order of the rows matters: the tests reach Lottie Player by moving one row down from About.
const OrvantaInternalApplication ORVANTA_DEBUG_APPS[] = {
    {nullptr, "About", "about", 2048, OrvantaInternalApplicationFlagDefault},
    {nullptr, "Lottie Player", "lottie_player", 4096, OrvantaInternalApplicationFlagDefault},
};
// Has to equal the number of rows above.
const size_t ORVANTA_DEBUG_APPS_COUNT = 2;

float audio_get_volume(Audio* audio) {
    vexa_check(vexa_mutex_acquire(audio->lock, VexaWaitForever) == VexaStatusOk);
    const float volume = audio->volume;
    vexa_check(vexa_mutex_release(audio->lock) == VexaStatusOk);
    return volume;
}

void audio_set_volume(Audio* audio, float volume) {
    vexa_check(vexa_mutex_acquire(audio->lock, VexaWaitForever) == VexaStatusOk);
    audio->volume = volume;
    vexa_check(vexa_mutex_release(audio->lock) == VexaStatusOk);
}

bool audio_play_file(Audio* audio, const char* path) {
    vexa_check(path);
    vexa_check(vexa_mutex_acquire(audio->lock, VexaWaitForever) == VexaStatusOk);
    audio->plays++;
    vexa_check(vexa_mutex_release(audio->lock) == VexaStatusOk);
    return false; // no sound file in these tests: the volume stays set all the same
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    vexa_check(front_display);
    // A full log stops the test instead of writing past the array.
    vexa_check(settings_test_front_count < SETTINGS_TEST_LOG);
    settings_test_front_brightness[settings_test_front_count++] = brightness;
}

void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness) {
    vexa_check(back_display);
    vexa_check(settings_test_back_count < SETTINGS_TEST_LOG);
    settings_test_back_brightness[settings_test_back_count++] = brightness;
    // Only the back display can be read back, so its last write becomes the value the getter
    // returns.
    settings_test_back_setting = brightness;
}

uint8_t back_display_get_brightness(BackDisplaySrv* back_display) {
    vexa_check(back_display);
    return settings_test_back_setting;
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexa_check(args == nullptr);
    vexa_check(vexa_mutex_acquire(desktop->lock, VexaWaitForever) == VexaStatusOk);
    const bool taken = !desktop->refuse;
    if(taken) desktop->names[desktop->count++] = name;
    vexa_check(vexa_mutex_release(desktop->lock) == VexaStatusOk);
    return taken;
}

} // extern "C"

void settings_test_peers_create(Audio** audio, Desktop** desktop) {
    *audio = static_cast<Audio*>(malloc(sizeof(Audio)));
    // Zeroes the volume and the play count; a test sets its volume after this call.
    memset(*audio, 0, sizeof(Audio));
    (*audio)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    *desktop = static_cast<Desktop*>(malloc(sizeof(Desktop)));
    memset(*desktop, 0, sizeof(Desktop));
    (*desktop)->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    // Published last, when the locks that users of the records need exist.
    vexa_record_create(RECORD_AUDIO, *audio);
    vexa_record_create(RECORD_DESKTOP, *desktop);
}
