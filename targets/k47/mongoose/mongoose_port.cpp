// The web library's port hooks: time from the kernel tick, random bytes from
// the hardware generator, the firmware heap's free figure, log output through the log's raw writer. The
// library calls the prefix and the message only for levels it lets through,
// so neither is filtered here; they are two writes, and another thread's
// output may fall between them.
#include "mongoose_port.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <vexa_hal_random.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

constexpr LevelStyle level_styles[] = {
    {"\x1b[0m", " "},
    {"\x1b[0;31m", "E"},
    {"\x1b[0;32m", "I"},
    {"\x1b[0;34m", "D"},
    {"\x1b[0;35m", "T"},
};

void log_raw(const char* text, int len) {
    if(len <= 0) return;
    vexa_log_tx(reinterpret_cast<const uint8_t*>(text), (size_t)len);
}

}  // namespace

extern "C" {

uint64_t mg_millis(void) {
    return (uint64_t)vexa_get_tick();
}

bool mg_random(void* buf, size_t len) {
    vexa_hal_random_fill_buf(static_cast<uint8_t*>(buf), (uint32_t)len);
    return true;
}

size_t mg_heap_free(void) {
    return memmgr_get_free_heap();
}

void mg_delayms(unsigned int ms) {
    vexa_delay_ms((uint32_t)ms);
}

void mg_log_prefix(int ll, const char* file, int line, const char* fname) {
    (void)file;
    const LevelStyle& style = (ll >= 1 && ll <= 4) ? level_styles[ll] : level_styles[0];
    char text[160];
    int n = snprintf(text, sizeof(text), "%lu %s[%s][%s] \x1b[0m%s:%u ", (unsigned long)vexa_get_tick(), style.colour,
                     style.letter, "Mongoose", fname, (unsigned)line);
    if(n >= (int)sizeof(text)) n = (int)sizeof(text) - 1;
    log_raw(text, n);
}

void mg_log(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof(text) - 2, fmt, args);
    va_end(args);
    if(n < 0) return;
    if(n > (int)sizeof(text) - 3) n = (int)sizeof(text) - 3;
    text[n++] = '\r';
    text[n++] = '\n';
    log_raw(text, n);
}

}  // extern "C"
