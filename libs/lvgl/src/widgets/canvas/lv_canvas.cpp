/*
 * Stores application-drawn pixels in a buffer and shows them by handing that buffer to the image
 * base class as its source. Setting a buffer comes first: the pixel, palette, fill and layer
 * functions reach it through canvas_buf, which asserts that one exists. Writes go through
 * px_write, which encodes a colour for the buffer's format, and lv_canvas_get_px decodes it again.
 * Larger drawings bracket their draw calls with lv_canvas_init_layer and lv_canvas_finish_layer.
 * Changed pixels reach the screen after an invalidation, which most writers request themselves.
 */
#include "lv_canvas_private.h"

#include "../../core/lv_obj_pos.h"
#include "../../misc/lv_assert.h"
#include "../../stdlib/lv_mem.h"

// Layout, drawing and cleanup come from the image class, so the callbacks stay NULL. With no
// destructor here, pixel memory remains the caller's to release.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = NULL,
    .destructor_cb = NULL,
    .event_cb = NULL,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

lv_canvas_t * as_canvas(lv_obj_t * obj)
{
    // The cast is valid for derived classes too, because their records begin with the canvas
    // record.
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_canvas_class), "not a canvas");
    return (lv_canvas_t *)obj;
}

// For functions that must have pixels. The plain getters read draw_buf directly, so they can
// return NULL instead of asserting.
lv_draw_buf_t * canvas_buf(lv_obj_t * obj)
{
    lv_draw_buf_t * buf = as_canvas(obj)->draw_buf;
    LV_ASSERT_MSG(buf != NULL, "canvas without a buffer");
    return buf;
}

/* Packs a value of bpp bits at x into its byte, leftmost pixel in the highest bits. */
void sub_byte_set(uint8_t * byte, int32_t x, uint32_t bpp, uint32_t v)
{
    uint32_t per_byte = 8 / bpp;
    // With 2 bits per pixel, x = 5 is the second pixel of its byte: (4 - 1 - 1) * 2 gives shift 4
    // and mask 0x30. Neighbouring pixels in the byte are kept.
    uint32_t shift = (per_byte - 1 - (uint32_t)x % per_byte) * bpp;
    uint32_t mask = ((1u << bpp) - 1) << shift;
    *byte = (uint8_t)((*byte & ~mask) | ((v << shift) & mask));
}

// Reads with the same shift as sub_byte_set; the two must keep the same bit order.
uint32_t sub_byte_get(const uint8_t * byte, int32_t x, uint32_t bpp)
{
    uint32_t per_byte = 8 / bpp;
    uint32_t shift = (per_byte - 1 - (uint32_t)x % per_byte) * bpp;
    return (*byte >> shift) & ((1u << bpp) - 1);
}

// Leaves invalidation to the caller, so loops can write many pixels and invalidate once.
void px_write(lv_draw_buf_t * buf, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa)
{
    LV_ASSERT_MSG(x >= 0 && y >= 0 && x < (int32_t)buf->header.w && y < (int32_t)buf->header.h,
                  "canvas pixel outside the buffer");
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    uint8_t * p = (uint8_t *)lv_draw_buf_goto_xy(buf, (uint32_t)x, (uint32_t)y);
    uint32_t bpp = lv_color_format_get_bpp(cf);
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
            // The mask drops index bits that do not fit: index 5 in a 2-bit format is stored as 1.
            sub_byte_set(p, x, bpp, c.blue);
            break;
        case LV_COLOR_FORMAT_I8:
            p[0] = c.blue;
            break;
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
            // Keeps the top bits of the opacity: 200 in a 2-bit format becomes 200 >> 6 = 3.
            sub_byte_set(p, x, bpp, (uint32_t)opa >> (8 - bpp));
            break;
        case LV_COLOR_FORMAT_A8:
            p[0] = opa;
            break;
        case LV_COLOR_FORMAT_L8:
            p[0] = lv_color_luminance(c);
            break;
        case LV_COLOR_FORMAT_AL88:
            p[0] = lv_color_luminance(c);
            p[1] = opa;
            break;
        case LV_COLOR_FORMAT_RGB565: {
            // Red 255, green 128, blue 0 packs to 0xF800 | 0x0400 = 0xFC00, stored low byte first
            // as 00 FC.
            uint16_t v = (uint16_t)(((c.red >> 3) << 11) | ((c.green >> 2) << 5) | (c.blue >> 3));
            p[0] = (uint8_t)(v & 0xFF);
            p[1] = (uint8_t)(v >> 8);
            break;
        }
        case LV_COLOR_FORMAT_RGB888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            break;
        case LV_COLOR_FORMAT_XRGB8888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = 0xFF;
            break;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: {
            bool premultiplied = cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED ||
                                 lv_draw_buf_has_flag(buf, LV_IMAGE_FLAGS_PREMULTIPLIED);
            // Adding 127 rounds the division to the nearest value: blue 200 at opacity 128 is
            // (25600 + 127) / 255 = 100.
            p[0] = premultiplied ? (uint8_t)LV_UDIV255((uint32_t)c.blue * opa + 127) : c.blue;
            p[1] = premultiplied ? (uint8_t)LV_UDIV255((uint32_t)c.green * opa + 127) : c.green;
            p[2] = premultiplied ? (uint8_t)LV_UDIV255((uint32_t)c.red * opa + 127) : c.red;
            p[3] = opa;
            break;
        }
        default:
            LV_ASSERT_MSG(false, "canvas colour format not supported");
    }
}

}  // namespace

lv_obj_t * lv_canvas_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf)
{
    LV_ASSERT_NULL(buf);
    LV_ASSERT_MSG(w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF, "canvas size out of range");
    lv_canvas_t * canvas = as_canvas(obj);
    // The size is computed from the dimensions and format, not supplied by the caller, so buf must
    // really hold that many bytes.
    uint32_t size = lv_draw_buf_calc_size((uint32_t)w, (uint32_t)h, cf, 0);
    lv_draw_buf_init(&canvas->static_buf, (uint32_t)w, (uint32_t)h, cf, 0, buf, size);
    lv_canvas_set_draw_buf(obj, &canvas->static_buf);
}

void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf)
{
    LV_ASSERT_NULL(draw_buf);
    lv_canvas_t * canvas = as_canvas(obj);
    canvas->draw_buf = draw_buf;
    /* A draw buffer starts like an image descriptor, so the image shows it directly. */
    lv_image_set_src(obj, NULL);
    // Clearing the source first matters when the image cannot read the new buffer's header:
    // lv_image_set_src would otherwise keep showing the previous source.
    lv_image_set_src(obj, draw_buf);
}

void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color)
{
    lv_draw_buf_set_palette(canvas_buf(obj), index, color);
    // One palette entry can colour pixels anywhere, so the whole canvas is redrawn.
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa)
{
    px_write(canvas_buf(obj), x, y, color, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px_no_invalidate(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa)
{
    px_write(canvas_buf(obj), x, y, color, opa);
}

lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_draw_buf_t * buf = canvas_buf(obj);
    LV_ASSERT_MSG(x >= 0 && y >= 0 && x < (int32_t)buf->header.w && y < (int32_t)buf->header.h,
                  "canvas pixel outside the buffer");
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    const uint8_t * p = (const uint8_t *)lv_draw_buf_goto_xy(buf, (uint32_t)x, (uint32_t)y);
    uint32_t bpp = lv_color_format_get_bpp(cf);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t i = bpp == 8 ? p[0] : sub_byte_get(p, x, bpp);
        lv_color32_t c;
        // The palette sits at the start of the data with 4 bytes per entry, so index 3 is read
        // from byte 12.
        lv_memcpy(&c, buf->data + i * sizeof(lv_color32_t), sizeof(c));
        return c;
    }
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
            // Stretches the stored level to 0..255: level 2 of a 2-bit format gives 2 * 255 / 3 =
            // 170. Alpha formats hold no colour, hence black.
            return lv_color32_make(0, 0, 0, (uint8_t)(sub_byte_get(p, x, bpp) * 255u / ((1u << bpp) - 1)));
        case LV_COLOR_FORMAT_A8: return lv_color32_make(0, 0, 0, p[0]);
        case LV_COLOR_FORMAT_L8: return lv_color32_make(p[0], p[0], p[0], 0xFF);
        case LV_COLOR_FORMAT_AL88: return lv_color32_make(p[0], p[0], p[0], p[1]);
        case LV_COLOR_FORMAT_RGB565: {
            uint32_t v = p[0] | ((uint32_t)p[1] << 8);
            // Widens 5 and 6 bits to 8. The round trip is not exact: green 128 is stored as 32 and
            // reads back as 32 * 255 / 63 = 129.
            return lv_color32_make((uint8_t)(((v >> 11) & 0x1F) * 255 / 31), (uint8_t)(((v >> 5) & 0x3F) * 255 / 63),
                                   (uint8_t)((v & 0x1F) * 255 / 31), 0xFF);
        }
        case LV_COLOR_FORMAT_RGB888: return lv_color32_make(p[2], p[1], p[0], 0xFF);
        case LV_COLOR_FORMAT_XRGB8888: return lv_color32_make(p[2], p[1], p[0], 0xFF);
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return lv_color32_make(p[2], p[1], p[0], p[3]);
        default: LV_ASSERT_MSG(false, "canvas colour format not supported");
    }
    return lv_color32_make(0, 0, 0, 0);
}

void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa)
{
    lv_draw_buf_t * buf = canvas_buf(obj);
    for(int32_t y = 0; y < (int32_t)buf->header.h; y++) {
        // Going through px_write gives the format's own encoding; for indexed formats this fills
        // with an index and leaves the palette alone.
        for(int32_t x = 0; x < (int32_t)buf->header.w; x++) px_write(buf, x, y, color, opa);
    }
    lv_obj_invalidate(obj);
}

lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj)
{
    return as_canvas(obj)->draw_buf;
}

const lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * obj)
{
    return (const lv_image_dsc_t *)as_canvas(obj)->draw_buf;
}

const void * lv_canvas_get_buf(lv_obj_t * obj)
{
    lv_draw_buf_t * buf = as_canvas(obj)->draw_buf;
    // Returns the start of the data, which for indexed formats is the palette and not the first
    // pixel.
    return buf ? buf->data : NULL;
}

void lv_canvas_init_layer(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_draw_buf_t * buf = canvas_buf(obj);
    // Empties the task queue as well, which lv_canvas_finish_layer tests to see whether anything
    // was drawn.
    lv_memzero(layer, sizeof(*layer));
    layer->draw_buf = buf;
    layer->color_format = (lv_color_format_t)buf->header.cf;
    // Areas include their last pixel, so a 100 x 50 buffer spans 0,0 to 99,49. Drawing coordinates
    // are therefore buffer pixels, not screen positions.
    lv_area_set(&layer->buf_area, 0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
    // Zeroing left the layer fully transparent, so the opacity is set explicitly.
    layer->opa = LV_OPA_COVER;
}

void lv_canvas_finish_layer(lv_obj_t * obj, lv_layer_t * layer)
{
    if(layer->draw_task_head == NULL) return;
    lv_draw_dispatch_all();
    // Invalidated after the dispatch, because the canvas must be repainted from the finished
    // pixels.
    lv_obj_invalidate(obj);
}
