/**
 * @file snap_image.h
 * A frozen copy of its display's current frame, optionally blurred and dimmed (overlays
 * over the front display).
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
} SnapImageEffect;

/** A canvas of the display's resolution and colour format. */
SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap_image);
Widget* snap_image_get_base(SnapImage* snap_image);

/** 0 turns the effect off. Blur: strength / 127 passes of a 3 x 3 box blur; dim: the
 *  library's darken at that level. Effects need an RGB888 display. */
void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength);

/** Copies the display's frame buffer, applies blur then dim, and redraws. */
void snap_image_capture_display(SnapImage* snap_image);

#ifdef __cplusplus
}
#endif
