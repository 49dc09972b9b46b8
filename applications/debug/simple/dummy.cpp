// Dummy: its argument (or "Hello There") on both displays; Short Start plays the test sound.
// Without an argument Short Back ends it; with one, Short Back does nothing.
#include "diag_app.h"

#include "audio.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "gui.h"
#include "label.h"

#include <stdlib.h>
#include <string.h>

#define DUMMY_EVENT_BACK (1U << 0)
// Separate bits, so that Back and Start can both be pending in one call of dummy_custom_event.
#define DUMMY_EVENT_START (1U << 1)
#define DUMMY_TEST_SOUND "/ext/audio/test.snd"

struct Dummy {
    VexaEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    Label* labels[GuiDisplayIdMax];
    // Set once in dummy_alloc: true only when no argument was given.
    bool exit_on_back;
};

namespace {

bool dummy_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    Dummy* app = static_cast<Dummy*>(context);
    // Only short presses matter here; every other event type is left unclaimed.
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyBack) {
        vexa_event_loop_set_custom_event(app->event_loop, DUMMY_EVENT_BACK);
        // Back is claimed even when the app was started with an argument. Whether it ends the app
        // is decided later, in dummy_custom_event.
        return true;
    }
    if(event->key == InputKeyStart) {
        vexa_event_loop_set_custom_event(app->event_loop, DUMMY_EVENT_START);
        return true;
    }
    return false;
}

void dummy_custom_event(uint32_t events, void* context) {
    vexa_check(context);
    Dummy* app = static_cast<Dummy*>(context);
    // Two independent tests rather than an else, because `events` may carry both bits: with the
    // value 3 and exit_on_back set, the loop is told to stop and the sound is still requested.
    if((events & DUMMY_EVENT_BACK) && app->exit_on_back) vexa_event_loop_stop(app->event_loop);
    // The result is dropped on purpose of the cast, so a sound that cannot be played changes
    // nothing on the displays.
    if(events & DUMMY_EVENT_START) (void)audio_play_file(app->audio, DUMMY_TEST_SOUND);
}

Dummy* dummy_alloc(const char* text) {
    Dummy* app = static_cast<Dummy*>(malloc(sizeof(Dummy)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    // Tests for null, not for length: an empty string counts as an argument, so it is shown as the
    // text and Back does not end the app.
    app->exit_on_back = text == nullptr;
    app->event_loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(app->event_loop, dummy_custom_event, app);
    // Opened before the input callback is added and the loop runs, since a Start press leads to a
    // call that uses `audio`.
    app->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, dummy_input_callback, app);
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        Label* label = label_alloc(gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(d)));
        widget_set_align(label_get_base(label), AlignCenter);
        label_set_text(label, text != nullptr ? text : "Hello There");
        app->labels[d] = label;
    }
    gui_unlock(app->gui);
    return app;
}

// Undoes dummy_alloc in reverse: callback and labels under the GUI lock, then the two records,
// then the loop.
void dummy_free(Dummy* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), dummy_input_callback);
    for(Label* label : app->labels) label_free(label);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_record_close(RECORD_AUDIO);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(dummy_app) {
    Dummy* app = dummy_alloc(static_cast<const char*>(arg));
    vexa_event_loop_run(app->event_loop);
    dummy_free(app);
    return 0;
}
