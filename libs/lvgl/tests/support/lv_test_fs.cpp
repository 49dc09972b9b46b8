/*
 * Maps drive letters of the library's file system to folders of the host through C stdio.
 * Registering a letter fills in a driver whose callbacks find their TestDrive through user_data.
 * Opens and closes keep a count per drive, so a test can check that no file was left open.
 */
#include "lv_test_fs.h"

#include <cstdio>
#include <map>
#include <memory>

namespace {

struct TestDrive {
    lv_fs_drv_t drv;
    std::string root;
    int open_count = 0;
};

// The records are held by pointer, so their addresses stay fixed as the map grows; the registered
// driver and its user_data rely on that.
std::map<char, std::unique_ptr<TestDrive>> & drives()
{
    static std::map<char, std::unique_ptr<TestDrive>> d;
    return d;
}

TestDrive * drive_of(lv_fs_drv_t * drv)
{
    return static_cast<TestDrive *>(drv->user_data);
}

void * fs_open(lv_fs_drv_t * drv, const char * path, lv_fs_mode_t mode)
{
    TestDrive * d = drive_of(drv);
    // Write alone creates or empties the file, read with write needs an existing one and keeps its
    // content, and everything else opens for reading.
    const char * m = (mode & LV_FS_MODE_WR) ? ((mode & LV_FS_MODE_RD) ? "r+b" : "wb") : "rb";
    // Root and path are joined without a separator, so one of them must supply the slash.
    FILE * f = std::fopen((d->root + path).c_str(), m);
    if(f) d->open_count++;
    return f;
}

lv_fs_res_t fs_close(lv_fs_drv_t * drv, void * f)
{
    // Counted as closed even if fclose fails, since the stream is unusable afterwards either way.
    drive_of(drv)->open_count--;
    return std::fclose(static_cast<FILE *>(f)) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_read(lv_fs_drv_t *, void * f, void * buf, uint32_t btr, uint32_t * br)
{
    *br = static_cast<uint32_t>(std::fread(buf, 1, btr, static_cast<FILE *>(f)));
    // A short read at the end of the file is still OK; the caller sees it in the byte count.
    return std::ferror(static_cast<FILE *>(f)) ? LV_FS_RES_HW_ERR : LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t *, void * f, const void * buf, uint32_t btw, uint32_t * bw)
{
    *bw = static_cast<uint32_t>(std::fwrite(buf, 1, btw, static_cast<FILE *>(f)));
    return *bw == btw ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_seek(lv_fs_drv_t *, void * f, uint32_t pos, lv_fs_whence_t whence)
{
    int w = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return std::fseek(static_cast<FILE *>(f), static_cast<long>(pos), w) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_tell(lv_fs_drv_t *, void * f, uint32_t * pos)
{
    long p = std::ftell(static_cast<FILE *>(f));
    if(p < 0) return LV_FS_RES_HW_ERR;
    *pos = static_cast<uint32_t>(p);
    return LV_FS_RES_OK;
}

}  // namespace

void lv_test_fs_register(char letter, const std::string & root)
{
    std::unique_ptr<TestDrive> & d = drives()[letter];
    // Registering a letter again reuses its record, with the new root and the count back at 0.
    if(!d) d = std::make_unique<TestDrive>();
    d->root = root;
    d->open_count = 0;
    lv_fs_drv_init(&d->drv);
    d->drv.letter = letter;
    d->drv.open_cb = fs_open;
    d->drv.close_cb = fs_close;
    d->drv.read_cb = fs_read;
    d->drv.write_cb = fs_write;
    d->drv.seek_cb = fs_seek;
    d->drv.tell_cb = fs_tell;
    d->drv.user_data = d.get();
    lv_fs_drv_register(&d->drv);
}

int lv_test_fs_open_count(char letter)
{
    // Uses find because the index operator would insert an empty entry for an unknown letter.
    auto it = drives().find(letter);
    return it == drives().end() ? 0 : it->second->open_count;
}
