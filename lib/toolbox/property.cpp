/*
 * Builds a key and a value from one argument list in the two strings of the context, then passes
 * both to its callback.
 */
#include "toolbox/property.h"

#include <stdarg.h>

#include <core/check.h>

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    vexa_check(ctx && ctx->key && ctx->value && ctx->out);
    va_list args;
    va_start(args, nparts);
    vexa_string_reset(ctx->key);
    // The key parts must be taken first: what is left in `args` then starts at the value.
    for(unsigned int i = 0; i < nparts; i++) {
        if(i > 0) vexa_string_push_back(ctx->key, ctx->sep);
        vexa_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    if(fmt) {
        vexa_string_vprintf(ctx->value, fmt, args);
    } else {
        vexa_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);
    ctx->out(vexa_string_get_cstr(ctx->key), vexa_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
