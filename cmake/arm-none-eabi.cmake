# Toolchain of the device build: Debian's gcc-arm-none-eabi with newlib, for the
# chip's Cortex-M33 with its single-precision FPU and the hard-float calling
# convention. Used by build/device (scripts/setup), with K47_TEST_SET=device.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m33)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
set(CMAKE_NM arm-none-eabi-nm)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_SIZE arm-none-eabi-size)
# cmake's compiler checks link a program; a bare-metal one has no start-up of its own.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_k47_cpu "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")
# Every function and object in a section of its own, so the image's link keeps only what
# is reached; no exceptions or run-time type information, as a device build has them.
# newlib shows its POSIX and GNU entries (strdup, strnlen, fopencookie) with _GNU_SOURCE,
# which g++ defines by itself for glibc on the host.
set(CMAKE_C_FLAGS_INIT "${_k47_cpu} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${_k47_cpu} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -D_GNU_SOURCE")
set(CMAKE_ASM_FLAGS_INIT "${_k47_cpu}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_k47_cpu} --specs=nano.specs -Wl,--gc-sections")
# The device's optimisation: for size, with line tables for the size report's sources.
set(CMAKE_C_FLAGS_DEVICE "-Os -g1" CACHE STRING "")
set(CMAKE_CXX_FLAGS_DEVICE "-Os -g1" CACHE STRING "")

# Host programs (Python, node) are found on the host; libraries and headers of the host
# are never used as they stand (the device tree takes only the headers it names).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
