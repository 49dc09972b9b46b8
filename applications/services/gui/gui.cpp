// The GUI service: start-up, the two displays with their flushes, the layer roots and the
// record's calls.
#include "gui_i.h"

#include "lv_themes.h"

#include "core/check.h"
#include "core/log.h"
#include "core/kernel.h"
#include "core/record.h"

#include <cstdlib>

namespace {

// A frame goes to the panel's service once the whole refresh is in the buffer: with one
// buffer in direct mode the earlier areas of a refresh would hand on a half-drawn frame.
void gui_display_flush(lv_display_t* disp, uint8_t* px_map, void (*send)(void* driver, const uint8_t* frame)) {
    // The GuiDisplay was stored as user data by gui_display_init before the flush callback was
    // set, so a null here means a display built some other way.
    GuiDisplay* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    vexa_check(display);
    // In direct mode LVGL hands over the start of the screen-sized buffer, whichever area was
    // redrawn. The panel service is given this pointer as a whole frame, so an address inside the
    // buffer would shift the picture.
    vexa_check(px_map == display->draw_buffer);
    if(lv_display_flush_is_last(disp)) send(display->driver, px_map);
    // Acknowledged for each area, including those not sent: LVGL waits for this before it goes on
    // drawing.
    lv_display_flush_ready(disp);
}

// The driver pointer is the record opened for the same table row, which is what makes this cast
// valid.
void gui_front_send(void* driver, const uint8_t* frame) {
    front_display_draw(static_cast<FrontDisplaySrv*>(driver), frame);
}

void gui_back_send(void* driver, const uint8_t* frame) {
    back_display_draw(static_cast<BackDisplaySrv*>(driver), frame);
}

void gui_front_flush_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    gui_display_flush(disp, px_map, gui_front_send);
}

void gui_back_flush_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    gui_display_flush(disp, px_map, gui_back_send);
}

// What differs between the two displays; gui_display_init handles the rest the same way for both.
struct GuiDisplayConfig {
    const char* record;
    lv_color_format_t color_format;
    uint32_t bytes_per_pixel;
    lv_display_flush_cb_t flush;
    lv_theme_t* (*theme_alloc)(lv_display_t* disp);
};

// Indexed by GuiDisplayId, so the rows must keep the order of that enum.
constexpr GuiDisplayConfig gui_display_configs[GuiDisplayIdMax] = {
    {RECORD_FRONT_DISPLAY, LV_COLOR_FORMAT_RGB888, 3, gui_front_flush_callback, lv_theme_front_alloc},
    {RECORD_BACK_DISPLAY, LV_COLOR_FORMAT_L8, 1, gui_back_flush_callback, lv_theme_back_alloc},
};

void gui_display_init(Gui* gui, GuiDisplayId id, int32_t width, int32_t height) {
    const GuiDisplayConfig& config = gui_display_configs[id];
    GuiDisplay* display = &gui->displays[id];
    // One full screen: a 72 by 16 panel in RGB888 needs 72 * 16 * 3 = 3456 bytes.
    const uint32_t size = static_cast<uint32_t>(width * height) * config.bytes_per_pixel;
    display->draw_buffer = static_cast<uint8_t*>(std::malloc(size));
    display->lv_display = lv_display_create(width, height);
    display->driver = vexa_record_open(config.record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, config.flush);
    // Set before the buffers, because LVGL derives the row stride from the color format when it
    // takes them.
    lv_display_set_color_format(display->lv_display, config.color_format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, config.theme_alloc(display->lv_display));
}

// For the back display's Main layer each call creates a new object, so gui_layers_init calls this
// once per slot and keeps the result. The other roots are objects LVGL already owns.
lv_obj_t* gui_get_layer_root(Gui* gui, GuiDisplayId display_id, GuiLayerId layer_id) {
    lv_display_t* disp = gui->displays[display_id].lv_display;
    switch(layer_id) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(disp);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(disp);
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(disp);
    case GuiLayerIdMain:
    default:
        break;
    }
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    if(display_id == GuiDisplayIdFront) return screen;
    // The back display's right-hand strip belongs to the status bar on the System layer.
    lv_obj_t* main_root = lv_obj_create(screen);
    lv_obj_set_pos(main_root, 0, 0);
    lv_obj_set_size(main_root, lv_display_get_horizontal_resolution(disp) - GUI_BACK_STATUS_BAR_WIDTH,
                    lv_display_get_vertical_resolution(disp));
    return main_root;
}

// Needs both displays to exist, as the roots are taken from them.
void gui_layers_init(Gui* gui) {
    for(uint8_t layer = 0; layer < GuiLayerIdMax; layer++) {
        for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
            lv_obj_t*& root = gui->layers[layer].root_objs[display];
            vexa_check(root == nullptr);
            root = gui_get_layer_root(gui, static_cast<GuiDisplayId>(display), static_cast<GuiLayerId>(layer));
            // LVGL objects scroll by default; without this, content larger than a root could move
            // the whole layer.
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
        }
        gui->layers[layer].input_list = nullptr;
        gui->layers[layer].input_walks = 0;
    }
}

// Runs on "InputSrv" with the hub held: a put that waited for a stalled GUI thread would stop
// all input for good, so an event that finds the queue full is dropped.
void gui_input_events_callback(const void* message, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    if(vexa_message_queue_put(gui->input_queue, message, 0) != VexaStatusOk) {
        VEXA_LOG_W(GUI_TAG, "Input event dropped, queue full");
    }
}

void gui_input_queue_callback(void* object, void* context) {
    (void)object;
    Gui* gui = static_cast<Gui*>(context);
    // Held over the whole batch, so routing an event cannot interleave with a thread that holds
    // gui_lock.
    lv_lock();
    InputEvent event;
    // The zero timeout ends the loop once the queue is empty; events arriving meanwhile are
    // handled in the same run.
    while(vexa_message_queue_get(gui->input_queue, &event, 0) == VexaStatusOk) {
        gui_input_route(gui, &event);
    }
    lv_unlock();
}

void gui_tick_callback(void* context) {
    (void)context;
    // LVGL takes its own lock in here. Drawing and the flush callbacks run inside this call, on
    // the event loop's thread.
    lv_timer_handler();
}

} // namespace

extern "C" {

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(std::malloc(sizeof(Gui)));
    gui->power = static_cast<Power*>(vexa_record_open(RECORD_POWER));

    gui->event_loop = vexa_event_loop_alloc();
    gui->input_queue = vexa_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    // This and the tick are only registered here; they first run when gui_srv enters the loop,
    // after the displays and layers are built.
    vexa_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VexaEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    vexa_event_loop_tick_set(gui->event_loop, vexa_ms_to_ticks(GUI_TICK_PERIOD_MS), gui_tick_callback, gui);

    lv_init();
    gui_lvgl_fs_register(static_cast<Storage*>(vexa_record_open(RECORD_STORAGE)));
    lv_tick_set_cb(vexa_get_tick);
    lv_delay_set_cb(vexa_delay_ms);
    lv_log_register_print_cb(gui_lvgl_log_print);

    gui_display_init(gui, GuiDisplayIdFront, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT);
    gui_display_init(gui, GuiDisplayIdBack, static_cast<int32_t>(back_display_get_width()),
                     static_cast<int32_t>(back_display_get_height()));
    gui_layers_init(gui);

    VexaPubSub* input_events = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
    // Events can arrive from the input thread as soon as this returns, so the queue must already
    // exist. They wait there until the loop starts.
    vexa_pubsub_subscribe(input_events, gui_input_events_callback, gui);

    // Published last, so whoever opens the record finds the displays and layer roots complete.
    vexa_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    // The GUI never stops: a stop request only ends one run of the loop.
    for(;;) vexa_event_loop_run(gui->event_loop);
}

// This is LVGL's single global lock, so it covers both displays and also holds back input routing
// and drawing. Each call needs a matching gui_unlock.
void gui_lock(Gui* gui) {
    vexa_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vexa_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    vexa_check(gui);
    vexa_check(layer_id < GuiLayerIdMax);
    // Points into the Gui itself, so the caller must not free it.
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    vexa_check(layer);
    vexa_check(display_id < GuiDisplayIdMax);
    // A Widget is an LVGL object under another type. The layer keeps this pointer, so callers may
    // add children but must not delete the root.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    vexa_check(gui);
    vexa_check(display_id < GuiDisplayIdMax);
    // The live buffer LVGL draws into, not a copy: hold gui_lock while reading, or a refresh may
    // change it midway. The front has three bytes a pixel, the back one.
    return gui->displays[display_id].draw_buffer;
}

} // extern "C"
