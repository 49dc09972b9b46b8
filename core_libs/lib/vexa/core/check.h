/**
 * @file check.h
 * Contract checks: a broken contract stops the system through the crash handler.
 *
 *   vexa_crash(message)            never returns; NULL means "Fatal Error"
 *   vexa_check(condition[, msg])   every build; "vexa_check failed" without a message
 *   vexa_assert(condition[, msg])  internal consistency; "vexa_assert failed" without a message
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Message values below this are the built-in texts; anything else is a pointer to text. */
#define VEXA_CRASH_MESSAGE_FATAL ((uintptr_t)0)
#define VEXA_CRASH_MESSAGE_ASSERT ((uintptr_t)1)
#define VEXA_CRASH_MESSAGE_CHECK ((uintptr_t)2)

/** Single entry behind the three forms: prints the crash report and halts. */
__attribute__((noreturn, noinline)) void __vexa_crash_implementation(uintptr_t message);

/** The same entry under the name the kernel's configuration calls. */
__attribute__((noreturn, noinline)) void __vexa_crash(uintptr_t message);

/** Called during every crash after the figures are printed; replaceable
 *  (the default prints "No additional crash handler defined."). */
void vexa_crash_handler(void);

#ifdef __cplusplus
}
#endif

#define __VEXA_CHECK_MSG(dflt, ...) __VEXA_CHECK_MSG_PICK(dflt, ##__VA_ARGS__, 2, 1)
#define __VEXA_CHECK_MSG_PICK(dflt, msg_or_n, n_or_skip, ...) \
    __VEXA_CHECK_MSG_##n_or_skip(dflt, msg_or_n)
#define __VEXA_CHECK_MSG_1(dflt, n) (dflt)
#define __VEXA_CHECK_MSG_2(dflt, msg) ((uintptr_t)(const char*)(msg))

#define vexa_crash(message) __vexa_crash_implementation((uintptr_t)(const char*)(message))

#define vexa_check(condition, ...)                                                  \
    do {                                                                            \
        if(!(condition)) __vexa_crash_implementation(__VEXA_CHECK_MSG(VEXA_CRASH_MESSAGE_CHECK, ##__VA_ARGS__)); \
    } while(0)

#define vexa_assert(condition, ...)                                                  \
    do {                                                                             \
        if(!(condition)) __vexa_crash_implementation(__VEXA_CHECK_MSG(VEXA_CRASH_MESSAGE_ASSERT, ##__VA_ARGS__)); \
    } while(0)
