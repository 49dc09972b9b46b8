// The custom-status application: its frame (the front window under the transition overlay;
// on the back a column of the navigation bar, the back window and the timer card), its two
// queues, the scene manager over its four scenes, and the helpers the scenes share.
#include "custom_app_i.h"
#include "timer_app_frame.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

// Runs the application on one event loop and keeps the GUI thread apart from the application's
// own. On the GUI thread, a short Back goes into the input queue and menu choices go into the
// event queue; the loop's two subscribers take them out and hand them to the scene manager, so the
// scenes' event handlers run on the application's thread. The helpers that touch widgets take the
// GUI lock themselves. A transition is prepared before a scene change and started by the new
// scene's enter.
#define TAG "Custom"

// Indexed by CustomTransitionType, so the order must follow that enum. The type field decides
// which member of mask counts: a colour for the first entry, a file path for the second.
const TransitionOverlayPreset custom_transitions[CustomTransitionTypeMax] = {
    {
        .type = TransitionOverlayTypeColor,
        .blend_mode = TransitionOverlayBlendModeNormal,
        .timings = {.in_ms = 200, .out_ms = 200},
        .effect = TransitionOverlayEffectNone,
        .mask = {.color = {.b = 0, .g = 0, .r = 0}},
    },
    {
        .type = TransitionOverlayTypeMask,
        .blend_mode = TransitionOverlayBlendModeAdd,
        .timings = {.in_ms = 100, .out_ms = 1000},
        .effect = TransitionOverlayEffectPress,
        .mask = {.file_path = CUSTOM_ANIMATIONS "transition_select_72x16.anim"},
    },
};

// Indexed by CustomStatusLightsType: CustomStatusLightsTypeWork is 1 and picks the second row, red
// at 150. A new type needs its row at the same position.
const StatusLightsCommand custom_status_lights[CustomStatusLightsTypeMax] = {
    {StatusLightsPresetOff, {.b = 0, .g = 0, .r = 0}},
    {StatusLightsPresetStaticColor, {.b = 0, .g = 0, .r = 150}},
};

// Only the big label is ever shown; the other paths are never loaded and name no file.
const TimerIndicatorAnimSources custom_indicator_anim_sources = {
    .states =
        {
            CUSTOM_ANIMATIONS "NULL_WORK",
            CUSTOM_ANIMATIONS "NULL_REST",
            CUSTOM_ANIMATIONS "keepout_label_72x16.anim",
            CUSTOM_ANIMATIONS "NULL_REST_BIG",
        },
    .transitions = {CUSTOM_ANIMATIONS "custom_label_transition_70x14.anim"},
};

namespace {

// The position is the scene's id, so the order must follow CustomAppSceneId:
// scene_manager_next_scene with CustomAppSceneIdSetup, 2, enters the third entry.
const Scene* const custom_scenes[CustomAppSceneIdMax] = {
    &custom_scene_start,
    &custom_scene_timer,
    &custom_scene_setup,
    &custom_scene_setup_theme,
};

// Layer Main, GUI thread, after every widget and the scene's own callback declined the key.
// The GUI lock is held, so the put does not wait: the application may be waiting for the lock.
bool custom_gui_input_callback(const InputEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    // Declining here leaves other keys, and the press, release or long events of Back itself,
    // unused by the application.
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(vexa_message_queue_put(app->input_queue, event, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Back dropped, queue full");
    }
    // Back counts as handled even when it was dropped, so it goes no further.
    return true;
}

void custom_input_queue_callback(void* object, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    vexa_check(object == app->input_queue);
    InputEvent event;
    // The loop calls this when the queue has something to read and nothing else reads it, so a get
    // without waiting has to succeed; failure stops the system.
    vexa_check(vexa_message_queue_get(app->input_queue, &event, 0) == VexaStatusOk);
    // Back that no scene takes on the first scene ends the application.
    if(!scene_manager_handle_back_event(app->scene_manager)) vexa_event_loop_stop(app->event_loop);
}

// Passes one queued number to the current scene. Its meaning depends on that scene: 0 is START on
// the Start scene and the theme item on Setup.
void custom_event_queue_callback(void* object, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    vexa_check(object == app->event_queue);
    uint32_t event = 0;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    // The result is not needed: unlike Back, a custom event that the scene declines has no
    // fallback here.
    scene_manager_handle_custom_event(app->scene_manager, event);
}

} // namespace

// Builds the application in order of need: queues, scene manager and services, then the frame,
// then the subscriptions, and last the first scene, whose enter already uses the GUI and the
// frame. The loop is not yet running when this returns.
extern "C" CustomApp* custom_app_alloc(void) {
    CustomApp* app = static_cast<CustomApp*>(malloc(sizeof(CustomApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->input_queue = vexa_message_queue_alloc(CUSTOM_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    app->event_queue = vexa_message_queue_alloc(CUSTOM_EVENT_QUEUE_SIZE, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(custom_scenes, CustomAppSceneIdMax, app);
    app->status_lights = static_cast<StatusLights*>(vexa_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));

    // The frame holds the addresses of the application's own widget fields, so
    // timer_app_frame_alloc fills those fields and the local may go out of scope.
    const TimerAppFrame frame = custom_frame(app);
    gui_lock(app->gui);
    // Added before any scene is entered, which puts a scene's own callback, added later, ahead of
    // this one.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), custom_gui_input_callback, app);
    timer_app_frame_alloc(app->gui, &frame, CUSTOM_IMAGES "header_custom_42x16.bin");
    gui_unlock(app->gui);

    vexa_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexaEventLoopEventIn,
                                            custom_input_queue_callback, app);
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            custom_event_queue_callback, app);

    // Start sends no lights command of its own, so this sets the state it is shown with.
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    scene_manager_next_scene(app->scene_manager, CustomAppSceneIdStart);
    return app;
}

// Undoes custom_app_alloc with the users of a resource going before the resource: scenes before
// windows, the input callback before its queue, subscriptions before queues and loop.
extern "C" void custom_app_free(CustomApp* app) {
    vexa_check(app);
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    // The current scene's exit runs while the windows holding its widgets still exist.
    scene_manager_free(app->scene_manager);
    // Taken only now because the scenes' exit callbacks take the lock themselves.
    gui_lock(app->gui);
    // Must come before the input queue is freed: the GUI thread could otherwise put a Back into
    // freed memory. Input callbacks run under the lock held here, so none is halfway through.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), custom_gui_input_callback);
    const TimerAppFrame frame = custom_frame(app);
    timer_app_frame_free(&frame);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_STATUS_LIGHTS);
    vexa_record_close(RECORD_AUDIO);
    vexa_record_close(RECORD_GUI);
    // The loop must stop watching a queue before that queue is freed.
    vexa_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->input_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

// The number is read back by custom_event_queue_callback. Eight can wait; if the application's
// thread takes none out meanwhile, the ninth is dropped.
extern "C" void custom_send_custom_event(CustomApp* app, uint32_t event) {
    vexa_check(app);
    if(vexa_message_queue_put(app->event_queue, &event, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Event %lu dropped, queue full", static_cast<unsigned long>(event));
    }
}

extern "C" void custom_prepare_transition(CustomApp* app, CustomTransitionType type) {
    vexa_check(app);
    // The unsigned cast lets one comparison cover both ends: 2 fails, and -1 becomes 4294967295
    // and fails too.
    vexa_check(static_cast<uint32_t>(type) < CustomTransitionTypeMax);
    gui_lock(app->gui);
    // Preset and show share one hold of the lock, so the GUI thread cannot draw between them with
    // the former preset.
    transition_overlay_set_preset(app->transition_overlay, &custom_transitions[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

// Start and Timer call this at the end of their enter, once their widgets stand under the overlay.
// The setup scenes do not, as no transition is prepared on the way to them.
extern "C" void custom_start_transition(CustomApp* app) {
    vexa_check(app);
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

// Takes no GUI lock, as it talks to the lights service and touches no widget. Scenes call it with
// the lock released, so a slow service does not hold up drawing.
extern "C" void custom_set_status_lights(CustomApp* app, CustomStatusLightsType type) {
    vexa_check(app);
    vexa_check(static_cast<uint32_t>(type) < CustomStatusLightsTypeMax);
    status_lights_send_command(app->status_lights, &custom_status_lights[type]);
}

// The scene being left pushes the name and the scene entered pops it on Back, so pushes and pops
// must stay paired. The callers pass string literals, which last for the whole run.
extern "C" void custom_push_location(CustomApp* app, const char* name) {
    vexa_check(app);
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

// Takes off the newest name: SETUP, THEME becomes SETUP.
extern "C" void custom_pop_location(CustomApp* app) {
    vexa_check(app);
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

extern "C" int32_t custom_app(void* arg) {
    (void)arg;
    CustomApp* app = custom_app_alloc();
    // Returns after custom_input_queue_callback stops the loop or on the loader's exit signal;
    // either way the same teardown follows, whichever scene is current.
    vexa_event_loop_run(app->event_loop);
    custom_app_free(app);
    return 0;
}
