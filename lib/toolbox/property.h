/**
 * @file property.h
 * Key/value printer behind the device-information and power listings: a key
 * made of parts joined by one separator, a formatted value, handed to a
 * callback.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One property: its key, its value and the caller's last flag. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    VexaString* key;   /**< reused for each output */
    VexaString* value; /**< reused for each output */
    PropertyValueCallback out;
    char sep;  /**< joins the key's parts */
    bool last; /**< passed through to `out` */
    void* context;
} PropertyValueContext;

/** The key is the first `nparts` string arguments joined by `ctx->sep`; the
 *  value is `fmt` formatted with the remaining arguments or, with a null
 *  `fmt`, the next argument as a string. Then `ctx->out`. */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
