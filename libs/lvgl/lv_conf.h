/**
 * @file lv_conf.h
 * Build configuration of the graphics library for this firmware.
 */
#pragma once

/** Display refresh and animation period (ms). */
#define LV_DEF_REFR_PERIOD 16
/** Dots per inch used for the DPI-scaled defaults (object size, scrollbar minimum). */
#define LV_DPI_DEF 130
/** Stack of the software renderer thread "swdraw" (bytes). */
#define LV_DRAW_THREAD_STACK_SIZE 4096
/** Invalidated areas kept per display before the whole screen is taken instead. */
#define LV_INV_BUF_SIZE 32
/** Colour depth of the internal colour type: 24-bit blue, green, red. */
#define LV_COLOR_DEPTH 24
/** PNG images through libpng, decoded to ARGB8888. */
#define LV_USE_LIBPNG 1
/** The most a decoder allocates for one image's pixels (and a PNG file's bytes): 256 KiB, an
 *  ARGB8888 picture of 256 x 256, many times either panel. A larger image is refused by the
 *  decoders' info step, so an image widget is left without it. */
#define LV_IMAGE_DECODE_MAX_SIZE (256U * 1024U)
/** What a decode leaves free at least in the heap's largest free block (when the heap reports
 *  it, lv_mem_monitor). */
#define LV_IMAGE_DECODE_HEAP_RESERVE (64U * 1024U)
