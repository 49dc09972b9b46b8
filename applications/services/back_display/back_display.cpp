// The back display service: packs the GUI's grey frames into a double buffer
// and writes the newest one at once into the half of the OLED controller's RAM
// the panel does not show, then points the start line at it, which the
// controller takes at its next frame: a refresh never tears and never waits for
// the frame-sync edge. Contrast from the setting or the light level.
#include "back_display_i.h"
#include "light_sensor.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include <cstdlib>
#include "core/record.h"
#include "core/thread.h"

#include "toolbox/json_config.h"
#include "ssd1320.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

#include <cmath>

namespace {

constexpr uint8_t kContrastMin = 1;
constexpr uint8_t kContrastMax = 118;
// Edges in a row a stream of frames may keep from showing anything new by replacing the
// frame that waits for them.
constexpr uint8_t kLateEdgesMax = 2;
// A waiting frame is not replaced this close to the next edge (beyond the last write's
// time): the newer frame waits for the edge instead of letting it go by.
constexpr uint32_t kEdgeMarginTicks = 2;
// A longer gap between two edges is not a frame period (the panel slept).
constexpr uint32_t kPeriodTicksMax = 50;

void back_display_lock(VexaMutex* mutex) {
    vexa_check(vexa_mutex_acquire(mutex, VexaWaitForever) == VexaStatusOk);
}

void back_display_unlock(VexaMutex* mutex) {
    vexa_check(vexa_mutex_release(mutex) == VexaStatusOk);
}

void back_display_update_brightness(BackDisplaySrv* instance) {
    const uint8_t contrast = instance->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO
                                 ? instance->sensor_contrast
                                 : back_display_contrast_fixed(instance->brightness_override);
    ssd1320_set_contrast(contrast);
}

// The half the edges so far leave on the panel: any edge after the last start-line
// command has taken it. Returns the count it looked at.
uint32_t back_display_sync_edges(BackDisplaySrv* instance) {
    const uint32_t edges = back_display_frame_edges(instance);
    if(edges != instance->start_edges) {
        instance->shown_half = instance->start_half;
        instance->shown_known = true;
    }
    return edges;
}

// Points the start line at `half`; `before` is the count read (and synced) just before.
// An edge seen during the command may have taken it or the previous line: which half
// shows is then unknown until the next edge.
void back_display_point(BackDisplaySrv* instance, uint8_t half, uint32_t before) {
    ssd1320_set_start_line(static_cast<uint8_t>(half * SSD1320_PANEL_ROWS));
    const uint32_t after = back_display_frame_edges(instance);
    instance->start_half = half;
    instance->start_edges = after;
    if(after != before) instance->shown_known = false;
}

// The next edge is due before a frame written now would be in place.
bool back_display_edge_near(BackDisplaySrv* instance) {
    VEXA_CRITICAL_ENTER();
    const uint32_t edge_tick = instance->edge_tick;
    const uint32_t period = instance->period_ticks;
    VEXA_CRITICAL_EXIT();
    if(period == 0) return false;
    const uint32_t elapsed = vexa_get_tick() - edge_tick;
    return elapsed + instance->write_ticks + kEdgeMarginTicks >= period && elapsed <= period + kEdgeMarginTicks;
}

// Writes send_buffer into the half the panel does not show and flips to it; false when
// no half may be written before the next edge.
bool back_display_put(BackDisplaySrv* instance) {
    uint32_t before = back_display_sync_edges(instance);
    if(!instance->shown_known) return false;
    bool again = false;
    if(instance->start_half != instance->shown_half) {
        // The previous frame waits for the next edge in the other half. Its start line is
        // taken back so that this newer frame replaces it there, unless replacing has let
        // kLateEdgesMax edges in a row go by: then it is shown first, so that a stream of
        // frames in step with the edges cannot hold the panel still.
        if(instance->late_edges >= kLateEdgesMax || back_display_edge_near(instance)) return false;
        const uint8_t waiting = instance->start_half;
        back_display_point(instance, instance->shown_half, before);
        if(!instance->shown_known) {
            // An edge came with it: point at the waiting frame again, which the next edge shows.
            back_display_point(instance, waiting, back_display_sync_edges(instance));
            return false;
        }
        before = instance->start_edges;
        again = true;
    }
    const uint8_t hidden = static_cast<uint8_t>(1U - instance->shown_half);
    const uint32_t write_start = vexa_get_tick();
    ssd1320_draw_rows(instance->send_buffer, static_cast<uint8_t>(hidden * SSD1320_PANEL_ROWS));
    // With the start line on the shown half an edge during the write shows that half again.
    const uint32_t written = back_display_sync_edges(instance);
    instance->late_edges = again ? static_cast<uint8_t>(instance->late_edges + (written != before ? 1U : 0U)) : 0U;
    back_display_point(instance, hidden, written);
    instance->write_ticks = vexa_get_tick() - write_start;
    return true;
}

void back_display_event_callback(uint32_t events, void* context) {
    auto* instance = static_cast<BackDisplaySrv*>(context);
    if(events & BackDisplayEventFrame) {
        // A frame drawn while the previous one's event was being taken raises the event
        // once more after that swap; only a buffer holding a new frame is swapped in.
        back_display_lock(instance->buffers_mutex);
        if(instance->drawn) {
            uint8_t* sent = instance->send_buffer;
            instance->send_buffer = instance->draw_buffer;
            instance->draw_buffer = sent;
            instance->drawn = false;
            instance->dirty = true;
        }
        back_display_unlock(instance->buffers_mutex);
    }
    if((events & (BackDisplayEventFrame | BackDisplayEventFrameSync)) && instance->dirty &&
       back_display_put(instance)) {
        instance->dirty = false;
    }
    back_display_lock(instance->property_mutex);
    if(events & BackDisplayEventContrast) back_display_update_brightness(instance);
    if(events & BackDisplayEventSleep) ssd1320_sleep_mode(instance->sleep_holders > 0);
    if(events & BackDisplayEventSave) {
        json_config_write_single_int(
            BACK_DISPLAY_SETTINGS_PATH, BACK_DISPLAY_SETTINGS_KEY, static_cast<int>(instance->brightness_override));
    }
    back_display_unlock(instance->property_mutex);
}

void back_display_light_sensor_callback(const void* message, void* context) {
    const auto* event = static_cast<const BackDisplayLightSensorEvent*>(message);
    auto* instance = static_cast<BackDisplaySrv*>(context);
    if(event->type != BACK_DISPLAY_LIGHT_LEVEL_CHANGED) return;
    back_display_lock(instance->property_mutex);
    instance->sensor_contrast = back_display_contrast_auto(event->light_level);
    back_display_unlock(instance->property_mutex);
    vexa_event_loop_set_custom_event(instance->event_loop, BackDisplayEventContrast);
}

// Interrupt context: the count, the time, and an event bit.
void back_display_frame_sync_callback(void* context) {
    auto* instance = static_cast<BackDisplaySrv*>(context);
    const uint32_t now = vexa_get_tick();
    const uint32_t gap = now - instance->edge_tick;
    if(instance->frame_edges > 0 && gap > 0 && gap <= kPeriodTicksMax) instance->period_ticks = gap;
    instance->edge_tick = now;
    instance->frame_edges++;
    vexa_event_loop_set_custom_event(instance->event_loop, BackDisplayEventFrameSync);
}

}  // namespace

extern "C" {

void buffer_l8_to_l4(const uint8_t* in, uint8_t* out, uint32_t out_size) {
    for(uint32_t i = 0; i < out_size; i++) {
        out[i] = static_cast<uint8_t>((in[2 * i + 1] & 0xF0U) | (in[2 * i] >> 4));
    }
}

uint8_t back_display_contrast_fixed(uint32_t brightness) {
    const uint32_t b = brightness < 100U ? brightness : 100U;
    return static_cast<uint8_t>(b * 117U / 100U + 1U);
}

uint8_t back_display_contrast_auto(uint8_t light_level) {
    const float level = light_level < 10U ? static_cast<float>(light_level) : 10.0f;
    const int contrast = static_cast<int>(powf(1.3242648f, level) * 7.1433773f);
    if(contrast < kContrastMin) return kContrastMin;
    if(contrast > kContrastMax) return kContrastMax;
    return static_cast<uint8_t>(contrast);
}

void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data) {
    vexa_check(back_display != nullptr);
    vexa_check(data != nullptr);
    back_display_lock(back_display->buffers_mutex);
    buffer_l8_to_l4(data, back_display->draw_buffer, BACK_DISPLAY_PACKED_SIZE);
    back_display->drawn = true;
    back_display_unlock(back_display->buffers_mutex);
    vexa_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventFrame);
}

void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness) {
    vexa_check(back_display != nullptr);
    back_display_lock(back_display->property_mutex);
    back_display->brightness_override = brightness;
    back_display_unlock(back_display->property_mutex);
    vexa_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventContrast | BackDisplayEventSave);
}

uint8_t back_display_get_brightness(BackDisplaySrv* back_display) {
    vexa_check(back_display != nullptr);
    return static_cast<uint8_t>(back_display->brightness_override);
}

void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep) {
    vexa_check(back_display != nullptr);
    back_display_lock(back_display->property_mutex);
    if(sleep) {
        back_display->sleep_holders++;
    } else {
        // A release without its request is the caller's broken contract, not
        // an underflow that would keep the panel asleep for good.
        vexa_check(back_display->sleep_holders > 0, "BackDisplaySrv: unpaired sleep release");
        back_display->sleep_holders--;
    }
    back_display_unlock(back_display->property_mutex);
    vexa_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventSleep);
}

uint32_t back_display_frame_edges(BackDisplaySrv* instance) {
    // Masked, the interrupt is either done (counted, flag cleared) or not begun (flagged).
    VEXA_CRITICAL_ENTER();
    const uint32_t edges = instance->frame_edges + (vexa_hal_gpio_int_pending(&gpio_back_display_fr) ? 1U : 0U);
    VEXA_CRITICAL_EXIT();
    return edges;
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

BackDisplaySrv* back_display_alloc(void) {
    auto* instance = static_cast<BackDisplaySrv*>(malloc(sizeof(BackDisplaySrv)));
    instance->event_loop = vexa_event_loop_alloc();
    instance->buffers_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->drawn = false;
    instance->dirty = false;
    // The bring-up points the start line at row 0, the half it clears.
    instance->frame_edges = 0;
    instance->shown_half = 0;
    instance->shown_known = true;
    instance->start_half = 0;
    instance->start_edges = 0;
    instance->late_edges = 0;
    instance->edge_tick = 0;
    instance->period_ticks = 0;
    instance->write_ticks = 0;
    instance->property_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);

    // The panel's bring-up (its fixed waits, the cleared RAM) while the card comes up for the
    // settings file; the RAM is dark at any contrast, which is set from the settings below.
    ssd1320_init();
    int brightness = 0;
    const int brightness_default = BACK_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(BACK_DISPLAY_SETTINGS_PATH, BACK_DISPLAY_SETTINGS_KEY, &brightness, &brightness_default);
    instance->brightness_override = static_cast<uint32_t>(brightness) & 0xFFU;
    instance->sensor_contrast = back_display_contrast_auto(0);
    instance->sleep_holders = 0;

    instance->light_sensor_events =
        static_cast<VexaPubSub*>(vexa_record_open(BACK_DISPLAY_RECORD_LIGHT_SENSOR_EVENTS));
    vexa_pubsub_subscribe(instance->light_sensor_events, back_display_light_sensor_callback, instance);
    // The hub announces changes only: a level that settled before this subscription is read.
    if(light_sensor_is_running()) instance->sensor_contrast = back_display_contrast_auto(light_sensor_get_light_level());
    vexa_event_loop_set_custom_event_callback(instance->event_loop, back_display_event_callback, instance);

    back_display_update_brightness(instance);

    vexa_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vexa_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_frame_sync_callback, instance);

    vexa_thread_set_current_priority(VexaThreadPriorityHigh);
    vexa_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

int32_t back_display_srv(void* context) {
    (void)context;
    BackDisplaySrv* instance = back_display_alloc();
    VEXA_LOG_I(BACK_DISPLAY_TAG, "Back Display Service started");
    vexa_event_loop_run(instance->event_loop);
    vexa_crash("Fatal Error");
}

}  // extern "C"
