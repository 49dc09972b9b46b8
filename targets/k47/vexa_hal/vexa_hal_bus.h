/**
 * @file vexa_hal_bus.h
 * Peripheral clock gating and reset, one id per peripheral clock, grouped by
 * the RCC register pair (enable, reset) that holds its bit.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalBusAHB1_GRP1 = 0,
    VexaHalBusGPDMA1,
    VexaHalBusCORDIC,
    VexaHalBusFMAC,
    VexaHalBusMDF1,
    VexaHalBusFLASH,
    VexaHalBusCRC,
    VexaHalBusTSC,
    VexaHalBusRAMCFG,
    VexaHalBusDMA2D,
    VexaHalBusGTZC1,
    VexaHalBusBKPSRAM,
    VexaHalBusICACHE1,
    VexaHalBusDCACHE1,
    VexaHalBusSRAM1,

    VexaHalBusAHB2_GRP1 = 15,
    VexaHalBusGPIOA,
    VexaHalBusGPIOB,
    VexaHalBusGPIOC,
    VexaHalBusGPIOD,
    VexaHalBusGPIOE,
    VexaHalBusGPIOF,
    VexaHalBusGPIOG,
    VexaHalBusGPIOH,
    VexaHalBusGPIOI,
    VexaHalBusGPIOJ,
    VexaHalBusADC12,
    VexaHalBusDCMI_PSSI,
    VexaHalBusOTG_HS,
    VexaHalBusUSBHS,
    VexaHalBusUSBPHY,
    VexaHalBusRNG,
    VexaHalBusPKA,
    VexaHalBusOCTOSPIM,
    VexaHalBusOTFDEC1,
    VexaHalBusSDMMC1,
    VexaHalBusSDMMC2,
    VexaHalBusSRAM2,
    VexaHalBusSRAM3,

    VexaHalBusAHB3_GRP1 = 39,
    VexaHalBusLPGPIO1,
    VexaHalBusPWR,
    VexaHalBusADC4,
    VexaHalBusDAC1,
    VexaHalBusLPDMA1,
    VexaHalBusADF1,
    VexaHalBusGTZC2,
    VexaHalBusSRAM4,

    VexaHalBusAHB2_GRP2 = 48,
    VexaHalBusFSMC,
    VexaHalBusOCTOSPI1,
    VexaHalBusOCTOSPI2,
    VexaHalBusHSPI1,
    VexaHalBusSRAM5,

    VexaHalBusAPB1_GRP1 = 54,
    VexaHalBusTIM2,
    VexaHalBusTIM3,
    VexaHalBusTIM4,
    VexaHalBusTIM5,
    VexaHalBusTIM6,
    VexaHalBusTIM7,
    VexaHalBusWWDG,
    VexaHalBusSPI2,
    VexaHalBusUSART2,
    VexaHalBusUSART3,
    VexaHalBusUART4,
    VexaHalBusUART5,
    VexaHalBusI2C1,
    VexaHalBusI2C2,
    VexaHalBusCRS,
    VexaHalBusUSART6,

    VexaHalBusAPB1_GRP2 = 71,
    VexaHalBusI2C4,
    VexaHalBusLPTIM2,
    VexaHalBusFDCAN1,
    VexaHalBusUCPD1,
    VexaHalBusI2C5,
    VexaHalBusI2C6,

    VexaHalBusAPB2_GRP1 = 78,
    VexaHalBusTIM1,
    VexaHalBusSPI1,
    VexaHalBusTIM8,
    VexaHalBusUSART1,
    VexaHalBusTIM15,
    VexaHalBusTIM16,
    VexaHalBusTIM17,
    VexaHalBusSAI1,
    VexaHalBusSAI2,

    VexaHalBusAPB3_GRP1 = 88,
    VexaHalBusSYSCFG,
    VexaHalBusSPI3,
    VexaHalBusLPUART1,
    VexaHalBusI2C3,
    VexaHalBusLPTIM1,
    VexaHalBusLPTIM3,
    VexaHalBusLPTIM4,
    VexaHalBusOPAMP,
    VexaHalBusCOMP,
    VexaHalBusVREF,
    VexaHalBusRTCAPB,

    VexaHalBusMAX = 100,
} VexaHalBus;

/** Every APB peripheral held in reset with its clock off; AHB left as it is. */
void vexa_hal_bus_init_early(void);
/** Every APB clock on, every APB reset released (before jumping to another image). */
void vexa_hal_bus_deinit_early(void);

/** Clock on, then out of reset. An APB peripheral must be off and in reset before. */
void vexa_hal_bus_enable(VexaHalBus bus);
/** Pulses the reset. An APB peripheral must be on and out of reset. */
void vexa_hal_bus_reset(VexaHalBus bus);
/** Into reset, clock off. An APB peripheral must be on and out of reset. */
void vexa_hal_bus_disable(VexaHalBus bus);

#ifdef __cplusplus
}
#endif
