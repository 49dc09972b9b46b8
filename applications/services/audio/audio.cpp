/*
 * Plays files of 16-bit samples through the SAI interface from one buffer used as two halves.
 * Public calls become messages to the service's event loop, whose thread does the file reading,
 * volume scaling and starting and stopping. Once a sound runs, the interrupt callback marks each
 * half that has been played and wakes the loop, which refills that half from the file. When the
 * file has no more data, playback is marked to stop and ends at the next wake-up.
 */
#include "audio_i.h"

#include <cmath>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "toolbox/json_config.h"
#include "vexa_hal_sai.h"

#define TAG "Audio"

namespace {

// Waits for room in the queue. With a lock in the message it also waits for the service's answer,
// which keeps the caller's path and result variables alive while the service uses them. The
// service's own thread must not send such a message, since it would wait for itself.
void audio_send_message(Audio* audio, AudioMessage* message) {
    vexa_check(audio);
    vexa_check(vexa_message_queue_put(audio->message_queue, message, VexaWaitForever) == VexaStatusOk);
    if(message->lock) vexa_api_lock_wait_unlock_and_free(message->lock);
}

bool audio_open_file(Audio* audio, const char* path) {
    // One file object serves all sounds, so the previous sound's file has to be closed first.
    if(storage_file_is_open(audio->file) && !storage_file_close(audio->file)) return false;
    if(!storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(audio->file);
        return false;
    }
    // Samples are two bytes each: an odd length is not a sound file of this format.
    if(storage_file_size(audio->file) % sizeof(int16_t) != 0U) {
        VEXA_LOG_E(TAG, "Odd sound file length: %s", path);
        storage_file_close(audio->file);
        return false;
    }
    return true;
}

// Fills one half or the whole buffer and scales it to the current volume. A short read is padded
// with silence: if a half were 1000 bytes and 600 were left, 300 samples are scaled and 400 bytes
// zeroed. False means there was nothing to play.
bool audio_load_file_data(Audio* audio, AudioBufferIndex index) {
    int16_t* start = nullptr;
    size_t samples = 0;
    switch(index) {
    case AudioBufferIndexPing:
        start = audio->buffer;
        samples = AUDIO_HALF_SAMPLES;
        break;
    case AudioBufferIndexPong:
        start = audio->buffer + AUDIO_HALF_SAMPLES;
        samples = AUDIO_HALF_SAMPLES;
        break;
    case AudioBufferIndexBoth:
        start = audio->buffer;
        samples = AUDIO_BUFFER_SAMPLES;
        break;
    default:
        vexa_crash("Invalid fill type");
    }
    const size_t bytes = samples * sizeof(int16_t);
    if(!storage_file_is_open(audio->file)) return false;
    const size_t read = storage_file_read(audio->file, start, bytes);
    // The end of the file and a failed read look the same here, and both end the sound.
    if(read == 0U) return false;
    audio_adjust_volume(start, read / sizeof(int16_t), audio->volume);
    memset(reinterpret_cast<uint8_t*>(start) + read, 0, bytes - read);
    return true;
}

void audio_stop_playback(Audio* audio) {
    vexa_hal_sai_stop();
    if(storage_file_is_open(audio->file)) storage_file_close(audio->file);
}

bool audio_handle_play_file(Audio* audio, const char* path) {
    // The interface must be still before the buffer it plays from is overwritten.
    vexa_hal_sai_stop();
    // A request the previous sound left would refill the new sound's first half before it
    // plays: the interface is stopped, so nothing sets one from here to the start.
    __atomic_store_n(&audio->pending_refills, 0U, __ATOMIC_SEQ_CST);
    // Clears a stop left by the previous sound, which would otherwise end this one at its first
    // wake-up.
    audio->should_stop = false;
    if(!audio_open_file(audio, path)) {
        VEXA_LOG_E(TAG, "Failed to open file: %s", path);
        return false;
    }
    // Both halves are filled before the start, so the second is ready while the first is being
    // refilled.
    if(!audio_load_file_data(audio, AudioBufferIndexBoth)) {
        VEXA_LOG_E(TAG, "Failed to load file data: %s", path);
        storage_file_close(audio->file);
        return false;
    }
    vexa_hal_sai_start();
    return true;
}

void audio_message_queue_callback(void* object, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    vexa_check(object == audio->message_queue);
    AudioMessage message;
    vexa_check(vexa_message_queue_get(audio->message_queue, &message, 0) == VexaStatusOk);
    bool answer = false;
    switch(message.type) {
    case AudioMessageTypePlayFile:
        answer = audio_handle_play_file(audio, message.file_name);
        break;
    case AudioMessageTypeStop:
        // Only marks the stop. The sound ends at the next wake-up, when the half now playing is
        // done.
        audio->should_stop = true;
        break;
    case AudioMessageTypeSetVolume: {
        // Applies to data loaded from now on; samples already in the buffer keep the old level.
        audio->volume = message.set_volume;
        // A failed save is only logged: the new volume still holds until the service restarts, and
        // subscribers are still told.
        if(json_config_write_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY, audio->volume) !=
           JsonConfigStatusOk)
            VEXA_LOG_W(TAG, "Volume not saved");
        AudioEvent event = {AudioEventVolumeUpdate};
        vexa_pubsub_publish(audio->event_pubsub, &event);
        break;
    }
    case AudioMessageTypeGetVolume:
        *message.get_volume = audio->volume;
        break;
    default:
        vexa_crash(NULL);
    }
    // The answer is written before the unlock, because the caller's variables may be gone once it
    // wakes. Nothing the message points to may be touched after that.
    if(message.result) *message.result = answer;
    if(message.lock) vexa_api_lock_unlock(message.lock);
}

void audio_custom_event_callback(uint32_t events, void* context) {
    (void)events;
    Audio* audio = static_cast<Audio*>(context);
    if(audio->should_stop) {
        audio_stop_playback(audio);
        return;
    }
    // Reads and clears in one step, so a half that finishes during the refill sets its bit again
    // and is not lost.
    const uint32_t pending = __atomic_exchange_n(&audio->pending_refills, 0U, __ATOMIC_SEQ_CST);
    AudioBufferIndex index = static_cast<AudioBufferIndex>(pending & AudioBufferIndexBoth);
    if(index == AudioBufferIndexBoth) {
        // Both halves played before this refill: whatever is in them now is stale. The sound
        // goes on from where the file stands; the gap is the only loss.
        VEXA_LOG_W(TAG, "Possible SAI underrun");
    }
    // A wake-up without a request is normal: a new sound may have cleared the request that caused
    // it.
    if(index == 0) return;
    // The stop waits for the next wake-up so that the last data is heard. If the file's end went
    // into the first half, refilling the second fails while the first plays; the first half's own
    // interrupt then stops the sound.
    if(!audio_load_file_data(audio, index)) audio->should_stop = true;
}

// Interrupt context. The loop's custom bit only wakes it: what to refill is `pending_refills`,
// which a new sound can clear (the loop's own bits cannot be taken back).
void audio_sai_callback(VexaHalSaiEvent event, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    // Event 0 gives bit 1 and event 1 gives bit 2. The AudioBufferIndex values must be these same
    // bits, with Both as their sum.
    const uint32_t half = 1U << static_cast<uint32_t>(event);
    // Set before the loop is woken, so the woken callback finds the request.
    __atomic_fetch_or(&audio->pending_refills, half, __ATOMIC_SEQ_CST);
    vexa_event_loop_set_custom_event(audio->event_loop, half);
}

} // namespace

// Scales in place. A volume of 1 or more, or NaN, leaves the samples untouched; within 0 to 1 the
// result cannot overflow. Halves round away from zero: at 0.5, -3 becomes -2.
extern "C" void audio_adjust_volume(int16_t* samples, size_t count, float volume) {
    if(!(volume < 1.0f)) return;
    for(size_t i = 0; i < count; i++) {
        samples[i] = static_cast<int16_t>(lroundf(static_cast<float>(samples[i]) * volume));
    }
}

extern "C" Audio* audio_alloc(void) {
    Audio* audio = static_cast<Audio*>(malloc(sizeof(Audio)));
    vexa_check(audio);
    memset(audio, 0, sizeof(*audio));
    audio->event_loop = vexa_event_loop_alloc();
    audio->message_queue = vexa_message_queue_alloc(AUDIO_MESSAGE_QUEUE_SIZE, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    const float volume_default = 1.0f;
    float volume = volume_default;
    json_config_read_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY, &volume, &volume_default);
    // A hand-edited file may hold anything; what plays is always within range.
    if(std::isnan(volume)) volume = volume_default;
    // For example, 1.7 becomes 1 and -0.2 becomes 0.
    audio->volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
    vexa_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, VexaEventLoopEventIn,
                                            audio_message_queue_callback, audio);
    vexa_event_loop_set_custom_event_callback(audio->event_loop, audio_custom_event_callback, audio);
    vexa_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    vexa_hal_sai_set_callback(audio_sai_callback, audio);
    audio->event_pubsub = vexa_pubsub_alloc();
    // Published last, so whoever opens the record gets a service that is fully set up.
    vexa_record_create(RECORD_AUDIO, audio);
    return audio;
}

extern "C" int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    vexa_event_loop_run(audio->event_loop);
    // The loop is meant to run for ever; leaving it is a fatal error.
    vexa_crash(NULL);
}

// True means the sound has started, not that it has finished. A sound already playing is cut off,
// even if the new file then fails to open.
extern "C" bool audio_play_file(Audio* audio, const char* path) {
    vexa_check(audio);
    vexa_check(path);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    message.lock = vexa_api_lock_alloc_locked();
    message.result = &result;
    message.file_name = path;
    audio_send_message(audio, &message);
    return result;
}

// Returns once the request is queued, without waiting for silence.
extern "C" void audio_stop(Audio* audio) {
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    audio_send_message(audio, &message);
}

extern "C" void audio_set_volume(Audio* audio, float volume) {
    // NaN fails both comparisons and is refused as well.
    vexa_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    audio_send_message(audio, &message);
}

// Asks through the queue, so the volume is read on the thread that changes it. The caller waits
// for the messages ahead of this one.
extern "C" float audio_get_volume(Audio* audio) {
    float volume = 0.0f;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.lock = vexa_api_lock_alloc_locked();
    message.get_volume = &volume;
    audio_send_message(audio, &message);
    return volume;
}

extern "C" VexaPubSub* audio_get_pubsub(Audio* audio) {
    vexa_check(audio);
    return audio->event_pubsub;
}
