// Input Test: counts the keys on the back display (Ok, Start, the encoder) and shows the mode
// switch's position; Short Back resets the counts and only Long Back ends it. It pins itself,
// so moving the switch only shows the switch's key.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "desktop.h"
#include "gui.h"
#include "input.h"
#include "label.h"

#include <stdlib.h>
#include <string.h>

#define TAG "InputTest"

// Exit stops the loop; the other type only asks for a redraw and carries no count.
typedef enum : uint8_t {
    InputTestAppEventExit = 0,
    InputTestAppEventKeyStateChanged = 1,
} InputTestAppEventType;

typedef struct {
    // Held as a plain byte, which together with a one-byte InputKey gives the message size
    // asserted below.
    uint8_t type; /**< InputTestAppEventType */
    InputKey input_key;
} InputTestAppEvent;
// Fails the build if InputKey grows beyond one byte or a field is added.
static_assert(sizeof(InputTestAppEvent) == 2, "two bytes an event");

// Counted on the GUI thread as the keys come and read by the application's to draw: a burst
// of keys the application's queue cannot hold loses no count (the queue only says "changed").
typedef struct {
    int32_t ok;
    int32_t start;
    // A net position, not a number of turns: Up adds one and Down takes one away, so it can be
    // negative.
    int32_t encoder;
    int32_t switch_pos; /**< -1 until a switch key is seen, else its InputKey */
} InputTestAppModel;

struct InputTestApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    Gui* gui;
    Desktop* desktop;
    // The part of the app that both threads use; its fields are read and written through the
    // __atomic builtins.
    InputTestAppModel input_model;
    Label* front_label;
    // Parent of the header, content and footer labels, which are freed along with it.
    Widget* back_window;
    Label* header_label;
    Label* content_label;
    Label* footer_label;
};

namespace {

bool input_test_is_switch_key(InputKey key) {
    return key == InputKeyZolt || key == InputKeyStatus || key == InputKeyOff || key == InputKeyApps ||
           key == InputKeySettings;
}

// Four separate stores, not one atomic step: a draw that runs between them can show some fields
// cleared and others not. Back is followed by a "changed" notice, and the draw for it shows the
// cleared values.
void input_test_model_reset(InputTestAppModel* model) {
    __atomic_store_n(&model->ok, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&model->start, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&model->encoder, 0, __ATOMIC_RELEASE);
    // Zero would be read as a key, so "not seen" needs a negative value. This is why
    // input_test_alloc calls the reset even after its memset.
    __atomic_store_n(&model->switch_pos, -1, __ATOMIC_RELEASE);
}

// GUI thread: the key counted.
void input_test_model_count(InputTestAppModel* m, InputKey key) {
    switch(key) {
    // Three Up and one Down leave the encoder at 2; one Down from zero leaves it at -1.
    case InputKeyUp: __atomic_fetch_add(&m->encoder, 1, __ATOMIC_ACQ_REL); break;
    case InputKeyDown: __atomic_fetch_sub(&m->encoder, 1, __ATOMIC_ACQ_REL); break;
    case InputKeyOk: __atomic_fetch_add(&m->ok, 1, __ATOMIC_ACQ_REL); break;
    case InputKeyStart: __atomic_fetch_add(&m->start, 1, __ATOMIC_ACQ_REL); break;
    // Clears the switch position as well, so it reads "--" until another switch key arrives, even
    // though the switch has not moved.
    case InputKeyBack: input_test_model_reset(m); break;
    default:
        // The switch keys replace the stored position instead of being counted; keys outside that
        // set change nothing.
        if(input_test_is_switch_key(key)) __atomic_store_n(&m->switch_pos, static_cast<int32_t>(key), __ATOMIC_RELEASE);
        break;
    }
}

// Runs on the application's thread and takes the GUI lock itself, so it must be called without it.
void input_test_update_content(InputTestApp* app) {
    InputTestAppModel* m = &app->input_model;
    // Loaded once into a local, so the test for "not seen" and the cast use the same value. With
    // two loads, a reset in between could turn -1 into a key.
    const int32_t switch_pos = __atomic_load_n(&m->switch_pos, __ATOMIC_ACQUIRE);
    const char* switch_text = switch_pos < 0 ? "--" : input_get_key_name(static_cast<InputKey>(switch_pos));
    gui_lock(app->gui);
    label_set_text_fmt(app->content_label, "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s",
                       static_cast<unsigned long>(__atomic_load_n(&m->ok, __ATOMIC_ACQUIRE)),
                       static_cast<unsigned long>(__atomic_load_n(&m->start, __ATOMIC_ACQUIRE)),
                       static_cast<long>(__atomic_load_n(&m->encoder, __ATOMIC_ACQUIRE)), switch_text);
    gui_unlock(app->gui);
}

bool input_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    InputTestApp* app = static_cast<InputTestApp*>(context);
    // Checked before the short presses. A Long Back leaves the counts alone, while a Short Back
    // falls through to the block below and resets them.
    if(event->key == InputKeyBack && event->type == InputTypeLong) {
        const InputTestAppEvent exit = {InputTestAppEventExit, event->key};
        diag_app_put_from_gui(app->event_queue, &exit, TAG);
        return true;
    }
    if(event->type == InputTypeShort) {
        // Counted before the notice is posted, so the draw that answers the notice already finds
        // the new count.
        input_test_model_count(&app->input_model, event->key);
        const InputTestAppEvent changed = {InputTestAppEventKeyStateChanged, event->key};
        diag_app_notify_from_gui(app->event_queue, &changed);
        // Each short press is claimed, also for keys that input_test_model_count ignores.
        return true;
    }
    return false;
}

void input_test_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    InputTestApp* app = static_cast<InputTestApp*>(context);
    vexa_check(object == app->event_queue);
    InputTestAppEvent event;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    if(event.type == InputTestAppEventExit) {
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    // The key in the event is not used: the text comes from the model. If three Ok presses are
    // counted before the first notice is handled, each of the three draws shows "OK: 3".
    input_test_update_content(app);
}

InputTestApp* input_test_alloc() {
    InputTestApp* app = static_cast<InputTestApp*>(malloc(sizeof(InputTestApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    input_test_model_reset(&app->input_model);
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(16, sizeof(InputTestAppEvent));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            input_test_queue_callback, app);
    app->desktop = static_cast<Desktop*>(vexa_record_open(RECORD_DESKTOP));
    // Pinned before the interface is built and until input_test_free unpins it, so that a switch
    // key is displayed instead of taking the user away from this app.
    desktop_pin_current_app(app->desktop, true);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    // Can be added before the labels exist: the callback touches only the model and the queue, and
    // the labels are first written by the application's thread.
    gui_layer_add_input_callback(layer, input_test_input_callback, app);
    app->front_label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    widget_set_align(label_get_base(app->front_label), AlignCenter);
    label_set_text(app->front_label, "Look at back display");
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_window = widget_alloc(back_root);
    widget_set_size(app->back_window, widget_get_width(back_root), widget_get_height(back_root));
    app->header_label = label_alloc(app->back_window);
    widget_set_align(label_get_base(app->header_label), AlignTopMid);
    label_set_text(app->header_label, "Input Test");
    app->content_label = label_alloc(app->back_window);
    widget_set_align(label_get_base(app->content_label), AlignLeftMid);
    label_set_line_spacing(app->content_label, 2);
    app->footer_label = label_alloc(app->back_window);
    widget_set_align(label_get_base(app->footer_label), AlignBottomRight);
    label_set_text(app->footer_label, "Hold 'Back' to exit");
    gui_unlock(app->gui);
    // Fills the content label with the starting values, after the unlock because the function
    // locks the GUI again.
    input_test_update_content(app);
    return app;
}

void input_test_free(InputTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_test_input_callback);
    label_free(app->front_label);
    // Releases the three labels inside the window too, so only the front label has a free of its
    // own.
    widget_free(app->back_window);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    // The pin is lifted while the desktop record is still open, since the call needs the `desktop`
    // pointer.
    desktop_pin_current_app(app->desktop, false);
    vexa_record_close(RECORD_DESKTOP);
    // The queue is detached from the loop before it is freed. The input callback that posts to it
    // was removed above.
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(input_test_app) {
    (void)arg;
    InputTestApp* app = input_test_alloc();
    vexa_event_loop_run(app->event_loop);
    input_test_free(app);
    return 0;
}
