/**
 * @file platform_boot.h
 * The boot-time update stage: once after an update was armed, `main` runs it
 * instead of the kernel. Without the scheduler it mounts both volumes of the
 * card, follows the pointer file to the package's manifest, loads the update
 * stage image the manifest names, checks its size and CRC-32 and starts it
 * from SRAM. It returns only when something failed; `main` then resets into
 * a normal boot.
 */
#pragma once

#include "core/string.h"
#include "toolbox/update_manifest.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The pointer file as the stage reads it (the second volume's "/.sys_update.txt"). */
#define PLATFORM_BOOT_POINTER_FILE "1:/.sys_update.txt"
/** Longest pointer file content: one byte less than the read buffer. */
#define PLATFORM_BOOT_POINTER_SIZE_MAX 255u
/** Largest update stage image. */
#define PLATFORM_BOOT_STAGE_SIZE_MAX 2097152u

/** The whole stage; returns only when it failed (nothing is logged: the log has no output yet). */
void platform_boot_to_update(void);

/** HAL memory protection, clock and interrupts, the SD host in polling mode, both mount points. */
void platform_boot_update_sys_init(void);
/** Unmounts what was mounted and frees the mount points. */
void platform_boot_update_sys_deinit(void);
/** Brings the card up and mounts both volumes; false on any failure. */
bool platform_boot_update_mount_fs(void);
/** The manifest path from the pointer file, with the volume prefix made a drive; null on failure. */
VexaString* platform_boot_read_manifest_path(const char* pointer_file_path);
/**
 * The manifest path named by the pointer file's `size` bytes of `content`: 1 to 255 bytes
 * without control bytes, "/ext" and "/bkp" made drives; null otherwise.
 */
VexaString* platform_boot_manifest_path_from_pointer(const char* content, size_t size);
/** The parsed manifest with its paths prefixed by the manifest's folder; null on failure. */
UpdateManifest* platform_boot_load_update_config(const char* manifest_path);
/** Reads the stage into a heap buffer and checks its size and CRC-32; false on failure. */
bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size);
/** Copies the image to the start of SRAM and starts it; never returns. */
__attribute__((noreturn)) void platform_boot_jump_to_stage(uint8_t* buffer, size_t size);
/** Mount, pointer, manifest, stage and jump; returns only when a step failed. */
void platform_boot_exec_update(void);

#ifdef __cplusplus
}
#endif
