// The interfaces the system implements: file-system drivers by drive letter, and the log callback.
#include "lv_test_env.h"

#include <cstring>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

// Exercises the two callback interfaces a system supplies to the library: file-system drivers and
// the log printer. Two drivers share one set of in-memory callbacks, which all work on the single
// g_file, so only one file can sensibly be open at a time. Each open is recorded in g_opened,
// which shows the driver chosen and the path it was given. The log test collects the printed lines
// in the same manner.
struct MemFile {
    std::string data;
    uint32_t pos = 0;
};

std::vector<std::string> g_opened;
MemFile g_file;

// Records the request as letter, path and mode, even when the open then fails. Returning null
// reports the failure, and any path containing "missing" triggers it. The position is reset
// because every open hands out the same file.
void * mem_open(lv_fs_drv_t * drv, const char * path, lv_fs_mode_t mode)
{
    g_opened.push_back(std::string(1, drv->letter) + "|" + path + "|" + std::to_string(mode));
    if(std::string(path).find("missing") != std::string::npos) return nullptr;
    g_file.pos = 0;
    return &g_file;
}

lv_fs_res_t mem_close(lv_fs_drv_t *, void *)
{
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_read(lv_fs_drv_t *, void * f, void * buf, uint32_t btr, uint32_t * br)
{
    MemFile * m = static_cast<MemFile *>(f);
    // A request reaching past the end is cut to what is left: asking for 8 bytes at position 6 of
    // 11 gives 5. That is still a success; the caller learns of the shortfall from the count.
    uint32_t n = std::min<uint32_t>(btr, static_cast<uint32_t>(m->data.size()) - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_seek(lv_fs_drv_t *, void * f, uint32_t pos, lv_fs_whence_t whence)
{
    MemFile * m = static_cast<MemFile *>(f);
    if(whence == LV_FS_SEEK_SET) m->pos = pos;
    else if(whence == LV_FS_SEEK_CUR) m->pos += pos;
    else m->pos = static_cast<uint32_t>(m->data.size()) - pos;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_tell(lv_fs_drv_t *, void * f, uint32_t * pos)
{
    *pos = static_cast<MemFile *>(f)->pos;
    return LV_FS_RES_OK;
}

class PortTest : public LvTest {};

TEST_F(PortTest, PathsGoToTheirDriveLetterOrUnchangedToTheDefaultDrive)
{
    // Static, because registration keeps pointers to the drivers and they must stay valid after
    // this test returns.
    static lv_fs_drv_t drv_c, drv_s;
    for(lv_fs_drv_t * d : {&drv_c, &drv_s}) {
        lv_fs_drv_init(d);
        d->open_cb = mem_open;
        d->close_cb = mem_close;
        d->read_cb = mem_read;
        d->seek_cb = mem_seek;
        d->tell_cb = mem_tell;
    }
    drv_c.letter = 'C';
    drv_s.letter = 'S';
    lv_fs_drv_register(&drv_c);
    lv_fs_drv_register(&drv_s);
    g_opened.clear();
    g_file.data = "hello world";
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "/ext/apps_assets/a.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    // One byte more than is read, all zero, so that the text is terminated for the string
    // comparison.
    char buf[6] = {};
    uint32_t br = 0;
    // "world" occupies bytes 6 to 10 of the 11, so reading 5 from position 6 leaves the position
    // at 11.
    EXPECT_EQ(lv_fs_seek(&f, 6, LV_FS_SEEK_SET), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_read(&f, buf, 5, &br), LV_FS_RES_OK);
    EXPECT_EQ(br, 5u);
    EXPECT_STREQ(buf, "world");
    uint32_t pos = 0;
    EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 11u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&f, "S:/pic.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&f);
    ASSERT_EQ(lv_fs_open(&f, "C:/x", static_cast<lv_fs_mode_t>(LV_FS_MODE_RD | LV_FS_MODE_WR)), LV_FS_RES_OK);
    lv_fs_close(&f);
    // A path without a letter arrives whole at drive C, while a prefix such as "S:" is cut off
    // before the driver sees the path. The last number is the mode: 2 for reading, 3 for reading
    // and writing.
    EXPECT_EQ(g_opened, (std::vector<std::string>{"C|/ext/apps_assets/a.bin|2", "S|/pic.bin|2", "C|/x|3"}));
    // A failed open is the driver's hardware error; an unknown letter finds no driver.
    EXPECT_EQ(lv_fs_open(&f, "/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_HW_ERR);
    EXPECT_EQ(lv_fs_open(&f, "Q:/a", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    // After a failed open the file object belongs to no driver, so reading from it is refused.
    EXPECT_EQ(lv_fs_read(&f, buf, 1, &br), LV_FS_RES_INV_PARAM);
}

std::vector<std::pair<lv_log_level_t, std::string>> g_lines;

TEST_F(PortTest, TheLogCallbackGetsTheLevelAndALineEndingInANewline)
{
    // The text is copied into a string, so the lines can be checked after the callback has
    // returned.
    lv_log_register_print_cb([](lv_log_level_t level, const char * buf) { g_lines.emplace_back(level, buf); });
    LV_LOG_WARN("value %d", 42);
    LV_LOG_ERROR("broken");
    // Without a callback the next warning goes nowhere, which the count of 2 confirms.
    lv_log_register_print_cb(nullptr);
    LV_LOG_WARN("nobody hears this");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].first, LV_LOG_LEVEL_WARN);
    // Searches for the message instead of comparing the whole line, leaving open what else the
    // line contains.
    EXPECT_NE(g_lines[0].second.find("value 42"), std::string::npos);
    EXPECT_EQ(g_lines[0].second.back(), '\n');
    EXPECT_EQ(g_lines[1].first, LV_LOG_LEVEL_ERROR);
}

}  // namespace
