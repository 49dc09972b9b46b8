// Factories of the peripheral models; bus.cpp lays them out in the address map.
#pragma once

#include "sim/chip/dma.h"

#include <memory>
#include <vector>

#include "sim/chip/bus.h"
#include "sim/chip/clock.h"

namespace sim::chip {

void add_clock_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // RCC, PWR, ICACHE
void add_flash_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // FLASH, OTP and unique id
void add_rng_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // RNG
void add_pin_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // GPIOA..J, EXTI
void add_dma_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // GPDMA1, LPDMA1
// While the address map is being made (the DMA models exist already).
void dma_probe_install(DmaController controller, uint32_t request, DmaRequestProbe probe);
void dma_room_install(DmaController controller, uint32_t request, DmaRequestRoom room);
void add_usart_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // USART1..6
void add_backup_models(std::vector<std::unique_ptr<Peripheral>>& blocks); // backup SRAM
void add_rtc_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // RTC, TAMP
void add_i2c_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // I2C1
void add_spi_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // SPI1, SPI2
void add_sai_models(std::vector<std::unique_ptr<Peripheral>>& blocks);    // SAI1
void add_octospi_models(std::vector<std::unique_ptr<Peripheral>>& blocks); // OCTOSPI1, OCTOSPIM
void add_timer_models(std::vector<std::unique_ptr<Peripheral>>& blocks);  // TIM5, TIM8
// A register write that may arm the front display's scan (TIM5, a DMA channel's
// control, the shifter's data): an idle scan timeline looks again at once.
void scan_timeline_poke();
void add_ucpd_models(std::vector<std::unique_ptr<Peripheral>>& blocks);   // UCPD1
// Whether a ready wait is held back (ready_wait_stall).
bool ready_wait_stalled(ReadyWait wait);
// A backup-domain reset (RCC BDCR.BDRST): RTC, backup registers and BDCR cleared.
void backup_domain_reset();

}  // namespace sim::chip
