// The dimmer: a black plain widget over the front display whose background fades in while
// the desktop switches applications and out once the new one runs.
#include "desktop_i.h"

#include "widget_class.h"

#include "core/record.h"

namespace {

void desktop_overlay_set_opa(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value),
                            LV_PART_MAIN | LV_STATE_DEFAULT);
}

// The new fade replaces a running one and starts from the present opacity, so show and hide can
// interrupt each other without a jump: a hide that comes at opacity 128 fades from 128 to 0, still
// over the full 100 ms.
void desktop_overlay_animate(DesktopOverlay* overlay, lv_opa_t target) {
    gui_lock(overlay->gui);
    lv_obj_t* obj = &overlay->dimmer->obj;
    lv_anim_delete(obj, desktop_overlay_set_opa);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, desktop_overlay_set_opa);
    lv_anim_set_values(&anim, lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), target);
    lv_anim_set_duration(&anim, DESKTOP_DIMMER_ANIM_MS);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    lv_anim_start(&anim);
    gui_unlock(overlay->gui);
}

}  // namespace

void desktop_overlay_init(DesktopOverlay* overlay) {
    overlay->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(overlay->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(overlay->gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->dimmer = widget_alloc(root);
    // Opacity 0 leaves the front display visible until the first show, whose fade then starts from
    // 0.
    widget_set_background_color(overlay->dimmer, Color{0, 0, 0}, 0.0f);
    gui_unlock(overlay->gui);
    overlay->show_requested = false;
}

void desktop_overlay_show(DesktopOverlay* overlay) {
    // The flag changes at once while the opacity follows over the animation time, so the two
    // disagree during a fade.
    overlay->show_requested = true;
    desktop_overlay_animate(overlay, LV_OPA_COVER);
}

void desktop_overlay_hide(DesktopOverlay* overlay) {
    overlay->show_requested = false;
    desktop_overlay_animate(overlay, LV_OPA_TRANSP);
}
