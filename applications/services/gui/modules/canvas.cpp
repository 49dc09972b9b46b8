// The canvas: a Widget holding a library canvas over its own RGB888 buffer.
#include "canvas_i.h"

#include "core/check.h"

#include <cstdlib>

namespace {

// Draws into a pixel buffer that the widget owns and shows through a library canvas made as its
// child. The constructor makes the child and sets the default colours; canvas_alloc then creates
// the buffer and attaches it, so the drawing calls need a canvas that came from there. Rectangles
// collect in a layer and need an open bracket, while fills, pixels and lines write to the buffer
// at once, bracket or not. A pixel set after a rectangle in the same bracket can therefore end up
// underneath it.
constexpr Color canvas_white = {0xFF, 0xFF, 0xFF};

void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The cast relies on the record beginning with its Widget, and the Widget with its library
    // object, so base must stay the first member.
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = canvas_white;
    canvas->line_color = canvas_white;
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    // The library canvas, a child, is gone already (children are deleted before their parent's
    // destructor runs); only the buffer it showed is left.
    canvas->canvas = nullptr;
    // The buffer is attached only after construction, so an object deleted before that has none to
    // destroy.
    if(canvas->draw_buf) lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

Canvas* canvas_checked(Canvas* canvas) {
    vexa_check(canvas);
    return canvas;
}

} // namespace

extern "C" {

const lv_obj_class_t canvas_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    vexa_check(width != 0 && height != 0);
    Canvas* canvas = reinterpret_cast<Canvas*>(widget_alloc_of_class(&canvas_lvgl_class, parent));
    // The child canvas exists by now because creating the object ran the constructor. A stride of
    // 0 lets the library work out the row length itself.
    canvas->draw_buf = lv_draw_buf_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                          LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    // Deleting the object runs the destructor, which releases the buffer; the record is the
    // object's own memory, so the pointer is dead afterwards.
    lv_obj_delete(&canvas_checked(canvas)->base.obj);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &canvas_checked(canvas)->base;
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    canvas_checked(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    canvas_checked(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    canvas_checked(canvas)->line_width = width;
}

void canvas_fill(Canvas* canvas) {
    canvas_checked(canvas);
    lv_canvas_fill_bg(canvas->canvas, widget_color(canvas->fill_color), canvas->fill_opacity);
}

void canvas_clear(Canvas* canvas) {
    canvas_checked(canvas);
    lv_area_t area;
    lv_obj_get_coords(canvas->canvas, &area);
    lv_draw_buf_clear(canvas->draw_buf, &area);
}

void canvas_draw_begin(Canvas* canvas) {
    canvas_checked(canvas);
    // Only the outermost begin sets up the layer. A nested one just counts, since initialising
    // again would lose the rectangles already queued.
    if(canvas->draw_nested++ > 0) return;
    lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
    lv_canvas_init_layer(canvas->canvas, &canvas->layer);
}

void canvas_draw_end(Canvas* canvas) {
    canvas_checked(canvas);
    vexa_check(canvas->draw_nested > 0);
    // Inner ends only count down, so with two begins the first end takes 2 to 1 and returns, and
    // the second reaches 0 and renders.
    if(--canvas->draw_nested > 0) return;
    if(canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        // With no rectangle queued there is nothing to render, but pixels may have been written
        // without marking the canvas for redraw, so it is marked here.
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    canvas_checked(canvas);
    vexa_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = 0;
    dsc.bg_opa = fill ? canvas->fill_opacity : static_cast<lv_opa_t>(LV_OPA_TRANSP);
    dsc.bg_color = widget_color(canvas->fill_color);
    dsc.border_color = widget_color(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    // Library areas include both corners, hence the -1: x = 2 with width 3 covers columns 2 to 4.
    const lv_area_t coords = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &coords);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    canvas_checked(canvas);
    const lv_image_header_t& header = canvas->draw_buf->header;
    // Writing past the buffer would corrupt memory, so points outside are dropped here;
    // canvas_draw_line leans on this for its clipping.
    if(x < 0 || y < 0 || x >= static_cast<int32_t>(header.w) || y >= static_cast<int32_t>(header.h)) return;
    lv_canvas_set_px_no_invalidate(canvas->canvas, x, y, widget_color(color), LV_OPA_COVER);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    canvas_checked(canvas);
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = std::abs(y2 - y1);
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    // The error term decides which axis steps next. From (0, 0) to (3, 1) it starts at 3 - 1 = 2,
    // and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    int32_t error = dx - dy;
    for(;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        if(x1 == x2 && y1 == y2) break;
        // Both tests use the value from before either step, so a single pass can move in x and y
        // together and give a diagonal step.
        const int32_t doubled = 2 * error;
        if(doubled > -dy) {
            error -= dy;
            x1 += step_x;
        }
        if(doubled < dx) {
            error += dx;
            y1 += step_y;
        }
    }
}

} // extern "C"
