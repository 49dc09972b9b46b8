// The boot-time update stage. It runs before the kernel, on the bare board:
// the card in polling mode, the FAT library straight (the storage service is
// not running), and nothing logged, since the log has no output yet. Every
// failure returns to `main`, which resets into a normal boot (the boot mode is
// Normal again by then).
#include "platform_boot.h"

#include "toolbox/crc32_calc.h"
#include "ff.h"
#include "sd_fatfs.h"
#include "toolbox/update_manifest.h"

#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_mpu.h"
#include "vexa_hal_sdmmc.h"

#include "k47_intrinsics.h"
#include "k47_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMountPathSize = 256;
constexpr uint8_t kVolumeCount = 2;

// The FAT library keeps a pointer to `fs` from f_mount until the unmount, so the block must stay
// allocated and in place for that long.
struct MountPoint {
    FATFS fs;
    char path[kMountPathSize];
};

// Drive 0 ("0:/", the first partition, "/bkp" at run time) and drive 1 ("1:/", "/ext").
MountPoint* mount_points[kVolumeCount];
// Set once mounting has been tried, so that the teardown knows whether there may be volumes to
// unmount.
bool mount_reached = false;

// Reads the whole open file of `size` bytes; false on a short read.
bool read_all(FIL* file, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while(done < size) {
        UINT chunk = 0;
        const UINT want = static_cast<UINT>(size - done);
        // At the end of the file f_read succeeds with zero bytes; without the chunk test a file
        // shorter than `size` would loop forever.
        if(f_read(file, buffer + done, want, &chunk) != FR_OK || chunk == 0) return false;
        done += chunk;
    }
    return true;
}

} // namespace

extern "C" void platform_boot_update_sys_init(void) {
    vexa_hal_mpu_init();
    vexa_hal_clock_init();
    vexa_hal_interrupt_init();
    vexa_hal_sdmmc_init(false);
    for(uint8_t unit = 0; unit < kVolumeCount; unit++) {
        mount_points[unit] = static_cast<MountPoint*>(std::malloc(sizeof(MountPoint)));
        // malloc leaves the block undefined, so it is cleared before fatfs_init writes the drive
        // path that the later f_mount and f_getfree calls use.
        std::memset(mount_points[unit], 0, sizeof(MountPoint));
        fatfs_init(mount_points[unit]->path, unit);
    }
    mount_reached = false;
}

extern "C" void platform_boot_update_sys_deinit(void) {
    // The counter is signed because the loop ends at -1; an unsigned one would wrap and never fall
    // below zero.
    for(int unit = kVolumeCount - 1; unit >= 0; unit--) {
        if(mount_points[unit] == nullptr) continue;
        // The unmount comes before the free, or the library would be left holding a pointer into
        // released memory.
        if(mount_reached) f_mount(nullptr, mount_points[unit]->path, 0);
        std::free(mount_points[unit]);
        mount_points[unit] = nullptr;
    }
    mount_reached = false;
}

extern "C" bool platform_boot_update_mount_fs(void) {
    // Set before the first step that can fail: if drive 0 mounts and drive 1 does not, the
    // teardown must still unmount drive 0.
    mount_reached = true;
    if(!vexa_hal_sdmmc_init_card()) return false;
    for(uint8_t unit = 0; unit < kVolumeCount; unit++) {
        // Option 1 mounts at once, so a missing or unreadable file system fails here and not at
        // the first f_open.
        if(f_mount(&mount_points[unit]->fs, mount_points[unit]->path, 1) != FR_OK) return false;
    }
    for(uint8_t unit = 0; unit < kVolumeCount; unit++) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        // The free count itself is discarded; the call serves as a check that each volume can
        // answer it.
        if(f_getfree(mount_points[unit]->path, &free_clusters, &fs) != FR_OK) return false;
    }
    return true;
}

extern "C" VexaString* platform_boot_read_manifest_path(const char* pointer_file_path) {
    FIL file;
    if(f_open(&file, pointer_file_path, FA_READ | FA_OPEN_EXISTING) != FR_OK) return nullptr;
    // One byte more than the longest pointer: a file of 256 bytes or more reads as 256 and is
    // refused by its length, where a 255-byte buffer would silently cut it to an acceptable path.
    char content[PLATFORM_BOOT_POINTER_SIZE_MAX + 1];
    UINT read = 0;
    const FRESULT result = f_read(&file, content, sizeof(content), &read);
    f_close(&file);
    if(result != FR_OK) return nullptr;
    // `content` has no terminator, so the byte count goes with it.
    return platform_boot_manifest_path_from_pointer(content, read);
}

extern "C" UpdateManifest* platform_boot_load_update_config(const char* manifest_path) {
    FIL file;
    if(f_open(&file, manifest_path, FA_READ | FA_OPEN_EXISTING) != FR_OK) return nullptr;
    const FSIZE_t size = f_size(&file);
    // This bound also keeps the read inside the fixed `data` array below.
    if(size == 0 || size > UPDATE_MANIFEST_FILE_SIZE_MAX) {
        f_close(&file);
        return nullptr;
    }
    uint8_t data[UPDATE_MANIFEST_FILE_SIZE_MAX];
    const bool complete = read_all(&file, data, static_cast<size_t>(size));
    f_close(&file);
    if(!complete) return nullptr;

    UpdateManifest* manifest = updater_manifest_alloc();
    if(!updater_manifest_init_from_memory(manifest, data, static_cast<size_t>(size))) {
        updater_manifest_free(manifest);
        return nullptr;
    }
    // The package's folder: the manifest path up to its last slash.
    const char* last_slash = std::strrchr(manifest_path, '/');
    VexaString* folder = vexa_string_alloc_set_str(manifest_path);
    vexa_string_left(folder, last_slash ? static_cast<size_t>(last_slash - manifest_path) : 0);
    updater_manifest_prefix_paths(manifest, vexa_string_get_cstr(folder));
    vexa_string_free(folder);
    return manifest;
}

// The outputs are set only on success, and the heap buffer then belongs to the caller; on failure
// they stay null and 0 and nothing remains allocated.
extern "C" bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size) {
    *buffer = nullptr;
    *size = 0;
    const VexaString* stage_path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if(stage_path == nullptr || vexa_string_size(stage_path) == 0) return false;
    FIL file;
    if(f_open(&file, vexa_string_get_cstr(stage_path), FA_READ | FA_OPEN_EXISTING) != FR_OK) return false;
    const FSIZE_t stage_size = f_size(&file);
    if(stage_size == 0 || stage_size > PLATFORM_BOOT_STAGE_SIZE_MAX) {
        f_close(&file);
        return false;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stage_size)));
    const bool complete = read_all(&file, data, static_cast<size_t>(stage_size));
    f_close(&file);
    // A short read is rejected first, so the checksum never runs over the unfilled part of the
    // buffer.
    if(!complete || crc32_calc_buffer(0, data, static_cast<size_t>(stage_size)) !=
                        updater_manifest_get_updater_stage_crc32(manifest)) {
        std::free(data);
        return false;
    }
    *buffer = data;
    *size = static_cast<size_t>(stage_size);
    return true;
}

extern "C" void platform_boot_jump_to_stage(uint8_t* buffer, size_t size) {
    // The copy overwrites SRAM that the running program uses, so no interrupt handler may run from
    // here on.
    __disable_irq();
    // The heap lies in SRAM too: the image may overlap its own buffer.
    k47_memory_place_image(K47_SRAM_BASE, buffer, static_cast<uint32_t>(size));
    vexa_hal_cortex_jump(VexaHalCortexJumpSRAM);
}

// Each step needs the result of the one before, and each early return has already released the
// path and manifest it held. After the jump nothing returns, so the stage buffer is not freed
// here.
extern "C" void platform_boot_exec_update(void) {
    if(!platform_boot_update_mount_fs()) return;
    VexaString* manifest_path = platform_boot_read_manifest_path(PLATFORM_BOOT_POINTER_FILE);
    if(manifest_path == nullptr) return;
    UpdateManifest* manifest = platform_boot_load_update_config(vexa_string_get_cstr(manifest_path));
    vexa_string_free(manifest_path);
    if(manifest == nullptr) return;
    uint8_t* stage = nullptr;
    size_t stage_size = 0;
    const bool verified = platform_boot_load_and_verify_stage(manifest, &stage, &stage_size);
    updater_manifest_free(manifest);
    if(!verified) return;
    platform_boot_jump_to_stage(stage, stage_size);
}

// The mount points must exist before the mount step uses them; the teardown is reached only when
// no image was started.
extern "C" void platform_boot_to_update(void) {
    platform_boot_update_sys_init();
    platform_boot_exec_update();
    platform_boot_update_sys_deinit();
}
