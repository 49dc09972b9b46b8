// The crash handler: one report on the console, then the processor halts.
//
// The report is written to the log handlers directly, without the log lock:
// a crash while another thread holds the lock must still be seen, even if
// the line that thread was writing gets interleaved.
#include "check.h"

#include "log.h"
#include "memmgr.h"
#include "vexa_hal_debug.h"
#include "vexa_hal_interrupt.h"

#include <FreeRTOS.h>
#include <k47_device.h>
#include <task.h>

#include <cstring>

/** The general registers r0 to r11 and the link register at the failing call.
 *  On the host the slots hold what carries the same roles there (see README). */
#define VEXA_CRASH_REGISTER_COUNT 13U
#define VEXA_CRASH_REGISTER_LR 12U

extern "C" {
__attribute__((used)) uintptr_t __vexa_crash_registers[VEXA_CRASH_REGISTER_COUNT];
__attribute__((used)) uintptr_t __vexa_crash_message;
__attribute__((noreturn, used)) void __vexa_crash_report(uintptr_t message);
}

static volatile bool vexa_crash_active;

// Captures the caller's registers before any compiled code can change them,
// then continues in the report with the caller's return address in place.
#if defined(__x86_64__)
extern "C" __attribute__((naked, noreturn)) void __vexa_crash_implementation([[maybe_unused]] uintptr_t message) {
    __asm__ volatile(
        "leaq __vexa_crash_registers(%rip), %r11\n"
        "movq %rdi, 0(%r11)\n"   /* r0: the message, first argument */
        "movq %rsi, 8(%r11)\n"   /* r1..r3: further argument registers */
        "movq %rdx, 16(%r11)\n"
        "movq %rcx, 24(%r11)\n"
        "movq %rbx, 32(%r11)\n"  /* r4..r8: callee-saved */
        "movq %r12, 40(%r11)\n"
        "movq %r13, 48(%r11)\n"
        "movq %r14, 56(%r11)\n"
        "movq %r15, 64(%r11)\n"
        "movq %rbp, 72(%r11)\n"  /* r9: frame pointer */
        "leaq 8(%rsp), %rsi\n"   /* r10: the caller's stack pointer */
        "movq %rsi, 80(%r11)\n"
        "movq %r8, 88(%r11)\n"   /* r11: fifth argument register */
        "movq (%rsp), %rsi\n"    /* lr: return address at the failing call */
        "movq %rsi, 96(%r11)\n"
        "jmp __vexa_crash_report\n");
}
#else
extern "C" __attribute__((noinline, noreturn)) void __vexa_crash_implementation(uintptr_t message) {
    __vexa_crash_registers[0] = message;
    __vexa_crash_registers[VEXA_CRASH_REGISTER_LR] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    __vexa_crash_report(message);
}
#endif

// The kernel's assertion ("FreeRTOS Assert") comes in under this name. (gcc wants the
// alias as nothrow as its target; clang takes no exception attribute the declaration lacks.)
#if defined(__clang__)
extern "C" __attribute__((alias("__vexa_crash_implementation"))) void __vexa_crash(uintptr_t message);
#else
extern "C" __attribute__((alias("__vexa_crash_implementation"), nothrow)) void __vexa_crash(uintptr_t message);
#endif

namespace {

void crash_puts(const char* text) {
    __vexa_log_tx_crash(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

template <typename T>
void crash_put_number(T value, unsigned base) {
    char digits[24];
    size_t at = sizeof(digits) - 1;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while(value != 0);
    crash_puts(&digits[at]);
}

void crash_put_decimal(size_t value) {
    crash_put_number(value, 10U);
}

void crash_put_hex(uintptr_t value) {
    crash_put_number(value, 16U);
}

const char* crash_message_text(uintptr_t message) {
    switch(message) {
    case VEXA_CRASH_MESSAGE_FATAL:
        return "Fatal Error";
    case VEXA_CRASH_MESSAGE_ASSERT:
        return "vexa_assert failed";
    case VEXA_CRASH_MESSAGE_CHECK:
        return "vexa_check failed";
    default:
        return reinterpret_cast<const char*>(message);
    }
}

__attribute__((noreturn)) void crash_halt(bool debugger) {
    vexa_hal_debug_enable();
    for(;;) {
        if(debugger) __BKPT(0);
        __WFI();
    }
}

} // namespace

extern "C" void __vexa_crash_report(uintptr_t message) {
    __disable_irq();
    __vexa_crash_message = message;
    // A crash inside the report (a failing log handler) goes straight to the halt.
    if(vexa_crash_active) crash_halt(false);
    vexa_crash_active = true;

    const uint32_t exception = __get_IPSR();
    const bool in_isr = exception != 0U;

    crash_puts("\r\n\x1b[0;31m[CRASH]");
    if(in_isr) {
        crash_puts("[ISR ");
        const char* name = vexa_hal_interrupt_get_name(static_cast<uint8_t>(exception));
        if(name) {
            crash_puts(name);
        } else {
            crash_put_decimal(exception);
        }
        crash_puts("] ");
    } else if(xTaskGetCurrentTaskHandle() != NULL) {
        crash_puts("[");
        crash_puts(pcTaskGetName(NULL));
        crash_puts("] ");
    } else {
        crash_puts("[main] ");
    }
    crash_puts(crash_message_text(message));

    for(uint32_t i = 0; i < VEXA_CRASH_REGISTER_LR; i++) {
        crash_puts("\r\n\tr");
        crash_put_decimal(i);
        crash_puts(" : ");
        crash_put_hex(__vexa_crash_registers[i]);
    }
    crash_puts("\r\n\tlr : ");
    crash_put_hex(__vexa_crash_registers[VEXA_CRASH_REGISTER_LR]);

    if(!in_isr) {
        crash_puts("\r\n\tstack watermark: ");
        crash_put_decimal(xTaskGetCurrentTaskHandle() ?
                              static_cast<size_t>(uxTaskGetStackHighWaterMark(NULL)) * sizeof(StackType_t) :
                              0U);
    }
    crash_puts("\r\n\t     heap total: ");
    crash_put_decimal(memmgr_get_total_heap());
    crash_puts("\r\n\t      heap free: ");
    crash_put_decimal(memmgr_get_free_heap());
    crash_puts("\r\n\t heap watermark: ");
    crash_put_decimal(memmgr_get_minimum_free_heap());
    crash_puts("\r\n\n");

    vexa_crash_handler();

    const bool debugger = (DCB->DHCSR & DCB_DHCSR_C_DEBUGEN_Msk) != 0U;
    crash_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    crash_puts("\x1b[0m\r\n");
    crash_halt(debugger);
}

extern "C" __attribute__((weak)) void vexa_crash_handler(void) {
    crash_puts("No additional crash handler defined.\r\n");
}

// The libraries' assertion hooks end here too.

extern "C" __attribute__((noreturn)) void __wrap___assert_fail(const char* assertion, const char* file,
                                                               unsigned int line, const char* function) {
    (void)file;
    (void)line;
    (void)function;
    vexa_crash(assertion);
}

extern "C" __attribute__((noreturn)) void __wrap_abort(void) {
    vexa_crash("AbortHandler");
}
