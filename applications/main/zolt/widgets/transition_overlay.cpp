// The overlay that freezes the front display while a scene changes beneath it.
#include "transition_overlay_i.h"

#include "core/check.h"

namespace {

// Covers a scene change with a picture of the display, then fades a colour or plays a mask
// animation over it. The caller sets a preset, calls show to capture and reveal the picture,
// changes the scene beneath, and calls start. When the cover reaches its peak the picture is
// hidden, so the way back uncovers the new scene; on completion the overlay hides itself and makes
// the picture visible again for the next run. The animations share the overlay as their LVGL
// variable and reach its fields through the user data.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;

TransitionOverlay* transition_overlay_check(TransitionOverlay* overlay) {
    vexa_check(overlay);
    return overlay;
}

lv_obj_t* transition_overlay_obj(TransitionOverlay* overlay) {
    return &overlay->base.obj;
}

void transition_overlay_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    TransitionOverlay* overlay = reinterpret_cast<TransitionOverlay*>(obj);
    Widget* base = &overlay->base;
    // Later children are drawn over earlier ones, so the order of creation puts the picture at the
    // bottom, the colour above it and the mask on top.
    overlay->snap = snap_image_alloc(base);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    overlay->mask = anim_image_alloc(base);
    widget_set_visible(anim_image_get_base(overlay->mask), false);
    // The hidden flag also records whether a transition has been prepared: start does nothing
    // while it is set.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// A mode without a case of its own is drawn as normal blending.
lv_blend_mode_t transition_overlay_blend(uint8_t mode) {
    switch(mode) {
    case TransitionOverlayBlendModeMultiply: return LV_BLEND_MODE_MULTIPLY;
    case TransitionOverlayBlendModeAdd: return LV_BLEND_MODE_ADDITIVE;
    default: return LV_BLEND_MODE_NORMAL;
    }
}

// The picture and the pressed widget go down together and come back.
void transition_overlay_press(lv_anim_t* anim, int32_t value) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(lv_anim_get_user_data(anim));
    widget_set_pos_y(snap_image_get_base(overlay->snap), value);
    if(overlay->press_widget) widget_set_pos_y(overlay->press_widget, value);
}

// At the peak the cover hides everything, so the frozen picture can go: the new scene is
// beneath it.
void transition_overlay_at_peak(TransitionOverlay* overlay, int32_t value, int32_t peak) {
    if(value == peak) widget_set_visible(snap_image_get_base(overlay->snap), false);
}

void transition_overlay_color_step(lv_anim_t* anim, int32_t value) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(lv_anim_get_user_data(anim));
    // The opacity follows the animation up to full cover and down again; the picture goes at the
    // top value.
    lv_obj_set_style_opa(overlay->color, static_cast<lv_opa_t>(value), main_part);
    transition_overlay_at_peak(overlay, value, LV_OPA_COVER);
}

void transition_overlay_mask_step(lv_anim_t* anim, int32_t value) {
    // The mask plays its own frames, so this animation serves only as a clock. Its value is a
    // whole number from 0 to 1, which stays 0 until the way in is over and so reaches the peak
    // just then.
    transition_overlay_at_peak(static_cast<TransitionOverlay*>(lv_anim_get_user_data(anim)), value, 1);
}

void transition_overlay_done(lv_anim_t* anim) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(lv_anim_get_user_data(anim));
    // The picture was hidden at the peak. It is restored while the overlay is about to disappear,
    // so that the next show starts from a visible one.
    widget_set_visible(snap_image_get_base(overlay->snap), true);
    lv_obj_add_flag(transition_overlay_obj(overlay), LV_OBJ_FLAG_HIDDEN);
}

// Every animation of the overlay runs on the overlay itself, so one delete (and the overlay's
// own deletion) ends them all.
void transition_overlay_animate(TransitionOverlay* overlay, lv_anim_custom_exec_cb_t step, int32_t peak,
                                uint32_t in_ms, uint32_t out_ms, lv_anim_path_cb_t path, bool completes) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, transition_overlay_obj(overlay));
    lv_anim_set_user_data(&anim, overlay);
    // A custom callback receives the animation rather than its variable, which is how the steps
    // get at the overlay through the user data.
    lv_anim_set_custom_exec_cb(&anim, step);
    lv_anim_set_values(&anim, 0, peak);
    lv_anim_set_duration(&anim, in_ms);
    lv_anim_set_reverse_duration(&anim, out_ms);
    lv_anim_set_path_cb(&anim, path);
    // Only the cover's animation may finish the transition; the press effect runs beside it and
    // must not hide the overlay on its own schedule.
    if(completes) lv_anim_set_completed_cb(&anim, transition_overlay_done);
    lv_anim_start(&anim);
}

}  // namespace

extern "C" {

const lv_obj_class_t transition_overlay_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = transition_overlay_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-transition-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(TransitionOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    return reinterpret_cast<TransitionOverlay*>(widget_alloc_of_class(&transition_overlay_lvgl_class, parent));
}

void transition_overlay_free(TransitionOverlay* transition_overlay) {
    widget_free(transition_overlay_get_base(transition_overlay));
}

void transition_overlay_set_preset(TransitionOverlay* transition_overlay, const TransitionOverlayPreset* preset) {
    TransitionOverlay* overlay = transition_overlay_check(transition_overlay);
    vexa_check(preset);
    // The preset is copied, so the caller's structure may go away afterwards. Start reads the copy
    // for blend mode, timings and effect.
    overlay->preset = *preset;
    // The type decides which member of the mask is read: the colour here, the file path in the
    // other branch.
    if(preset->type == TransitionOverlayTypeColor) {
        lv_obj_set_style_bg_color(overlay->color, widget_color(preset->mask.color), main_part);
        lv_obj_set_style_bg_opa(overlay->color, LV_OPA_COVER, main_part);
    } else {
        vexa_check(preset->type == TransitionOverlayTypeMask);
        vexa_check(preset->mask.file_path);
        anim_image_set_source(overlay->mask, preset->mask.file_path);
        anim_image_set_loop(overlay->mask, false);
        // The mask is held stopped until start, so that its frames run in step with the timings.
        anim_image_stop(overlay->mask);
    }
}

void transition_overlay_set_pressed_widget(TransitionOverlay* transition_overlay, Widget* widget) {
    // The overlay does not own this widget. It must stay alive while it is set, because show and
    // each press step move it; null turns its movement off.
    transition_overlay_check(transition_overlay)->press_widget = widget;
}

void transition_overlay_show(TransitionOverlay* transition_overlay) {
    TransitionOverlay* overlay = transition_overlay_check(transition_overlay);
    lv_obj_t* obj = transition_overlay_obj(overlay);
    // A null callback matches every animation on the overlay, the press effect included. Their
    // completion does not run, so the lines below reset by hand what an interrupted transition may
    // have left.
    lv_anim_delete(obj, nullptr);
    anim_image_rewind(overlay->mask);
    anim_image_stop(overlay->mask);
    // A press cut short can leave the widget shifted down, so it returns to its resting place.
    if(overlay->press_widget) widget_set_pos(overlay->press_widget, 0, 0);
    Widget* snap = snap_image_get_base(overlay->snap);
    widget_set_pos(snap, 0, 0);
    // A transition cut short after its peak left the picture hidden.
    widget_set_visible(snap, true);
    snap_image_capture_display(overlay->snap);
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(anim_image_get_base(overlay->mask), false);
    // The overlay is revealed last, once both covers are hidden, so it first appears with the
    // picture alone.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void transition_overlay_start(TransitionOverlay* transition_overlay) {
    TransitionOverlay* overlay = transition_overlay_check(transition_overlay);
    // Without a preceding show, or after a transition has finished, there is no picture to uncover
    // from, so the call has no effect.
    if(lv_obj_has_flag(transition_overlay_obj(overlay), LV_OBJ_FLAG_HIDDEN)) return;
    const TransitionOverlayPreset& preset = overlay->preset;
    const TransitionOverlayTimings& timings = preset.timings;
    if(preset.type == TransitionOverlayTypeColor) {
        lv_obj_set_style_blend_mode(overlay->color, transition_overlay_blend(preset.blend_mode), main_part);
        // Opacity is zeroed before the colour is revealed; otherwise the value left by an earlier
        // run could flash up for a frame.
        lv_obj_set_style_opa(overlay->color, LV_OPA_TRANSP, main_part);
        lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
        transition_overlay_animate(overlay, transition_overlay_color_step, LV_OPA_COVER, timings.in_ms,
                                   timings.out_ms, lv_anim_path_ease_in_out, true);
    } else {
        vexa_check(preset.blend_mode != TransitionOverlayBlendModeNormal, "A mask needs a blend mode");
        Widget* mask = anim_image_get_base(overlay->mask);
        lv_obj_set_style_blend_mode(&mask->obj, transition_overlay_blend(preset.blend_mode), main_part);
        anim_image_start(overlay->mask);
        widget_set_visible(mask, true);
        // With 300 ms in and 200 ms out, for instance, the picture goes at 300 ms and the overlay
        // hides at 500 ms, whatever frame the mask has reached.
        transition_overlay_animate(overlay, transition_overlay_mask_step, 1, timings.in_ms, timings.out_ms,
                                   lv_anim_path_linear, true);
    }
    if(preset.effect == TransitionOverlayEffectPress) {
        // Down and up each take the way-in time, so the press is back at rest after twice that
        // time, independent of the way-out time.
        transition_overlay_animate(overlay, transition_overlay_press, TRANSITION_OVERLAY_PRESS_DEPTH, timings.in_ms,
                                   timings.in_ms, lv_anim_path_ease_in, false);
    }
}

Widget* transition_overlay_get_base(TransitionOverlay* transition_overlay) {
    return &transition_overlay_check(transition_overlay)->base;
}

}  // extern "C"
