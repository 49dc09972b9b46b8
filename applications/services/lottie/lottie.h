/**
 * @file lottie.h
 * The Lottie service: renders vector animations on its own thread "LottieSrv" and hands
 * each frame to its owner's callback. Record "lottie" (LottieService*). Every call is one
 * request on the service's one-slot queue and waits until it has been handled.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

/** Called on the service thread after each rendered frame (ARGB8888, premultiplied). */
typedef void (*LottieServiceTaskCallback)(const void* canvas_buf, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    uint32_t canvas_buf_size; /**< width × height × 4 */
} LottieServiceTaskInfo;

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context);
void lottie_service_task_free(LottieServiceTask* task);

/** Loads the file (through the standard-I/O layer) and sets up the frame buffer. */
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);

/** A slot-override document for the loaded animation. */
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str);

/** False until a source is set. */
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);

/** Plays from now in real time, looping; one frame is rendered at once. False without a source. */
bool lottie_service_task_start(LottieServiceTask* task);

/** The service thread's entry. */
int32_t lottie_srv(void* context);

#ifdef __cplusplus
}
#endif
