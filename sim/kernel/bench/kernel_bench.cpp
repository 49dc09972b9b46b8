// Kernel round trips on the simulated device: queues, notifications, mutexes,
// and a semaphore given by an interrupt handler to a task.
#include <benchmark/benchmark.h>

#include <atomic>

#include "FreeRTOS.h"
#include "k47_device.h"
#include "queue.h"
#include "semphr.h"
#include "sim/chip/core.h"
#include "sim/test_harness.h"
#include "task.h"

namespace {

// The kernel works in this memory for as long as a task lives, so it is static and each slot
// serves one task: 0 for the queue echo, 1 for the notification echo. The 4096 passed at creation
// counts StackType_t elements, not bytes, and must match the array.
StackType_t helper_stack[2][4096];
StaticTask_t helper_tcb[2];

TaskHandle_t helper(int slot, const char* name, TaskFunction_t code, void* arg) {
    return xTaskCreateStatic(code, name, 4096, arg, 16, helper_stack[slot], &helper_tcb[slot]);
}

struct Queues {
    StaticQueue_t block[2];
    uint32_t storage[2][1];
    QueueHandle_t to = nullptr;
    QueueHandle_t back = nullptr;
};

// Sends each value straight back. A task function must not return, hence the endless loop; it
// sleeps in the receive between rounds.
void echo(void* arg) {
    auto* q = static_cast<Queues*>(arg);
    for(;;) {
        uint32_t v = 0;
        xQueueReceive(q->to, &v, portMAX_DELAY);
        xQueueSend(q->back, &v, portMAX_DELAY);
    }
}

void BM_QueueRoundTrip(benchmark::State& state) {
    // The benchmark library calls this function several times with growing iteration counts, so
    // the queues and the echo task are made once and kept.
    static Queues q;
    if(q.to == nullptr) {
        for(int i = 0; i < 2; i++) {
            QueueHandle_t h = xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(q.storage[i]),
                                                 &q.block[i]);
            (i == 0 ? q.to : q.back) = h;
        }
        // Started only after both handles are set, since the echo may run at once and uses them.
        helper(0, "echo", echo, &q);
    }
    uint32_t v = 0;
    for(auto _ : state) {
        xQueueSend(q.to, &v, portMAX_DELAY);
        xQueueReceive(q.back, &v, portMAX_DELAY);
        v++;
    }
}
BENCHMARK(BM_QueueRoundTrip);

TaskHandle_t notify_peer = nullptr;
TaskHandle_t notify_body = nullptr;

void notify_echo(void*) {
    for(;;) {
        // Index 1 keeps these signals apart from index 0, which the plain notification calls use.
        ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
        xTaskNotifyGiveIndexed(notify_body, 1);
    }
}

void BM_NotificationRoundTrip(benchmark::State& state) {
    // Set before the peer is created, because the peer gives its answer to this handle.
    notify_body = xTaskGetCurrentTaskHandle();
    if(notify_peer == nullptr) notify_peer = helper(1, "notify", notify_echo, nullptr);
    for(auto _ : state) {
        xTaskNotifyGiveIndexed(notify_peer, 1);
        ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
    }
}
BENCHMARK(BM_NotificationRoundTrip);

StaticSemaphore_t mutex_block;
SemaphoreHandle_t mutex = nullptr;

// Made by whichever mutex benchmark runs first, so either can be selected alone. The contended one
// calls this before it creates the rival, so the two tasks never race to create it.
SemaphoreHandle_t the_mutex() {
    if(mutex == nullptr) mutex = xSemaphoreCreateMutexStatic(&mutex_block);
    return mutex;
}

void BM_MutexUncontended(benchmark::State& state) {
    SemaphoreHandle_t m = the_mutex();
    for(auto _ : state) {
        xSemaphoreTake(m, portMAX_DELAY);
        xSemaphoreGive(m);
    }
}
BENCHMARK(BM_MutexUncontended);

std::atomic<bool> contend{false};
StackType_t rival_stack[4096];
StaticTask_t rival_tcb;
TaskHandle_t rival = nullptr;

void rival_main(void*) {
    SemaphoreHandle_t m = the_mutex();
    for(;;) {
        // The rival outlives its benchmark; while the flag is off it sleeps a tick at a time and
        // leaves the mutex alone, so other benchmarks are not slowed by a spinning task.
        if(!contend.load(std::memory_order_relaxed)) {
            vTaskDelay(1);
            continue;
        }
        xSemaphoreTake(m, portMAX_DELAY);
        xSemaphoreGive(m);
    }
}

void BM_MutexContended(benchmark::State& state) {
    SemaphoreHandle_t m = the_mutex();
    if(rival == nullptr) rival = xTaskCreateStatic(rival_main, "rival", 4096, nullptr, 16, rival_stack, &rival_tcb);
    contend = true;
    for(auto _ : state) {
        xSemaphoreTake(m, portMAX_DELAY);
        xSemaphoreGive(m);
    }
    contend = false;
}
BENCHMARK(BM_MutexContended);

StaticSemaphore_t isr_sem_block;
SemaphoreHandle_t isr_sem = nullptr;

// `woken` becomes true when the give readies a task that should run before the interrupted one;
// the yield then switches to it as the handler ends.
void give_handler() {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(isr_sem, &woken);
    portYIELD_FROM_ISR(woken);
}

void BM_SemaphoreFromInterruptToTask(benchmark::State& state) {
    if(isr_sem == nullptr) {
        // The semaphore and the vector come before the enable, because the handler uses both as
        // soon as the interrupt can fire.
        isr_sem = xSemaphoreCreateBinaryStatic(&isr_sem_block);
        sim::chip::vector_set(K47_EXCEPTION_IRQ0 + 10, give_handler);
        NVIC_SetPriority(static_cast<IRQn_Type>(10), 10);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(10));
    }
    for(auto _ : state) {
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(10));
        // If the handler has already run, the take finds the semaphore given and returns at once;
        // otherwise it blocks until the give. Either way a round uses up one give.
        xSemaphoreTake(isr_sem, portMAX_DELAY);
    }
}
BENCHMARK(BM_SemaphoreFromInterruptToTask);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so anything left is a mistake and ends the program
    // before the simulation starts.
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    sim::test::Options options;
    options.clock = sim::kernel::ClockMode::Real;
    options.name = "Benchmark";
    // The benchmarks block and ask for the current task's handle, so they have to run inside the
    // simulated kernel.
    sim::test::run(options, [] { benchmark::RunSpecifiedBenchmarks(); });
    benchmark::Shutdown();
    return 0;
}
