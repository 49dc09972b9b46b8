/**
 * @file k47_spi.h
 * SPI register block and bits (the reference manual's names).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

typedef struct {
    K47_IOM32 CR1;     /* 0x00 */
    K47_IOM32 CR2;     /* 0x04: TSIZE */
    K47_IOM32 CFG1;    /* 0x08 */
    K47_IOM32 CFG2;    /* 0x0C */
    K47_IOM32 IER;     /* 0x10 */
    K47_IM32 SR;       /* 0x14 */
    K47_OM32 IFCR;     /* 0x18 */
    K47_IOM32 AUTOCR;  /* 0x1C */
    K47_IOM32 TXDR;    /* 0x20 */
    uint32_t RESERVED0[3];
    K47_IM32 RXDR;     /* 0x30 */
    uint32_t RESERVED1[3];
    K47_IOM32 CRCPOLY; /* 0x40 */
    K47_IM32 TXCRC;    /* 0x44 */
    K47_IM32 RXCRC;    /* 0x48 */
    K47_IOM32 UDRDR;   /* 0x4C */
} SPI_TypeDef;

#define SPI1_BASE 0x40013000u
#define SPI2_BASE 0x40003800u
#define SPI1 K47_BLOCK(SPI_TypeDef, SPI1_BASE)
#define SPI2 K47_BLOCK(SPI_TypeDef, SPI2_BASE)

/* CR1 */
#define SPI_CR1_SPE (1u << 0)
#define SPI_CR1_MASRX (1u << 8)
#define SPI_CR1_CSTART (1u << 9)
#define SPI_CR1_CSUSP (1u << 10)
#define SPI_CR1_HDDIR (1u << 11)
#define SPI_CR1_SSI (1u << 12)
/* CFG1 */
#define SPI_CFG1_DSIZE_Pos 0u
#define SPI_CFG1_DSIZE_Msk (0x1Fu << 0)
#define SPI_CFG1_TXDMAEN (1u << 15)
#define SPI_CFG1_CRCEN (1u << 22)
#define SPI_CFG1_MBR_Pos 28u
#define SPI_CFG1_MBR_Msk (7u << 28)
/* CFG2 */
#define SPI_CFG2_COMM_Pos 17u
#define SPI_CFG2_COMM_Msk (3u << 17)
#define SPI_CFG2_COMM_FULL_DUPLEX (0u << 17)
#define SPI_CFG2_COMM_SIMPLEX_TX (1u << 17)
#define SPI_CFG2_COMM_SIMPLEX_RX (2u << 17)
#define SPI_CFG2_COMM_HALF_DUPLEX (3u << 17)
#define SPI_CFG2_MASTER (1u << 22)
#define SPI_CFG2_LSBFRST (1u << 23)
#define SPI_CFG2_CPHA (1u << 24)
#define SPI_CFG2_CPOL (1u << 25)
#define SPI_CFG2_SSM (1u << 26)
#define SPI_CFG2_SSIOP (1u << 28)
#define SPI_CFG2_SSOE (1u << 29)
/* SR */
#define SPI_SR_RXP (1u << 0)
#define SPI_SR_TXP (1u << 1)
#define SPI_SR_EOT (1u << 3)
#define SPI_SR_OVR (1u << 6)
#define SPI_SR_MODF (1u << 9)
#define SPI_SR_TXC (1u << 12)
/* IFCR */
#define SPI_IFCR_EOTC (1u << 3)
#define SPI_IFCR_OVRC (1u << 6)
#define SPI_IFCR_MODFC (1u << 9)

/** GPDMA1 request line of SPI2's transmitter. */
#define K47_GPDMA1_REQUEST_SPI2_TX 9u

/* One data frame of 8 bits into the transmit FIFO: a byte-wide access, so
   the peripheral does not pack four frames from a word. */
static inline void k47_spi_write_8(SPI_TypeDef* spi, uint8_t value) {
    K47_IOM8* txdr8 = (K47_IOM8*)(uintptr_t)&spi->TXDR; /* the same register, a byte wide */
    *txdr8 = value;
}
