// The soft-off application: the back panel sleeps while it runs; only the exit signal ends it,
// and the panel is awake again before the application has ended.
#include "soft_off_test_peers.h"

#include "core/thread.h"
#include "vexa_test_boot.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <atomic>


TEST(SoftOff, TheBackPanelSleepsUntilTheExitSignalAndOtherSignalsAreNotTaken) {
    vexa_test_boot([] {
        soft_off_test_peers_create();
        VexaThread* app = vexa_thread_alloc_ex("Software Power Off", 2048, soft_off_app, nullptr);
        vexa_thread_set_appid(app, "soft_off");
        vexa_thread_start(app);
        sim::kernel::time_settle();
        EXPECT_EQ(soft_off_test_back_display.sleep_holders, 1);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);

        EXPECT_FALSE(vexa_thread_signal(app, VexaSignalCustom, nullptr));
        EXPECT_FALSE(vexa_thread_signal(app, VexaSignalAboutToExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        EXPECT_EQ(soft_off_test_back_display.sleep_holders, 1);

        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_EQ(vexa_thread_get_return_code(app), 0);
        EXPECT_EQ(soft_off_test_back_display.sleep_holders, 0);
        EXPECT_EQ(soft_off_test_back_display.requests, 2);
        // Its signal callback went with it.
        EXPECT_EQ(vexa_thread_get_signal_callback(app), nullptr);
        vexa_thread_free(app);
    });
}
