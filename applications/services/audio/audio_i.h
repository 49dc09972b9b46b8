/**
 * @file audio_i.h
 * The audio service's own record, messages and constants.
 */
#pragma once

#include "audio.h"

#include "core/api_lock.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "storage.h"

#define AUDIO_BUFFER_SAMPLES 4096U
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2U)
#define AUDIO_MESSAGE_QUEUE_SIZE 8U
#define AUDIO_SETTINGS_PATH "/data/audio.json"
#define AUDIO_SETTINGS_KEY "volume"

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    VexaApiLock lock;
    bool* result;
    union {
        const char* file_name;
        float set_volume;
        float* get_volume;
    };
} AudioMessage;

/** Which part of the buffer to fill; Ping and Pong are also the loop's custom-event bits. */
typedef enum {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

struct Audio {
    VexaEventLoop* event_loop;
    VexaMessageQueue* message_queue;
    Storage* storage;
    File* file;
    VexaPubSub* event_pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume;
    bool should_stop;
    /** Halves the interface has played and not yet refilled (AudioBufferIndex bits): set by
     *  its interrupt, taken by the loop, cleared when a sound starts. */
    uint32_t pending_refills;
};

#ifdef __cplusplus
extern "C" {
#endif

Audio* audio_alloc(void);

/** Each sample times `volume`, rounded half away from zero; unchanged at 1.0. */
void audio_adjust_volume(int16_t* samples, size_t count, float volume);

#ifdef __cplusplus
}
#endif
