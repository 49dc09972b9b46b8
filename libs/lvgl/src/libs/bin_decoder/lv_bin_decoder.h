/**
 * @file lv_bin_decoder.h
 * The built-in decoder of the library's own image format: an lv_image_dsc_t in memory, or a file
 * holding the 12-byte lv_image_header_t followed by the same bytes (palette, then rows of
 * header.stride bytes). Takes I1, I2, I4, I8 (to ARGB8888), A1, A2, A4 (to A8), A8, L8, RGB888,
 * XRGB8888, ARGB8888 and premultiplied ARGB8888; refuses compressed images.
 */
#pragma once

#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Registers the decoder (lv_init does). */
void lv_bin_decoder_init(void);
lv_result_t lv_bin_decoder_info(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc, lv_image_header_t * header);
lv_result_t lv_bin_decoder_open(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc);
void lv_bin_decoder_close(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc);

#ifdef __cplusplus
}
#endif
