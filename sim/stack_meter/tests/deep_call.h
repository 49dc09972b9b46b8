/*
 * Declares the C-linkage functions whose chip frames the stack meter's test counts.
 */
#pragma once

extern "C" int meter_deep_call(int levels);
extern "C" int meter_shallow_call(void);
extern "C" float meter_fpu_call(float x);
