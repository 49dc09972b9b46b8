/**
 * @file k47_tim.h
 * The general-purpose and advanced timers' register block (TIM5, TIM8) and
 * their bits (the reference manual's names).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

typedef struct {
    K47_IOM32 CR1;   /* 0x00 */
    K47_IOM32 CR2;   /* 0x04 */
    K47_IOM32 SMCR;  /* 0x08 */
    K47_IOM32 DIER;  /* 0x0C */
    K47_IOM32 SR;    /* 0x10: rc_w0 */
    K47_OM32 EGR;    /* 0x14 */
    K47_IOM32 CCMR1; /* 0x18 */
    K47_IOM32 CCMR2; /* 0x1C */
    K47_IOM32 CCER;  /* 0x20 */
    K47_IOM32 CNT;   /* 0x24 */
    K47_IOM32 PSC;   /* 0x28 */
    K47_IOM32 ARR;   /* 0x2C */
    K47_IOM32 RCR;   /* 0x30 */
    K47_IOM32 CCR1;  /* 0x34 */
    K47_IOM32 CCR2;  /* 0x38 */
    K47_IOM32 CCR3;  /* 0x3C */
    K47_IOM32 CCR4;  /* 0x40 */
    K47_IOM32 BDTR;  /* 0x44 */
} TIM_TypeDef;

#define TIM5_BASE 0x40000C00u
#define TIM8_BASE 0x40013400u
#define TIM5 K47_BLOCK(TIM_TypeDef, TIM5_BASE)
#define TIM8 K47_BLOCK(TIM_TypeDef, TIM8_BASE)

/* CR1 */
#define TIM_CR1_CEN (1u << 0)
#define TIM_CR1_OPM (1u << 3)
#define TIM_CR1_DIR (1u << 4)
#define TIM_CR1_ARPE (1u << 7)
/* CR2: master mode */
#define TIM_CR2_MMS_Pos 4u
#define TIM_CR2_MMS_Msk (7u << 4)
#define TIM_CR2_MMS_UPDATE (2u << 4)
/* SMCR: slave mode (SMS bit 3 at 16) and trigger selection */
#define TIM_SMCR_SMS_Msk ((7u << 0) | (1u << 16))
#define TIM_SMCR_SMS_TRIGGER (6u << 0)
#define TIM_SMCR_TS_Pos 4u
#define TIM_SMCR_TS_Msk ((7u << 4) | (3u << 20))
/** TIM8's internal trigger from TIM5's trigger output. */
#define K47_TIM8_TS_ITR_TIM5 (3u << 4)
/* DIER */
#define TIM_DIER_UIE (1u << 0)
#define TIM_DIER_CC1IE (1u << 1)
#define TIM_DIER_CC2IE (1u << 2)
/* SR */
#define TIM_SR_UIF (1u << 0)
#define TIM_SR_CC1IF (1u << 1)
#define TIM_SR_CC2IF (1u << 2)
/* EGR */
#define TIM_EGR_UG (1u << 0)
/* CCMR1 / CCMR2: output compare modes (bit 3 of OCxM at 16 / 24) */
#define TIM_CCMR1_OC1PE (1u << 3)
#define TIM_CCMR1_OC1M_Pos 4u
#define TIM_CCMR1_OC2PE (1u << 11)
#define TIM_CCMR1_OC2M_Pos 12u
#define TIM_CCMR2_OC4PE (1u << 11)
#define TIM_CCMR2_OC4M_Pos 12u
#define TIM_OCMODE_TOGGLE 3u
#define TIM_OCMODE_PWM1 6u
/* CCER */
#define TIM_CCER_CC1E (1u << 0)
#define TIM_CCER_CC1P (1u << 1)
#define TIM_CCER_CC2E (1u << 4)
#define TIM_CCER_CC2P (1u << 5)
#define TIM_CCER_CC4E (1u << 12)
#define TIM_CCER_CC4NE (1u << 14)
#define TIM_CCER_CC4NP (1u << 15)
/* BDTR */
#define TIM_BDTR_MOE (1u << 15)

/** GPDMA1 hardware trigger input 46: TIM5's trigger output (the update of each scan step). */
#define K47_GPDMA1_TRIGGER_TIM5_TRGO 46u
