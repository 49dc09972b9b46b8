/**
 * @file lv_assert.h
 * The library's assertions end in the system's crash handler.
 */
#pragma once

#include "core/check.h"

#define LV_ASSERT(expr) vexa_check(expr, "LV_ASSERT: " #expr)
#define LV_ASSERT_MSG(expr, msg) vexa_check(expr, msg)
#define LV_ASSERT_NULL(p) vexa_check((p) != NULL, "LV_ASSERT_NULL: " #p)
#define LV_ASSERT_MALLOC(p) vexa_check((p) != NULL, "out of memory")
