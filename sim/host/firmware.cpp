// The firmware process: the firmware image brings `main`; this file only
// anchors the executable (the image is an archive whose members the linker
// takes for the symbols they define).
extern "C" int main(void);
[[maybe_unused]] static int (*const k47_firmware_entry)(void) = main;
