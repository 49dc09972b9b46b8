#include "vexa_hal_debug.h"

#include <k47_device.h>

// The device header does not carry the MCU debug block yet; its control
// register is all this needs (reference manual: DBGMCU_CR at 0xE0044004).
namespace {
struct VexaHalDbgmcu {
    K47_IM32 IDCODE;
    K47_IOM32 CR;
};
constexpr uint32_t kDbgmcuBase = 0xE0044000U;
constexpr uint32_t kDbgmcuCrDbgStop = 1U << 1;
constexpr uint32_t kDbgmcuCrDbgStandby = 1U << 2;
} // namespace

extern "C" void vexa_hal_debug_enable(void) {
    K47_BLOCK(VexaHalDbgmcu, kDbgmcuBase)->CR |= kDbgmcuCrDbgStop | kDbgmcuCrDbgStandby;
}
