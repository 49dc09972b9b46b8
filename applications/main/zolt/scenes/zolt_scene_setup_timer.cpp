// SetupTimer: the timer's configuration as a settings list on both displays. The lists move
// together (both get every key); the front one writes the edited configuration, which goes to
// the engine and the settings file when the scene is left.
#include "zolt_app_i.h"

namespace {

/** Which of Time, Work, Rest, Cycles and Autostart each mode shows. */
const bool is_shown_table[ZoltTimerModeMax][ZoltSetupTimerItemMax] = {
    {false, false, false, false, false}, // Infinite
    {true, false, false, false, false},  // Simple
    {false, true, true, true, true},     // Interval
};

// The lists' callbacks get the scene's data as their context, not the application as the scene
// functions do. Passing one where the other is expected would compile, since both travel as void
// pointers.
ZoltSceneSetupTimerData* setup_timer_data_of(void* context) {
    return static_cast<ZoltSceneSetupTimerData*>(context);
}

// GUI thread, lock held (the lists' callbacks) or application thread under the lock.
void setup_timer_filter(ZoltSceneSetupTimerData* data) {
    // The mode picks the table row, so it must be below ZoltTimerModeMax. Simple, for example,
    // shows Time and hides Work, Rest, Cycles and Autostart.
    const bool* shown = is_shown_table[data->timer_config.mode];
    // Both lists are filtered alike. They receive the same keys, so a row hidden in just one of
    // them would put their selections out of step.
    for(ZoltSetupTimerContainer& container : data->containers) {
        for(uint32_t i = 0; i < ZoltSetupTimerItemMax; i++) var_item_set_visible(container.items[i], shown[i]);
    }
}

// The front list's change callbacks (GUI thread).
void setup_timer_mode_changed(VarItem* item, void* context) {
    ZoltSceneSetupTimerData* data = setup_timer_data_of(context);
    // Stored before the filter runs, because setup_timer_filter takes the mode from the data and
    // not from the item.
    data->timer_config.mode = static_cast<ZoltTimerMode>(var_item_get_value(item));
    setup_timer_filter(data);
}

void setup_timer_time_changed(VarItem* item, void* context) {
    // This and the callbacks below change only the scene's copy; the engine and the settings see
    // nothing until setup_timer_exit.
    setup_timer_data_of(context)->timer_config.time_mn = static_cast<uint32_t>(var_item_get_value(item));
}

void setup_timer_work_changed(VarItem* item, void* context) {
    setup_timer_data_of(context)->timer_config.work_time_mn = static_cast<uint32_t>(var_item_get_value(item));
}

void setup_timer_rest_changed(VarItem* item, void* context) {
    setup_timer_data_of(context)->timer_config.rest_time_mn = static_cast<uint32_t>(var_item_get_value(item));
}

void setup_timer_cycles_changed(VarItem* item, void* context) {
    setup_timer_data_of(context)->timer_config.cycle_count = static_cast<uint32_t>(var_item_get_value(item));
}

void setup_timer_autostart_changed(VarItem* item, void* context) {
    // The switch holds an integer: zero is off and anything else on, matching the 1 or 0 that
    // setup_timer_fill puts in.
    setup_timer_data_of(context)->timer_config.enable_autostart = var_item_get_value(item) != 0;
}

void setup_timer_demo_changed(VarItem* item, void* context) {
    setup_timer_data_of(context)->timer_config.enable_demo_mode = var_item_get_value(item) != 0;
}

/** The callbacks of one list: the front's, or none for the back. */
struct SetupTimerCallbacks {
    // The order matters, as setup_timer_enter fills these members by position. All of them share
    // one type, so a swapped pair would compile and write to the wrong setting.
    VarItemChangeCallback mode, time, work, rest, cycles, autostart, demo;
};

// Builds one list from the configuration; the caller holds the GUI lock. Both displays go through
// here, so their rows have the same order, ranges and steps and stay aligned while the same keys
// move them.
void setup_timer_fill(ZoltSetupTimerContainer* container, const ZoltTimerConfig* config,
                      const SetupTimerCallbacks& cb, void* context) {
    VarItemList* list = container->list;
    const char** names = const_cast<const char**>(zolt_timer_get_mode_names());
    VarItem* mode = var_item_list_add_selector(list, "Mode", nullptr, names, ZoltTimerModeMax, cb.mode, context);
    // The selector's value is the position in the names array, and setup_timer_mode_changed casts
    // it straight back to the enum. The names must therefore stand in enum order.
    var_item_set_value(mode, config->mode);
    VarItem** items = container->items;
    // Each slot number is also the column in is_shown_table, so a new item needs its enum entry,
    // its row here and its column there together.
    items[ZoltSetupTimerItemTime] = var_item_list_add_timebox(
        list, "Time", ZOLT_SETTINGS_TIME_MN_MIN, ZOLT_SETTINGS_TIME_MN_MAX, ZOLT_SETTINGS_MINUTES_STEP, cb.time, context);
    var_item_set_value(items[ZoltSetupTimerItemTime], static_cast<int32_t>(config->time_mn));
    items[ZoltSetupTimerItemWork] =
        var_item_list_add_timebox(list, "Work", ZOLT_SETTINGS_PERIOD_MN_MIN, ZOLT_SETTINGS_PERIOD_MN_MAX,
                                  ZOLT_SETTINGS_MINUTES_STEP, cb.work, context);
    var_item_set_value(items[ZoltSetupTimerItemWork], static_cast<int32_t>(config->work_time_mn));
    items[ZoltSetupTimerItemRest] =
        var_item_list_add_timebox(list, "Rest", ZOLT_SETTINGS_PERIOD_MN_MIN, ZOLT_SETTINGS_PERIOD_MN_MAX,
                                  ZOLT_SETTINGS_MINUTES_STEP, cb.rest, context);
    var_item_set_value(items[ZoltSetupTimerItemRest], static_cast<int32_t>(config->rest_time_mn));
    items[ZoltSetupTimerItemCycles] = var_item_list_add_spinbox(
        list, "Cycles", nullptr, ZOLT_SETTINGS_CYCLE_COUNT_MIN, ZOLT_SETTINGS_CYCLE_COUNT_MAX, 1, cb.cycles, context);
    var_item_set_value(items[ZoltSetupTimerItemCycles], static_cast<int32_t>(config->cycle_count));
    items[ZoltSetupTimerItemAutostart] = var_item_list_add_switch(list, "Autostart", cb.autostart, context);
    var_item_set_value(items[ZoltSetupTimerItemAutostart], config->enable_autostart ? 1 : 0);
    // Kept out of the items array, like Mode above, so the filter never hides it: in Infinite mode
    // these two are the rows left.
    VarItem* demo = var_item_list_add_switch(list, "Demo mode", cb.demo, context);
    var_item_set_value(demo, config->enable_demo_mode ? 1 : 0);
}

void setup_timer_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupTimerData*>(zolt_scene_data(app));
    // Editing starts from the settings, not from the engine. setup_timer_exit writes the same
    // configuration to both, which keeps them equal after a visit.
    data->timer_config = app->settings.timer_config;
    const SetupTimerCallbacks front = {setup_timer_mode_changed,   setup_timer_time_changed,
                                       setup_timer_work_changed,   setup_timer_rest_changed,
                                       setup_timer_cycles_changed, setup_timer_autostart_changed,
                                       setup_timer_demo_changed};
    // All members are null, so the back list only displays and does not write the configuration a
    // second time.
    const SetupTimerCallbacks back = {};
    // Indexed by display number, so the order here has to follow the GuiDisplayId values.
    Widget* windows[GuiDisplayIdMax] = {app->front_window, app->back_window};
    gui_lock(app->gui);
    for(uint32_t display = 0; display < GuiDisplayIdMax; display++) {
        ZoltSetupTimerContainer* container = &data->containers[display];
        container->list = var_item_list_alloc(windows[display]);
        // The data pointer becomes the callbacks' context and must stay valid as long as the lists
        // do; the exit function frees the lists before it clears the data.
        setup_timer_fill(container, &data->timer_config, display == GuiDisplayIdFront ? front : back, data);
    }
    // Has to wait until both lists are filled: the filter walks the items of both containers, and
    // the second one's pointers are not set during the first pass.
    setup_timer_filter(data);
    gui_unlock(app->gui);
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    // Removes the "TIMER" entry that setup_event pushed. Nothing is saved here; that is left to
    // the exit function, which also covers leaving by other ways.
    if(event->type == SceneManagerEventTypeBack) zolt_pop_location(zolt_app_of(context));
    return false;  // back to Setup
}

void setup_timer_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupTimerData*>(zolt_scene_data(app));
    // Under the lock the front list's last writes are all in.
    gui_lock(app->gui);
    // With the lists gone no change callback can run any more, so the copy taken next is final.
    for(ZoltSetupTimerContainer& container : data->containers) var_item_list_free(container.list);
    // A local copy is needed because the scene's data is cleared before the configuration is
    // handed on.
    const ZoltTimerConfig config = data->timer_config;
    gui_unlock(app->gui);
    *data = {};
    // The engine, the settings in memory and the file are updated after the lock is released, so
    // the GUI thread is not held up by the save.
    zolt_timer_set_config(app->zolt_timer, &config);
    // Must come before the save, which writes app->settings. The next setup_timer_enter also reads
    // its starting values from here.
    app->settings.timer_config = config;
    // Saved even when nothing changed; a failed save leaves the file as it was.
    zolt_settings_save(&app->settings);
}

} // namespace

// The size given here is that of the scene's data, which holds the edited configuration and both
// lists' containers.
extern "C" const Scene zolt_scene_setup_timer = {setup_timer_enter, setup_timer_exit, setup_timer_event,
                                                 sizeof(ZoltSceneSetupTimerData)};
