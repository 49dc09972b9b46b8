// Factories of the peripheral models; bus.cpp lays them out in the address map.
#pragma once

#include <memory>
#include <vector>

#include "sim/chip/bus.h"

namespace sim::chip {

void add_clock_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // RCC, PWR, FLASH, ICACHE
void add_pin_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // GPIOA..J, EXTI
void add_dma_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // GPDMA1, LPDMA1
void add_usart_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // USART1..6
void add_backup_models(std::vector<std::unique_ptr<Peripheral>>& blocks); // backup SRAM
void add_rtc_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // RTC, TAMP
// A backup-domain reset (RCC BDCR.BDRST): RTC, backup registers and BDCR cleared.
void backup_domain_reset();

}  // namespace sim::chip
