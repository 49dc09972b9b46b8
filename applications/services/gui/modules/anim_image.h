/**
 * @file anim_image.h
 * Plays a raw-frame animation file (".anim") from the card, one frame per timer tick into a
 * single frame buffer. Playback follows a range of frames, looping or not; a second range
 * can wait for the current one to end.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimImage AnimImage;

AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* anim_image);
Widget* anim_image_get_base(AnimImage* anim_image);

/** Opens and checks the file and plays all of it, looping. False, with the load-error image
 *  shown and playback stopped, when it cannot be opened or is not a valid animation. */
bool anim_image_set_source(AnimImage* anim_image, const char* file_path);

/** Frames `begin` to `end` (end >= begin; both clamped to the last frame): at once, or once
 *  the current range has ended when `wait_end`. Either way a stopped playback resumes. */
void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop, bool wait_end);
void anim_image_set_loop(AnimImage* anim_image, bool loop);
void anim_image_start(AnimImage* anim_image);
void anim_image_stop(AnimImage* anim_image);
/** Drops a waiting range; the next tick shows the current range's first frame. */
void anim_image_rewind(AnimImage* anim_image);

#ifdef __cplusplus
}
#endif
