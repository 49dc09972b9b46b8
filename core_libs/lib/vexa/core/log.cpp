/*
 * Sends log text to a linked list of handlers under one recursive lock. A formatted line passes
 * the level filter, is built in a string and goes out through vexa_log_puts and vexa_log_tx, the
 * path the raw number printers also use; raw output skips the filter. Threads wait for the lock,
 * interrupt context goes ahead only if nobody holds it, and the crash path ignores it.
 * vexa_log_init has to run first, since vexa_log_tx discards everything while there is no mutex.
 */
#include "log.h"

#include "check.h"
#include "kernel.h"
#include "mutex.h"
#include "string.h"
#include "vexa_hal_console_early.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Allocated by vexa_log_add_handler and freed by vexa_log_remove_handler; it holds its own copy of
// the handler pair, while the context stays the caller's.
struct VexaLogHandlerNode {
    VexaLogHandler handler;
    VexaLogHandlerNode* next;
};

struct VexaLogState {
    VexaLogLevel log_level;
    // Null until vexa_log_init, which vexa_log_tx uses as its sign that the log is not ready.
    VexaMutex* mutex;
    VexaLogHandlerNode* handlers;
};

VexaLogState vexa_log;

struct VexaLogLevelRow {
    const char* name;
    const char* letter;
    const char* colour;
};

// Indexed by VexaLogLevel.
constexpr VexaLogLevelRow vexa_log_levels[] = {
    {"default", " ", "\x1b[0m"},
    {"none", " ", "\x1b[0m"},
    {"error", "E", "\x1b[0;31m"},
    {"warn", "W", "\x1b[0;33m"},
    {"info", "I", "\x1b[0;32m"},
    {"debug", "D", "\x1b[0;34m"},
    {"trace", "T", "\x1b[0;35m"},
};
constexpr size_t vexa_log_level_count = sizeof(vexa_log_levels) / sizeof(vexa_log_levels[0]);

// The context counts too, so one callback may be listed several times with different contexts.
bool vexa_log_handler_equal(const VexaLogHandler& a, const VexaLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Before the scheduler runs only the main context runs, so there is nothing to
// serialise, and the kernel has no task to record as the lock's holder.
bool vexa_log_lock() {
    if(!vexa_kernel_is_running()) return true;
    return vexa_mutex_acquire(vexa_log.mutex, VexaWaitForever) == VexaStatusOk;
}

void vexa_log_unlock() {
    if(!vexa_kernel_is_running()) return;
    vexa_check(vexa_mutex_release(vexa_log.mutex) == VexaStatusOk);
}

void vexa_log_handlers_call(const uint8_t* data, size_t size) {
    for(VexaLogHandlerNode* node = vexa_log.handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

} // namespace

extern "C" void vexa_log_init(void) {
    vexa_log.log_level = VexaLogLevelInfo;
    // Recursive because vexa_log_print_format holds the lock while its vexa_log_puts calls take it
    // again in vexa_log_tx; an ordinary mutex would block the thread on itself.
    vexa_log.mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
    vexa_log.handlers = nullptr;
}

extern "C" bool vexa_log_add_handler(VexaLogHandler handler) {
    vexa_check(handler.callback);
    vexa_check(vexa_log_lock());
    bool listed = false;
    // The search and the insertion share one hold of the lock, so two threads adding the same
    // handler cannot both find it absent.
    for(VexaLogHandlerNode* node = vexa_log.handlers; node; node = node->next) {
        if(vexa_log_handler_equal(node->handler, handler)) listed = true;
    }
    if(!listed) {
        VexaLogHandlerNode* node = static_cast<VexaLogHandlerNode*>(malloc(sizeof(VexaLogHandlerNode)));
        node->handler = handler;
        node->next = vexa_log.handlers;
        vexa_log.handlers = node;
    }
    vexa_log_unlock();
    return !listed;
}

extern "C" bool vexa_log_remove_handler(VexaLogHandler handler) {
    vexa_check(vexa_log_lock());
    bool removed = false;
    // Walks the pointers that lead to the nodes rather than the nodes, so removing the first one
    // updates vexa_log.handlers with the same assignment that closes a gap further on.
    for(VexaLogHandlerNode** link = &vexa_log.handlers; *link; link = &(*link)->next) {
        if(vexa_log_handler_equal((*link)->handler, handler)) {
            VexaLogHandlerNode* node = *link;
            *link = node->next;
            free(node);
            removed = true;
            // One match is enough, as adding refuses duplicates; going on would also step through
            // a link that has just changed.
            break;
        }
    }
    vexa_log_unlock();
    return removed;
}

extern "C" void vexa_log_set_level(VexaLogLevel level) {
    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends of the table.
    vexa_check(static_cast<uint32_t>(level) < vexa_log_level_count);
    // Stored as it is, Default would be 0 and the filter would drop every level above it, errors
    // included.
    vexa_log.log_level = level == VexaLogLevelDefault ? VexaLogLevelInfo : level;
}

extern "C" VexaLogLevel vexa_log_get_level(void) {
    return vexa_log.log_level;
}

extern "C" bool vexa_log_level_to_string(VexaLogLevel level, const char** str) {
    if(static_cast<uint32_t>(level) >= vexa_log_level_count) return false;
    *str = vexa_log_levels[level].name;
    return true;
}

// The match is exact and case-sensitive. "default" gives Default itself, which becomes Info only
// in vexa_log_set_level; on failure the output is left untouched.
extern "C" bool vexa_log_level_from_string(const char* str, VexaLogLevel* level) {
    for(size_t i = 0; i < vexa_log_level_count; i++) {
        if(std::strcmp(str, vexa_log_levels[i].name) == 0) {
            *level = static_cast<VexaLogLevel>(i);
            return true;
        }
    }
    return false;
}

extern "C" void vexa_log_print_format(VexaLogLevel level, const char* tag, const char* format, ...) {
    // Higher numbers are more detailed: at Info (4), Debug (5) is dropped and Error (2) passes.
    if(level > vexa_log.log_level) return;

    // Held until the line end is out, so the three separate writes of one line are not mixed with
    // another thread's output. If the lock cannot be had, the line is lost.
    if(!vexa_log_lock()) return;

    const VexaLogLevelRow& row = static_cast<uint32_t>(level) < vexa_log_level_count ? vexa_log_levels[level] :
                                                                                       vexa_log_levels[0];
    VexaString* text = vexa_string_alloc();
    // At tick 1234, an error tagged "app" starts as 1234, the red colour code, [E][app], a space
    // and the colour reset.
    vexa_string_printf(text, "%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(vexa_get_tick()), row.colour,
                       row.letter, tag);
    // The header must go out before the same string is reused for the message.
    vexa_log_puts(vexa_string_get_cstr(text));

    va_list args;
    va_start(args, format);
    vexa_string_vprintf(text, format, args);
    va_end(args);
    vexa_log_puts(vexa_string_get_cstr(text));
    vexa_string_free(text);

    vexa_log_puts("\r\n");
    vexa_log_unlock();
}

extern "C" void vexa_log_tx(const uint8_t* data, size_t size) {
    if(!vexa_log.mutex) return;
    if(!vexa_kernel_is_irq_or_masked()) {
        vexa_check(vexa_log_lock());
        vexa_log_handlers_call(data, size);
        vexa_log_unlock();
    } else if(vexa_mutex_get_owner(vexa_log.mutex) == NULL) {
        vexa_log_handlers_call(data, size);
    }
}

extern "C" void __vexa_log_tx_crash(const uint8_t* data, size_t size) {
    // Before the console handler is registered the report still has to show.
    if(!vexa_log.handlers) {
        vexa_hal_console_early_tx(data, size, nullptr);
        return;
    }
    // Taking the lock here could hang the report if the crashed thread's output was interrupted
    // while another held it.
    vexa_log_handlers_call(data, size);
}

extern "C" void vexa_log_puts(const char* str) {
    vexa_check(str);
    vexa_log_tx(reinterpret_cast<const uint8_t*>(str), std::strlen(str));
}

extern "C" void vexa_log_putu32(uint32_t value) {
    // Room for the ten digits of 4294967295 and the terminator.
    char digits[11];
    size_t at = sizeof(digits) - 1;
    digits[at] = '\0';
    // Digits come out lowest first, so the buffer fills from its end: 305 stores 5, 0, 3 and reads
    // "305" from the final position. The body runs once even for zero, which prints "0".
    do {
        digits[--at] = static_cast<char>('0' + value % 10U);
        value /= 10U;
    } while(value != 0U);
    vexa_log_puts(&digits[at]);
}

extern "C" void vexa_log_puthex32(uint32_t value) {
    // Eight digits of four bits each, plus the terminator.
    char digits[9];
    size_t at = sizeof(digits) - 1;
    digits[at] = '\0';
    do {
        // The low four bits index the digit string: 31 stores 'f', then '1', and prints "1f".
        digits[--at] = "0123456789abcdef"[value & 0xFU];
        value >>= 4;
    } while(value != 0U);
    vexa_log_puts(&digits[at]);
}
