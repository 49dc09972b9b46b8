// The Lottie service started as the firmware starts it, for suites whose image holds it.
#pragma once

#include "lottie_i.h"

#include "core/thread.h"
#include <sim/kernel/time.h>

namespace gui_test {

inline void lottie_service_start() {
    VexaThread* thread = vexa_thread_alloc_ex("LottieSrv", 32768, lottie_srv, nullptr);
    vexa_thread_set_appid(thread, "lottie");
    vexa_thread_start(thread);
    sim::kernel::time_settle();
}

} // namespace gui_test
