// The apps menu's scenes: Start (the "APPS" title cards) and Main (the placeholder).
#include "apps_menu_i.h"

#include "core/check.h"

namespace {

AppsMenu* app_of(void* context) {
    vexa_check(context);
    return static_cast<AppsMenu*>(context);
}

// Layer Main, GUI thread: Ok or Start opens the placeholder.
bool apps_menu_scene_start_input_callback(const InputEvent* event, void* context) {
    // Other keys are declined so that they go on; a short Back is taken by the menu's own
    // callback.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    // Only queues the request. The scene change takes the GUI lock and so belongs to the
    // application's event loop, not to this thread.
    apps_menu_send_custom_event(app_of(context), AppsMenuCustomEventLaunchMain);
    return true;
}

// The caller must hold the GUI lock, as start_enter does.
AppTitleCard* title_card(Widget* parent, const char* image) {
    AppTitleCard* card = app_title_card_alloc(parent);
    app_title_card_set_text(card, "APPS");
    app_title_card_set_image(card, image);
    return card;
}

// Runs at launch and again on each return from the placeholder, so it has to hide the navigation
// bar that main_enter shows.
void start_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* data = static_cast<AppsMenuSceneStart*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    // Registered only while this scene is current, so Ok on the placeholder can't ask for another
    // launch.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), apps_menu_scene_start_input_callback, app);
    data->front_card = title_card(app->front_scene_window, APPS_MENU_IMAGES "apps_menu_front_13x13.bin");
    data->back_card = title_card(app->back_scene_window, APPS_MENU_IMAGES "apps_menu_back_18x18.bin");
    gui_unlock(app->gui);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    // Events of other types are left to the scene manager, while custom ones count as handled even
    // when their number is unknown.
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == AppsMenuCustomEventLaunchMain) scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdMain);
    return true;
}

void start_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* data = static_cast<AppsMenuSceneStart*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    // The callback goes under the same lock as the cards, so the GUI thread never sees one without
    // the other.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), apps_menu_scene_start_input_callback);
    app_title_card_free(data->front_card);
    app_title_card_free(data->back_card);
    data->front_card = nullptr;
    data->back_card = nullptr;
    gui_unlock(app->gui);
}

// The alignment is relative to the parent, which may be a window or an image. The caller holds the
// GUI lock.
Label* centred_text(Widget* parent, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, "Coming soon...");
    label_set_text_align(label, TextAlignCenter);
    widget_set_align(label_get_base(label), align);
    return label;
}

void main_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* data = static_cast<AppsMenuSceneMain*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    data->front_placeholder = image_alloc(app->front_scene_window);
    image_set_source(data->front_placeholder, APPS_MENU_IMAGES "apps_placeholder_front_49x16.bin");
    widget_set_align(image_get_base(data->front_placeholder), AlignCenter);
    // Image and text are siblings centred in the same window. The label is made second, so it is
    // drawn over the picture.
    data->front_placeholder_text = centred_text(app->front_scene_window, AlignCenter);
    data->back_placeholder = image_alloc(app->back_scene_window);
    image_set_source(data->back_placeholder, APPS_MENU_IMAGES "apps_placeholder_back_98x44.bin");
    Widget* back_image = image_get_base(data->back_placeholder);
    widget_set_align(back_image, AlignTopMid);
    widget_set_padding(back_image, 0, 0, 4, 0);
    // Here the parent is the image itself, so the text sits at the bottom of the picture rather
    // than of the window.
    data->back_placeholder_text = centred_text(back_image, AlignBottomMid);
    gui_unlock(app->gui);
}

// A second quick Ok can be queued before start_exit removes its callback, and its launch event
// then arrives here, where it is ignored.
bool main_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;  // Back returns to the title card
}

void main_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* data = static_cast<AppsMenuSceneMain*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    // On the front display neither widget contains the other, so their order is free.
    image_free(data->front_placeholder);
    label_free(data->front_placeholder_text);
    // The back label lies inside the back image: it goes first.
    label_free(data->back_placeholder_text);
    image_free(data->back_placeholder);
    *data = {};
    gui_unlock(app->gui);
}

} // namespace

extern "C" {
// The last field is the size of the scene's data, which enter and exit fetch from the scene
// manager and cast. It must name the same struct as those casts.
const Scene apps_menu_scene_start = {start_enter, start_exit, start_event, sizeof(AppsMenuSceneStart)};
const Scene apps_menu_scene_main = {main_enter, main_exit, main_event, sizeof(AppsMenuSceneMain)};
}
