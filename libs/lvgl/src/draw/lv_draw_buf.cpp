/*
 * Lays out pixel buffers in memory and creates, addresses, clears and frees them. An indexed
 * buffer starts with its palette and the rows follow, stride bytes apart; the size and address
 * calculations both rest on this layout and must change together. lv_draw_buf_create allocates the
 * memory and lets lv_draw_buf_init fill in the record.
 */
#include "lv_draw_buf.h"

#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"

// Shared by the buffers set up here: they keep a pointer to it, so a callback installed later also
// reaches existing buffers.
static lv_draw_buf_handlers_t s_handlers;

lv_draw_buf_handlers_t * lv_draw_buf_get_handlers(void)
{
    return &s_handlers;
}

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format)
{
    // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) >> 3 = 2 bytes.
    return (w * lv_color_format_get_bpp(color_format) + 7) >> 3;
}

uint32_t lv_draw_buf_calc_size(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride)
{
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    return stride * h + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * (uint32_t)sizeof(lv_color32_t);
}

lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride)
{
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = lv_draw_buf_calc_size(w, h, cf, stride);
    lv_draw_buf_t * buf = (lv_draw_buf_t *)lv_malloc_zeroed(sizeof(lv_draw_buf_t));
    // A size of 0 still gets one byte, because lv_draw_buf_init rejects NULL data.
    void * data = lv_malloc_zeroed(size ? size : 1);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    // Must follow lv_draw_buf_init, which zeroes the record and would wipe the ownership pointer.
    buf->unaligned_data = data;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t * draw_buf)
{
    if(draw_buf == NULL) return;
    // The record is freed as well, so it must come from lv_draw_buf_create and not be embedded in
    // another struct.
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t * draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void * data, uint32_t data_size)
{
    LV_ASSERT_NULL(draw_buf);
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // Checked before the record is touched, so a refused call leaves it as it was.
    if(data == NULL || data_size < lv_draw_buf_calc_size(w, h, cf, stride)) return LV_RESULT_INVALID;
    lv_memzero(draw_buf, sizeof(lv_draw_buf_t));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data = (uint8_t *)data;
    draw_buf->data_size = data_size;
    draw_buf->handlers = &s_handlers;
    return LV_RESULT_OK;
}

void * lv_draw_buf_goto_xy(const lv_draw_buf_t * buf, uint32_t x, uint32_t y)
{
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    uint32_t bpp = lv_color_format_get_bpp(cf);
    size_t palette = (size_t)LV_COLOR_INDEXED_PALETTE_SIZE(cf) * sizeof(lv_color32_t);
    // Below 8 bits the division rounds down to the byte that holds the pixel: x = 10 at 1 bit is
    // byte 1 of the row.
    return buf->data + palette + (size_t)buf->header.stride * y + ((size_t)x * bpp) / 8;
}

void lv_draw_buf_set_palette(lv_draw_buf_t * draw_buf, uint8_t index, lv_color32_t color)
{
    lv_color_format_t cf = (lv_color_format_t)draw_buf->header.cf;
    LV_ASSERT_MSG(LV_COLOR_FORMAT_IS_INDEXED(cf), "palette of a buffer without one");
    LV_ASSERT_MSG(index < LV_COLOR_INDEXED_PALETTE_SIZE(cf), "palette index out of range");
    lv_memcpy(draw_buf->data + (size_t)index * sizeof(lv_color32_t), &color, sizeof(color));
}

void lv_draw_buf_set_flag(lv_draw_buf_t * draw_buf, lv_image_flags_t flag)
{
    draw_buf->header.flags |= flag;
}

void lv_draw_buf_clear_flag(lv_draw_buf_t * draw_buf, lv_image_flags_t flag)
{
    draw_buf->header.flags &= ~(uint32_t)flag;
}

bool lv_draw_buf_has_flag(const lv_draw_buf_t * draw_buf, lv_image_flags_t flag)
{
    return (draw_buf->header.flags & flag) != 0;
}

void lv_draw_buf_clear(lv_draw_buf_t * draw_buf, const lv_area_t * a)
{
    if(a == NULL) {
        // Starts behind the palette, so the colours of an indexed buffer survive.
        lv_memzero(lv_draw_buf_goto_xy(draw_buf, 0, 0), (size_t)draw_buf->header.stride * draw_buf->header.h);
        return;
    }
    lv_area_t full = {0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1};
    lv_area_t clr;
    if(!lv_area_intersect(&clr, a, &full)) return;
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)draw_buf->header.cf);
    size_t line = ((size_t)lv_area_get_width(&clr) * bpp + 7) / 8;
    // Goes row by row, since the stride can be longer than the cleared part.
    for(int32_t y = clr.y1; y <= clr.y2; y++) {
        lv_memzero(lv_draw_buf_goto_xy(draw_buf, (uint32_t)clr.x1, (uint32_t)y), line);
    }
}

void lv_draw_buf_invalidate_cache(const lv_draw_buf_t * draw_buf, const lv_area_t * area)
{
    const lv_draw_buf_handlers_t * h = draw_buf->handlers ? draw_buf->handlers : &s_handlers;
    if(h->invalidate_cache_cb) h->invalidate_cache_cb(draw_buf, area);
}
