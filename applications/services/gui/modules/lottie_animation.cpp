// The Lottie animation: the service renders; each frame is copied into the widget's own
// buffer under the GUI lock, so the GUI thread never waits for the renderer.
#include "lottie_animation_i.h"

#include "gui_lvgl_port.h"

#include "core/check.h"
#include "core/record.h"

#include <cstdlib>
#include <cstring>

namespace {

// Plays an animation by registering a task with the rendering service and copying each finished
// frame into a buffer that the library canvas shows. Frames arrive on the service thread and the
// other calls come from the GUI side, so the buffer and its size are shared and guarded by the GUI
// lock. The task lives as long as the widget, while the buffer appears with the first source that
// loads and is replaced when the frame size changes.
LottieAnimation* lottie_animation_checked(LottieAnimation* lottie_animation) {
    vexa_check(lottie_animation);
    return lottie_animation;
}

// On the service thread.
void lottie_animation_update(const void* canvas_buf, void* context) {
    auto* lottie_animation = static_cast<LottieAnimation*>(context);
    // The wait is bounded so that a busy GUI costs one frame instead of stalling the service
    // thread. Nothing was locked on this path, so there is nothing to unlock.
    if(!gui_lvgl_lock_timeout(LOTTIE_ANIMATION_LOCK_TIMEOUT_MS)) return; // dropped
    if(lottie_animation->canvas_buf) {
        // The length is the size last reported by the service, so the incoming frame must be at
        // least that long.
        std::memcpy(lottie_animation->canvas_buf, canvas_buf, lottie_animation->canvas_buf_size);
        lv_obj_invalidate(lottie_animation->canvas);
    }
    lv_unlock();
}

void lottie_animation_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* lottie_animation = reinterpret_cast<LottieAnimation*>(obj);
    // Opening the record here is paired with the close in the destructor.
    auto* service = static_cast<LottieService*>(vexa_record_open(RECORD_LOTTIE));
    lottie_animation->canvas = lv_canvas_create(obj);
    lottie_animation->lottie_task = lottie_service_task_alloc(service, lottie_animation_update, lottie_animation);
}

void lottie_animation_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* lottie_animation = reinterpret_cast<LottieAnimation*>(obj);
    // No frame reaches the widget once the service has taken the free.
    lottie_service_task_free(lottie_animation->lottie_task);
    lottie_animation->canvas = nullptr; // a child, deleted already
    // The buffer goes only after the task has been freed, since the update callback writes into
    // it.
    free(lottie_animation->canvas_buf);
    lottie_animation->canvas_buf = nullptr;
    vexa_record_close(RECORD_LOTTIE);
}

} // namespace

extern "C" {

const lv_obj_class_t lottie_animation_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = lottie_animation_constructor,
    .destructor_cb = lottie_animation_destructor,
    .event_cb = nullptr,
    .name = "widget-lottie-animation",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(LottieAnimation),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    return reinterpret_cast<LottieAnimation*>(widget_alloc_of_class(&lottie_animation_lvgl_class, parent));
}

void lottie_animation_free(LottieAnimation* lottie_animation) {
    lv_obj_delete(&lottie_animation_checked(lottie_animation)->base.obj);
}

Widget* lottie_animation_get_base(LottieAnimation* lottie_animation) {
    return &lottie_animation_checked(lottie_animation)->base;
}

// Called under the GUI lock, so no frame is copied while the buffer changes.
bool lottie_animation_set_source(LottieAnimation* lottie_animation, const char* file_path) {
    lottie_animation_checked(lottie_animation);
    vexa_check(file_path);
    LottieServiceTaskInfo info = {};
    // The information is asked for only once the source has been accepted. If either call fails,
    // the widget's buffer and canvas stay as they were.
    if(!lottie_service_task_set_source(lottie_animation->lottie_task, file_path) ||
       !lottie_service_task_get_info(lottie_animation->lottie_task, &info))
        return false;
    // A buffer of the right size is reused. At 4 bytes a pixel, 100 x 50 and 50 x 100 both need
    // 20000 bytes, so the dimensions are still set again below.
    if(info.canvas_buf_size != lottie_animation->canvas_buf_size || !lottie_animation->canvas_buf) {
        free(lottie_animation->canvas_buf);
        // Zeroed pixels are fully transparent, so a new buffer shows nothing until its first frame
        // arrives.
        lottie_animation->canvas_buf = static_cast<uint8_t*>(calloc(1, info.canvas_buf_size));
        vexa_check(lottie_animation->canvas_buf);
        lottie_animation->canvas_buf_size = info.canvas_buf_size;
    }
    lv_canvas_set_buffer(lottie_animation->canvas, lottie_animation->canvas_buf, info.canvas_width,
                         info.canvas_height, LV_COLOR_FORMAT_ARGB8888);
    // Setting the buffer resets the draw buffer's flags, so this must follow it. The colours are
    // already scaled by alpha, half-opaque white being about 128 in all four channels, and without
    // the flag alpha would be applied twice.
    lv_draw_buf_set_flag(lv_canvas_get_draw_buf(lottie_animation->canvas), LV_IMAGE_FLAGS_PREMULTIPLIED);
    // Started last, when the buffer and its size match the frames to come. A false result here
    // leaves the new buffer in place.
    return lottie_service_task_start(lottie_animation->lottie_task);
}

bool lottie_animation_override_slot(LottieAnimation* lottie_animation, const char* slot_str) {
    lottie_animation_checked(lottie_animation);
    vexa_check(slot_str);
    // Only the service's task is changed; the canvas and buffer are untouched, and the result is
    // the service's own answer.
    return lottie_service_task_override_slot(lottie_animation->lottie_task, slot_str);
}

} // extern "C"
