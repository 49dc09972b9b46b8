// A file-system drive for graphics tests: drive letter -> a folder of the host (stdio files).
#pragma once

#include "lvgl.h"

#include <string>

/** Registers (or re-points) drive letter over the host folder root: "X:/a.bin" is root + "/a.bin". */
void lv_test_fs_register(char letter, const std::string & root);
/** How many files of the drive are open now (a decoder must close what it opens). */
int lv_test_fs_open_count(char letter);
