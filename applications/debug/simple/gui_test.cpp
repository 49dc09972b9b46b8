// Gui Test: a settings list with one row of each kind on the front display; each change is
// logged. Short Back (one the list does not take to end an edit) ends it.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "gui.h"
#include "var_item_list.h"

#include <stdlib.h>
#include <string.h>

#define TAG "GuiTest"

struct GuiTestApp {
    VexaEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
};

namespace {

// The position in the table is the row's value: 0 logs "Rx" and 2 logs "Hopping". A new entry also
// needs the count passed in gui_test_alloc raised.
const char* const gui_test_modes[] = {"Rx", "Tx", "Hopping"};
const char* const gui_test_channels[] = {"2402", "2440", "2480"};

void gui_test_mode_changed(VarItem* item, void*) {
    // The value indexes the table without a range check, so it relies on the selector staying
    // within the three entries it was given.
    VEXA_LOG_I(TAG, "Mode set: %s", gui_test_modes[var_item_get_value(item)]);
}

void gui_test_channel_changed(VarItem* item, void*) {
    VEXA_LOG_I(TAG, "Channel set: %s", gui_test_channels[var_item_get_value(item)]);
}

void gui_test_power_changed(VarItem* item, void*) {
    // The cast makes the argument match %ld whatever integer type the item's value has.
    VEXA_LOG_I(TAG, "Power set: %ld", static_cast<long>(var_item_get_value(item)));
}

void gui_test_rate_changed(VarItem* item, void*) {
    VEXA_LOG_I(TAG, "Data rate set: %ld %s", static_cast<long>(var_item_get_value(item)), "Mbps");
}

void gui_test_time_changed(VarItem* item, void*) {
    // The row's value is in minutes and is split into hours and minutes: 125 gives 125 / 60 = 2
    // and 125 % 60 = 5, logged as "2:05". The padding keeps 180 as "3:00". A value of 0 is logged
    // as "0:00", with no word about the infinity flag set on this row.
    const long minutes = var_item_get_value(item);
    VEXA_LOG_I(TAG, "Time set: %ld:%02ld", minutes / 60, minutes % 60);
}

void gui_test_value_changed(VarItem* item, void*) {
    // Logs the plain number, so the maximum of 11 appears as 11 although the row is flagged as
    // infinite there.
    VEXA_LOG_I(TAG, "Value set: %ld", static_cast<long>(var_item_get_value(item)));
}

void gui_test_switch_changed(VarItem* item, void*) {
    // Any value other than zero counts as ON.
    VEXA_LOG_I(TAG, "Switch set: %s", var_item_get_value(item) ? "ON" : "OFF");
}

bool gui_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    GuiTestApp* app = static_cast<GuiTestApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        // Stops the loop directly, with no flag or queue in between. gui_test_app then returns
        // from vexa_event_loop_run and frees the app.
        vexa_event_loop_stop(app->event_loop);
        return true;
    }
    return false;
}

GuiTestApp* gui_test_alloc() {
    GuiTestApp* app = static_cast<GuiTestApp*>(malloc(sizeof(GuiTestApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, gui_test_input_callback, app);
    VarItemList* list = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->var_list = list;
    // The cast drops the const of the table's pointers to fit the parameter type; the strings must
    // still not be written through it. The 3 is the table's length and is not derived from it. The
    // table has static lifetime, so its address stays valid as long as the list.
    var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(gui_test_modes), 3,
                               gui_test_mode_changed, app);
    var_item_list_add_selector(list, "Channel", nullptr, const_cast<const char**>(gui_test_channels), 3,
                               gui_test_channel_changed, app);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, gui_test_power_changed, app);
    var_item_list_add_spinbox(list, "Data Rate", "Mbps", 1, 2, 1, gui_test_rate_changed, app);
    // The returned item is needed just to set its flag. This row is flagged at its minimum, the
    // "Value" row below at its maximum.
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, gui_test_time_changed, app);
    var_item_set_flags(time, VAR_ITEM_FLAG_INFINITY_AT_MIN);
    VarItem* value = var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, gui_test_value_changed, app);
    var_item_set_flags(value, VAR_ITEM_FLAG_INFINITY_AT_MAX);
    var_item_list_add_switch(list, "Switch", gui_test_switch_changed, app);
    gui_unlock(app->gui);
    return app;
}

void gui_test_free(GuiTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), gui_test_input_callback);
    // The rows were added to the list and their pointers were not kept in the app, so freeing the
    // list is the only release made for them.
    var_item_list_free(app->var_list);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    // Freed only once the input callback is removed, because that callback stops this loop.
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(gui_test_app) {
    (void)arg;
    GuiTestApp* app = gui_test_alloc();
    vexa_event_loop_run(app->event_loop);
    gui_test_free(app);
    return 0;
}
