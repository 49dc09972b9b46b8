// Clock modes and manual time: SysTick wraps on request, and quiescence.
#include <algorithm>

#include "kernel_i.h"
#include "sim/kernel/time.h"

namespace sim::kernel {
namespace {

ClockMode g_mode = ClockMode::Real;

bool quiet() {
    Kernel& k = kernel();
    Task* self = current();
    const unsigned others = k.runnable - ((self != nullptr && self->counted) ? 1u : 0u);
    // Models working on host threads of their own (DMA, a PD peer) count as busy too.
    return others == 0 && !sim::chip::device_work_pending();
}

void settle_locked() {
    while(!quiet()) sim::chip::mask_lock().wait(kernel().quiet_cv);
}

}  // namespace

void time_configure(ClockMode mode, TickType_t start_tick) {
    Kernel& k = kernel();
    configASSERT(!k.started);
    g_mode = mode;
    k.tick = start_tick;
    sim::chip::systick_set_mode(mode == ClockMode::Real ? sim::chip::SysTickMode::Real
                                                        : sim::chip::SysTickMode::Manual);
}

void time_settle() {
    configASSERT(!in_isr() && kernel().started);
    Guard g;
    configASSERT(sim::chip::mask_lock().depth() == 1);
    settle_locked();
}

void time_advance(TickType_t ticks) {
    Kernel& k = kernel();
    configASSERT(g_mode == ClockMode::Manual && k.started && !in_isr());
    Guard g;
    configASSERT(sim::chip::mask_lock().depth() == 1);
    settle_locked();
    while(ticks > 0) {
        // Jump over ticks at which no deadline falls: nothing would happen at them.
        TickType_t step = ticks;
        for(Task* t : k.tasks) {
            if(t->state == TaskState::Blocked && t->timed) step = std::min(step, std::max<TickType_t>(1, remaining(t->since, t->timeout)));
        }
        if(step > 1) {
            k.tick = k.tick + (step - 1);
            ticks -= step - 1;
        }
        const TickType_t target = k.tick + 1;
        configASSERT(sim::chip::systick_wrap());
        while(k.tick != target || !quiet()) sim::chip::mask_lock().wait(k.quiet_cv);
        ticks--;
    }
}

}  // namespace sim::kernel
