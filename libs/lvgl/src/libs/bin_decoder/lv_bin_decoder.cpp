/*
 * Serves images in the library's own format, from memory or from a file. The info callback reads
 * and checks the header; the open callback then wraps the caller's pixels without copying, or
 * builds a new draw buffer in a format the renderer takes. Both ways leave the result in decoded
 * and in user_data, and close releases it through user_data. Opening an image in memory needs info
 * to have accepted its header first, while a file's header is checked again at open.
 */
#include "lv_bin_decoder.h"

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"

namespace {

// Applied separately to the stored bytes and to the size at 4 bytes per pixel: 2048 x 2048 decodes
// to exactly 16777216 bytes and passes, 2049 x 2048 does not.
constexpr uint64_t kMaxImageBytes = 16u * 1024u * 1024u;

// The format as the file stores it: a byte that need not name any format.
bool format_supported(uint32_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return true;
        default: return false;
    }
}

/* The renderer draws these as they are stored. */
bool format_direct(lv_color_format_t cf)
{
    // A false result sends the image through convert in open_variable. A8 counts as direct because
    // one byte per pixel is already what the smaller alpha formats are widened to.
    return !LV_COLOR_FORMAT_IS_INDEXED(cf) && cf != LV_COLOR_FORMAT_A1 && cf != LV_COLOR_FORMAT_A2 &&
           cf != LV_COLOR_FORMAT_A4;
}

uint32_t header_stride(const lv_image_header_t & h)
{
    // A stored stride of 0 stands for the default stride of the width and format. Sizes and row
    // offsets both go through here, so they agree.
    return h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, (lv_color_format_t)h.cf);
}

// The order matters: the format number is checked before it is cast to lv_color_format_t and
// before any stride is computed from it.
lv_result_t header_check(lv_image_decoder_dsc_t * dsc, const lv_image_header_t & h)
{
    if(h.magic != LV_IMAGE_HEADER_MAGIC) return LV_RESULT_INVALID;
    if(h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        LV_LOG_WARN("compressed images are not supported");
        return LV_RESULT_INVALID;
    }
    if(!format_supported(h.cf)) {
        LV_LOG_WARN("unsupported colour format %d", (int)h.cf);
        return LV_RESULT_INVALID;
    }
    const lv_color_format_t cf = (lv_color_format_t)h.cf;
    // A stride shorter than a row would make neighbouring rows overlap. 0 skips the test because
    // header_stride fills it in.
    if(h.stride != 0 && h.stride < lv_draw_buf_width_to_stride(h.w, cf)) {
        LV_LOG_WARN("image stride %d too small for width %d", (int)h.stride, (int)h.w);
        return LV_RESULT_INVALID;
    }
    /* Sizes come from files: keep every buffer size well inside 32 bits. */
    uint64_t bytes = (uint64_t)header_stride(h) * h.h;
    // Four bytes per pixel covers the ARGB8888 output of indexed images. The 64-bit product keeps
    // a huge size from wrapping to a small one: 65535 x 65535 x 4 is about 17 billion, far past 32
    // bits.
    uint64_t decoded = (uint64_t)h.w * h.h * 4;
    if(bytes > kMaxImageBytes || decoded > kMaxImageBytes) {
        LV_LOG_WARN("image of %d x %d too large", (int)h.w, (int)h.h);
        return LV_RESULT_INVALID;
    }
    /* A file is read into memory, and converted when not drawable as stored: bounded against
     * the limit and the free heap before anything is allocated. */
    if(dsc->src_type == LV_IMAGE_SRC_FILE && !lv_image_decoder_room_for(bytes + decoded)) {
        LV_LOG_WARN("image of %d x %d refused: no room to decode it", (int)h.w, (int)h.h);
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

/* Value of the pixel at x in a row of bpp-bit pixels, leftmost pixel in the highest bits. */
uint8_t sub_byte_px(const uint8_t * row, uint32_t x, uint32_t bpp)
{
    // Example with bpp 2 and x 5: four pixels per byte, so the pixel is in row[1]; the shift is (4
    // - 1 - 1) * 2 = 4 and the mask is 3, which picks bits 5 and 4.
    uint32_t per_byte = 8 / bpp;
    uint32_t shift = (per_byte - 1 - x % per_byte) * bpp;
    return (uint8_t)((row[x / per_byte] >> shift) & ((1u << bpp) - 1));
}

// Scales the three colour bytes by the alpha in p[3]. Adding 127 rounds to nearest: colour 101
// with alpha 128 gives (12928 + 127) / 255 = 51, where plain division gives 50. A second pass
// would darken the pixel again, so callers must know whether it was done.
void premultiply_px(uint8_t * p)
{
    p[0] = (uint8_t)LV_UDIV255((uint32_t)p[0] * p[3] + 127);
    p[1] = (uint8_t)LV_UDIV255((uint32_t)p[1] * p[3] + 127);
    p[2] = (uint8_t)LV_UDIV255((uint32_t)p[2] * p[3] + 127);
}

/*
 * Turns the stored bytes (palette, then rows) into a buffer the renderer draws: indexed to ARGB8888
 * through the palette, A1/A2/A4 to A8, ARGB8888 premultiplied on request; others copied.
 */
lv_draw_buf_t * convert(const lv_image_header_t & h, const uint8_t * bytes, bool premultiply)
{
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t stride = header_stride(h);
    uint32_t bpp = lv_color_format_get_bpp(cf);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        const uint8_t * palette = bytes;
        // The rows begin after the palette: an I4 image has 16 entries of 4 bytes, so its first
        // row is at byte 64.
        const uint8_t * px = bytes + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * sizeof(lv_color32_t);
        lv_draw_buf_t * out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, 0);
        for(uint32_t y = 0; y < h.h; y++) {
            // The new buffer picks its own stride, which can differ from the stored one, so output
            // rows are found through the buffer and input rows through stride.
            uint8_t * o = (uint8_t *)lv_draw_buf_goto_xy(out, 0, y);
            for(uint32_t x = 0; x < h.w; x++, o += 4) {
                uint8_t i = bpp == 8 ? px[y * stride + x] : sub_byte_px(px + y * stride, x, bpp);
                lv_memcpy(o, palette + (size_t)i * 4, 4);
                // Done on the output pixel, not on the palette, because bytes may be the caller's
                // constant data.
                if(premultiply) premultiply_px(o);
            }
        }
        if(premultiply) lv_draw_buf_set_flag(out, LV_IMAGE_FLAGS_PREMULTIPLIED);
        return out;
    }
    if(LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) && cf != LV_COLOR_FORMAT_A8) {
        lv_draw_buf_t * out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_A8, 0);
        // The largest stored value must become 255: for A2 max is 3, so 0, 1, 2 and 3 turn into 0,
        // 85, 170 and 255.
        uint32_t max = (1u << bpp) - 1;
        for(uint32_t y = 0; y < h.h; y++) {
            uint8_t * o = (uint8_t *)lv_draw_buf_goto_xy(out, 0, y);
            for(uint32_t x = 0; x < h.w; x++) o[x] = (uint8_t)(sub_byte_px(bytes + y * stride, x, bpp) * 255u / max);
        }
        return out;
    }
    // Created with the source's stride, so one copy moves all rows, padding included.
    lv_draw_buf_t * out = lv_draw_buf_create(h.w, h.h, cf, stride);
    lv_memcpy(out->data, bytes, (size_t)stride * h.h);
    out->header.flags = h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
    // Either the format or the flag can say that the colours are already scaled; both are tested
    // so that no pixel is scaled twice.
    bool premultiplied = cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED || (h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED);
    if(premultiply && cf == LV_COLOR_FORMAT_ARGB8888 && !premultiplied) {
        for(uint32_t y = 0; y < h.h; y++) {
            uint8_t * o = (uint8_t *)lv_draw_buf_goto_xy(out, 0, y);
            for(uint32_t x = 0; x < h.w; x++) premultiply_px(o + 4 * x);
        }
        lv_draw_buf_set_flag(out, LV_IMAGE_FLAGS_PREMULTIPLIED);
    }
    return out;
}

lv_result_t open_variable(lv_image_decoder_dsc_t * dsc)
{
    const lv_image_dsc_t * img = (const lv_image_dsc_t *)dsc->src;
    const lv_image_header_t & h = img->header;
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t need = lv_draw_buf_calc_size(h.w, h.h, cf, header_stride(h));
    // Extra bytes after the image are accepted; only a shorter block is refused, before any pixel
    // is read.
    if(img->data == NULL || img->data_size < need) {
        dsc->error_msg = "image data shorter than its header says";
        return LV_RESULT_INVALID;
    }
    bool premultiplied = cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED || (h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED);
    // ARGB8888 is converted only when premultiplied colours are asked for and the stored ones are
    // not; otherwise it is used in place.
    bool convert_needed = !format_direct(cf) || (dsc->args.premultiply && cf == LV_COLOR_FORMAT_ARGB8888 && !premultiplied);
    if(convert_needed) {
        lv_draw_buf_t * out = convert(h, img->data, dsc->args.premultiply);
        dsc->user_data = out;
        dsc->decoded = out;
        return LV_RESULT_OK;
    }
    /* Drawn straight from the caller's memory: a buffer record over it, nothing copied. */
    lv_draw_buf_t * rec = (lv_draw_buf_t *)lv_malloc_zeroed(sizeof(lv_draw_buf_t));
    // The record points at the caller's pixels, so they must stay valid until the image is closed.
    lv_draw_buf_init(rec, h.w, h.h, cf, header_stride(h), (void *)img->data, img->data_size);
    rec->header.flags = h.flags;
    dsc->user_data = rec;
    dsc->decoded = rec;
    return LV_RESULT_OK;
}

// Reads without seeking, so the file must be positioned at its start. Header and pixel bytes are
// then taken in sequence.
lv_result_t open_file(lv_image_decoder_dsc_t * dsc)
{
    lv_image_header_t h;
    uint32_t br = 0;
    // The byte count is tested too, since a read that meets the end of the file can succeed with
    // fewer bytes than asked for.
    if(lv_fs_read(&dsc->file, &h, sizeof(h), &br) != LV_FS_RES_OK || br != sizeof(h)) {
        dsc->error_msg = "cannot read the image header";
        return LV_RESULT_INVALID;
    }
    /* Checked again: the file may have changed since its info was read, and the heap too. */
    if(header_check(dsc, h) != LV_RESULT_OK) {
        dsc->error_msg = "image header refused";
        return LV_RESULT_INVALID;
    }
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t need = lv_draw_buf_calc_size(h.w, h.h, cf, header_stride(h));
    // Asks for at least one byte, so an image of size 0 does not turn into a request for an empty
    // block.
    uint8_t * bytes = (uint8_t *)lv_malloc(need ? need : 1);
    lv_fs_res_t res = lv_fs_read(&dsc->file, bytes, need, &br);
    if(res != LV_FS_RES_OK || br != need) {
        lv_free(bytes);
        dsc->error_msg = "image file shorter than its header says";
        return LV_RESULT_INVALID;
    }
    // convert makes its own buffer for every format, even one it just copies, so the file's bytes
    // can be freed right after.
    lv_draw_buf_t * out = convert(h, bytes, dsc->args.premultiply);
    lv_free(bytes);
    dsc->user_data = out;
    dsc->decoded = out;
    return LV_RESULT_OK;
}

}  // namespace

void lv_bin_decoder_init(void)
{
    lv_image_decoder_t * d = lv_image_decoder_create();
    d->name = "bin";
    lv_image_decoder_set_info_cb(d, lv_bin_decoder_info);
    lv_image_decoder_set_open_cb(d, lv_bin_decoder_open);
    lv_image_decoder_set_close_cb(d, lv_bin_decoder_close);
}

// The header is filled before it is checked, so its contents count only when the result is
// LV_RESULT_OK.
lv_result_t lv_bin_decoder_info(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc, lv_image_header_t * header)
{
    (void)decoder;
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        *header = ((const lv_image_dsc_t *)dsc->src)->header;
    }
    else if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        uint32_t br = 0;
        if(lv_fs_read(&dsc->file, header, sizeof(*header), &br) != LV_FS_RES_OK || br != sizeof(*header)) {
            return LV_RESULT_INVALID;
        }
    }
    else {
        return LV_RESULT_INVALID;
    }
    if(header_check(dsc, *header) != LV_RESULT_OK) return LV_RESULT_INVALID;
    // Callers get the real row length in place of 0.
    if(header->stride == 0) header->stride = header_stride(*header);
    return LV_RESULT_OK;
}

lv_result_t lv_bin_decoder_open(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc)
{
    (void)decoder;
    // Info refuses the other source types, so whatever is not in memory is taken as a file.
    return dsc->src_type == LV_IMAGE_SRC_VARIABLE ? open_variable(dsc) : open_file(dsc);
}

void lv_bin_decoder_close(lv_image_decoder_t * decoder, lv_image_decoder_dsc_t * dsc)
{
    (void)decoder;
    lv_draw_buf_t * buf = (lv_draw_buf_t *)dsc->user_data;
    if(buf == NULL) return;
    // A buffer with unaligned_data set is destroyed together with its pixels; otherwise only the
    // record is freed.
    if(buf->unaligned_data) lv_draw_buf_destroy(buf);
    else lv_free(buf);
    // A second close then finds NULL and returns early.
    dsc->user_data = NULL;
}
