// Firmware-like code for the meter's test, built with -finstrument-functions as the
// firmware is where the meter is built: a recursion and a single call.
#include "deep_call.h"

extern "C" __attribute__((noinline)) int meter_deep_call(int levels) {
    volatile int here = levels;
    if(levels == 0) return here;
    return meter_deep_call(levels - 1) + here;
}

extern "C" __attribute__((noinline)) int meter_shallow_call(void) {
    volatile int here = 1;
    return here;
}

extern "C" __attribute__((noinline)) float meter_fpu_call(float x) {
    volatile float here = x;
    return here * 2.0f;
}
