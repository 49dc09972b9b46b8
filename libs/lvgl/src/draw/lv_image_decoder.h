/**
 * @file lv_image_decoder.h
 * Image decoders: turn an image source (a file path or an lv_image_dsc_t in memory) into pixels the
 * renderer draws (L8, A8, RGB888, XRGB8888 or ARGB8888, plain or premultiplied). Registered decoders
 * are tried newest first until one takes the source.
 */
#pragma once

#include "../misc/lv_fs.h"
#include "lv_draw_buf.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE, /**< an lv_image_dsc_t (or lv_draw_buf_t): its first byte is the header magic */
    LV_IMAGE_SRC_FILE,     /**< a path: first byte printable ASCII */
    LV_IMAGE_SRC_SYMBOL,   /**< text from a symbol font: first byte 0x80 or above; not drawn by this build */
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef struct lv_image_decoder_t lv_image_decoder_t;
typedef struct lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

typedef struct {
    bool premultiply; /**< hand ARGB8888 pixels out premultiplied (flag LV_IMAGE_FLAGS_PREMULTIPLIED set) */
} lv_image_decoder_args_t;

/** Fills header if the decoder takes the source (for files dsc->file is open at offset 0). */
typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc,
                                                 lv_image_header_t * header);
/** Decodes the whole image into dsc->decoded (for files dsc->file is open at offset 0). */
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc);
/** Frees what open made. */
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc);

struct lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_close_f_t close_cb;
    const char * name;
    void * user_data;
};

struct lv_image_decoder_dsc_t {
    lv_image_decoder_t * decoder;
    lv_image_decoder_args_t args;
    const void * src;
    lv_image_src_t src_type;
    lv_fs_file_t file;             /**< the open file of a file source while info and open run */
    lv_image_header_t header;      /**< the source's header as info found it */
    const lv_draw_buf_t * decoded; /**< the pixels, set by open */
    const char * error_msg;
    void * user_data;
};

lv_image_src_t lv_image_src_get_type(const void * src);

/** A decoder with no callbacks, registered at once (it is tried before the older ones). */
lv_image_decoder_t * lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t * decoder);
/** Registered decoders, newest first (NULL: the first). */
lv_image_decoder_t * lv_image_decoder_get_next(lv_image_decoder_t * decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t * decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t * decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t * decoder, lv_image_decoder_close_f_t close_cb);

/** Size and format of the source (header.cf is the source's, which decoding may change). */
lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header);
/** Decodes the source; on LV_RESULT_OK dsc->decoded holds the pixels until lv_image_decoder_close. */
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const lv_image_decoder_args_t * args);
void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc);

/** Whether a decoder may allocate `size` bytes for an image: at most LV_IMAGE_DECODE_MAX_SIZE,
 *  and, when the heap reports its largest free block, leaving LV_IMAGE_DECODE_HEAP_RESERVE of
 *  it. Decoders ask before they allocate (this build's addition). */
bool lv_image_decoder_room_for(uint64_t size);

/* Internal */
void lv_image_decoder_init(void);

#ifdef __cplusplus
}
#endif
