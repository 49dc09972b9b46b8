/**
 * @file lv_libpng.h
 * PNG decoder over libpng: PNG files (any path whose content starts with the PNG signature) and
 * PNG data in memory (an lv_image_dsc_t of format RAW or RAW_ALPHA) decode to ARGB8888.
 */
#pragma once

#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Registers the decoder (lv_init does when LV_USE_LIBPNG is set). */
void lv_libpng_init(void);
void lv_libpng_deinit(void);

#ifdef __cplusplus
}
#endif
