// The soft-off application: the back display sleeps while it runs; it draws nothing and waits
// for the loader's exit signal, then wakes the panel and returns.
#include "back_display.h"

#include "core/check.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"

#define SOFT_OFF_RECORD_BACK_DISPLAY "back_display"

namespace {

bool soft_off_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    vexa_check(context);
    if(signal != VexaSignalExit) return false;
    vexa_semaphore_release(static_cast<VexaSemaphore*>(context));
    return true;
}

} // namespace

extern "C" int32_t soft_off_app(void* arg) {
    (void)arg;
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(vexa_record_open(SOFT_OFF_RECORD_BACK_DISPLAY));
    back_display_sleep_mode(back_display, true);

    VexaSemaphore* exit_semaphore = vexa_semaphore_alloc(1, 0);
    VexaThread* thread = vexa_thread_get_current();
    vexa_thread_set_signal_callback(thread, soft_off_signal_callback, exit_semaphore);
    vexa_check(vexa_semaphore_acquire(exit_semaphore, VexaWaitForever) == VexaStatusOk);

    vexa_thread_set_signal_callback(thread, nullptr, nullptr);
    vexa_semaphore_free(exit_semaphore);
    back_display_sleep_mode(back_display, false);
    vexa_record_close(SOFT_OFF_RECORD_BACK_DISPLAY);
    return 0;
}
