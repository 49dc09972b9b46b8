#pragma once

// The display services on the simulated kernel in manual time: the core, the real storage
// service over a fresh card image (for their settings files), the board's HAL and stand-ins
// for the records they open of services that are not built here ("power",
// "light_sensor_events"), driven through those records' interfaces.

#include "core/pubsub.h"

#include <cstdint>
#include <functional>
#include <string>

namespace display_test {

/** The light-sensor service's event, as it publishes it on "light_sensor_events". */
struct LightEvent {
    uint8_t type;
    uint8_t light_level;
};

struct Env {
    VexaPubSub* light_sensor_events = nullptr;
    /** Publishes a level change as the light-sensor service does, and lets the services settle. */
    void light_level(uint8_t level, uint8_t type = 0) const;
    /** The service's settings file on the card, as JSON text ("" when missing). */
    std::string settings(const char* appid) const;
    /** Writes the service's settings file before it starts. */
    void write_settings(const char* appid, const std::string& json) const;
};

/** Boots the core, the storage service and the HAL's early and thread steps used by the
 *  displays, creates the stand-in records and runs `body` on a core thread. */
void run(const std::function<void(Env&)>& body, bool real_time = false);

/** Waits (bounded by `seconds` of host time) until `done` holds; false on the time-out. */
bool wait_until(const std::function<bool()>& done, unsigned seconds = 30);

/** Waits until every handler raised so far has run and every thread waits. */
void settle();

/** Starts a service thread with its application id and waits until `record` exists. */
void *start_service(const char* name, const char* appid, uint32_t stack, int32_t (*entry)(void*), const char* record);

} // namespace display_test
