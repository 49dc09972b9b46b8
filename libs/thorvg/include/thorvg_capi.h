/**
 * @file thorvg_capi.h
 * The vector-graphics engine's C interface, the subset the firmware uses: a software canvas
 * drawing into a caller's 32-bit pixel buffer, pictures loaded from Lottie files, and
 * animations with frame control and slot overrides. Names, types and result codes follow
 * ThorVG 0.15's C interface.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _Tvg_Canvas Tvg_Canvas;
typedef struct _Tvg_Paint Tvg_Paint;
typedef struct _Tvg_Animation Tvg_Animation;

typedef enum {
    TVG_RESULT_SUCCESS = 0,
    TVG_RESULT_INVALID_ARGUMENT,
    TVG_RESULT_INSUFFICIENT_CONDITION,
    TVG_RESULT_FAILED_ALLOCATION,
    TVG_RESULT_MEMORY_CORRUPTION,
    TVG_RESULT_NOT_SUPPORTED,
    TVG_RESULT_UNKNOWN
} Tvg_Result;

typedef enum {
    TVG_ENGINE_SW = (1 << 1),
    TVG_ENGINE_GL = (1 << 2)
} Tvg_Engine;

/** Pixel layouts of a software target; the S forms hold straight (not premultiplied) alpha. */
typedef enum {
    TVG_COLORSPACE_ABGR8888 = 0,
    TVG_COLORSPACE_ARGB8888,
    TVG_COLORSPACE_ABGR8888S,
    TVG_COLORSPACE_ARGB8888S
} Tvg_Colorspace;

/* Engine */
Tvg_Result tvg_engine_init(Tvg_Engine engine_method, unsigned threads);
Tvg_Result tvg_engine_term(Tvg_Engine engine_method);

/* Software canvas */
Tvg_Canvas* tvg_swcanvas_create(void);
/** `stride` is in pixels, at least `w`; the buffer holds `stride` × `h` pixels. */
Tvg_Result tvg_swcanvas_set_target(Tvg_Canvas* canvas, uint32_t* buffer, uint32_t stride, uint32_t w, uint32_t h,
                                   Tvg_Colorspace cs);
/** Frees the canvas and releases the paints pushed on it. */
Tvg_Result tvg_canvas_destroy(Tvg_Canvas* canvas);
Tvg_Result tvg_canvas_push(Tvg_Canvas* canvas, Tvg_Paint* paint);
Tvg_Result tvg_canvas_update(Tvg_Canvas* canvas);
/** Draws the pushed paints over the target, after clearing it to transparent if `clear`. */
Tvg_Result tvg_canvas_draw(Tvg_Canvas* canvas, bool clear);
Tvg_Result tvg_canvas_sync(Tvg_Canvas* canvas);

/* Pictures: a picture comes from its animation */
/** Loads a Lottie (JSON) file through the C library's file functions. */
Tvg_Result tvg_picture_load(Tvg_Paint* paint, const char* path);
Tvg_Result tvg_picture_get_size(const Tvg_Paint* paint, float* w, float* h);

/* Animations */
Tvg_Animation* tvg_animation_new(void);
Tvg_Paint* tvg_animation_get_picture(Tvg_Animation* animation);
/** Frames count from 0; beyond the last one the last is shown. The same frame again: insufficient condition. */
Tvg_Result tvg_animation_set_frame(Tvg_Animation* animation, float no);
Tvg_Result tvg_animation_get_total_frame(Tvg_Animation* animation, float* cnt);
/** In seconds. */
Tvg_Result tvg_animation_get_duration(Tvg_Animation* animation, float* duration);
Tvg_Result tvg_animation_del(Tvg_Animation* animation);

/* Lottie */
/**
 * Overrides slots of the loaded animation: `slot` is an object of slot ids, each with its
 * new property under "p"; NULL restores every slot's own value.
 */
Tvg_Result tvg_lottie_animation_override(Tvg_Animation* animation, const char* slot);

#ifdef __cplusplus
}
#endif
