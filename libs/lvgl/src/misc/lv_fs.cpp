/*
 * Routes file and directory calls to drivers registered by drive letter. Opening splits the path
 * into letter and rest, finds the driver in one shared table and stores it, with the handle it
 * returned, in the caller's struct; later calls go straight to that stored driver. lv_fs_init
 * empties the table, so it has to run before registration. A struct whose driver is NULL counts as
 * closed, and an operation whose callback is NULL returns LV_FS_RES_NOT_IMP.
 */
#include "lv_fs.h"

#include "../stdlib/lv_mem.h"

namespace {
constexpr int kMaxDrivers = 8;
// Holds pointers, not copies: a driver struct must outlive its registration and the files opened
// through it.
lv_fs_drv_t * s_drivers[kMaxDrivers];
int s_driver_cnt;

/* "X:rest" goes to drive X, anything else unchanged to the default drive. */
lv_fs_drv_t * fs_resolve(const char * path, const char ** real_path)
{
    char letter = LV_FS_DEFAULT_DRIVE_LETTER;
    *real_path = path;
    // Only capitals name a drive: "A:/x.bin" gives letter A and "/x.bin", while "a:/x.bin" goes
    // whole to the default drive. An empty path fails the first test, so path[1] is not read.
    if(path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        letter = path[0];
        *real_path = path + 2;
    }
    return lv_fs_get_drv(letter);
}
}

void lv_fs_init(void)
{
    s_driver_cnt = 0;
}

void lv_fs_drv_init(lv_fs_drv_t * drv)
{
    // Zeroed callbacks read as not provided, so this has to run before the caller fills in the
    // fields.
    lv_memzero(drv, sizeof(lv_fs_drv_t));
}

void lv_fs_drv_register(lv_fs_drv_t * drv)
{
    for(int i = 0; i < s_driver_cnt; i++) {
        if(s_drivers[i]->letter == drv->letter) {
            // A new driver for a known letter takes over the slot; files already open keep the old
            // driver.
            s_drivers[i] = drv;
            return;
        }
    }
    // When the table is full, a new letter is dropped without a report.
    if(s_driver_cnt < kMaxDrivers) s_drivers[s_driver_cnt++] = drv;
}

lv_fs_drv_t * lv_fs_get_drv(char letter)
{
    for(int i = 0; i < s_driver_cnt; i++) {
        if(s_drivers[i]->letter == letter) return s_drivers[i];
    }
    return NULL;
}

bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(drv == NULL) return false;
    return drv->ready_cb == NULL || drv->ready_cb(drv);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t * file_p, const char * path, lv_fs_mode_t mode)
{
    // Cleared before the checks, so after a failed open the other file calls return
    // LV_FS_RES_INV_PARAM.
    file_p->file_d = NULL;
    file_p->drv = NULL;
    if(path == NULL) return LV_FS_RES_INV_PARAM;
    const char * real_path;
    lv_fs_drv_t * drv = fs_resolve(path, &real_path);
    if(drv == NULL) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void * file_d = drv->open_cb(drv, real_path, mode);
    if(file_d == NULL) return LV_FS_RES_HW_ERR;
    file_p->drv = drv;
    file_p->file_d = file_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t * file_p)
{
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->close_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    // Cleared even when close_cb reports an error, so the same handle is not closed twice.
    file_p->file_d = NULL;
    file_p->drv = NULL;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t * file_p, void * buf, uint32_t btr, uint32_t * br)
{
    // Gives the callback a counter even when br is NULL. What it counted is passed on also when
    // the read fails.
    uint32_t done = 0;
    if(br) *br = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &done);
    if(br) *br = done;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t * file_p, const void * buf, uint32_t btw, uint32_t * bw)
{
    uint32_t done = 0;
    if(bw) *bw = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &done);
    if(bw) *bw = done;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t * file_p, uint32_t pos, lv_fs_whence_t whence)
{
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->seek_cb == NULL) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t * file_p, uint32_t * pos)
{
    *pos = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->tell_cb == NULL) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t * rddir_p, const char * path)
{
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    if(path == NULL) return LV_FS_RES_INV_PARAM;
    const char * real_path;
    lv_fs_drv_t * drv = fs_resolve(path, &real_path);
    if(drv == NULL) return LV_FS_RES_NOT_EX;
    if(drv->dir_open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void * dir_d = drv->dir_open_cb(drv, real_path);
    // A NULL handle means failure, so a driver without directory state must still return some
    // other pointer.
    if(dir_d == NULL) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = dir_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t * rddir_p, char * fn, uint32_t fn_len)
{
    // The early error returns leave an empty name; a zero length means there is no room even for
    // the terminator.
    if(fn_len) fn[0] = '\0';
    if(rddir_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == NULL) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t * rddir_p)
{
    if(rddir_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_close_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    return res;
}
