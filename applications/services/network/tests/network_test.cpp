// The start-up hook: the stack's thread runs and the record "network" exists
// once it returns; the per-thread set-up gives the thread its semaphore.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/record.h"
#include "core/thread.h"
#include "lwip/sys.h"
#include "network.h"
#include "vexa_test_boot.h"

namespace {

int32_t hook_thread(void* context) {
    (void)context;
    network_on_system_start();
    return 0;
}

VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

TEST(Network, HookStartsTheStackThenCreatesTheRecord) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        EXPECT_FALSE(vexa_record_exists(RECORD_NETWORK));
        VexaThread* hook = vexa_thread_alloc_ex("Hook thread", 2048, hook_thread, nullptr);
        vexa_thread_start(hook);
        Network* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
        EXPECT_EQ(network, nullptr);  // the record carries no object
        vexa_thread_join(hook);
        vexa_thread_free(hook);
        EXPECT_TRUE(vexa_record_exists(RECORD_NETWORK));

        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        network_init_current_thread(network);
        EXPECT_NE(sys_arch_netconn_sem_get(), nullptr);
        network_deinit_current_thread(network);
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        vexa_record_close(RECORD_NETWORK);
    });
    unsetenv("K47_NET_HOST");
}

}  // namespace
