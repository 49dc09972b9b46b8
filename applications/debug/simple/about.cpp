// About: the running firmware's version, branch, commit and build date on both displays, in
// windows that Short Up and Short Down scroll. Short Back ends it.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "gui.h"
#include "label.h"
#include "vexa_hal_version.h"
#include "version/version.h"

#include <stdlib.h>
#include <string.h>

// A bit mask rather than a number, since the loop hands its custom events over as a set of flags.
#define ABOUT_EVENT_EXIT (1U << 0)

struct AboutApp {
    VexaEventLoop* event_loop;
    Gui* gui;
    // Indexed by GuiDisplayId, one window per display. The labels inside are not kept here.
    Widget* windows[GuiDisplayIdMax];
};

namespace {

bool about_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    AboutApp* app = static_cast<AboutApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        // The key only raises a flag; the stop itself is made in about_custom_event, which the
        // loop calls with the same `app`.
        vexa_event_loop_set_custom_event(app->event_loop, ABOUT_EVENT_EXIT);
        return true;
    }
    // False for the other keys, Short Up and Short Down included, so this callback does not claim
    // the keys that scroll the windows.
    return false;
}

void about_custom_event(uint32_t events, void* context) {
    vexa_check(context);
    AboutApp* app = static_cast<AboutApp*>(context);
    if(events & ABOUT_EVENT_EXIT) vexa_event_loop_stop(app->event_loop);
}

AboutApp* about_alloc() {
    AboutApp* app = static_cast<AboutApp*>(malloc(sizeof(AboutApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(app->event_loop, about_custom_event, app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));

    const Version* version = vexa_hal_version_get_firmware_version();
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, about_input_callback, app);
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        Widget* root = gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(d));
        Widget* window = widget_alloc(root);
        // The window takes the size of its display's root, so text longer than the display
        // overflows inside the window, where the automatic scroll bar applies.
        widget_set_size(window, widget_get_width(root), widget_get_height(root));
        widget_set_scrollbar_mode(window, WidgetScrollBarModeAuto);
        Label* label = label_alloc(window);
        label_set_line_spacing(label, 2);
        // Each value sits on its own line under its caption, indented by one space. Both displays
        // get the same text, written once here and not refreshed later.
        label_set_text_fmt(label, "Firmware version:\n %s\nGit branch:\n %s\nGit commit:\n %s\nBuild date:\n %s",
                           version_get_version(version), version_get_gitbranch(version),
                           version_get_githash(version), version_get_builddate(version));
        app->windows[d] = window;
    }
    gui_unlock(app->gui);
    return app;
}

// Called after the loop has returned. The input callback goes first, since it holds `app`, and the
// event loop it signals is freed only after that.
void about_free(AboutApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), about_input_callback);
    // Each label is a child of its window and no pointer to it was kept, so it is released through
    // the window.
    for(Widget* window : app->windows) widget_free(window);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(about_app) {
    (void)arg;
    AboutApp* app = about_alloc();
    vexa_event_loop_run(app->event_loop);
    about_free(app);
    return 0;
}
