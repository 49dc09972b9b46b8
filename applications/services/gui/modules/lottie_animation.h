/**
 * @file lottie_animation.h
 * A vector animation rendered by the Lottie service on its own thread; the widget shows a
 * copy of the newest frame, taken under the GUI lock when it comes free within 16 ms
 * (otherwise the frame is dropped).
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieAnimation LottieAnimation;

LottieAnimation* lottie_animation_alloc(Widget* parent);
void lottie_animation_free(LottieAnimation* lottie_animation);
Widget* lottie_animation_get_base(LottieAnimation* lottie_animation);

/** Loads the file and plays it in real time, looping. False when it cannot be played. */
bool lottie_animation_set_source(LottieAnimation* lottie_animation, const char* file_path);

/** Applies a Lottie slot-override document. */
bool lottie_animation_override_slot(LottieAnimation* lottie_animation, const char* slot_str);

#ifdef __cplusplus
}
#endif
