// The graphics library's file-system driver: drive 'C' over the storage client API. Paths
// reach the storage service unchanged; a failed storage call is the library's hardware error,
// and what follows from it (a missing image, say) is the library's to handle.
#include "gui_lvgl_port.h"

#include "core/check.h"

namespace {

lv_fs_drv_t gui_fs_driver;

Storage* fs_storage(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t fs_result(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(fs_storage(drv));
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    storage_file_free(file);
    return fs_result(ok);
}

lv_fs_res_t fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    uint64_t target = 0;
    switch(whence) {
    case LV_FS_SEEK_SET:
        target = pos;
        break;
    case LV_FS_SEEK_CUR:
        target = storage_file_tell(file) + pos;
        break;
    case LV_FS_SEEK_END: {
        const uint64_t size = storage_file_size(file);
        target = pos > size ? 0 : size - pos;
        break;
    }
    default:
        target = 0;
        break;
    }
    // Files on the card stay below 4 GiB (FAT).
    if(target > UINT32_MAX) target = UINT32_MAX;
    return fs_result(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(fs_storage(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return fs_result(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    File* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return fs_result(ok);
}

} // namespace

extern "C" void gui_lvgl_fs_register(Storage* storage) {
    vexa_check(storage);
    lv_fs_drv_init(&gui_fs_driver);
    gui_fs_driver.letter = 'C';
    gui_fs_driver.cache_size = 0;
    gui_fs_driver.ready_cb = nullptr;
    gui_fs_driver.open_cb = fs_open;
    gui_fs_driver.close_cb = fs_close;
    gui_fs_driver.read_cb = fs_read;
    gui_fs_driver.write_cb = fs_write;
    gui_fs_driver.seek_cb = fs_seek;
    gui_fs_driver.tell_cb = fs_tell;
    gui_fs_driver.dir_open_cb = fs_dir_open;
    gui_fs_driver.dir_read_cb = fs_dir_read;
    gui_fs_driver.dir_close_cb = fs_dir_close;
    gui_fs_driver.user_data = storage;
    lv_fs_drv_register(&gui_fs_driver);
}
