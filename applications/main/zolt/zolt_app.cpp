// The timer application's frame: its queues and loop, the timer engine and the settings,
// the front window with the transition overlay, the back column (navigation bar, back
// window, timer card), the scene manager over the eight scenes, and what the threads hand
// over to the application thread.
#include "zolt_app_i.h"
#include "timer_app_frame.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The scene manager takes this table with its length, and scenes are asked for by ZoltAppSceneId,
// so the order must follow that enum: id 3, Next, is the fourth entry.
const Scene* const zolt_scenes[ZoltAppSceneIdMax] = {
    &zolt_scene_start,       &zolt_scene_overview, &zolt_scene_timer,       &zolt_scene_next,
    &zolt_scene_progress,    &zolt_scene_setup,    &zolt_scene_setup_timer, &zolt_scene_setup_theme,
};

// An engine notification travels as this base plus its event type. The custom events from 100 to
// 103 must therefore stay consecutive and in the order of the engine's types.
constexpr uint32_t zolt_engine_event_first = ZoltCustomEventTimerTick;

// With four kinds this accepts 100 to 103. The menu indexes 0 and 1 and the events from 104 up
// count as keys, which decides whose place in the queue is given back.
bool zolt_is_engine_event(uint32_t event) {
    return event >= zolt_engine_event_first && event < zolt_engine_event_first + ZOLT_ENGINE_EVENT_COUNT;
}

// Guards the mailbox between the engine, GUI and application threads. Holders only touch a few
// fields and release it before queueing, logging or running a scene.
void zolt_mailbox_lock(ZoltApp* app) {
    vexa_check(vexa_mutex_acquire(app->mailbox.lock, VexaWaitForever) == VexaStatusOk);
}

void zolt_mailbox_unlock(ZoltApp* app) {
    vexa_check(vexa_mutex_release(app->mailbox.lock) == VexaStatusOk);
}

// Layer Main, GUI thread, after every widget and newer callback declined the key. The GUI
// holds its lock here: a full queue drops the key rather than wait for the application.
bool zolt_app_gui_input_callback(const InputEvent* event, void* context) {
    ZoltApp* app = static_cast<ZoltApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(vexa_message_queue_put(app->input_queue, event, 0) != VexaStatusOk)
        VEXA_LOG_D(ZOLT_TAG, "Back dropped, queue full");
    // Also true for a dropped key: Back is claimed here whether or not it found a place.
    return true;
}

void zolt_app_input_queue_callback(void* object, void* context) {
    ZoltApp* app = static_cast<ZoltApp*>(context);
    vexa_check(object == app->input_queue);
    InputEvent event;
    // The loop calls this when the queue holds something, and one call takes one event, so a get
    // without waiting must succeed.
    vexa_check(vexa_message_queue_get(app->input_queue, &event, 0) == VexaStatusOk);
    if(event.key != InputKeyBack || event.type != InputTypeShort) return;
    // Nothing took Back and there is no scene to go back to: the application ends.
    if(!scene_manager_handle_back_event(app->scene_manager)) vexa_event_loop_stop(app->event_loop);
}

// Takes one event from the queue, gives its place back in the mailbox and passes it to the current
// scene. For an engine event it first refreshes `app->engine`, so the scene reads the values there
// and not from the event.
void zolt_app_event_queue_callback(void* object, void* context) {
    ZoltApp* app = static_cast<ZoltApp*>(context);
    vexa_check(object == app->event_queue);
    uint32_t event = 0;
    // The event leaves the queue before its place is given back under the lock. In the opposite
    // order a sender could count on a place that is still occupied, and its checked put would
    // fail.
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    zolt_mailbox_lock(app);
    if(zolt_is_engine_event(event)) {
        // Whatever the engine sent meanwhile is newer than what queued this event.
        app->mailbox.pending &= ~(1u << (event - zolt_engine_event_first));
        // Copies the whole view, not just the kind that was announced: a Tick may already bring a
        // new state whose own event is still queued.
        app->engine = app->mailbox.newest;
    } else {
        // The sender counted this key before queueing it, so the count cannot be zero here.
        vexa_check(app->mailbox.key_events > 0);
        app->mailbox.key_events--;
    }
    zolt_mailbox_unlock(app);
    // Runs with the mailbox unlocked: a scene may take its time without holding up the other
    // threads, and may itself call zolt_send_custom_event, which takes the same lock.
    scene_manager_handle_custom_event(app->scene_manager, event);
}

// Leaves the engine and `app->settings` with the same timer configuration. Loaded settings go to
// the engine; when loading fails, the engine's own configuration becomes the settings and is saved
// for the next start.
void zolt_load_settings(ZoltApp* app) {
    if(zolt_settings_load(&app->settings)) {
        zolt_timer_set_config(app->zolt_timer, &app->settings.timer_config);
        return;
    }
    VEXA_LOG_W(ZOLT_TAG, "Loading default settings");
    zolt_timer_get_config(app->zolt_timer, &app->settings.timer_config);
    zolt_settings_save(&app->settings);
}

} // namespace

extern "C" {

// Builds things in the order they depend on each other: queues and mailbox before anything that
// can send, the engine before the settings that configure it, the windows before the first scene
// that fills them.
ZoltApp* zolt_alloc(void) {
    ZoltApp* app = static_cast<ZoltApp*>(malloc(sizeof(ZoltApp)));
    // The zero fill is also the mailbox's valid start: no notification pending and no key counted.
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->input_queue = vexa_message_queue_alloc(ZOLT_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    app->event_queue = vexa_message_queue_alloc(ZOLT_EVENT_QUEUE_SIZE, sizeof(uint32_t));
    app->mailbox.lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    app->scene_manager = scene_manager_alloc(zolt_scenes, ZoltAppSceneIdMax, app);
    app->zolt_timer = zolt_timer_alloc();
    app->status_lights = static_cast<StatusLights*>(vexa_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));

    zolt_load_settings(app);

    const TimerAppFrame frame = zolt_frame(app);
    gui_lock(app->gui);
    // From here a Back press can arrive. It waits in `input_queue`, which exists already, until
    // zolt_app runs the loop.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), zolt_app_gui_input_callback, app);
    timer_app_frame_alloc(app->gui, &frame, ZOLT_IMAGES "header_zolt_39x16.bin");
    gui_unlock(app->gui);

    vexa_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexaEventLoopEventIn,
                                            zolt_app_input_queue_callback, app);
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            zolt_app_event_queue_callback, app);

    zolt_set_status_lights(app, ZoltStatusLightsTypeOff);
    // Entered last, because the scene's code may use the windows, the engine and the settings at
    // once.
    scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdStart);
    return app;
}

void zolt_free(ZoltApp* app) {
    zolt_set_status_lights(app, ZoltStatusLightsTypeOff);
    // The current scene's exit runs while the windows holding its widgets still exist, and
    // clears the engine's callback before the engine goes.
    scene_manager_free(app->scene_manager);
    zolt_timer_free(app->zolt_timer);
    gui_lock(app->gui);
    // The GUI runs this callback with its lock held, so none is halfway through while the lock is
    // ours. Once it is removed, no key can reach `input_queue`, which is freed below.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), zolt_app_gui_input_callback);
    const TimerAppFrame frame = zolt_frame(app);
    timer_app_frame_free(&frame);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_record_close(RECORD_AUDIO);
    vexa_record_close(RECORD_STATUS_LIGHTS);
    // Both queues leave the loop before they are freed, so the loop never watches a freed queue.
    vexa_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->input_queue);
    vexa_message_queue_free(app->event_queue);
    // The scenes, the engine and the widgets, whose callbacks take this lock, are gone by now.
    vexa_mutex_free(app->mailbox.lock);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

// Indexed by ZoltTransitionType, so a new type needs its row at the matching place. The pair of
// numbers is the time to cover and the time to reveal, in milliseconds: row 3, Select, covers in
// 100 and reveals over 1000 while the press effect moves the picture.
const TransitionOverlayPreset zolt_transitions[ZoltTransitionTypeMax] = {
    {TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, {200, 200}, TransitionOverlayEffectNone,
     {.color = {0, 0, 0}}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeMultiply, {340, 340}, TransitionOverlayEffectNone,
     {.file_path = ZOLT_ANIMATIONS "transition_oval_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {250, 250}, TransitionOverlayEffectNone,
     {.file_path = ZOLT_ANIMATIONS "transition_skip_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {100, 1000}, TransitionOverlayEffectPress,
     {.file_path = ZOLT_ANIMATIONS "transition_select_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {100, 1000}, TransitionOverlayEffectPress,
     {.file_path = ZOLT_ANIMATIONS "transition_select_red_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {100, 1000}, TransitionOverlayEffectPress,
     {.file_path = ZOLT_ANIMATIONS "transition_select_green_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {134, 1000}, TransitionOverlayEffectNone,
     {.file_path = ZOLT_ANIMATIONS "transition_done_red_72x16.anim"}},
    {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {134, 1000}, TransitionOverlayEffectNone,
     {.file_path = ZOLT_ANIMATIONS "transition_done_green_72x16.anim"}},
};

// Colours are blue, green, red.
const StatusLightsCommand zolt_status_lights[ZoltStatusLightsTypeMax] = {
    {StatusLightsPresetOff, {0, 0, 0}},
    {StatusLightsPresetStaticColor, {0, 0, 150}},
    {StatusLightsPresetStaticColor, {5, 150, 10}},
};

// Indexed by ZoltProgressBarPresetId: work first, then rest.
const ProgressBarPreset zolt_progress_bar[ZoltProgressBarPresetMax] = {
    {ZOLT_ANIMATIONS "progress_bar_zolt_71x1.anim", {0x00, 0x00, 0x4A}},
    {ZOLT_ANIMATIONS "progress_bar_rest_71x1.anim", {0x28, 0x3B, 0x00}},
};

const TimerIndicatorAnimSources zolt_indicator_anim_sources = {
    {ZOLT_ANIMATIONS "zolt_label_40x14.anim", ZOLT_ANIMATIONS "rest_label_40x14.anim",
     ZOLT_ANIMATIONS "zolt_label_70x14.anim", ZOLT_ANIMATIONS "rest_label_70x14.anim"},
    {ZOLT_ANIMATIONS "zolt_label_transition_70x14.anim"},
};

ZoltApp* zolt_app_of(void* context) {
    vexa_check(context);
    return static_cast<ZoltApp*>(context);
}

// The scene manager picks the block by the scene current at the call, so the caller casts it to
// that scene's own data type.
void* zolt_scene_data(ZoltApp* app) {
    return scene_manager_get_current_scene_data(app->scene_manager);
}

// Reserves a place under the lock, then queues the event. Of the eight places four belong to the
// engine, so a fifth key is refused while four still wait. The event must lie outside 100 to 103:
// in that range it would be taken for an engine notification and its key place never given back.
bool zolt_send_custom_event(ZoltApp* app, uint32_t event) {
    vexa_check(app);
    zolt_mailbox_lock(app);
    const bool has_room = app->mailbox.key_events < ZOLT_KEY_EVENT_MAX;
    if(has_room) app->mailbox.key_events++;
    zolt_mailbox_unlock(app);
    if(!has_room) {
        VEXA_LOG_D(ZOLT_TAG, "Key event %lu dropped, queue full", static_cast<unsigned long>(event));
        return false;
    }
    // The places the engine's notifications may hold are never counted here: there is room.
    vexa_check(vexa_message_queue_put(app->event_queue, &event, 0) == VexaStatusOk);
    return true;
}

// Stores the value in the mailbox and queues an event only if none of this kind is waiting. If
// three ticks come before the application takes the first, one event is queued and the scene sees
// only the third time.
void zolt_app_engine_callback(const ZoltTimerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    vexa_check(event->type < ZOLT_ENGINE_EVENT_COUNT);
    const uint32_t bit = 1u << event->type;
    zolt_mailbox_lock(app);
    ZoltEngineView* newest = &app->mailbox.newest;
    switch(event->type) {
    case ZoltTimerEventTypeTick:
        newest->time = event->time;
        break;
    case ZoltTimerEventTypeModeChanged:
        newest->mode = event->mode;
        break;
    case ZoltTimerEventTypeStateChanged:
        newest->state = event->state;
        break;
    // The check above admits four kinds, so this is the remaining one, the end of an interval.
    default:
        newest->is_force_ended = event->is_force_ended;
        break;
    }
    // Read before the bit is set: it tells whether an event of this kind is already on its way and
    // will deliver the value just stored.
    const bool post = (app->mailbox.pending & bit) == 0;
    app->mailbox.pending |= bit;
    zolt_mailbox_unlock(app);
    if(!post) return;
    // Queued after the value is stored, so the application thread cannot take the event and find
    // an older value.
    const uint32_t custom = zolt_engine_event_first + event->type;
    // One place per kind is kept free of keys: the put cannot find the queue full.
    vexa_check(vexa_message_queue_put(app->event_queue, &custom, 0) == VexaStatusOk);
}

// Indexes 0 and 1 lie below the engine's range and so take key places. The result is ignored: with
// those places taken, the selection is lost.
void zolt_app_menu_callback(uint32_t index, void* context) {
    vexa_check(index <= 1);
    zolt_send_custom_event(zolt_app_of(context), index);
}

// Has to run before the scene changes, since it freezes what the display shows at that moment. One
// hold of the lock covers both calls, so the GUI cannot draw between them.
void zolt_prepare_transition(ZoltApp* app, ZoltTransitionType type) {
    vexa_check(type < ZoltTransitionTypeMax);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &zolt_transitions[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

// Second half of zolt_prepare_transition, for when the new scene's widgets are in place: the
// frozen picture hides them until the overlay reaches its peak.
void zolt_start_transition(ZoltApp* app) {
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void zolt_set_status_lights(ZoltApp* app, ZoltStatusLightsType type) {
    vexa_check(type < ZoltStatusLightsTypeMax);
    status_lights_send_command(app->status_lights, &zolt_status_lights[type]);
}

void zolt_push_location(ZoltApp* app, const char* name) {
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

void zolt_pop_location(ZoltApp* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

// Blocks until the audio service has opened the file and filled its buffer, not until the sound
// ends. The path need only stay valid for the call.
void zolt_play_sound(ZoltApp* app, const char* path) {
    (void)audio_play_file(app->audio, path);
}

void zolt_app_back_to_start(ZoltApp* app) {
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdStart);
}

// The picture is frozen before the scenes change, so the fade begins from the sequence's last
// look. This only prepares the fade; the reveal waits for zolt_start_transition.
void zolt_app_leave_sequence(ZoltApp* app) {
    zolt_timer_stop(app->zolt_timer);
    zolt_prepare_transition(app, ZoltTransitionTypeDefault);
    zolt_app_back_to_start(app);
}

int32_t zolt_app(void* arg) {
    (void)arg;
    ZoltApp* app = zolt_alloc();
    // Returns after vexa_event_loop_stop, for example when Back finds no earlier scene; only then
    // is everything torn down, on this same thread.
    vexa_event_loop_run(app->event_loop);
    zolt_free(app);
    return 0;
}

} // extern "C"
