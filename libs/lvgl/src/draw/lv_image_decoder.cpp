/*
 * Finds a decoder for an image source and runs it. A source is classified by its first byte, a
 * file is opened, and the registered decoders are asked through info_cb until one accepts.
 * lv_image_decoder_get_info stops there, while lv_image_decoder_open goes on to open_cb and leaves
 * the result in the descriptor until lv_image_decoder_close. The file is closed before either
 * function returns.
 */
#include "lv_image_decoder.h"

#include "../libs/bin_decoder/lv_bin_decoder.h"
#include "../libs/libpng/lv_libpng.h"
#include "../misc/lv_assert.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"

namespace {
/* Registered decoders, oldest first; searched from the end. */
lv_image_decoder_t ** s_decoders;
uint32_t s_decoder_cnt;

/* Asks every decoder, newest first; a file is rewound before each try. */
lv_result_t decoder_find(lv_image_decoder_dsc_t * dsc, lv_image_header_t * header)
{
    // Newest first lets a decoder registered later take over formats an older one also accepts.
    for(uint32_t i = s_decoder_cnt; i-- > 0;) {
        lv_image_decoder_t * d = s_decoders[i];
        if(d->info_cb == NULL) continue;
        if(dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
        // Removes what a decoder that refused the image may have written into the header.
        lv_memzero(header, sizeof(*header));
        if(d->info_cb(d, dsc, header) == LV_RESULT_OK) {
            dsc->decoder = d;
            return LV_RESULT_OK;
        }
    }
    return LV_RESULT_INVALID;
}

/* Readies dsc for the decoders: the file of a file source is opened. */
lv_result_t dsc_prepare(lv_image_decoder_dsc_t * dsc, const void * src)
{
    // Wipes the whole descriptor, so anything the caller wants in it must be set after this call.
    lv_memzero(dsc, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if(dsc->src_type == LV_IMAGE_SRC_UNKNOWN) {
        LV_LOG_WARN("unknown image source");
        return LV_RESULT_INVALID;
    }
    if(dsc->src_type == LV_IMAGE_SRC_SYMBOL) {
        LV_LOG_WARN("symbol images are not drawn");
        return LV_RESULT_INVALID;
    }
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        lv_fs_res_t res = lv_fs_open(&dsc->file, (const char *)src, LV_FS_MODE_RD);
        if(res != LV_FS_RES_OK) {
            LV_LOG_WARN("can't open %s: file-system error %d", (const char *)src, (int)res);
            return LV_RESULT_INVALID;
        }
    }
    return LV_RESULT_OK;
}

void dsc_release_file(lv_image_decoder_dsc_t * dsc)
{
    if(dsc->src_type == LV_IMAGE_SRC_FILE && dsc->file.drv != NULL) lv_fs_close(&dsc->file);
    // Clearing drv keeps a repeated call from closing the file twice.
    dsc->file.drv = NULL;
    dsc->file.file_d = NULL;
}
}

lv_image_src_t lv_image_src_get_type(const void * src)
{
    if(src == NULL) return LV_IMAGE_SRC_UNKNOWN;
    uint8_t first = *(const uint8_t *)src;
    // A path starts with a printable ASCII character, such as 'A' (0x41). Bytes from 0x80 up, as
    // in multi-byte UTF-8 characters, mean a symbol, so the magic is compared just for values
    // below 0x20.
    if(first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    /* An image descriptor starts with its header, whose first byte is the magic. */
    if(first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    return LV_IMAGE_SRC_UNKNOWN;
}

lv_image_decoder_t * lv_image_decoder_create(void)
{
    // Starts with no callbacks; decoder_find passes over it until info_cb is set.
    lv_image_decoder_t * d = (lv_image_decoder_t *)lv_malloc_zeroed(sizeof(lv_image_decoder_t));
    s_decoders = (lv_image_decoder_t **)lv_realloc(s_decoders, sizeof(lv_image_decoder_t *) * (s_decoder_cnt + 1));
    s_decoders[s_decoder_cnt++] = d;
    return d;
}

void lv_image_decoder_delete(lv_image_decoder_t * decoder)
{
    for(uint32_t i = 0; i < s_decoder_cnt; i++) {
        if(s_decoders[i] != decoder) continue;
        // Closes the gap while keeping the order, which decides who is asked first. The array
        // itself is resized by the next lv_image_decoder_create.
        for(uint32_t j = i + 1; j < s_decoder_cnt; j++) s_decoders[j - 1] = s_decoders[j];
        s_decoder_cnt--;
        lv_free(decoder);
        return;
    }
    LV_ASSERT_MSG(false, "deleting an image decoder that is not registered");
}

lv_image_decoder_t * lv_image_decoder_get_next(lv_image_decoder_t * decoder)
{
    if(s_decoder_cnt == 0) return NULL;
    if(decoder == NULL) return s_decoders[s_decoder_cnt - 1];
    // Index 0 is left out because the oldest decoder has no successor. With three decoders,
    // indexes 2 and 1 are compared and the oldest yields NULL.
    for(uint32_t i = s_decoder_cnt; i-- > 1;) {
        if(s_decoders[i] == decoder) return s_decoders[i - 1];
    }
    return NULL;
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t * decoder, lv_image_decoder_info_f_t info_cb)
{
    decoder->info_cb = info_cb;
}

void lv_image_decoder_set_open_cb(lv_image_decoder_t * decoder, lv_image_decoder_open_f_t open_cb)
{
    decoder->open_cb = open_cb;
}

void lv_image_decoder_set_close_cb(lv_image_decoder_t * decoder, lv_image_decoder_close_f_t close_cb)
{
    decoder->close_cb = close_cb;
}

bool lv_image_decoder_room_for(uint64_t size)
{
    if(size > LV_IMAGE_DECODE_MAX_SIZE) return false;
    lv_mem_monitor_t mon;
    lv_mem_monitor(&mon);
    // Compares with the largest free block, not the free total, because one allocation needs
    // contiguous memory. A total_size of 0 offers no figures to compare, so just the fixed limit
    // applies.
    return mon.total_size == 0 || size + LV_IMAGE_DECODE_HEAP_RESERVE <= mon.free_biggest_size;
}

lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header)
{
    LV_ASSERT_NULL(header);
    lv_image_decoder_dsc_t dsc;
    if(dsc_prepare(&dsc, src) != LV_RESULT_OK) return LV_RESULT_INVALID;
    lv_result_t res = decoder_find(&dsc, header);
    dsc_release_file(&dsc);
    return res;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const lv_image_decoder_args_t * args)
{
    LV_ASSERT_NULL(dsc);
    if(dsc_prepare(dsc, src) != LV_RESULT_OK) return LV_RESULT_INVALID;
    // Has to come after dsc_prepare, which zeroes the descriptor.
    if(args) dsc->args = *args;
    lv_result_t res = decoder_find(dsc, &dsc->header);
    if(res == LV_RESULT_OK && dsc->decoder->open_cb) {
        // info_cb may have moved the file position, so open_cb starts again from the beginning.
        if(dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
        res = dsc->decoder->open_cb(dsc->decoder, dsc);
        if(res != LV_RESULT_OK) {
            LV_LOG_WARN("%s decoder could not open the image: %s", dsc->decoder->name ? dsc->decoder->name : "an",
                        dsc->error_msg ? dsc->error_msg : "unknown error");
        }
    }
    else if(res == LV_RESULT_OK) {
        // A decoder without open_cb can report image information but cannot be opened.
        res = LV_RESULT_INVALID;
    }
    else {
        LV_LOG_WARN("no decoder takes the image");
    }
    /* Decoders read everything they need while opening. */
    dsc_release_file(dsc);
    if(res != LV_RESULT_OK) {
        // With decoder cleared, lv_image_decoder_close will not call close_cb after a failed open,
        // so an open_cb that fails has to release its own memory.
        dsc->decoder = NULL;
        dsc->decoded = NULL;
    }
    return res;
}

void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc)
{
    // Closing twice, or after a failed open, does nothing more, since decoder is NULL by then.
    if(dsc->decoder && dsc->decoder->close_cb) dsc->decoder->close_cb(dsc->decoder, dsc);
    dsc->decoder = NULL;
    dsc->decoded = NULL;
}

void lv_image_decoder_init(void)
{
    // The order matters for whatever these calls register: the later entry is asked first.
    lv_bin_decoder_init();
#if LV_USE_LIBPNG
    lv_libpng_init();
#endif
}
