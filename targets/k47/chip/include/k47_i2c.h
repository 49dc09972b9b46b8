/**
 * @file k47_i2c.h
 * I2C register block and bits (the reference manual's names).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

/* Maps the I2C1 controller's registers and names their bits, so a driver can run transfers by
   plain register access. Member order alone fixes each offset, so members must not be moved,
   removed or resized. A transfer is described in CR2, followed through the flags in ISR and
   acknowledged through ICR, while data passes through TXDR and RXDR. */
typedef struct {
    K47_IOM32 CR1;      /* 0x00 */
    K47_IOM32 CR2;      /* 0x04 */
    K47_IOM32 OAR1;     /* 0x08 */
    K47_IOM32 OAR2;     /* 0x0C */
    K47_IOM32 TIMINGR;  /* 0x10 */
    K47_IOM32 TIMEOUTR; /* 0x14 */
    K47_IOM32 ISR;      /* 0x18 */
    K47_OM32 ICR;       /* 0x1C */
    K47_IM32 PECR;      /* 0x20 */
    K47_IM32 RXDR;      /* 0x24 */
    K47_IOM32 TXDR;     /* 0x28 */
    K47_IOM32 AUTOCR;   /* 0x2C */
} I2C_TypeDef;

#define I2C1_BASE 0x40005400u
#define I2C1 K47_BLOCK(I2C_TypeDef, I2C1_BASE)

/* CR1 */
#define I2C_CR1_PE (1u << 0)
#define I2C_CR1_TXIE (1u << 1)
#define I2C_CR1_RXIE (1u << 2)
#define I2C_CR1_DNF_Pos 8u
#define I2C_CR1_DNF_Msk (0xFu << 8)
#define I2C_CR1_ANFOFF (1u << 12)
#define I2C_CR1_NOSTRETCH (1u << 17)
#define I2C_CR1_GCEN (1u << 19)
/* CR2 */
#define I2C_CR2_SADD_Msk 0x3FFu
#define I2C_CR2_RD_WRN (1u << 10)
#define I2C_CR2_ADD10 (1u << 11)
#define I2C_CR2_HEAD10R (1u << 12)
#define I2C_CR2_START (1u << 13)
#define I2C_CR2_STOP (1u << 14)
#define I2C_CR2_NACK (1u << 15)
#define I2C_CR2_NBYTES_Pos 16u
/* Eight bits hold at most 255 bytes, so a 300-byte transfer has to go as 255 and then 45, with
   I2C_CR2_RELOAD set for the first part. */
#define I2C_CR2_NBYTES_Msk (0xFFu << 16)
#define I2C_CR2_RELOAD (1u << 24)
#define I2C_CR2_AUTOEND (1u << 25)
/* OAR1 / OAR2 */
#define I2C_OAR1_OA1_Msk 0x3FFu
#define I2C_OAR1_OA1MODE (1u << 10)
#define I2C_OAR1_OA1EN (1u << 15)
#define I2C_OAR2_OA2EN (1u << 15)
/* ISR */
#define I2C_ISR_TXE (1u << 0)
#define I2C_ISR_TXIS (1u << 1)
#define I2C_ISR_RXNE (1u << 2)
#define I2C_ISR_ADDR (1u << 3)
#define I2C_ISR_NACKF (1u << 4)
#define I2C_ISR_STOPF (1u << 5)
#define I2C_ISR_TC (1u << 6)
#define I2C_ISR_TCR (1u << 7)
#define I2C_ISR_BERR (1u << 8)
#define I2C_ISR_ARLO (1u << 9)
#define I2C_ISR_OVR (1u << 10)
#define I2C_ISR_BUSY (1u << 15)
#define I2C_ISR_DIR (1u << 16)
/* ICR */
#define I2C_ICR_ADDRCF (1u << 3)
/* Each clear bit has the position of its ISR flag. ICR is write-only, so write the mask itself
   instead of a read-modify-write. */
#define I2C_ICR_NACKCF (1u << 4)
#define I2C_ICR_STOPCF (1u << 5)
#define I2C_ICR_BERRCF (1u << 8)
#define I2C_ICR_ARLOCF (1u << 9)
#define I2C_ICR_OVRCF (1u << 10)

/* Kernel clock selection of I2C1 (RCC CCIPR1), value 0 = the APB clock */
#define RCC_CCIPR1_I2C1SEL_Pos 10u
#define RCC_CCIPR1_I2C1SEL_Msk (3u << 10)
/* An unshifted field value: clear the mask in CCIPR1 to select it. */
#define RCC_I2CSEL_PCLK 0u
