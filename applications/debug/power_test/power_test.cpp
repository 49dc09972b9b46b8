// Power: Off, Reboot and Info on a menu; Info shows the charger's state and the battery's and
// USB's figures, refreshed every 500 ms; Ok there lights the whole front display in white at
// brightness 100 for a current-draw test, Back goes back a step, Back on the menu ends it.
#include "diag_app.h"

#include "canvas.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "front_display.h"
#include "gui.h"
#include "label.h"
#include "power.h"
#include "submenu.h"

#include <stdlib.h>
#include <string.h>

// Key presses, menu choices and the periodic tick all become uint32_t events on a one-slot queue,
// and power_test_handle turns each into a scene change, a power call or a read-out. Scenes come in
// enter and exit pairs that allocate and free their widgets under the GUI lock, and the scene
// field tells which widgets exist. Info stays alive beneath Canvas, so leaving Canvas uncovers it
// instead of rebuilding it. When the event loop ends, in whatever scene, power_test_free has to
// unwind that scene before it releases the queue, the loop and the record.
#define TAG "PowerTest"
#define POWER_TEST_TICK_MS 500
#define POWER_TEST_CANVAS_BRIGHTNESS 100
#define POWER_TEST_BRIGHTNESS_AUTO 255

// The fixed uint32_t type matches both the queue's message size and the submenu's item index, so a
// value can be queued as it is.
typedef enum : uint32_t {
    PowerTestEventBack = 0,
    PowerTestEventOk = 1,
    PowerTestEventInfo = 2,
    PowerTestEventOff = 3,
    PowerTestEventReboot = 4,
    PowerTestEventTick = 5,
} PowerTestEvent;

typedef enum {
    PowerTestSceneMenu = 0,
    PowerTestSceneInfo = 1,
    PowerTestSceneCanvas = 2,
} PowerTestScene;

// Widget pointers follow the scene: the submenus are set in Menu, the labels in Info and Canvas,
// the canvas in Canvas. Each exit function nulls what it frees.
struct PowerTest {
    VexaEventLoop* event_loop;
    VexaMessageQueue* queue;
    Gui* gui;
    Submenu* submenu_front;
    Submenu* submenu_back;
    Canvas* canvas_front;
    Label* label_front;
    Label* label_back;
    PowerTestScene scene;
};

namespace {

// Needs no GUI lock: the scene functions call it after they have released theirs.
void power_test_set_brightness(uint8_t brightness) {
    FrontDisplaySrv* front_display = static_cast<FrontDisplaySrv*>(vexa_record_open(RECORD_FRONT_DISPLAY));
    front_display_set_brightness(front_display, brightness);
    vexa_record_close(RECORD_FRONT_DISPLAY);
}

bool power_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    PowerTest* app = static_cast<PowerTest*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyBack) {
        const uint32_t queued = PowerTestEventBack;
        diag_app_put_from_gui(app->queue, &queued, TAG);
        return true;
    }
    // Ok is queued but reported as unhandled, because in the menu the submenu needs the same press
    // to run its selected item. The handler ignores the Ok event there; it matters in Info, where
    // it opens the canvas.
    if(event->key == InputKeyOk) {
        const uint32_t queued = PowerTestEventOk;
        diag_app_put_from_gui(app->queue, &queued, TAG);
    }
    return false;
}

// The item index already is a PowerTestEvent, so it is queued without translation. A new menu item
// therefore needs its own case in power_test_handle, or choosing it ends in the crash of the
// default branch.
void power_test_submenu_callback(uint32_t index, void* context) {
    vexa_check(context);
    PowerTest* app = static_cast<PowerTest*>(context);
    diag_app_put_from_gui(app->queue, &index, TAG);
}

// The tick runs on the application's own thread, so it never waits for room on the queue:
// while a key's event still waits there, this read-out is skipped (the next tick comes anyway).
void power_test_tick_callback(void* context) {
    vexa_check(context);
    PowerTest* app = static_cast<PowerTest*>(context);
    const uint32_t queued = PowerTestEventTick;
    if(vexa_message_queue_put(app->queue, &queued, 0) != VexaStatusOk) {
        VEXA_LOG_D(TAG, "Event waiting, tick skipped");
    }
}

} // namespace

/** The state text of the read-out: a fully charged battery reads "Chrgd" before anything else,
 *  since the charger no longer counts as charging then. */
extern "C" const char* power_test_state_text(const PowerInfo* info) {
    if(info->is_full_charged) return "Chrgd";
    if(!info->is_charging) return "Idle";
    // Reached only while charging and not full. Codes without a case of their own, such as 0, 5
    // and 7, read as the plain "Chrg".
    switch(info->debug.charger_status.chg_stat) {
    case 1: return "Tr chrg";
    case 2: return "Prechrg";
    case 3: return "Fast chrg";
    case 4: return "Tap chrg";
    case 6: return "TopOff chrg";
    default: return "Chrg";
    }
}

/** The thermistor zone's letter: the highest zone bit set wins ("-" cold over "C" cool over
 *  "W" warm over "H" hot); empty when none is set. */
extern "C" const char* power_test_temperature_letter(const PowerInfo* info) {
    const Bq25798ChargerStatus& status = info->debug.charger_status;
    const char* letter = "";
    if(status.ts_hot_stat) letter = "H";
    if(status.ts_warm_stat) letter = "W";
    if(status.ts_cool_stat) letter = "C";
    if(status.ts_cold_stat) letter = "-";
    return letter;
}

namespace {

// Needs both labels to exist, so it may run in Info and Canvas but not in Menu. The power figures
// are fetched before the GUI lock is taken, which keeps the lock to the two label updates.
void power_test_read_out(PowerTest* app) {
    PowerInfo info;
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    power_get_info(power, &info);
    vexa_record_close(RECORD_POWER);

    const char* state = power_test_state_text(&info);
    const Bq25798ChargerStatus& status = info.debug.charger_status;
    // These flags go to the log, not to the displays, and a flag that stays set is logged again at
    // each read-out.
    if(status.treg_stat) VEXA_LOG_I(TAG, "r");
    if(status.prechg_timer_stat) VEXA_LOG_I(TAG, "p");
    if(status.trichg_timer_stat) VEXA_LOG_I(TAG, "t");
    if(status.chg_timer_stat) VEXA_LOG_I(TAG, "c");
    const char* letter = power_test_temperature_letter(&info);
    const double battery_c = power_get_temperature_battery_celsius(info.temperature_battery);
    // Scales by a thousand for display: 3912 becomes 3.912 and prints as 3.91V.
    const double battery_v = info.voltage_battery / 1000.0;
    const double usb_v = info.voltage_usb / 1000.0;
    const unsigned charge = info.charge;

    // One lock spans both labels, so the GUI can't draw the front with new figures and the back
    // with old ones.
    gui_lock(app->gui);
    label_set_text_fmt(app->label_front, "%s %u%% %s%s\nB%.2fV U%.2fV %.2fC", state, charge, letter, "", battery_v,
                       usb_v, battery_c);
    label_set_text_fmt(app->label_back, "%s %u%% %s%s\n\nBAT: %.2fV %.2fA %.2fC\n\nUSB: %.2fV %.2fA", state, charge,
                       letter, "", battery_v, info.current_battery / 1000.0, battery_c, usb_v,
                       info.current_usb / 1000.0);
    gui_unlock(app->gui);
}

void power_test_menu_enter(PowerTest* app) {
    static const struct {
        const char* label;
        uint32_t index;
    } items[] = {{"Off", PowerTestEventOff}, {"Reboot", PowerTestEventReboot}, {"Info", PowerTestEventInfo}};
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    app->submenu_front = submenu_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->submenu_back = submenu_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    for(const auto& item : items) {
        submenu_add_item(app->submenu_front, item.label, item.index, power_test_submenu_callback, app);
        // The back list mirrors the labels without a callback, so a choice is queued from the
        // front list alone.
        submenu_add_item(app->submenu_back, item.label, item.index, nullptr, nullptr);
    }
    gui_unlock(app->gui);
    app->scene = PowerTestSceneMenu;
}

void power_test_menu_exit(PowerTest* app) {
    gui_lock(app->gui);
    submenu_free(app->submenu_front);
    submenu_free(app->submenu_back);
    gui_unlock(app->gui);
    app->submenu_front = nullptr;
    app->submenu_back = nullptr;
}

void power_test_info_enter(PowerTest* app) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    app->label_front = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    widget_set_align(label_get_base(app->label_front), AlignLeftMid);
    app->label_back = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    gui_unlock(app->gui);
    // The lock is released by now because power_test_read_out takes it itself. Reading at once
    // fills the labels without waiting 500 ms for the first tick, and the tick starts last, when
    // its targets exist.
    app->scene = PowerTestSceneInfo;
    power_test_read_out(app);
    vexa_event_loop_tick_set(app->event_loop, POWER_TEST_TICK_MS, power_test_tick_callback, app);
}

void power_test_info_exit(PowerTest* app) {
    gui_lock(app->gui);
    label_free(app->label_front);
    label_free(app->label_back);
    gui_unlock(app->gui);
    app->label_front = nullptr;
    app->label_back = nullptr;
    // A period of 0 turns the tick off. It may come after the labels are freed, since the tick
    // callback runs on this same thread and merely queues an event.
    vexa_event_loop_tick_set(app->event_loop, 0, nullptr, nullptr);
}

// Leaves the Info labels and the tick in place: the canvas is one more child of the same front
// root, covering the label, and the read-outs go on underneath.
void power_test_canvas_enter(PowerTest* app) {
    gui_lock(app->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdFront);
    app->canvas_front = canvas_alloc(root, widget_get_width(root), widget_get_height(root));
    canvas_set_fill_color(app->canvas_front, Color{0xFF, 0xFF, 0xFF});
    canvas_fill(app->canvas_front);
    gui_unlock(app->gui);
    app->scene = PowerTestSceneCanvas;
    power_test_set_brightness(POWER_TEST_CANVAS_BRIGHTNESS);
}

// Doesn't change the scene field. On Back the handler sets it to Info; power_test_free goes
// straight on to power_test_info_exit.
void power_test_canvas_exit(PowerTest* app) {
    gui_lock(app->gui);
    canvas_free(app->canvas_front);
    gui_unlock(app->gui);
    app->canvas_front = nullptr;
    power_test_set_brightness(POWER_TEST_BRIGHTNESS_AUTO);
}

void power_test_handle(PowerTest* app, uint32_t event) {
    switch(event) {
    case PowerTestEventBack:
        if(app->scene == PowerTestSceneMenu) {
            // Only asks the loop to end; the menu's widgets are freed later by power_test_free.
            vexa_event_loop_stop(app->event_loop);
        } else if(app->scene == PowerTestSceneInfo) {
            power_test_info_exit(app);
            power_test_menu_enter(app);
        } else {
            power_test_canvas_exit(app);
            // No power_test_info_enter here: the labels and the tick have been alive all along,
            // and entering again would leak the old labels.
            app->scene = PowerTestSceneInfo;
        }
        break;
    case PowerTestEventOk:
        // The scene check keeps a second Ok in Canvas from allocating another canvas over the
        // first.
        if(app->scene == PowerTestSceneInfo) power_test_canvas_enter(app);
        break;
    case PowerTestEventInfo:
        // A repeated Info event outside the menu must do nothing, as the submenus are already
        // freed and null.
        if(app->scene == PowerTestSceneMenu) {
            power_test_menu_exit(app);
            power_test_info_enter(app);
        }
        break;
    case PowerTestEventOff: {
        Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
        power_off(power);
        vexa_record_close(RECORD_POWER);
        break;
    }
    case PowerTestEventReboot: {
        Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
        power_reboot(power, PowerRebootNormal);
        vexa_record_close(RECORD_POWER);
        break;
    }
    case PowerTestEventTick:
        // In the menu the label pointers are null, so a tick handled there must not reach the
        // read-out.
        if(app->scene != PowerTestSceneMenu) power_test_read_out(app);
        break;
    default: vexa_crash("PowerTest: unknown event");
    }
}

void power_test_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    PowerTest* app = static_cast<PowerTest*>(context);
    vexa_check(object == app->queue);
    uint32_t event;
    // The loop calls this when the queue holds a message, so a zero timeout is enough and an empty
    // queue is a fatal error. Taking the event out before handling it frees the single slot for
    // the next key.
    vexa_check(vexa_message_queue_get(app->queue, &event, 0) == VexaStatusOk);
    power_test_handle(app, event);
}

PowerTest* power_test_alloc() {
    PowerTest* app = static_cast<PowerTest*>(malloc(sizeof(PowerTest)));
    vexa_check(app);
    // Zeroing also makes the scene PowerTestSceneMenu, whose value is 0, and sets the widget
    // pointers to null.
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    // With room for one event, a key that arrives while another waits can be dropped, as a tick
    // is.
    app->queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->queue, VexaEventLoopEventIn,
                                            power_test_queue_callback, app);
    gui_lock(app->gui);
    // Keys may be queued from here on, before the menu exists, but they are handled only once the
    // loop runs, after power_test_menu_enter.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), power_test_input_callback, app);
    gui_unlock(app->gui);
    power_test_menu_enter(app);
    return app;
}

void power_test_free(PowerTest* app) {
    gui_lock(app->gui);
    // Goes first, so that no further key reaches the callback with an app pointer that is about to
    // be freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), power_test_input_callback);
    gui_unlock(app->gui);
    switch(app->scene) {
    case PowerTestSceneCanvas:
        // Canvas lies on top of Info, so both are undone, top first; this also puts the brightness
        // back to 255.
        power_test_canvas_exit(app);
        power_test_info_exit(app);
        break;
    case PowerTestSceneInfo: power_test_info_exit(app); break;
    case PowerTestSceneMenu: power_test_menu_exit(app); break;
    }
    vexa_record_close(RECORD_GUI);
    // The queue must leave the loop before it is freed, and the loop goes after its last user,
    // since power_test_info_exit still sets the tick on it.
    vexa_event_loop_unsubscribe(app->event_loop, app->queue);
    vexa_message_queue_free(app->queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(power_test_app) {
    (void)arg;
    PowerTest* app = power_test_alloc();
    // Returns after Back in the menu or when the app is stopped from outside, possibly in Info or
    // Canvas.
    vexa_event_loop_run(app->event_loop);
    power_test_free(app);
    return 0;
}
