// AnimationPlayer: plays a ".anim" file (the argument, or the card's test pattern) on the front
// display and says so on the back display. Short Back ends it.
#include "diag_app.h"

#include "anim_image.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "gui.h"
#include "label.h"

#include <stdlib.h>
#include <string.h>

#define TAG "AnimationPlayer"
#define ANIMATION_PLAYER_DEFAULT "/ext/animations/test.anim"

// The fixed uint8_t base makes a queue message one byte, the size animation_player_alloc passes to
// the queue.
typedef enum : uint8_t {
    AnimationPlayerAppEventExit = 0,
} AnimationPlayerAppEvent;

struct AnimationPlayerApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    Gui* gui;
    AnimImage* anim_image;
    Label* label;
};

namespace {

bool animation_player_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    AnimationPlayerApp* app = static_cast<AnimationPlayerApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        const AnimationPlayerAppEvent exit = AnimationPlayerAppEventExit;
        // The input callback never touches the loop itself: it queues the exit, and
        // animation_player_queue_callback stops the loop when it takes the message.
        diag_app_put_from_gui(app->event_queue, &exit, TAG);
        return true;
    }
    return false;
}

void animation_player_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    AnimationPlayerApp* app = static_cast<AnimationPlayerApp*>(context);
    // One queue is subscribed with this callback, so another object here is a programming error
    // and halts on the check.
    vexa_check(object == app->event_queue);
    AnimationPlayerAppEvent event;
    // Takes one message per call with a zero timeout: the loop reports the queue as readable, so a
    // message must be there and an empty queue fails the check.
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    if(event == AnimationPlayerAppEventExit) vexa_event_loop_stop(app->event_loop);
}

AnimationPlayerApp* animation_player_alloc(const char* path) {
    AnimationPlayerApp* app = static_cast<AnimationPlayerApp*>(malloc(sizeof(AnimationPlayerApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(16, sizeof(AnimationPlayerAppEvent));
    // The subscription is in place before the input callback is added below, so an exit queued by
    // an early key press is still seen once the loop runs.
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            animation_player_queue_callback, app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, animation_player_input_callback, app);
    app->anim_image = anim_image_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    widget_set_align(label_get_base(app->label), AlignCenter);
    // A null path selects the default file; an empty string is not null and is passed on as it is.
    // When the source cannot be set, the animation is not started, but the app keeps running with
    // the failure text until Short Back.
    if(anim_image_set_source(app->anim_image, path != nullptr ? path : ANIMATION_PLAYER_DEFAULT)) {
        label_set_text(app->label, "Running animation");
        anim_image_start(app->anim_image);
    } else {
        VEXA_LOG_E(TAG, "Failed to load animation");
        label_set_text(app->label, "Failed to load animation");
    }
    gui_unlock(app->gui);
    return app;
}

void animation_player_free(AnimationPlayerApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), animation_player_input_callback);
    // Reached after a failed load too, so this stop may come without an earlier anim_image_start.
    anim_image_stop(app->anim_image);
    anim_image_free(app->anim_image);
    label_free(app->label);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    // The queue leaves the loop before it is freed, and the loop goes last of the three steps;
    // otherwise the loop would still hold a subscription to a freed queue.
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(animation_player_app) {
    // `arg` is the file path as text, or null for the default file.
    AnimationPlayerApp* app = animation_player_alloc(static_cast<const char*>(arg));
    vexa_event_loop_run(app->event_loop);
    animation_player_free(app);
    return 0;
}
