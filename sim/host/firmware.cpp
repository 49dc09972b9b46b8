// The firmware process: the firmware image brings `main`; this file only
// anchors the executable (the image is an archive whose members the linker
// takes for the symbols they define). Before the firmware starts, it serves
// the control socket k47-sim handed over and powers the radio co-processor's
// emulator up beside it.
#include "control.h"
#include "sim/coprocessor/coprocessor.h"

extern "C" int main(void);
[[maybe_unused]] static int (*const k47_firmware_entry)(void) = main;

namespace {
[[maybe_unused]] const bool k47_control_served = [] {
    sim::coprocessor::coprocessor_start_default();
    k47sim::control_serve_from_environment();
    return true;
}();
}  // namespace
