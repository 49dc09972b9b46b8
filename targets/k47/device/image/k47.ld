/* The chip's memory map for the firmware image: 4 MB of flash, 2.5 MB of SRAM
 * (SRAM1 to SRAM5 as one block). Static data sits at the bottom of SRAM, the
 * firmware heap from the board layer's fixed start (vexa_hal_memory.cpp) up to
 * the 4 KiB main stack at the top. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 4096K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 2560K
}

k47_heap_start = 0x20018858;
k47_heap_size = 2451368;
k47_main_stack_size = 4096;
k47_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);

ENTRY(k47_device_reset)

SECTIONS
{
    .boot_vector : { KEEP(*(.boot_vector)) } > FLASH

    .text : {
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        KEEP(*(.init)) KEEP(*(.fini))
    } > FLASH

    .rodata : {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .init_array : {
        . = ALIGN(4);
        __preinit_array_start = .; KEEP(*(.preinit_array)) __preinit_array_end = .;
        __init_array_start = .; KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array)) __init_array_end = .;
        __fini_array_start = .; KEEP(*(SORT(.fini_array.*))) KEEP(*(.fini_array)) __fini_array_end = .;
    } > FLASH

    /* The C++ thread-local objects' first image (the kernel port gives each task its copy). */
    .tdata : ALIGN(8) { *(.tdata .tdata.*) } > SRAM AT > FLASH
    .tbss : ALIGN(8) { *(.tbss .tbss.*) } > SRAM

    .data : ALIGN(8) {
        k47_data_start = .;
        *(.data .data.*)
        . = ALIGN(8);
        k47_data_end = .;
    } > SRAM AT > FLASH
    k47_data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(8) {
        k47_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(8);
        k47_bss_end = .;
    } > SRAM

    .heap k47_heap_start (NOLOAD) : { . += k47_heap_size; } > SRAM
    .main_stack (k47_stack_top - k47_main_stack_size) (NOLOAD) : { . += k47_main_stack_size; } > SRAM

    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}

ASSERT(k47_bss_end <= k47_heap_start, "static data runs into the firmware heap region")
ASSERT(k47_heap_start + k47_heap_size <= k47_stack_top - k47_main_stack_size, "the heap runs into the main stack")
