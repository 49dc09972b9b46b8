/**
 * @file audio.h
 * The audio service: plays ".snd" files (signed 16-bit little-endian mono samples at the
 * audio interface's rate, no header) through the speaker, one at a time, and keeps the
 * global volume in "/data/audio.json".
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

/** Stops what plays and starts `path`; true when the file opened, its first buffer was read and
 *  playback started. */
bool audio_play_file(Audio* audio, const char* path);
/** Playback ends at the next half-buffer event. */
void audio_stop(Audio* audio);
/** 0.0 to 1.0 (anything else stops the system); stored and announced on the hub. */
void audio_set_volume(Audio* audio, float volume);
float audio_get_volume(Audio* audio);
/** The hub of `AudioEvent`. */
VexaPubSub* audio_get_pubsub(Audio* audio);

/** The service entry ("AudioSrv"). */
int32_t audio_srv(void* context);

#ifdef __cplusplus
}
#endif
