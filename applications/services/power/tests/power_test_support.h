// The power service on the simulated kernel's manual clock with a charger
// model of its own on I2C1: events from the hub and the charger's power-switch
// actions are recorded for the tests.
#pragma once

#include <core/thread.h>
#include <sim/board/charger.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "power_i.h"

namespace power_test {

struct Rig {
    sim::board::Charger* charger = nullptr;
    Power* power = nullptr;

    std::mutex m;
    std::vector<uint8_t> events;
    std::vector<sim::board::PowerAction> actions;

    std::vector<uint8_t> take_events();
};

struct RigOptions {
    sim::board::PowerScenario scenario;
    bool charger = true;             // a charger on the bus
    bool record_power_actions = true; // else the model ends the process (reset, power-off)
};

/** Boots core and HAL, starts "PowerSrv", subscribes to its hub and runs `body`. */
void with_power(const RigOptions& options, const std::function<void(Rig&)>& body);

/** Lets interrupts and woken threads finish what they can without the clock. */
void settle();
/** Moves the clock on `ms` milliseconds. */
void advance(uint32_t ms);

/** Runs `body` on a firmware thread (for calls that wait on the clock). */
struct Worker {
    std::function<void()> body;
    VexaThread* thread = nullptr;
    std::atomic<bool> done{false};
};
void worker_start(Worker& worker);
/** Advances the clock until the worker is done (bounded), then frees it. */
void worker_finish(Worker& worker, uint32_t limit_ms);

std::string log_text();

}  // namespace power_test
