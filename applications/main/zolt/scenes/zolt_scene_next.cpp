// Next: waiting for the owner between two periods, or the end of the sequence. Start held
// shows the pressed look; its release goes on.
#include "zolt_app_i.h"

namespace {

// GUI thread: the Start key going down and up.
bool next_input_callback(const InputEvent* event, void* context) {
    // Keys other than Start, Back among them, are reported as not taken.
    if(event->key != InputKeyStart) return false;
    // Press and release travel as two separate events, because next_event changes the picture on
    // the first and leaves the scene on the second. Other input types of Start fall through to the
    // final false.
    if(event->type == InputTypePress) {
        zolt_send_custom_event(zolt_app_of(context), ZoltCustomEventStartPressed);
        return true;
    }
    if(event->type == InputTypeRelease) {
        zolt_send_custom_event(zolt_app_of(context), ZoltCustomEventStartReleased);
        return true;
    }
    return false;
}

// Picks the picture by the period that comes next, not the one just ended: Work gives the zolt
// prompt, Rest the rest prompt. Idle, the end of the sequence, lands in the default.
const char* next_prompt(ZoltTimerState state) {
    switch(state) {
    case ZoltTimerStateWork:
        return ZOLT_ANIMATIONS "zolt_waiting_72x16.anim";
    case ZoltTimerStateRest:
        return ZOLT_ANIMATIONS "rest_waiting_72x16.anim";
    default:
        return ZOLT_ANIMATIONS "finish_waiting_72x16.anim";
    }
}

void next_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneNextData*>(zolt_scene_data(app));
    // The state is read once and kept, so the prompt, the sound and the step taken on release all
    // rest on the same value.
    data->timer_state = zolt_timer_get_state(app->zolt_timer);
    // Has to start false, so that a release counts only after a press this scene has seen itself.
    data->is_start_pressed = false;
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), next_input_callback, app);
    data->front_anim = anim_image_alloc(app->front_window);
    anim_image_set_source(data->front_anim, next_prompt(data->timer_state));
    anim_image_set_range(data->front_anim, 0, ZOLT_PROMPT_LOOP_LAST_FRAME, true, false);
    gui_unlock(app->gui);
    if(data->timer_state == ZoltTimerStateIdle) zolt_play_sound(app, ZOLT_SOUND_SESSION_COMPLETED);
    zolt_start_transition(app);
}

void next_go_on(ZoltApp* app, ZoltTimerState state) {
    // Idle means there is no period left to resume, so the application goes back to its start
    // instead of to the Timer scene.
    if(state == ZoltTimerStateIdle) {
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        zolt_app_back_to_start(app);
        return;
    }
    // The Timer scene's start resumes the period the engine has prepared.
    zolt_prepare_transition(app, state == ZoltTimerStateWork ? ZoltTransitionTypeWork : ZoltTransitionTypeRest);
    // Goes back to the Timer scene already on the stack rather than pushing a new one, so the
    // stack does not grow with each period.
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdTimer);
}

bool next_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneNextData*>(zolt_scene_data(app));
    if(event->type == SceneManagerEventTypeBack) {
        zolt_app_leave_sequence(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == ZoltCustomEventStartPressed) {
        // Arms the release: next_go_on runs only while this is set.
        data->is_start_pressed = true;
        gui_lock(app->gui);
        // Replaces the waiting loop set up in next_enter with the press frames; the loop flag is
        // now false, so they play once while the key is held.
        anim_image_set_range(data->front_anim, ZOLT_PROMPT_PRESS_FIRST_FRAME, ZOLT_PROMPT_PRESS_LAST_FRAME, false,
                             false);
        gui_unlock(app->gui);
    } else if(event->event == ZoltCustomEventStartReleased && data->is_start_pressed) {
        // A release whose press came before this scene (the key that led here) is no answer.
        next_go_on(app, data->timer_state);
    }
    return true;
}

void next_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneNextData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    // Callback and animation go under one lock, so the GUI thread does not meet a half-dismantled
    // scene.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), next_input_callback);
    anim_image_free(data->front_anim);
    gui_unlock(app->gui);
    data->front_anim = nullptr;
    data->is_start_pressed = false;
}

} // namespace

// The order is enter, exit, event, then the size of the scene's data; exit stands before event.
extern "C" const Scene zolt_scene_next = {next_enter, next_exit, next_event, sizeof(ZoltSceneNextData)};
