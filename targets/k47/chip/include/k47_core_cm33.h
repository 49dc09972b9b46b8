/**
 * @file k47_core_cm33.h
 * Cortex-M33 core peripherals: register blocks, bit definitions and the
 * NVIC/SysTick helpers, with the names of the architecture's reference manual.
 *
 * Included by the device header (k47_device.h) after it has defined
 * IRQn_Type and __NVIC_PRIO_BITS.
 */
#pragma once

#include <stdint.h>

#include "k47_intrinsics.h"
#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Base addresses of the core peripherals. */
#define SCS_BASE 0xE000E000u
#define SCnSCB_BASE (SCS_BASE + 0x0000u)
#define SysTick_BASE (SCS_BASE + 0x0010u)
#define NVIC_BASE (SCS_BASE + 0x0100u)
#define SCB_BASE (SCS_BASE + 0x0D00u)
#define MPU_BASE (SCS_BASE + 0x0D90u)
#define DCB_BASE (SCS_BASE + 0x0DF0u)
#define CoreDebug_BASE DCB_BASE
#define FPU_BASE (SCS_BASE + 0x0F30u)
#define DWT_BASE 0xE0001000u

/* Member order and the reserved words fix each register's offset: the leading reserved word puts
   ICTR at 0x04, ACTLR at 0x08 and CPPWR at 0x0C. The other blocks here rely on the same layout
   rule. */
typedef struct {
    uint32_t RESERVED0[1];
    K47_IM32 ICTR;
    K47_IOM32 ACTLR;
    K47_IOM32 CPPWR;
} SCnSCB_Type;

typedef struct {
    K47_IOM32 CTRL;
    K47_IOM32 LOAD;
    K47_IOM32 VAL;
    K47_IM32 CALIB;
} SysTick_Type;

#define SysTick_CTRL_ENABLE_Msk (1u << 0)
#define SysTick_CTRL_TICKINT_Msk (1u << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1u << 2)
/* Reading CTRL clears this flag, so a read-modify-write of CTRL also consumes it. */
#define SysTick_CTRL_COUNTFLAG_Msk (1u << 16)
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFu
#define SysTick_VAL_CURRENT_Msk 0x00FFFFFFu

/* One bit per line in each 16-word bank; the gaps keep the banks 0x80 bytes apart (ISER 0x000,
   ICER 0x080, ISPR 0x100). IPR starts at 0x300, and its 496 bytes plus 580 reserved words put STIR
   at 0xE00. */
typedef struct {
    K47_IOM32 ISER[16];
    uint32_t RESERVED0[16];
    K47_IOM32 ICER[16];
    uint32_t RESERVED1[16];
    K47_IOM32 ISPR[16];
    uint32_t RESERVED2[16];
    K47_IOM32 ICPR[16];
    uint32_t RESERVED3[16];
    K47_IOM32 IABR[16];
    uint32_t RESERVED4[16];
    K47_IOM32 ITNS[16];
    uint32_t RESERVED5[16];
    K47_IOM8 IPR[496];
    uint32_t RESERVED6[580];
    K47_OM32 STIR;
} NVIC_Type;

/* The members fill 0x90 bytes, ending exactly at MPU_BASE; resizing one would move every register
   after it. */
typedef struct {
    K47_IM32 CPUID;
    K47_IOM32 ICSR;
    K47_IOM32 VTOR;
    K47_IOM32 AIRCR;
    K47_IOM32 SCR;
    K47_IOM32 CCR;
    /* One priority byte for each of exceptions 4 to 15, so SHPR[0] is memory management and
       SHPR[11] is SysTick. */
    K47_IOM8 SHPR[12];
    K47_IOM32 SHCSR;
    /* Status bits stay set until a one is written to them, so a handler that doesn't clear them
       sees old causes beside new ones. */
    K47_IOM32 CFSR;
    K47_IOM32 HFSR;
    K47_IOM32 DFSR;
    K47_IOM32 MMFAR;
    K47_IOM32 BFAR;
    K47_IOM32 AFSR;
    K47_IM32 ID_PFR[2];
    K47_IM32 ID_DFR;
    K47_IM32 ID_ADR;
    K47_IM32 ID_MMFR[4];
    K47_IM32 ID_ISAR[6];
    K47_IM32 CLIDR;
    K47_IM32 CTR;
    K47_IM32 CCSIDR;
    K47_IOM32 CSSELR;
    K47_IOM32 CPACR;
    K47_IOM32 NSACR;
} SCB_Type;

/* Writing zero to a set or clear bit does nothing, so pending PendSV needs no read-modify-write,
   and cancelling it takes the separate PENDSVCLR bit. */
#define SCB_ICSR_PENDSVSET_Msk (1u << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1u << 27)
#define SCB_ICSR_PENDSTSET_Msk (1u << 26)
#define SCB_ICSR_PENDSTCLR_Msk (1u << 25)
#define SCB_ICSR_VECTPENDING_Pos 12u
#define SCB_ICSR_VECTPENDING_Msk (0x1FFu << 12)
#define SCB_ICSR_VECTACTIVE_Msk 0x1FFu

#define SCB_AIRCR_VECTKEY_Pos 16u
/* A write to AIRCR is ignored unless this field holds 0x5FA; a read returns a different value in
   the same bits, so it can't be written back unchanged. */
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFu << 16)
#define SCB_AIRCR_VECTKEYSTAT_Msk (0xFFFFu << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8u
#define SCB_AIRCR_PRIGROUP_Msk (7u << 8)
#define SCB_AIRCR_SYSRESETREQ_Msk (1u << 2)
#define SCB_AIRCR_VECTCLRACTIVE_Msk (1u << 1)

#define SCB_SCR_SLEEPDEEP_Msk (1u << 2)

/* While this is clear, an integer division by zero gives 0 instead of a usage fault. */
#define SCB_CCR_DIV_0_TRP_Msk (1u << 4)
#define SCB_CCR_UNALIGN_TRP_Msk (1u << 3)

/* A configurable fault whose enable bit is clear escalates to HardFault. */
#define SCB_SHCSR_SECUREFAULTENA_Msk (1u << 19)
#define SCB_SHCSR_USGFAULTENA_Msk (1u << 18)
#define SCB_SHCSR_BUSFAULTENA_Msk (1u << 17)
#define SCB_SHCSR_MEMFAULTENA_Msk (1u << 16)

/* Configurable fault status: memory management (bits 0-7), bus (8-15), usage (16-31). */
#define SCB_CFSR_IACCVIOL_Msk (1u << 0)
#define SCB_CFSR_DACCVIOL_Msk (1u << 1)
#define SCB_CFSR_MUNSTKERR_Msk (1u << 3)
#define SCB_CFSR_MSTKERR_Msk (1u << 4)
#define SCB_CFSR_MLSPERR_Msk (1u << 5)
/* MMFAR holds the faulting address only while this bit is set; BFARVALID does the same for BFAR. */
#define SCB_CFSR_MMARVALID_Msk (1u << 7)
#define SCB_CFSR_IBUSERR_Msk (1u << 8)
#define SCB_CFSR_PRECISERR_Msk (1u << 9)
/* The bus error arrives after the access that caused it, so the stacked PC need not point at that
   instruction and BFAR isn't filled in. */
#define SCB_CFSR_IMPRECISERR_Msk (1u << 10)
#define SCB_CFSR_UNSTKERR_Msk (1u << 11)
#define SCB_CFSR_STKERR_Msk (1u << 12)
#define SCB_CFSR_LSPERR_Msk (1u << 13)
#define SCB_CFSR_BFARVALID_Msk (1u << 15)
#define SCB_CFSR_UNDEFINSTR_Msk (1u << 16)
#define SCB_CFSR_INVSTATE_Msk (1u << 17)
#define SCB_CFSR_INVPC_Msk (1u << 18)
#define SCB_CFSR_NOCP_Msk (1u << 19)
/* Set when a stack pointer would go below its limit register, MSPLIM or PSPLIM. */
#define SCB_CFSR_STKOF_Msk (1u << 20)
#define SCB_CFSR_UNALIGNED_Msk (1u << 24)
#define SCB_CFSR_DIVBYZERO_Msk (1u << 25)

/* RBAR and RLAR reach the region chosen by RNR; the A1 to A3 pairs reach its neighbours in the
   same group of four. With RNR at 4 they are regions 5, 6 and 7. */
typedef struct {
    K47_IM32 TYPE;
    K47_IOM32 CTRL;
    K47_IOM32 RNR;
    K47_IOM32 RBAR;
    K47_IOM32 RLAR;
    K47_IOM32 RBAR_A1;
    K47_IOM32 RLAR_A1;
    K47_IOM32 RBAR_A2;
    K47_IOM32 RLAR_A2;
    K47_IOM32 RBAR_A3;
    K47_IOM32 RLAR_A3;
    uint32_t RESERVED0[1];
    K47_IOM32 MAIR0;
    K47_IOM32 MAIR1;
} MPU_Type;

/* Lets privileged code use the default memory map where no region matches; without it such an
   access faults once the MPU is on. */
#define MPU_CTRL_PRIVDEFENA_Msk (1u << 2)
#define MPU_CTRL_HFNMIENA_Msk (1u << 1)
#define MPU_CTRL_ENABLE_Msk (1u << 0)
#define MPU_RBAR_BASE_Msk 0xFFFFFFE0u
#define MPU_RBAR_SH_Pos 3u
#define MPU_RBAR_AP_Pos 1u
#define MPU_RBAR_XN_Msk (1u << 0)
/* The limit is inclusive, with its low five bits taken as ones: a field of 0x20000FE0 covers up to
   0x20000FFF. */
#define MPU_RLAR_LIMIT_Msk 0xFFFFFFE0u
/* Picks one of the eight attribute bytes in MAIR0 and MAIR1; index 5 is the second byte of MAIR1. */
#define MPU_RLAR_AttrIndx_Pos 1u
#define MPU_RLAR_EN_Msk (1u << 0)

/* Debug control block; the older name CoreDebug reaches the same registers. */
typedef struct {
    K47_IOM32 DHCSR;
    K47_OM32 DCRSR;
    K47_IOM32 DCRDR;
    K47_IOM32 DEMCR;
} DCB_Type;
typedef DCB_Type CoreDebug_Type;

/* A write to DHCSR counts only with 0xA05F in this field; reads return status bits there. */
#define DCB_DHCSR_DBGKEY_Pos 16u
#define DCB_DHCSR_C_HALT_Msk (1u << 1)
#define DCB_DHCSR_C_DEBUGEN_Msk (1u << 0)
#define DCB_DEMCR_TRCENA_Msk (1u << 24)
#define DCB_DEMCR_MON_EN_Msk (1u << 16)
#define CoreDebug_DHCSR_C_DEBUGEN_Msk DCB_DHCSR_C_DEBUGEN_Msk
#define CoreDebug_DEMCR_TRCENA_Msk DCB_DEMCR_TRCENA_Msk
#define CoreDebug_DEMCR_MON_EN_Msk DCB_DEMCR_MON_EN_Msk

typedef struct {
    uint32_t RESERVED0[1];
    K47_IOM32 FPCCR;
    K47_IOM32 FPCAR;
    K47_IOM32 FPDSCR;
    K47_IM32 MVFR0;
    K47_IM32 MVFR1;
    K47_IM32 MVFR2;
} FPU_Type;

typedef struct {
    K47_IOM32 CTRL;
    /* Wraps at 32 bits; an unsigned difference of two readings stays right for spans under 2^32
       cycles. */
    K47_IOM32 CYCCNT;
    K47_IOM32 CPICNT;
    K47_IOM32 EXCCNT;
    K47_IOM32 SLEEPCNT;
    K47_IOM32 LSUCNT;
    K47_IOM32 FOLDCNT;
    K47_IM32 PCSR;
    K47_IOM32 COMP0;
    uint32_t RESERVED1[1];
    K47_IOM32 FUNCTION0;
    uint32_t RESERVED2[1];
    K47_IOM32 COMP1;
    uint32_t RESERVED3[1];
    K47_IOM32 FUNCTION1;
    uint32_t RESERVED4[1];
    K47_IOM32 COMP2;
    uint32_t RESERVED5[1];
    K47_IOM32 FUNCTION2;
    uint32_t RESERVED6[1];
    K47_IOM32 COMP3;
    uint32_t RESERVED7[1];
    K47_IOM32 FUNCTION3;
} DWT_Type;

/* The cycle counter also needs DCB_DEMCR_TRCENA_Msk set, which turns the DWT on. */
#define DWT_CTRL_CYCCNTENA_Msk (1u << 0)

#define SCnSCB K47_BLOCK(SCnSCB_Type, SCnSCB_BASE)
#define SysTick K47_BLOCK(SysTick_Type, SysTick_BASE)
#define NVIC K47_BLOCK(NVIC_Type, NVIC_BASE)
#define SCB K47_BLOCK(SCB_Type, SCB_BASE)
#define MPU K47_BLOCK(MPU_Type, MPU_BASE)
#define DCB K47_BLOCK(DCB_Type, DCB_BASE)
#define CoreDebug K47_BLOCK(CoreDebug_Type, CoreDebug_BASE)
#define FPU K47_BLOCK(FPU_Type, FPU_BASE)
#define DWT K47_BLOCK(DWT_Type, DWT_BASE)

/* NVIC and SysTick helpers. Negative IRQn values are the system exceptions. */

static inline void NVIC_EnableIRQ(IRQn_Type irqn) {
    if((int32_t)irqn >= 0) NVIC->ISER[(uint32_t)irqn >> 5] = 1u << ((uint32_t)irqn & 31u);
}
static inline void NVIC_DisableIRQ(IRQn_Type irqn) {
    if((int32_t)irqn >= 0) {
        NVIC->ICER[(uint32_t)irqn >> 5] = 1u << ((uint32_t)irqn & 31u);
        /* The barriers complete the write and refetch instructions, so the line's handler can't
           start after this function returns. */
        __DSB();
        __ISB();
    }
}
static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
    /* System exceptions report 0 here whatever their real state, which is kept in SCB. */
    if((int32_t)irqn < 0) return 0;
    return (NVIC->ISER[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline void NVIC_SetPendingIRQ(IRQn_Type irqn) {
    /* PendSV and SysTick are negative and so ignored; they are pended through SCB->ICSR. */
    if((int32_t)irqn >= 0) NVIC->ISPR[(uint32_t)irqn >> 5] = 1u << ((uint32_t)irqn & 31u);
}
static inline void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
    /* A peripheral still asserting its request makes the line pending again, so its own flag must
       be cleared first. */
    if((int32_t)irqn >= 0) NVIC->ICPR[(uint32_t)irqn >> 5] = 1u << ((uint32_t)irqn & 31u);
}
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
    if((int32_t)irqn < 0) return 0;
    return (NVIC->ISPR[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline uint32_t NVIC_GetActive(IRQn_Type irqn) {
    if((int32_t)irqn < 0) return 0;
    /* The bit stays set while the handler is itself preempted by another. */
    return (NVIC->IABR[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
    /* Only the top bits of the byte exist: priority 5 is stored as 0x50. A lower number is more
       urgent, and callers must stay within 0 to 15, since 16 would be cut to 0. */
    const uint8_t value = (uint8_t)((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
    if((int32_t)irqn >= 0) {
        NVIC->IPR[(uint32_t)irqn] = value;
    } else {
        /* SysTick, -1, masks to 15 and lands on SHPR[11]; PendSV, -2, on SHPR[10]. NMI and
           HardFault have fixed priorities and no byte here, so they must not be passed. */
        SCB->SHPR[((uint32_t)irqn & 0xFu) - 4u] = value;
    }
}
static inline uint32_t NVIC_GetPriority(IRQn_Type irqn) {
    if((int32_t)irqn >= 0) return (uint32_t)NVIC->IPR[(uint32_t)irqn] >> (8u - __NVIC_PRIO_BITS);
    return (uint32_t)SCB->SHPR[((uint32_t)irqn & 0xFu) - 4u] >> (8u - __NVIC_PRIO_BITS);
}
static inline void NVIC_SetPriorityGrouping(uint32_t group) {
    /* The key bits are dropped because they don't read back as the value a write needs. */
    const uint32_t keep = SCB->AIRCR & ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    SCB->AIRCR = keep | (0x5FAu << SCB_AIRCR_VECTKEY_Pos) | ((group & 7u) << SCB_AIRCR_PRIGROUP_Pos);
}
static inline uint32_t NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
__attribute__((noreturn)) static inline void NVIC_SystemReset(void) {
    /* Lets outstanding memory writes finish before the reset is requested. */
    __DSB();
    /* PRIGROUP shares the register, so its current value is written back with the request. */
    SCB->AIRCR = (0x5FAu << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    /* The reset may take some cycles to arrive; the loop keeps the core from returning meanwhile. */
    for(;;) __NOP();
}
/** Starts SysTick with interrupt every `ticks` core clocks; returns 1 when `ticks` does not fit. */
static inline uint32_t SysTick_Config(uint32_t ticks) {
    /* Zero wraps to 0xFFFFFFFF and is refused; 0x1000000 is the largest count that fits the 24-bit
       reload. */
    if(ticks - 1u > SysTick_LOAD_RELOAD_Msk) return 1u;
    /* The counter also spends a clock at zero, so a period of 1000 needs a reload of 999. */
    SysTick->LOAD = ticks - 1u;
    /* With four priority bits this is 15, the least urgent level. */
    NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
    /* Any write zeroes the counter, so the first period starts from the new LOAD value rather than
       a leftover count. */
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0;
}

#ifdef __cplusplus
}
#endif
