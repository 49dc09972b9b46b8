/**
 * @file k47_usb_otg.h
 * USB OTG high-speed controller: the global registers the PHY bring-up sets
 * (the device stack owns the rest of the block).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USB_OTG_HS_BASE 0x42040000u

typedef struct {
    K47_IOM32 GOTGCTL;  /* 0x000 */
    K47_IOM32 GOTGINT;  /* 0x004 */
    K47_IOM32 GAHBCFG;  /* 0x008 */
    K47_IOM32 GUSBCFG;  /* 0x00C */
    K47_IOM32 GRSTCTL;  /* 0x010 */
    K47_IOM32 GINTSTS;  /* 0x014 */
    K47_IOM32 GINTMSK;  /* 0x018 */
    K47_IM32 GRXSTSR;   /* 0x01C */
    K47_IM32 GRXSTSP;   /* 0x020 */
    K47_IOM32 GRXFSIZ;  /* 0x024 */
    K47_IOM32 DIEPTXF0_HNPTXFSIZ; /* 0x028 */
    K47_IM32 HNPTXSTS;  /* 0x02C */
    uint32_t RESERVED0[2]; /* 0x030 */
    K47_IOM32 GCCFG;    /* 0x038 */
    K47_IOM32 CID;      /* 0x03C */
} USB_OTG_GlobalTypeDef;

#define USB_OTG_HS K47_BLOCK(USB_OTG_GlobalTypeDef, USB_OTG_HS_BASE)

#define USB_OTG_GOTGCTL_VBVALOEN (1u << 2)
#define USB_OTG_GOTGCTL_VBVALOVAL (1u << 3)
#define USB_OTG_GCCFG_VBDEN (1u << 21)

#ifdef __cplusplus
}
#endif
