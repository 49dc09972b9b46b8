// Lottie Player: plays a Lottie animation (the argument, or the card's wave) on the front
// display; Short Up and Short Down move its "wave_offset" slot by 0.2. Short Back ends it.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "core/string.h"
#include "gui.h"
#include "label.h"
#include "lottie_animation.h"

#include <stdlib.h>
#include <string.h>

// Two threads share the work. The input callback, called by the GUI, turns short presses into
// one-byte notices on a queue and adds Up and Down to a shared counter; the application's event
// loop takes the notices, moves the offset by the counted steps and hands the animation new slot
// text under the GUI lock. The entry point builds everything, runs the loop until the exit event
// stops it, then frees it all.
#define TAG "LottiePlayer"
#define LOTTIE_PLAYER_DEFAULT "/ext/apps_assets/lottie_player/wave.json"
#define LOTTIE_PLAYER_SLOT "wave_offset"
#define LOTTIE_PLAYER_STEP 0.2f

// One byte wide, which is also the queue's element size. The consumer tells only Exit apart: for
// the other two the direction comes from the sign of the step counter.
typedef enum : uint8_t {
    LottiePlayerEventExit = 0,
    LottiePlayerEventIncOffset = 1,
    LottiePlayerEventDecOffset = 2,
} LottiePlayerEvent;

struct LottiePlayer {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    VexaString* text_store;
    Gui* gui;
    LottieAnimation* lottie;
    Label* back_label;
    // Running total of all applied steps, touched by the event loop side only. It starts at 0 and
    // has no limits, so it may go negative.
    float offset;
    int32_t offset_steps; /**< Up and Down the GUI thread counted, not yet applied */
};

namespace {

bool lottie_player_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    LottiePlayer* app = static_cast<LottiePlayer*>(context);
    if(event->type != InputTypeShort) return false;
    LottiePlayerEvent queued;
    switch(event->key) {
    case InputKeyBack:
        queued = LottiePlayerEventExit;
        // Exit has no counter behind it, so it goes through the call that logs a warning when the
        // queue is full; a step notice that finds no room is dropped silently.
        diag_app_put_from_gui(app->event_queue, &queued, TAG);
        return true;
    case InputKeyUp: queued = LottiePlayerEventIncOffset; break;
    case InputKeyDown: queued = LottiePlayerEventDecOffset; break;
    default: return false;
    }
    // The steps are counted here, so a full queue loses none of them.
    diag_app_steps_add(&app->offset_steps, queued == LottiePlayerEventIncOffset ? 1 : -1);
    // Sent after the step is counted, so whoever reads the notice finds the step. If the queue is
    // full, a notice already waiting will collect this step too.
    diag_app_notify_from_gui(app->event_queue, &queued);
    return true;
}

void lottie_player_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    LottiePlayer* app = static_cast<LottiePlayer*>(context);
    vexa_check(object == app->event_queue);
    LottiePlayerEvent event;
    // The zero timeout never waits: the subscription reports a message and nothing else here reads
    // the queue, so one must be there.
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    if(event == LottiePlayerEventExit) {
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    // Taking the sum also resets it to zero. Three Up and one Down before the first notice is
    // handled give 2, the offset grows by 0.4, and the later notices find 0.
    const int32_t steps = diag_app_steps_take(&app->offset_steps);
    if(steps == 0) return;  // an earlier notice took them
    for(int32_t i = 0; i < (steps < 0 ? -steps : steps); i++) app->offset += steps > 0 ? LOTTIE_PLAYER_STEP : -LOTTIE_PLAYER_STEP;
    // The text carries the whole offset, not the change, so a failed override is made good by the
    // next one that succeeds. Two Down from the start print 0.000000 and -0.400000; the tests
    // match this spacing exactly.
    vexa_string_printf(app->text_store,
                       "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}", LOTTIE_PLAYER_SLOT,
                       0.0, static_cast<double>(app->offset));
    VEXA_LOG_D(TAG, "Slot %s", vexa_string_get_cstr(app->text_store));
    gui_lock(app->gui);
    const bool overridden = lottie_animation_override_slot(app->lottie, vexa_string_get_cstr(app->text_store));
    gui_unlock(app->gui);
    if(!overridden) VEXA_LOG_E(TAG, "Failed to override slot");
}

LottiePlayer* lottie_player_alloc(const char* path) {
    LottiePlayer* app = static_cast<LottiePlayer*>(malloc(sizeof(LottiePlayer)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    if(path == nullptr) path = LOTTIE_PLAYER_DEFAULT;
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(16, sizeof(LottiePlayerEvent));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            lottie_player_queue_callback, app);
    app->text_store = vexa_string_alloc();
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    // One hold of the lock covers the input callback and both widgets. The queue and its
    // subscription already exist, so an early key has somewhere to wait until the loop runs.
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, lottie_player_input_callback, app);
    app->lottie = lottie_animation_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_label = label_alloc(back_root);
    // As wide as the panel, so a path longer than a line wraps instead of running off both ends.
    widget_set_width(label_get_base(app->back_label), widget_get_width(back_root));
    widget_set_align(label_get_base(app->back_label), AlignCenter);
    label_set_text_align(app->back_label, TextAlignCenter);
    label_set_line_spacing(app->back_label, 4);
    // A failed load does not end the application: the back display says so, and keys still work
    // until Back.
    if(lottie_animation_set_source(app->lottie, path)) {
        label_set_text_fmt(app->back_label, "Playing animation:\n%s", path);
    } else {
        label_set_text_fmt(app->back_label, "Failed to load:\n%s", path);
    }
    gui_unlock(app->gui);
    return app;
}

// The input callback goes first, so no key reaches a half-freed application. The queue is
// unsubscribed before it is freed, and the loop goes after it.
void lottie_player_free(LottiePlayer* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), lottie_player_input_callback);
    lottie_animation_free(app->lottie);
    label_free(app->back_label);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_string_free(app->text_store);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(lottie_player_app) {
    LottiePlayer* app = lottie_player_alloc(static_cast<const char*>(arg));
    vexa_event_loop_run(app->event_loop);
    lottie_player_free(app);
    return 0;
}
