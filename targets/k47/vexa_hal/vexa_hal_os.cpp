/*
 * Connects the SysTick interrupt and the kernel's idle hook to the board.
 */
#include "vexa_hal_os.h"

#include <FreeRTOS.h>
#include <core/log.h>
#include <k47_device.h>
#include <task.h>

#include "vexa_hal_power.h"

#define TAG "VexaHalOs"

extern "C" void vexa_hal_os_init(void) {
    VEXA_LOG_I(TAG, "Init OK");
}

extern "C" void vexa_hal_os_tick(void) {
    // Before the scheduler starts, the kernel's task lists may not exist yet, so early ticks are
    // dropped.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

extern "C" void SysTick_Handler(void) {
    vexa_hal_os_tick();
}

extern "C" void vPortSuppressTicksAndSleep(uint32_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    if(!vexa_hal_power_sleep_available()) __WFI();
}
