// The message application: one text on the front display until a Short Back. The desktop
// starts it with the error text when an application fails to start.
#include "message.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "gui.h"
#include "label.h"

// Shows one text on the front display and blocks in an event loop until a Short Back stops it.
// message_app_alloc builds the loop, the input callback and the label; message_app then runs the
// loop and calls message_app_free once it returns. The callback only stops the loop, so all
// cleanup happens after the run, on the thread that called message_app.
#define MESSAGE_APP_DEFAULT_TEXT "Hello There"

struct MessageApp {
    VexaEventLoop* event_loop;
    Gui* gui;
    Label* label;
};

namespace {

bool message_app_input_callback(const InputEvent* event, void* context) {
    MessageApp* app = static_cast<MessageApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    vexa_event_loop_stop(app->event_loop);
    return true;
}

} // namespace

extern "C" MessageApp* message_app_alloc(const char* message) {
    MessageApp* app = static_cast<MessageApp*>(malloc(sizeof(MessageApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    // The loop must exist before the callback is registered below, since a Short Back stops it
    // through app->event_loop.
    app->event_loop = vexa_event_loop_alloc();
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main_layer, message_app_input_callback, app);
    Widget* root = gui_layer_get_root_widget(main_layer, GuiDisplayIdFront);
    app->label = label_alloc(root);
    label_set_text(app->label, message != nullptr ? message : MESSAGE_APP_DEFAULT_TEXT);
    gui_unlock(app->gui);
    return app;
}

extern "C" void message_app_free(MessageApp* app) {
    vexa_check(app);
    gui_lock(app->gui);
    // Removed first, under the GUI lock, so that no key is handed an app whose loop and memory are
    // about to go.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), message_app_input_callback);
    label_free(app->label);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

extern "C" int32_t message_app(void* arg) {
    MessageApp* app = message_app_alloc(static_cast<const char*>(arg));
    vexa_event_loop_run(app->event_loop);
    message_app_free(app);
    return 0;
}
