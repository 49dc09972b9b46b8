/**
 * @file transition_overlay.h
 * TransitionOverlay ("widget-transition-overlay"): covers the front display while a scene
 * changes. Show freezes the current picture; the scene beneath is then rebuilt; start covers
 * the frozen picture with a colour fade or an animated mask, drops it at the peak and reveals
 * the new scene. Starts hidden. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TransitionOverlay TransitionOverlay;

typedef enum {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;
    uint32_t out_ms;
} TransitionOverlayTimings;

typedef struct {
    uint8_t type;       /**< TransitionOverlayType */
    uint8_t blend_mode; /**< TransitionOverlayBlendMode; Normal is not allowed for a mask */
    TransitionOverlayTimings timings;
    uint8_t effect;     /**< TransitionOverlayEffect */
    union {
        Color color;           /**< for a Color overlay */
        const char* file_path; /**< the mask's raw animation, for a Mask overlay */
    } mask;
} TransitionOverlayPreset;

/** An overlay under `parent` (null is a contract violation). */
TransitionOverlay* transition_overlay_alloc(Widget* parent);

/** Deletes the overlay with its children. */
void transition_overlay_free(TransitionOverlay* transition_overlay);

void transition_overlay_set_preset(
    TransitionOverlay* transition_overlay, const TransitionOverlayPreset* preset);

/** The widget moved with the frozen picture by the press effect (may be null). */
void transition_overlay_set_pressed_widget(TransitionOverlay* transition_overlay, Widget* widget);

/** Freezes the display's current picture and shows the overlay. */
void transition_overlay_show(TransitionOverlay* transition_overlay);

/** Runs the cover-and-reveal; does nothing while the overlay is hidden. */
void transition_overlay_start(TransitionOverlay* transition_overlay);

Widget* transition_overlay_get_base(TransitionOverlay* transition_overlay);

#ifdef __cplusplus
}
#endif
