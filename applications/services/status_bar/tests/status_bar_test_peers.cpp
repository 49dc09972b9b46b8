/*
 * Answers the power and audio calls from one shared global, status_bar_test_peers, counting each
 * state read so a test can tell how often the code under test asked. status_bar_test_peers_create
 * has to run first: until then both hub getters return null.
 */
#include "status_bar_test_peers.h"

#include "core/record.h"

struct Audio {
    uint32_t unused;
};

StatusBarTestPeers status_bar_test_peers;

namespace {
// Only its address matters; the functions below ignore their Audio argument.
Audio stand_in_audio;
}

extern "C" void status_bar_test_peers_create(void) {
    status_bar_test_peers.power_hub = vexa_pubsub_alloc();
    status_bar_test_peers.audio_hub = vexa_pubsub_alloc();
    vexa_record_create(RECORD_AUDIO, &stand_in_audio);
}

extern "C" void power_get_info(Power*, PowerInfo* info) {
    status_bar_test_peers.queries++;
    *info = status_bar_test_peers.info;
    if(status_bar_test_peers.on_next_info != nullptr) {
        void (*hook)(void) = status_bar_test_peers.on_next_info;
        // Cleared before the call, so a hook that reads the info again does not run itself twice.
        status_bar_test_peers.on_next_info = nullptr;
        hook();
    }
}

extern "C" bool power_is_usb_connected(Power*) {
    status_bar_test_peers.queries++;
    return status_bar_test_peers.usb_connected;
}

extern "C" VexaPubSub* power_get_pubsub(Power*) {
    return status_bar_test_peers.power_hub;
}

extern "C" float audio_get_volume(Audio*) {
    status_bar_test_peers.queries++;
    return status_bar_test_peers.volume;
}

extern "C" VexaPubSub* audio_get_pubsub(Audio*) {
    return status_bar_test_peers.audio_hub;
}
