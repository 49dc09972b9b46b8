// The snapshot image: a canvas over a copy of its display's frame buffer.
#include "snap_image_i.h"

#include "core/check.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Holds a still picture of the display in a canvas whose pixel buffer the widget owns. The
// constructor sizes that buffer from the display's active frame buffer, and
// snap_image_capture_display fills it, applies the stored effects and asks for a redraw. Setting
// an effect only stores its strength, so it shows from the next capture on. The buffer is not
// resized later, so captures rely on the display keeping its resolution and colour format.
SnapImage* snap_image_checked(SnapImage* snap_image) {
    vexa_check(snap_image);
    return snap_image;
}

void snap_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SnapImage* snap_image = reinterpret_cast<SnapImage*>(obj);
    lv_display_t* display = lv_obj_get_display(obj);
    const lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    vexa_check(frame, "Snapshot of a display without a frame buffer");
    snap_image->canvas = lv_canvas_create(obj);
    // Zero-filled, so the canvas has defined contents before the first capture. The canvas only
    // borrows this memory; the destructor frees it.
    snap_image->canvas_buf = static_cast<uint8_t*>(calloc(1, frame->data_size));
    vexa_check(snap_image->canvas_buf);
    lv_canvas_set_buffer(snap_image->canvas, snap_image->canvas_buf, lv_display_get_horizontal_resolution(display),
                         lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
}

void snap_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SnapImage* snap_image = reinterpret_cast<SnapImage*>(obj);
    snap_image->canvas = nullptr; // a child, deleted already
    free(snap_image->canvas_buf);
    snap_image->canvas_buf = nullptr;
}

} // namespace

extern "C" {

const lv_obj_class_t snap_image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = snap_image_constructor,
    .destructor_cb = snap_image_destructor,
    .event_cb = nullptr,
    .name = "widget-snap-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(SnapImage),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Each channel of a pixel becomes the mean of its neighbourhood; three bytes a pixel are treated
// alike, so the channel order does not matter. Zero passes leave the frame as it is.
void snap_image_blur(uint8_t* pixels, int32_t width, int32_t height, uint32_t stride, uint32_t passes) {
    std::vector<uint8_t> source(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for(uint32_t pass = 0; pass < passes; pass++) {
        // A pass reads from a copy taken at its start; read in place, the neighbours above and to
        // the left would already be blurred and smear the picture.
        std::memcpy(source.data(), pixels, source.size());
        for(int32_t y = 0; y < height; y++) {
            for(int32_t x = 0; x < width; x++) {
                uint32_t sum[3] = {0, 0, 0};
                uint32_t count = 0;
                for(int32_t dy = -1; dy <= 1; dy++) {
                    for(int32_t dx = -1; dx <= 1; dx++) {
                        const int32_t sx = x + dx;
                        const int32_t sy = y + dy;
                        // Leaves 4 pixels at a corner, 6 along an edge and 9 inside. Four corner
                        // pixels of 90 give 360 / 4 = 90, where dividing by 9 would give 40. The
                        // pixel itself is always counted, so the divisor is not zero when the
                        // frame is larger than one pixel each way.
                        if(sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                        const uint8_t* p = &source[static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3];
                        for(int c = 0; c < 3; c++) sum[c] += p[c];
                        count++;
                    }
                }
                // Averaged over the pixels inside, so the border keeps its brightness.
                uint8_t* out = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
                for(int c = 0; c < 3; c++) out[c] = static_cast<uint8_t>(sum[c] / count);
            }
        }
    }
}

SnapImage* snap_image_alloc(Widget* parent) {
    return reinterpret_cast<SnapImage*>(widget_alloc_of_class(&snap_image_lvgl_class, parent));
}

void snap_image_free(SnapImage* snap_image) {
    lv_obj_delete(&snap_image_checked(snap_image)->base.obj);
}

Widget* snap_image_get_base(SnapImage* snap_image) {
    return &snap_image_checked(snap_image)->base;
}

void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength) {
    snap_image_checked(snap_image);
    // The effect is used as an index into the two strengths, so a larger value would write outside
    // the array.
    vexa_check(effect <= SnapImageEffectDim, "Unknown snapshot effect");
    snap_image->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap_image) {
    snap_image_checked(snap_image);
    lv_display_t* display = lv_obj_get_display(&snap_image->base.obj);
    const lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    lv_draw_buf_t* own = lv_canvas_get_draw_buf(snap_image->canvas);
    // Starts from the untouched frame each time, so repeated captures do not pile one blur or dim
    // on another.
    std::memcpy(snap_image->canvas_buf, frame->data, frame->data_size);
    const uint8_t blur = snap_image->effect_strength[SnapImageEffectBlur];
    const uint8_t dim = snap_image->effect_strength[SnapImageEffectDim];
    if(blur || dim) vexa_check(own->header.cf == LV_COLOR_FORMAT_RGB888, "Snapshot effects need RGB888");
    const int32_t width = static_cast<int32_t>(own->header.w);
    const int32_t height = static_cast<int32_t>(own->header.h);
    // The division rounds down: strengths 1 to 126 give no pass, 127 to 253 one, 254 and 255 two.
    if(blur) snap_image_blur(snap_image->canvas_buf, width, height, own->header.stride, blur / 127u);
    if(dim) {
        for(int32_t y = 0; y < height; y++) {
            uint8_t* row = snap_image->canvas_buf + static_cast<size_t>(y) * own->header.stride;
            for(int32_t x = 0; x < width; x++) {
                uint8_t* p = row + static_cast<size_t>(x) * 3;
                // In memory an RGB888 pixel is blue, green, red, the same order as the fields of
                // lv_color_t, so the bytes go in and out unswapped.
                const lv_color_t darker = lv_color_darken(lv_color_t{p[0], p[1], p[2]}, dim);
                p[0] = darker.blue;
                p[1] = darker.green;
                p[2] = darker.red;
            }
        }
    }
    // The pixels were written behind LVGL's back, so it must be told that the canvas needs
    // drawing.
    lv_obj_invalidate(snap_image->canvas);
}

} // extern "C"
