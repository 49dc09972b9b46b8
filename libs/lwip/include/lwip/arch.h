/**
 * @file arch.h
 * Basic types of the stack and the platform header of the port (arch/cc.h).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <inttypes.h>

#include "arch/cc.h"

#ifndef LITTLE_ENDIAN
/* Defined only if arch/cc.h has not already done so, which is why that header is included first. */
#define LITTLE_ENDIAN 1234
#endif
#ifndef BIG_ENDIAN
#define BIG_ENDIAN 4321
#endif

typedef uint8_t u8_t;
typedef int8_t s8_t;
typedef uint16_t u16_t;
typedef int16_t s16_t;
typedef uint32_t u32_t;
typedef int32_t s32_t;
typedef uintptr_t mem_ptr_t;

/* Only this one carries a width: "%" X8_F prints 5 as 05, while "%" X16_F prints it as 5. */
#define X8_F "02" PRIx8
#define U16_F PRIu16
#define S16_F PRId16
#define X16_F PRIx16
#define U32_F PRIu32
#define S32_F PRId32
#define X32_F PRIx32
#define SZT_F "zu"

#define LWIP_UNUSED_ARG(x) (void)(x)
#define LWIP_CONST_CAST(target_type, val) ((target_type)((ptrdiff_t)val))
#define LWIP_ALIGNMENT_CAST(target_type, val) ((target_type)(void*)(val))
#define LWIP_PTR_NUMERIC_CAST(target_type, val) ((target_type)(uintptr_t)(val))
/* Needs a real array; an array parameter has decayed to a pointer and gives a wrong count. */
#define LWIP_ARRAYSIZE(x) (sizeof(x) / sizeof((x)[0]))
