#include "power_test_support.h"

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <gtest/gtest.h>
#include <sim/chip/i2c.h>
#include <sim/kernel/time.h>


#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"

namespace power_test {

std::vector<uint8_t> Rig::take_events() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<uint8_t> out;
    out.swap(events);
    return out;
}

namespace {

void on_power_event(const void* message, void* context) {
    Rig* rig = static_cast<Rig*>(context);
    std::lock_guard<std::mutex> lock(rig->m);
    rig->events.push_back(static_cast<const PowerEvent*>(message)->type);
}

int32_t worker_body(void* context) {
    Worker* worker = static_cast<Worker*>(context);
    worker->body();
    worker->done = true;
    return 0;
}

}  // namespace

void settle() {
    for(int round = 0; round < 3; round++) {
        hal_test_settle_interrupts();
        sim::kernel::time_settle();
    }
}

// One move of the clock: it settles before every tick it steps (interrupts,
// threads and the models' own threads) and jumps the ticks at which nothing is
// due, so a long wait costs a few hand-offs between host threads, not several a
// millisecond (which a loaded host makes slow).
void advance(uint32_t ms) {
    settle();
    sim::kernel::time_advance(ms);
    settle();
}

void worker_start(Worker& worker) {
    worker.thread = vexa_thread_alloc_ex("PowerTestWorker", 4096, worker_body, &worker);
    vexa_thread_start(worker.thread);
}

void worker_finish(Worker& worker, uint32_t limit_ms) {
    for(uint32_t i = 0; i < limit_ms && !worker.done; i++) advance(1);
    ASSERT_TRUE(worker.done) << "the worker never finished";
    vexa_thread_join(worker.thread);
    vexa_thread_free(worker.thread);
    worker.thread = nullptr;
}

std::string log_text() { return vexa_test_log_text(); }

void with_power(const RigOptions& options, const std::function<void(Rig&)>& body) {
    vexa_test_boot([&] {
        vexa_test_log_capture();
        vexa_log_set_level(VexaLogLevelDebug);
        vexa_hal_cortex_init_early();
        vexa_hal_bus_init_early();
        vexa_hal_resources_init_early();
        vexa_hal_i2c_init_early();
        vexa_hal_interrupt_init();

        // Never destroyed: the service keeps running into it after the body.
        Rig* rig = new Rig;
        if(options.charger) {
            rig->charger = new sim::board::Charger;
            rig->charger->set_scenario(options.scenario);
            if(options.record_power_actions) {
                rig->charger->set_power_action([rig](sim::board::PowerAction action) {
                    std::lock_guard<std::mutex> lock(rig->m);
                    rig->actions.push_back(action);
                });
            }
            sim::chip::i2c_attach(sim::board::kChargerAddress, rig->charger);
        }

        VexaThread* thread = vexa_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        vexa_thread_start(thread);
        for(int i = 0; i < 100 && !vexa_record_exists(RECORD_POWER); i++) advance(1);
        rig->power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
        vexa_pubsub_subscribe(power_get_pubsub(rig->power), on_power_event, rig);
        settle();
        body(*rig);
    });
}

}  // namespace power_test
