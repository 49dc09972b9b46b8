/**
 * @file back_display_i.h
 * The service's record and the pure rules it applies (packing, contrast).
 */
#pragma once

#include "back_display.h"

#include "core/event_loop.h"
#include "core/mutex.h"
#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_TAG "BackDisplaySrv"
#define BACK_DISPLAY_SETTINGS_PATH "/data/config.json"
#define BACK_DISPLAY_SETTINGS_KEY "brightness"

/* The light-sensor service's hub and event, as that service publishes them. */
#define BACK_DISPLAY_RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"
typedef struct {
    uint8_t type; /**< 0: the light level changed */
    uint8_t light_level;
} BackDisplayLightSensorEvent;
#define BACK_DISPLAY_LIGHT_LEVEL_CHANGED 0U

/** Custom events of the service loop. */
typedef enum {
    BackDisplayEventFrame = 0x01,
    BackDisplayEventFrameSync = 0x02,
    BackDisplayEventContrast = 0x04,
    BackDisplayEventSave = 0x08,
    BackDisplayEventSleep = 0x10,
} BackDisplayEvent;

struct BackDisplaySrv {
    VexaEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_PACKED_SIZE];
    VexaMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool drawn;  /**< draw_buffer holds a frame not yet swapped in; under buffers_mutex */
    bool dirty;  /**< send_buffer holds a frame not yet in the controller's RAM */
    /* Page flipping: the controller's RAM holds two frames (halves of 80 rows); a frame is
     * written into the half the panel does not show, then the start line is pointed at it,
     * which the controller takes at the start of its next frame (the frame-sync edge). */
    uint32_t frame_edges;  /**< counted by the frame-sync interrupt; read with interrupts masked */
    uint8_t shown_half;    /**< the half the panel shows, while shown_known */
    bool shown_known;      /**< false from a frame that started around a start-line command until the next */
    uint8_t start_half;    /**< the half the start line was last pointed at */
    uint32_t start_edges;  /**< edges counted just after that command: any later edge has taken it */
    uint8_t late_edges;    /**< edges in a row that showed no new frame as a waiting one was replaced */
    uint32_t edge_tick;    /**< kernel tick of the last edge, set by the interrupt */
    uint32_t period_ticks; /**< ticks between the last two edges in a row (0 until known), by the interrupt */
    uint32_t write_ticks;  /**< ticks the last frame's write and flip took */
    VexaPubSub* light_sensor_events;
    VexaMutex* property_mutex;
    uint8_t sensor_contrast;
    uint32_t brightness_override;
    uint32_t sleep_holders;
};

/** Two grey bytes to one: left pixel in the low nibble, upper four bits of each kept. */
void buffer_l8_to_l4(const uint8_t* in, uint8_t* out, uint32_t out_size);
/** The panel contrast of a fixed brightness setting (1..118). */
uint8_t back_display_contrast_fixed(uint32_t brightness);
/** The automatic contrast of a light level (1..118). */
uint8_t back_display_contrast_auto(uint8_t light_level);

BackDisplaySrv* back_display_alloc(void);
/** The frame-sync edges so far, one still flagged but not yet counted included. */
uint32_t back_display_frame_edges(BackDisplaySrv* instance);

#ifdef __cplusplus
}
#endif
