/* The image's start on the chip: the two words the core reads at reset (the main
 * stack's top and the reset handler), then static data, constructors and `main`.
 * The firmware's own vector table (k47_vector_table) holds every other handler. */
#include <stdint.h>
#include <string.h>

extern uint32_t k47_stack_top[];
extern uint8_t k47_data_start[];
extern uint8_t k47_data_end[];
extern const uint8_t k47_data_load[];
extern uint8_t k47_bss_start[];
extern uint8_t k47_bss_end[];
int main(void);
void __libc_init_array(void);
__attribute__((noreturn)) void k47_device_reset(void);

typedef void (*K47BootEntry)(void);

__attribute__((section(".boot_vector"), used)) const K47BootEntry k47_boot_vector[2] = {
    (K47BootEntry)k47_stack_top,
    k47_device_reset,
};

void k47_device_reset(void) {
    memcpy(k47_data_start, k47_data_load, (size_t)(k47_data_end - k47_data_start));
    memset(k47_bss_start, 0, (size_t)(k47_bss_end - k47_bss_start));
    __libc_init_array();
    main();
    for(;;) {
    }
}
