#include "intercom_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/kernel.h"
#include "core/record.h"
#include "sim/chip/core.h"
#include "sim/chip/dma.h"
#include "sim/kernel/time.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_test_boot.h"

namespace intercom_test {
namespace {

void fail(const char* what) {
    std::fprintf(stderr, "intercom test: %s\n", what);
    std::abort();
}

bool interrupts_pending() {
    sim::chip::mask_lock().lock();
    const bool work = sim::chip::interrupt_work_pending();
    sim::chip::mask_lock().unlock();
    return work;
}

// The emulator's clock: the kernel tick as the test moves it (outlives the body).
std::atomic<uint64_t> device_ms{0};

int32_t worker_body(void* context) {
    Worker* w = static_cast<Worker*>(context);
    w->body();
    w->done = true;
    return 0;
}

} // namespace

// Moves: what the emulator has counted so far, every byte it put on the wire
// included (junk ahead of a frame moves no frame byte).
uint64_t progress(Rig& rig) {
    const sim::coprocessor::LinkStats s = rig.coprocessor->stats();
    return s.bytes_in + s.bytes_out + s.echo_bytes_out + s.syncs + s.sync_requests + s.boots +
           rig.coprocessor->pending_out();
}

void settle(Rig& rig) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each side may wake another (a DMA block ends, its interrupt wakes the
    // receive thread, which starts the next block, which lets the emulator
    // send): settled when a whole round moved nothing.
    uint64_t before = progress(rig);
    for(;;) {
        sim::chip::dma_settle(sim::chip::DmaController::Gpdma1);
        if(!rig.coprocessor->wait_idle()) fail("the emulator never settled");
        sim::kernel::time_settle();
        while(interrupts_pending()) {
            if(std::chrono::steady_clock::now() >= deadline) fail("interrupts never settled");
            std::this_thread::yield();
        }
        sim::kernel::time_settle();
        sim::chip::dma_settle(sim::chip::DmaController::Gpdma1);
        const uint64_t after = progress(rig);
        // The emulator may have filled the receiver again between the DMA's settling and
        // this look (it then waits for the firmware's RTS and reads as idle while the DMA
        // has bytes to move): settled only when nothing moved across the look either.
        const bool quiet = rig.coprocessor->idle() && !interrupts_pending();
        sim::chip::dma_settle(sim::chip::DmaController::Gpdma1);
        const uint64_t last = progress(rig);
        if(quiet && after == before && last == after && rig.coprocessor->idle() && !interrupts_pending()) return;
        before = last;
        if(std::chrono::steady_clock::now() >= deadline) fail("the link never settled");
    }
}

void advance(Rig& rig, uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) {
        settle(rig);
        sim::kernel::time_advance(1);
        rig.now++;
        device_ms++;
    }
    settle(rig);
}

bool advance_until(Rig& rig, const std::function<bool()>& done, uint32_t limit_ms) {
    for(uint32_t i = 0; i < limit_ms; i++) {
        settle(rig);
        if(done()) return true;
        sim::kernel::time_advance(1);
        rig.now++;
        device_ms++;
    }
    settle(rig);
    return done();
}

std::string log_text() { return vexa_test_log_text(); }

size_t log_count(const std::string& text) {
    const std::string log = log_text();
    size_t n = 0;
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) n++;
    return n;
}

void worker_start(Worker& worker, const char* name) {
    worker.thread = vexa_thread_alloc_ex(name, 4096, worker_body, &worker);
    vexa_thread_start(worker.thread);
}

void worker_join(Worker& worker) {
    // The join polls on the kernel's clock, which only the test moves: wait
    // (bounded, in host time) until the thread has stopped, so it returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(vexa_thread_get_state(worker.thread) != VexaThreadStateStopped) {
        if(std::chrono::steady_clock::now() >= deadline) fail("a worker never stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    vexa_thread_join(worker.thread);
    vexa_thread_free(worker.thread);
    worker.thread = nullptr;
}

void with_link(const RigOptions& options, const std::function<void(Rig&)>& body) {
    VexaTestBoot boot;
    boot.clock = options.real_clock ? sim::kernel::ClockMode::Real : sim::kernel::ClockMode::Manual;
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        vexa_hal_bus_init_early();
        vexa_hal_dma_init_early();
        vexa_hal_resources_init_early();
        vexa_hal_serial_control_init();
        vexa_hal_interrupt_init();

        Rig rig;
        sim::coprocessor::Options o;
        if(!options.real_clock) o.now_ms = [] { return device_ms.load(); };
        o.control = false;
        o.cts_drive = options.cts_drive;
        o.paced_wire = options.paced_wire;
        // Never destroyed: the firmware keeps running into it after the body.
        auto& coprocessor = *new sim::coprocessor::Coprocessor(o);
        coprocessor.set_faults(options.faults);
        if(options.keys) {
            coprocessor.add_service(sim::coprocessor::keys_service_make());
            coprocessor.add_service(sim::coprocessor::status_lights_service_make());
        }
        rig.coprocessor = &coprocessor;

        VexaThread* service = vexa_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        vexa_thread_set_appid(service, "intercom");
        vexa_thread_start(service);
        if(options.real_clock) {
            // Host time: wait (bounded) instead of moving the clock.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while(!(vexa_record_exists(RECORD_INTERCOM) && coprocessor.state() == sim::coprocessor::LinkState::Synced)) {
                if(std::chrono::steady_clock::now() >= deadline) fail("the link never came up");
                vexa_delay_ms(1);
            }
            rig.intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
            vexa_delay_ms(300);
            body(rig);
            return;
        }
        if(!advance_until(rig, [] { return vexa_record_exists(RECORD_INTERCOM); }, 100)) fail("no record");
        rig.intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
        if(options.wait_sync) {
            // Up once the emulator has synchronised and the gate is open.
            const bool up = advance_until(
                rig, [&] {
                    return coprocessor.state() == sim::coprocessor::LinkState::Synced &&
                           vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
                },
                options.max_boot_ms);
            if(!up) fail("the link never came up");
            // The emulator sends its first frames a while after the handshake.
            advance(rig, 60);
        }
        body(rig);
        settle(rig);
        // The service runs for ever: keep the emulator's peers quiet from here on.
        coprocessor.set_faults(sim::coprocessor::Faults{.silence = true, .stall = true});
        settle(rig);
    });
}

void with_link(const std::function<void(Rig&)>& body) { with_link(RigOptions{}, body); }

} // namespace intercom_test
