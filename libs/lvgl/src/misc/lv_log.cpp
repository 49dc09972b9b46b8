/*
 * Formats messages into fixed stack buffers and hands each finished line to the one registered
 * callback; with none registered, messages are dropped.
 */
#include "lv_log.h"

#include <stdarg.h>
#include <stdio.h>

static lv_log_print_g_cb_t s_print_cb;

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb)
{
    s_print_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char * file, int line, const char * func, const char * format, ...)
{
    (void)file;
    (void)line;
    // The range check also keeps level a valid index into the five names below.
    if(s_print_cb == NULL || level < LV_LOG_LEVEL_TRACE || level >= LV_LOG_LEVEL_NONE) return;
    static const char * const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char msg[192];
    va_list args;
    va_start(args, format);
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    char line_buf[256];
    snprintf(line_buf, sizeof(line_buf), "[%s] %s: %s\n", names[level], func, msg);
    s_print_cb(level, line_buf);
}

void lv_log(const char * format, ...)
{
    if(s_print_cb == NULL) return;
    char buf[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    // A formatting error has to be caught before the cast to size_t, which would turn it into a
    // huge length.
    if(n < 0) return;
    /* The print callback takes whole lines. */
    size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
    if(len == 0 || buf[len - 1] != '\n') {
        // A full buffer gives up its last character for the newline: 300 characters are cut to
        // 255, then '\n' goes to index 254 and the terminator to 255.
        if(len == sizeof(buf) - 1) len--;
        buf[len] = '\n';
        buf[len + 1] = '\0';
    }
    s_print_cb(LV_LOG_LEVEL_USER, buf);
}
