/**
 * @file k47_register.h
 * Register storage for the chip layer's register blocks.
 *
 * The build picks the backend (K47_CHIP_REGISTERS_MODEL):
 *   0  device: a register is a volatile word at its address.
 *   1  simulator: a register is an object whose reads and writes reach the
 *      chip model, which places every block in a host image of the
 *      address space; code using the blocks is the same in both builds.
 */
#pragma once

#include <stdint.h>

#ifndef K47_CHIP_REGISTERS_MODEL
#define K47_CHIP_REGISTERS_MODEL 0
#endif

#if K47_CHIP_REGISTERS_MODEL

#ifdef __cplusplus
extern "C" {
#endif

/** Reads the register at host address `reg` (`width` 1, 2 or 4 bytes). */
uint32_t k47_chip_register_read(const volatile void* reg, unsigned width);
/** Writes the register at host address `reg`. */
void k47_chip_register_write(volatile void* reg, unsigned width, uint32_t value);
/** Host address of the byte at device address `address` in the peripheral spaces. */
volatile void* k47_chip_register_host(uint32_t address);

#ifdef __cplusplus
}

/** A memory-mapped register whose accesses reach the chip model. */
template <typename T>
class K47Register {
public:
    K47Register() = delete;
    K47Register(const K47Register&) = delete;
    K47Register& operator=(const K47Register&) = delete;

    operator T() const { return static_cast<T>(k47_chip_register_read(&raw_, sizeof(T))); }
    K47Register& operator=(T value) {
        k47_chip_register_write(&raw_, sizeof(T), value);
        return *this;
    }
    K47Register& operator|=(T value) { return *this = static_cast<T>(static_cast<T>(*this) | value); }
    K47Register& operator&=(T value) { return *this = static_cast<T>(static_cast<T>(*this) & value); }
    K47Register& operator^=(T value) { return *this = static_cast<T>(static_cast<T>(*this) ^ value); }

private:
    volatile T raw_; // backing word, owned by the model
};

static_assert(sizeof(K47Register<uint32_t>) == 4, "a register keeps its device size");
static_assert(sizeof(K47Register<uint8_t>) == 1, "a register keeps its device size");

#define K47_IOM32 K47Register<uint32_t>
#define K47_IM32 const K47Register<uint32_t>
#define K47_OM32 K47Register<uint32_t>
#define K47_IOM8 K47Register<uint8_t>
#define K47_BLOCK(type, address) ((type*)k47_chip_register_host(address))
#else
#error "in the simulator the register blocks are C++ objects: include the device header from C++"
#endif /* __cplusplus */

#else /* device */

#define K47_IOM32 volatile uint32_t
#define K47_IM32 volatile const uint32_t
#define K47_OM32 volatile uint32_t
#define K47_IOM8 volatile uint8_t
#define K47_BLOCK(type, address) ((type*)(uintptr_t)(address))

#endif
