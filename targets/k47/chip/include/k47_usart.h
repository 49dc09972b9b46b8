/**
 * @file k47_usart.h
 * USART/UART register block and bits (the reference manual's names).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

/* Lays out one register block shared by six serial ports and names the bits used to set up, poll
   and clear them. A port macro such as USART2 gives a pointer to the block at that port's base,
   and the same bit macros apply to whichever port is chosen. The clock selectors at the end belong
   to the RCC and are not reached through this struct. */
typedef struct {
    K47_IOM32 CR1;   /* 0x00 */
    K47_IOM32 CR2;   /* 0x04 */
    K47_IOM32 CR3;   /* 0x08 */
    K47_IOM32 BRR;   /* 0x0C */
    K47_IOM32 GTPR;  /* 0x10 */
    K47_IOM32 RTOR;  /* 0x14 */
    K47_IOM32 RQR;   /* 0x18 */
    K47_IOM32 ISR;   /* 0x1C */
    K47_IOM32 ICR;   /* 0x20 */
    K47_IOM32 RDR;   /* 0x24 */
    K47_IOM32 TDR;   /* 0x28 */
    K47_IOM32 PRESC; /* 0x2C */
} USART_TypeDef;

#define USART1_BASE 0x40013800u
#define USART2_BASE 0x40004400u
#define USART3_BASE 0x40004800u
#define UART4_BASE 0x40004C00u
#define UART5_BASE 0x40005000u
#define USART6_BASE 0x40006400u

/* In the simulator each use calls k47_chip_register_host, so the pointer is not a compile-time
   constant there; on the device it is a plain cast of the base. */
#define USART1 K47_BLOCK(USART_TypeDef, USART1_BASE)
#define USART2 K47_BLOCK(USART_TypeDef, USART2_BASE)
#define USART3 K47_BLOCK(USART_TypeDef, USART3_BASE)
#define UART4 K47_BLOCK(USART_TypeDef, UART4_BASE)
#define UART5 K47_BLOCK(USART_TypeDef, UART5_BASE)
#define USART6 K47_BLOCK(USART_TypeDef, USART6_BASE)

/* CR1 (FIFO mode) */
#define USART_CR1_UE (1u << 0)
#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_IDLEIE (1u << 4)
#define USART_CR1_RXNEIE_RXFNEIE (1u << 5)
#define USART_CR1_TCIE (1u << 6)
#define USART_CR1_TXEIE_TXFNFIE (1u << 7)
#define USART_CR1_PEIE (1u << 8)
#define USART_CR1_PS (1u << 9)
#define USART_CR1_PCE (1u << 10)
#define USART_CR1_M0 (1u << 12)
#define USART_CR1_OVER8 (1u << 15)
/* The M bits are split: M0 is bit 12 and M1 is bit 28, so a change of word length has to cover
   both. */
#define USART_CR1_M1 (1u << 28)
#define USART_CR1_FIFOEN (1u << 29)
/* CR2 */
#define USART_CR2_STOP_Pos 12u
#define USART_CR2_STOP_Msk (3u << 12)
#define USART_CR2_ABREN (1u << 20)
#define USART_CR2_ABRMODE_Pos 21u
#define USART_CR2_ABRMODE_Msk (3u << 21)
/* CR3 */
#define USART_CR3_EIE (1u << 0)
#define USART_CR3_DMAR (1u << 6)
#define USART_CR3_DMAT (1u << 7)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)
#define USART_CR3_RXFTCFG_Pos 25u
#define USART_CR3_RXFTCFG_Msk (7u << 25)
#define USART_CR3_TXFTCFG_Pos 29u
#define USART_CR3_TXFTCFG_Msk (7u << 29)
/* RQR */
#define USART_RQR_ABRRQ (1u << 0)
#define USART_RQR_RXFRQ (1u << 3)
#define USART_RQR_TXFRQ (1u << 4)
/* ISR */
#define USART_ISR_PE (1u << 0)
#define USART_ISR_FE (1u << 1)
#define USART_ISR_NE (1u << 2)
#define USART_ISR_ORE (1u << 3)
#define USART_ISR_IDLE (1u << 4)
#define USART_ISR_RXNE_RXFNE (1u << 5)
#define USART_ISR_TC (1u << 6)
#define USART_ISR_TXE_TXFNF (1u << 7)
#define USART_ISR_CTS (1u << 10)
#define USART_ISR_ABRE (1u << 14)
#define USART_ISR_ABRF (1u << 15)
#define USART_ISR_BUSY (1u << 16)
#define USART_ISR_TEACK (1u << 21)
#define USART_ISR_REACK (1u << 22)
#define USART_ISR_TXFE (1u << 23)
#define USART_ISR_RXFF (1u << 24)
/* ICR */
#define USART_ICR_PECF (1u << 0)
#define USART_ICR_FECF (1u << 1)
#define USART_ICR_NECF (1u << 2)
#define USART_ICR_ORECF (1u << 3)
#define USART_ICR_IDLECF (1u << 4)
#define USART_ICR_TCCF (1u << 6)
/* PRESC */
#define USART_PRESC_PRESCALER_Msk 0xFu

/* Kernel clock selections (RCC CCIPR1; USART6 in CCIPR2), value 1 = system clock */
#define RCC_CCIPR1_USART1SEL_Pos 0u
#define RCC_CCIPR1_USART2SEL_Pos 2u
#define RCC_CCIPR1_USART3SEL_Pos 4u
#define RCC_CCIPR1_UART4SEL_Pos 6u
#define RCC_CCIPR1_UART5SEL_Pos 8u
#define RCC_CCIPR2_USART6SEL_Pos 24u
/* Unshifted value: USART3 needs 1u << 4 = 0x10 in CCIPR1, while USART6 needs 1u << 24 in CCIPR2. */
#define RCC_USARTSEL_SYSCLK 1u
