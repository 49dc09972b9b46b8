// The pause screen over the front display: the frozen picture blurred and dimmed, a blinking
// pause sign beside "PAUSED", and a sweep played over it all.
#include "pause_overlay_i.h"

#include "core/check.h"

namespace {

// Freezes the display under a blurred snapshot and plays a pause row and a sweep above it. The
// constructor creates snapshot, row and sweep in that order, which is also their stacking order,
// and leaves the overlay hidden. pause_overlay_show drives the rest: it cancels what is running,
// then either captures, animates and reveals, or starts a fade whose completion sets the hidden
// flag. The drop and the fade both use the overlay object as their animation variable, so one
// delete on that object stops either.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;

PauseOverlay* pause_overlay_check(PauseOverlay* overlay) {
    vexa_check(overlay);
    return overlay;
}

void pause_overlay_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    PauseOverlay* overlay = reinterpret_cast<PauseOverlay*>(obj);
    overlay->snap = snap_image_alloc(&overlay->base);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, PAUSE_OVERLAY_BLUR);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, PAUSE_OVERLAY_DIM);

    overlay->layout = lv_obj_create(obj);
    lv_obj_set_size(overlay->layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(overlay->layout, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(overlay->layout, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(overlay->layout, 4, main_part);
    lv_obj_align(overlay->layout, LV_ALIGN_CENTER, 0, PAUSE_OVERLAY_ROW_Y_TO);
    overlay->pause_img = lv_image_create(overlay->layout);
    lv_image_set_src(overlay->pause_img, PAUSE_OVERLAY_IMAGE);
    lv_obj_t* label = lv_label_create(overlay->layout);
    lv_obj_set_style_text_color(label, lv_color_white(), main_part);
    lv_label_set_text(label, "PAUSED");

    overlay->mask = anim_image_alloc(&overlay->base);
    anim_image_set_source(overlay->mask, PAUSE_OVERLAY_ANIMATION);
    anim_image_set_loop(overlay->mask, false);
    // Kept stopped until pause_overlay_show rewinds and starts it.
    anim_image_stop(overlay->mask);
    // Additive blending adds the sweep's colours to what lies below, so its black pixels leave the
    // picture unchanged.
    lv_obj_set_style_blend_mode(&anim_image_get_base(overlay->mask)->obj, LV_BLEND_MODE_ADDITIVE, main_part);

    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Has the plain exec callback's signature, so the blink can use it on the sign and the fade on the
// whole overlay; pause_overlay_show also calls it directly.
void pause_overlay_set_opa(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), main_part);
}

void pause_overlay_row_y(lv_anim_t* anim, int32_t value) {
    // The centre alignment from the constructor stays in force, so the value is an offset from the
    // centre: -4 is four pixels above it.
    lv_obj_set_y(static_cast<PauseOverlay*>(lv_anim_get_user_data(anim))->layout, value);
}

// The row stays hidden while the drop waits for its delay.
void pause_overlay_row_appears(lv_anim_t* anim) {
    lv_obj_remove_flag(static_cast<PauseOverlay*>(lv_anim_get_user_data(anim))->layout, LV_OBJ_FLAG_HIDDEN);
}

// Runs when the fade reaches its end. Deleting an animation does not call its completed callback,
// so a fade cut short by a new show does not hide the overlay.
void pause_overlay_hidden(lv_anim_t* anim) {
    lv_obj_add_flag(static_cast<lv_obj_t*>(anim->var), LV_OBJ_FLAG_HIDDEN);
}

void pause_overlay_drop_row(PauseOverlay* overlay) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    // The variable is the overlay and not the row that moves, so that pause_overlay_show can
    // cancel the drop together with the fade; the callbacks reach the row through the user data.
    lv_anim_set_var(&anim, &overlay->base.obj);
    lv_anim_set_user_data(&anim, overlay);
    lv_anim_set_custom_exec_cb(&anim, pause_overlay_row_y);
    lv_anim_set_start_cb(&anim, pause_overlay_row_appears);
    lv_anim_set_values(&anim, PAUSE_OVERLAY_ROW_Y_FROM, PAUSE_OVERLAY_ROW_Y_TO);
    lv_anim_set_delay(&anim, PAUSE_OVERLAY_SHOW_DELAY_MS);
    lv_anim_set_duration(&anim, PAUSE_OVERLAY_SHOW_MS);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    // Control points are in 1024ths, so 3072 is 3.0 and the curve overshoots. It peaks at about
    // 1.69 of the way: -4 + 3 x 1.69 is about 1, so the row dips just below the centre before it
    // settles at -1.
    lv_anim_set_bezier3_param(&anim, 614, 0, 307, 3072);
    // An earlier show leaves the row visible, so it is hidden again here; the start callback
    // reveals it once the 83 ms delay is over.
    lv_obj_add_flag(overlay->layout, LV_OBJ_FLAG_HIDDEN);
    lv_anim_start(&anim);
}

void pause_overlay_blink(PauseOverlay* overlay) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay->pause_img);
    lv_anim_set_exec_cb(&anim, pause_overlay_set_opa);
    lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&anim, PAUSE_OVERLAY_BLINK_DELAY_MS);
    lv_anim_set_duration(&anim, PAUSE_OVERLAY_BLINK_FADE_MS);
    lv_anim_set_reverse_duration(&anim, PAUSE_OVERLAY_BLINK_FADE_MS);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    // A full blink takes 666 + 666 = 1332 ms and repeats until pause_overlay_show deletes it or
    // the sign itself is deleted.
    lv_anim_set_repeat_count(&anim, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&anim);
}

void pause_overlay_fade_out(PauseOverlay* overlay) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    // Opacity set on the overlay also applies to its children, so snapshot, row and sweep fade as
    // one.
    lv_anim_set_var(&anim, &overlay->base.obj);
    lv_anim_set_exec_cb(&anim, pause_overlay_set_opa);
    lv_anim_set_completed_cb(&anim, pause_overlay_hidden);
    lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_duration(&anim, PAUSE_OVERLAY_HIDE_MS);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    lv_anim_start(&anim);
}

}  // namespace

extern "C" {

const lv_obj_class_t pause_overlay_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = pause_overlay_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-pause-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(PauseOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    return reinterpret_cast<PauseOverlay*>(widget_alloc_of_class(&pause_overlay_lvgl_class, parent));
}

void pause_overlay_free(PauseOverlay* pause_overlay) {
    widget_free(pause_overlay_get_base(pause_overlay));
}

void pause_overlay_show(PauseOverlay* pause_overlay, bool show) {
    PauseOverlay* overlay = pause_overlay_check(pause_overlay);
    lv_obj_t* obj = &overlay->base.obj;
    // Must come first: a fade left over from a recent hide would otherwise finish later and hide
    // the overlay just shown.
    lv_anim_delete(obj, nullptr);
    lv_anim_delete(overlay->pause_img, nullptr);
    if(!show) {
        pause_overlay_fade_out(overlay);
        return;
    }
    // Captured before the hidden flag is cleared below, so a show from the hidden state freezes
    // the screen beneath and not the overlay itself.
    snap_image_capture_display(overlay->snap);
    pause_overlay_blink(overlay);
    pause_overlay_drop_row(overlay);
    // A finished fade leaves the overlay fully transparent, so without this it would be unhidden
    // yet invisible.
    pause_overlay_set_opa(obj, LV_OPA_COVER);
    // The sweep does not loop, so it has to go back to its first frame for each show.
    anim_image_rewind(overlay->mask);
    anim_image_start(overlay->mask);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

Widget* pause_overlay_get_base(PauseOverlay* pause_overlay) {
    return &pause_overlay_check(pause_overlay)->base;
}

}  // extern "C"
