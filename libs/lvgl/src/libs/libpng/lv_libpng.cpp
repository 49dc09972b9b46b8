/*
 * Recognises PNG data by its first 24 bytes and decodes it with libpng's simplified API. The info
 * callback parses just that head, holds the size against a fixed limit and the free heap, and
 * reports an ARGB8888 header. The open callback loads a file whole, or uses data in memory where
 * it lies, and decodes it into a new draw buffer that user_data holds until close. One registered
 * decoder is remembered in s_decoder, so init and deinit can be repeated.
 */
#include "lv_libpng.h"

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"

#include <png.h>

#include <string.h>

namespace {

// Used for two sizes: that of the file itself and that of the decoded image at 4 bytes per pixel.
constexpr uint32_t kMaxPngBytes = 16u * 1024u * 1024u;
/* Signature (8), IHDR length and type (8), width and height (8). */
constexpr uint32_t kHeadBytes = 24;
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// NULL while the decoder is not registered.
lv_image_decoder_t * s_decoder;

// PNG stores its numbers with the highest byte first: 00 00 01 40 is 320. The casts come before
// the shifts because a byte of 128 or more shifted by 24 does not fit a signed int.
uint32_t be32(const uint8_t * p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Width and height from the first IHDR bytes, if they are a PNG's. */
bool head_parse(const uint8_t * p, uint32_t len, uint32_t * w, uint32_t * h)
{
    // The length is tested first, so the comparisons and the reads up to byte 23 stay inside the
    // data. The chunk type sits at offset 12, after the signature and the chunk length.
    if(len < kHeadBytes || memcmp(p, kSignature, sizeof(kSignature)) != 0 || memcmp(p + 12, "IHDR", 4) != 0) {
        return false;
    }
    *w = be32(p + 16);
    *h = be32(p + 20);
    // The area is computed in 64 bits: 4096 x 1024 reaches the limit exactly and passes, 4097 x
    // 1024 is refused.
    return *w > 0 && *h > 0 && *w <= 0xFFFF && *h <= 0xFFFF && (uint64_t)*w * *h * 4 <= kMaxPngBytes;
}

bool variable_is_png(const lv_image_dsc_t * img)
{
    lv_color_format_t cf = (lv_color_format_t)img->header.cf;
    // The other formats describe pixels, not an encoded file, so their data is not searched for a
    // signature.
    if(cf != LV_COLOR_FORMAT_RAW && cf != LV_COLOR_FORMAT_RAW_ALPHA) return false;
    uint32_t w, h;
    return img->data != NULL && head_parse(img->data, img->data_size, &w, &h);
}

lv_result_t decoder_info(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc, lv_image_header_t * header)
{
    (void)decoder;
    uint8_t head[kHeadBytes];
    const uint8_t * p = head;
    uint32_t len = 0;
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        // A file of fewer than 24 bytes can still read without an error; len then tells head_parse
        // to refuse it.
        if(lv_fs_read(&dsc->file, head, kHeadBytes, &len) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    }
    else if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const lv_image_dsc_t * img = (const lv_image_dsc_t *)dsc->src;
        if(!variable_is_png(img)) return LV_RESULT_INVALID;
        p = img->data;
        len = img->data_size;
    }
    else {
        return LV_RESULT_INVALID;
    }
    uint32_t w, h;
    if(!head_parse(p, len, &w, &h)) return LV_RESULT_INVALID;
    /* Bounded before anything is decoded: an image past the limit or the free heap is none. */
    if(!lv_image_decoder_room_for((uint64_t)lv_draw_buf_width_to_stride(w, LV_COLOR_FORMAT_ARGB8888) * h)) {
        LV_LOG_WARN("PNG of %u x %u refused: no room to decode it", (unsigned)w, (unsigned)h);
        return LV_RESULT_INVALID;
    }
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = lv_draw_buf_width_to_stride(w, LV_COLOR_FORMAT_ARGB8888);
    return LV_RESULT_OK;
}

/* The whole file in memory: libpng reads from there. */
uint8_t * file_read_all(lv_fs_file_t * f, uint32_t * size)
{
    uint32_t end = 0;
    if(lv_fs_seek(f, 0, LV_FS_SEEK_END) != LV_FS_RES_OK || lv_fs_tell(f, &end) != LV_FS_RES_OK) return NULL;
    // Everything that can refuse the file comes before the allocation. The seek back is needed
    // because the position was moved to the end to learn the size.
    if(end == 0 || end > kMaxPngBytes || !lv_image_decoder_room_for(end) || lv_fs_seek(f, 0, LV_FS_SEEK_SET) != LV_FS_RES_OK)
        return NULL;
    uint8_t * data = (uint8_t *)lv_malloc(end);
    uint32_t br = 0;
    // A short read counts as a failure. The block is freed here, as the caller gets only NULL.
    if(lv_fs_read(f, data, end, &br) != LV_FS_RES_OK || br != end) {
        lv_free(data);
        return NULL;
    }
    *size = end;
    return data;
}

lv_result_t decoder_open(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc)
{
    (void)decoder;
    const uint8_t * data;
    uint32_t size;
    // Set only for a file. For an image in memory it stays NULL, so the caller's data is not freed
    // at the end.
    uint8_t * owned = NULL;
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        owned = file_read_all(&dsc->file, &size);
        if(owned == NULL) {
            dsc->error_msg = "cannot read the PNG file";
            return LV_RESULT_INVALID;
        }
        data = owned;
    }
    else {
        const lv_image_dsc_t * img = (const lv_image_dsc_t *)dsc->src;
        data = img->data;
        size = img->data_size;
    }
    png_image img;
    // libpng expects a zeroed structure with its version set before reading begins.
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    lv_result_t res = LV_RESULT_INVALID;
    if(png_image_begin_read_from_memory(&img, data, size)) {
        // Only the PNG header has been parsed so far, so an image can still be refused before its
        // pixel buffer exists. The heap is asked again because a loaded file now takes part of it.
        if((uint64_t)img.width * img.height * 4 > kMaxPngBytes || img.width > 0xFFFF || img.height > 0xFFFF ||
           !lv_image_decoder_room_for((uint64_t)img.width * img.height * 4)) {
            dsc->error_msg = "PNG too large";
            png_image_free(&img);
        }
        else {
            /* Bytes blue, green, red, alpha: the library's ARGB8888. */
            img.format = PNG_FORMAT_BGRA;
            lv_draw_buf_t * out = lv_draw_buf_create(img.width, img.height, LV_COLOR_FORMAT_ARGB8888, 0);
            // The stride is passed so that libpng places each row where the buffer expects it. It
            // counts components, which are bytes in this 8-bit format.
            if(png_image_finish_read(&img, NULL, out->data, (png_int_32)out->header.stride, NULL)) {
                if(dsc->args.premultiply) {
                    for(uint32_t i = 0; i < img.width * img.height; i++) {
                        uint8_t * p = out->data + 4 * i;
                        for(int c = 0; c < 3; c++) p[c] = (uint8_t)LV_UDIV255((uint32_t)p[c] * p[3] + 127);
                    }
                    lv_draw_buf_set_flag(out, LV_IMAGE_FLAGS_PREMULTIPLIED);
                }
                // The buffer passes to dsc only after a complete decode; a failed one is destroyed
                // below.
                dsc->decoded = out;
                dsc->user_data = out;
                res = LV_RESULT_OK;
            }
            else {
                lv_draw_buf_destroy(out);
            }
        }
    }
    // The test of error_msg keeps the more exact "PNG too large" from being replaced by the
    // general text.
    if(res != LV_RESULT_OK && dsc->error_msg == NULL) {
        LV_LOG_WARN("libpng: %s", img.message);
        dsc->error_msg = "PNG decoding failed";
    }
    // Reached on success and failure alike; where libpng has already released its state, this call
    // finds nothing to free.
    png_image_free(&img);
    // Must wait until here, since libpng reads from this block while it decodes.
    lv_free(owned);
    return res;
}

void decoder_close(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc)
{
    (void)decoder;
    lv_draw_buf_destroy((lv_draw_buf_t *)dsc->user_data);
    dsc->user_data = NULL;
}

}  // namespace

void lv_libpng_init(void)
{
    // Without this test a second call would register the decoder twice.
    if(s_decoder) return;
    s_decoder = lv_image_decoder_create();
    s_decoder->name = "libpng";
    lv_image_decoder_set_info_cb(s_decoder, decoder_info);
    lv_image_decoder_set_open_cb(s_decoder, decoder_open);
    lv_image_decoder_set_close_cb(s_decoder, decoder_close);
}

void lv_libpng_deinit(void)
{
    if(s_decoder == NULL) return;
    lv_image_decoder_delete(s_decoder);
    // Lets lv_libpng_init register the decoder again later.
    s_decoder = NULL;
}
