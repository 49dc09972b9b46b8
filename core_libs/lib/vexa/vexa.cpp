#include "vexa.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"

#include <FreeRTOS.h>
#include <k47_device.h>
#include <task.h>

namespace {

void vexa_check_start_context() {
    vexa_check(!__vexa_kernel_is_isr());
    // The mask itself: the kernel's own "masked" test is false before the scheduler starts.
    vexa_check(__get_PRIMASK() == 0U);
    vexa_check(!vexa_kernel_is_running());
}

} // namespace

extern "C" void vexa_init(void) {
    vexa_check_start_context();
    vexa_thread_init();
    vexa_log_init();
    vexa_record_init();
}

extern "C" void vexa_run(void) {
    vexa_check_start_context();
    vTaskStartScheduler();
}
