/**
 * @file k47_gpio.h
 * General-purpose I/O ports A to J.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPIOA_BASE 0x42020000u
#define K47_GPIO_PORT_STRIDE 0x400u
#define K47_GPIO_PORT_COUNT 10u
#define GPIOB_BASE (GPIOA_BASE + 1u * K47_GPIO_PORT_STRIDE)
#define GPIOC_BASE (GPIOA_BASE + 2u * K47_GPIO_PORT_STRIDE)
#define GPIOD_BASE (GPIOA_BASE + 3u * K47_GPIO_PORT_STRIDE)
#define GPIOE_BASE (GPIOA_BASE + 4u * K47_GPIO_PORT_STRIDE)
#define GPIOF_BASE (GPIOA_BASE + 5u * K47_GPIO_PORT_STRIDE)
#define GPIOG_BASE (GPIOA_BASE + 6u * K47_GPIO_PORT_STRIDE)
#define GPIOH_BASE (GPIOA_BASE + 7u * K47_GPIO_PORT_STRIDE)
#define GPIOI_BASE (GPIOA_BASE + 8u * K47_GPIO_PORT_STRIDE)
#define GPIOJ_BASE (GPIOA_BASE + 9u * K47_GPIO_PORT_STRIDE)

typedef struct {
    K47_IOM32 MODER;   /* 0x00: 2 bits a pin: input 0, output 1, alternate 2, analog 3 */
    K47_IOM32 OTYPER;  /* 0x04: 1 open drain */
    K47_IOM32 OSPEEDR; /* 0x08 */
    K47_IOM32 PUPDR;   /* 0x0C: 2 bits a pin: none 0, up 1, down 2 */
    K47_IM32 IDR;      /* 0x10 */
    K47_IOM32 ODR;     /* 0x14 */
    K47_OM32 BSRR;     /* 0x18: set in the low half, reset in the high half */
    K47_IOM32 LCKR;    /* 0x1C */
    K47_IOM32 AFR[2];  /* 0x20: 4 bits a pin, pins 0-7 then 8-15 */
    K47_OM32 BRR;      /* 0x28 */
    K47_IOM32 HSLVR;   /* 0x2C */
    K47_IOM32 SECCFGR; /* 0x30 */
} GPIO_TypeDef;

#define GPIOA K47_BLOCK(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB K47_BLOCK(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC K47_BLOCK(GPIO_TypeDef, GPIOC_BASE)
#define GPIOD K47_BLOCK(GPIO_TypeDef, GPIOD_BASE)
#define GPIOE K47_BLOCK(GPIO_TypeDef, GPIOE_BASE)
#define GPIOF K47_BLOCK(GPIO_TypeDef, GPIOF_BASE)
#define GPIOG K47_BLOCK(GPIO_TypeDef, GPIOG_BASE)
#define GPIOH K47_BLOCK(GPIO_TypeDef, GPIOH_BASE)
#define GPIOI K47_BLOCK(GPIO_TypeDef, GPIOI_BASE)
#define GPIOJ K47_BLOCK(GPIO_TypeDef, GPIOJ_BASE)

#define GPIO_MODER_INPUT 0u
#define GPIO_MODER_OUTPUT 1u
#define GPIO_MODER_ALTERNATE 2u
#define GPIO_MODER_ANALOG 3u
#define GPIO_PUPDR_NONE 0u
#define GPIO_PUPDR_UP 1u
#define GPIO_PUPDR_DOWN 2u

#define GPIO_PIN_0 ((uint16_t)0x0001u)
#define GPIO_PIN_1 ((uint16_t)0x0002u)
#define GPIO_PIN_2 ((uint16_t)0x0004u)
#define GPIO_PIN_3 ((uint16_t)0x0008u)
#define GPIO_PIN_4 ((uint16_t)0x0010u)
#define GPIO_PIN_5 ((uint16_t)0x0020u)
#define GPIO_PIN_6 ((uint16_t)0x0040u)
#define GPIO_PIN_7 ((uint16_t)0x0080u)
#define GPIO_PIN_8 ((uint16_t)0x0100u)
#define GPIO_PIN_9 ((uint16_t)0x0200u)
#define GPIO_PIN_10 ((uint16_t)0x0400u)
#define GPIO_PIN_11 ((uint16_t)0x0800u)
#define GPIO_PIN_12 ((uint16_t)0x1000u)
#define GPIO_PIN_13 ((uint16_t)0x2000u)
#define GPIO_PIN_14 ((uint16_t)0x4000u)
#define GPIO_PIN_15 ((uint16_t)0x8000u)

#ifdef __cplusplus
}
#endif
