/*
 * Hands formatting to the C library's vsnprintf; the variadic form first collects its arguments in
 * a va_list.
 */
#include "lv_sprintf.h"

#include <stdio.h>

int lv_snprintf(char * buffer, size_t count, const char * format, ...)
{
    va_list va;
    va_start(va, format);
    int n = vsnprintf(buffer, count, format, va);
    va_end(va);
    return n;
}

int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va)
{
    return vsnprintf(buffer, count, format, va);
}
