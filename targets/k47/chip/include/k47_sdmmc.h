/**
 * @file k47_sdmmc.h
 * The SDMMC1 host and its card-command layer: one function per card command,
 * each sending the command, waiting for the response and decoding its errors,
 * and the few host settings the driver changes (clock, bus, data path, the
 * internal DMA, flags and interrupt mask).
 *
 * This is the layer a chip vendor ships above the SDMMC registers. The
 * simulator implements it directly over its card model (sim/board), so the
 * internal DMA takes host pointers there; a device build implements it over
 * the registers.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Errors of a command or transfer, as the host and the card report them (0: none). */
#define K47_SDMMC_ERROR_NONE 0x00000000u
#define K47_SDMMC_ERROR_CMD_CRC_FAIL 0x00000001u
#define K47_SDMMC_ERROR_DATA_CRC_FAIL 0x00000002u
#define K47_SDMMC_ERROR_CMD_RSP_TIMEOUT 0x00000004u
#define K47_SDMMC_ERROR_DATA_TIMEOUT 0x00000008u
#define K47_SDMMC_ERROR_TX_UNDERRUN 0x00000010u
#define K47_SDMMC_ERROR_RX_OVERRUN 0x00000020u
#define K47_SDMMC_ERROR_ADDR_MISALIGNED 0x00000040u
#define K47_SDMMC_ERROR_BLOCK_LEN_ERR 0x00000080u
#define K47_SDMMC_ERROR_ERASE_SEQ_ERR 0x00000100u
#define K47_SDMMC_ERROR_BAD_ERASE_PARAM 0x00000200u
#define K47_SDMMC_ERROR_WRITE_PROT_VIOLATION 0x00000400u
#define K47_SDMMC_ERROR_LOCK_UNLOCK_FAILED 0x00000800u
#define K47_SDMMC_ERROR_COM_CRC_FAILED 0x00001000u
#define K47_SDMMC_ERROR_ILLEGAL_CMD 0x00002000u
#define K47_SDMMC_ERROR_CARD_ECC_FAILED 0x00004000u
#define K47_SDMMC_ERROR_CC_ERR 0x00008000u
#define K47_SDMMC_ERROR_GENERAL_UNKNOWN_ERR 0x00010000u
#define K47_SDMMC_ERROR_STREAM_READ_UNDERRUN 0x00020000u
#define K47_SDMMC_ERROR_STREAM_WRITE_OVERRUN 0x00040000u
#define K47_SDMMC_ERROR_CID_CSD_OVERWRITE 0x00080000u
#define K47_SDMMC_ERROR_WP_ERASE_SKIP 0x00100000u
#define K47_SDMMC_ERROR_CARD_ECC_DISABLED 0x00200000u
#define K47_SDMMC_ERROR_ERASE_RESET 0x00400000u
#define K47_SDMMC_ERROR_AKE_SEQ_ERR 0x00800000u
#define K47_SDMMC_ERROR_INVALID_VOLTRANGE 0x01000000u
#define K47_SDMMC_ERROR_ADDR_OUT_OF_RANGE 0x02000000u
#define K47_SDMMC_ERROR_REQUEST_NOT_APPLICABLE 0x04000000u
#define K47_SDMMC_ERROR_INVALID_PARAMETER 0x08000000u
#define K47_SDMMC_ERROR_UNSUPPORTED_FEATURE 0x10000000u
#define K47_SDMMC_ERROR_BUSY 0x20000000u
#define K47_SDMMC_ERROR_DMA 0x40000000u
#define K47_SDMMC_ERROR_TIMEOUT 0x80000000u

/* Status flags (STA) and interrupt mask bits (MASK), the same positions. */
#define K47_SDMMC_FLAG_CCRCFAIL (1u << 0)
#define K47_SDMMC_FLAG_DCRCFAIL (1u << 1)
#define K47_SDMMC_FLAG_CTIMEOUT (1u << 2)
#define K47_SDMMC_FLAG_DTIMEOUT (1u << 3)
#define K47_SDMMC_FLAG_TXUNDERR (1u << 4)
#define K47_SDMMC_FLAG_RXOVERR (1u << 5)
#define K47_SDMMC_FLAG_CMDREND (1u << 6)
#define K47_SDMMC_FLAG_CMDSENT (1u << 7)
#define K47_SDMMC_FLAG_DATAEND (1u << 8)
#define K47_SDMMC_FLAG_DBCKEND (1u << 10)
#define K47_SDMMC_FLAG_DABORT (1u << 11)
#define K47_SDMMC_FLAG_RXFIFOE (1u << 19)
#define K47_SDMMC_FLAG_IDMATE (1u << 27)
#define K47_SDMMC_FLAGS_STATIC 0x1FE00FFFu /* every flag ICR clears */
#define K47_SDMMC_FLAGS_DATA \
    (K47_SDMMC_FLAG_DCRCFAIL | K47_SDMMC_FLAG_DTIMEOUT | K47_SDMMC_FLAG_TXUNDERR | K47_SDMMC_FLAG_RXOVERR | \
     K47_SDMMC_FLAG_DATAEND | K47_SDMMC_FLAG_DBCKEND | K47_SDMMC_FLAG_DABORT | K47_SDMMC_FLAG_IDMATE)

typedef enum {
    K47SdmmcBusWidth1 = 0,
    K47SdmmcBusWidth4 = 1,
    K47SdmmcBusWidth8 = 2,
} K47SdmmcBusWidth;

/** Host set-up (CLKCR): the card clock is kernel clock ÷ (2 × clock_div), undivided at 0. */
typedef struct {
    bool falling_edge;
    bool power_save;
    K47SdmmcBusWidth bus_width;
    bool hardware_flow_control;
    uint32_t clock_div;
} K47SdmmcInit;

/** Data path set-up (DTIMER, DLEN, DCTRL). */
typedef struct {
    uint32_t timeout_cycles;
    uint32_t length;
    uint32_t block_size; /**< bytes, a power of two */
    bool to_card;
    bool enable; /**< start the data path state machine now (polled reads) */
} K47SdmmcData;

void k47_sdmmc_init(const K47SdmmcInit* init);
void k47_sdmmc_power_on(void);
void k47_sdmmc_power_off(void);
/** The host's bus-speed (high speed) and dual-data-rate settings. */
void k47_sdmmc_set_bus_speed(bool high_speed);
void k47_sdmmc_set_ddr(bool ddr);

void k47_sdmmc_config_data(const K47SdmmcData* data);
/** Internal DMA in single-buffer mode for the next data transfer (a word-aligned buffer). */
void k47_sdmmc_idma_start(void* buffer);
/** Ends the command's data phase (CMDTRANS). */
void k47_sdmmc_cmd_trans_end(void);
/** Clears data length, data control and DMA control. */
void k47_sdmmc_data_reset(void);
/** Marks the next command as a stop command (CMDSTOP); false clears it again. */
void k47_sdmmc_set_cmd_stop(bool stop);
void k47_sdmmc_fifo_reset(void);
/** One word of received data, first byte on the bus in the low byte. */
uint32_t k47_sdmmc_fifo_read(void);

uint32_t k47_sdmmc_get_flags(void);
void k47_sdmmc_clear_flags(uint32_t flags);
void k47_sdmmc_irq_enable(uint32_t flags);
void k47_sdmmc_irq_disable(uint32_t flags);
/** Response word 1 to 4 of the last command (RESP1..RESP4; R2 is most significant first). */
uint32_t k47_sdmmc_get_response(unsigned index);

/* Card commands: each returns the errors of its response (K47_SDMMC_ERROR_*). */
uint32_t k47_sdmmc_cmd_go_idle_state(void);                  /* CMD0 */
uint32_t k47_sdmmc_cmd_op_condition(uint32_t argument);      /* CMD1, R3 */
uint32_t k47_sdmmc_cmd_send_cid(void);                       /* CMD2, R2 */
uint32_t k47_sdmmc_cmd_set_rel_add(uint16_t* rca);           /* CMD3 (SD), R6 */
uint32_t k47_sdmmc_cmd_set_rel_add_mmc(uint16_t rca);        /* CMD3 (eMMC), R1 */
uint32_t k47_sdmmc_cmd_switch(uint32_t argument);            /* CMD6 (eMMC SWITCH), R1b */
uint32_t k47_sdmmc_cmd_sel_desel(uint32_t argument);         /* CMD7, R1b */
uint32_t k47_sdmmc_cmd_oper_cond(void);                      /* CMD8 (SD), R7 */
uint32_t k47_sdmmc_cmd_send_ext_csd(uint32_t argument);      /* CMD8 (eMMC), R1 and data */
uint32_t k47_sdmmc_cmd_send_csd(uint32_t argument);          /* CMD9, R2 */
uint32_t k47_sdmmc_cmd_stop_transfer(void);                  /* CMD12, R1b */
uint32_t k47_sdmmc_cmd_send_status(uint32_t argument);       /* CMD13, R1 */
uint32_t k47_sdmmc_cmd_block_length(uint32_t block_size);    /* CMD16, R1 */
uint32_t k47_sdmmc_cmd_read_single_block(uint32_t address);  /* CMD17, R1 */
uint32_t k47_sdmmc_cmd_read_multi_block(uint32_t address);   /* CMD18, R1 */
uint32_t k47_sdmmc_cmd_write_single_block(uint32_t address); /* CMD24, R1 */
uint32_t k47_sdmmc_cmd_write_multi_block(uint32_t address);  /* CMD25, R1 */
uint32_t k47_sdmmc_cmd_app_command(uint32_t argument);       /* CMD55, R1 */
uint32_t k47_sdmmc_cmd_bus_width(uint32_t width);            /* ACMD6, R1 */
uint32_t k47_sdmmc_cmd_status_register(void);                /* ACMD13, R1 and data */
uint32_t k47_sdmmc_cmd_app_oper_command(uint32_t argument);  /* ACMD41, R3 */
uint32_t k47_sdmmc_cmd_send_scr(void);                       /* ACMD51, R1 and data */

#ifdef __cplusplus
}
#endif
