// What the graphics library is built with here: its file-system driver over the real storage
// service on a card image, its log output, its OS layer and its memory.
#include "gui_test_support.h"

#include "expect_crash.h"

#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/thread_list.h"

#include "vexa_test_boot.h"

#include <FreeRTOS.h>
#include <task.h>

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// Reads through the storage service alone, bypassing the graphics library, so it can confirm what
// the library's driver wrote. A file that cannot be opened gives an empty string, just as an empty
// file does.
std::string read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string data;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(static_cast<size_t>(storage_file_size(file)));
        // The second resize cuts the string to the bytes really read, in case the read comes up
        // short of the file's size.
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

// Asks for a number of bytes and returns those that came. Fewer than asked for is still a
// successful read, so callers compare the text to see where the file ended.
std::string fs_read(lv_fs_file_t* file, uint32_t count) {
    std::string data(count, '\0');
    uint32_t done = 0;
    EXPECT_EQ(lv_fs_read(file, data.data(), count, &done), LV_FS_RES_OK);
    data.resize(done);
    return data;
}

} // namespace

TEST(GuiFileSystem, FilesOfTheCardReadWriteAndSeekThroughTheLibrary) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        // Ten bytes, each the digit of its own offset, so the text read back shows the position it
        // came from.
        ASSERT_TRUE(write_file(env.storage, "/ext/image.bin", "0123456789"));
        ASSERT_EQ(storage_common_mkdir(env.storage, "/ext/pics"), FSE_OK);
        ASSERT_TRUE(write_file(env.storage, "/ext/pics/one.bin", "1"));

        // A missing image file: the library's hardware error, then the GUI goes on.
        for(const char* path : {"/ext/missing.bin", "C:/ext/missing.bin", "/ext/no/such/dir.bin"}) {
            // A missing file with and without the drive letter, and a file in a missing directory,
            // must all give the same error.
            lv_fs_file_t file;
            EXPECT_EQ(lv_fs_open(&file, path, LV_FS_MODE_RD), LV_FS_RES_HW_ERR) << path;
        }
        // Writing opens existing files only.
        lv_fs_file_t file;
        EXPECT_EQ(lv_fs_open(&file, "/ext/new.bin", LV_FS_MODE_WR), LV_FS_RES_HW_ERR);
        // The refused open must not leave an empty file behind.
        EXPECT_FALSE(storage_file_exists(env.storage, "/ext/new.bin"));

        // "C:" is the default drive: with or without it the path reaches the storage service.
        for(const char* path : {"/ext/image.bin", "C:/ext/image.bin"}) {
            // No SCOPED_TRACE here: its per-thread list would outlive this task thread.
            ASSERT_EQ(lv_fs_open(&file, path, LV_FS_MODE_RD), LV_FS_RES_OK);
            EXPECT_EQ(fs_read(&file, 4), "0123");
            uint32_t pos = 0;
            EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, 4u);
            // The cases run in this order on one open file, because the relative seek starts from
            // the position before it: 2 + 3 = 5. From the end the offset counts backwards, so 1
            // gives 10 - 1 = 9. An offset of 11 would pass the start and an unknown origin has no
            // base; both end at 0.
            struct SeekCase {
                uint32_t offset;
                lv_fs_whence_t whence;
                uint32_t want;
            } const seeks[] = {
                {2, LV_FS_SEEK_SET, 2},
                {3, LV_FS_SEEK_CUR, 5},
                {1, LV_FS_SEEK_END, 9},
                {0, LV_FS_SEEK_END, 10},
                {11, LV_FS_SEEK_END, 0},
                {7, lv_fs_whence_t(3), 0},
            };
            for(const SeekCase& s : seeks) {
                // Even the two cases that land on 0 report success, so the position has to be read
                // back to tell what happened.
                EXPECT_EQ(lv_fs_seek(&file, s.offset, s.whence), LV_FS_RES_OK);
                EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
                EXPECT_EQ(pos, s.want) << s.offset << " " << int(s.whence);
            }
            // From offset 8 two bytes are left. A request for 100 returns those two, and the next
            // one returns none, still without an error.
            EXPECT_EQ(lv_fs_seek(&file, 8, LV_FS_SEEK_SET), LV_FS_RES_OK);
            EXPECT_EQ(fs_read(&file, 100), "89");
            EXPECT_EQ(fs_read(&file, 100), "");
            EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        }

        // Opening for writing keeps the old content: "ab" replaces the first two digits and the
        // other eight remain, as the read through the storage service shows.
        ASSERT_EQ(lv_fs_open(&file, "/ext/image.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t written = 0;
        EXPECT_EQ(lv_fs_write(&file, "ab", 2, &written), LV_FS_RES_OK);
        EXPECT_EQ(written, 2u);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        EXPECT_EQ(read_file(env.storage, "/ext/image.bin"), "ab23456789");
        // Closed means closed: the storage service lets another open of the path go ahead.
        ASSERT_EQ(lv_fs_open(&file, "/ext/image.bin", lv_fs_mode_t(LV_FS_MODE_RD | LV_FS_MODE_WR)), LV_FS_RES_OK);
        EXPECT_EQ(fs_read(&file, 3), "ab2");
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/pics"), LV_FS_RES_OK);
        char name[64];
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
        EXPECT_STREQ(name, "one.bin");
        // The end of the directory is a failed storage read.
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_HW_ERR);
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
        // A missing directory gives the unknown error, not the hardware error that a missing file
        // gives.
        EXPECT_EQ(lv_fs_dir_open(&dir, "/ext/nothing"), LV_FS_RES_UNKNOWN);

        // The GUI still routes events afterwards.
        static VexaSemaphore* routed = vexa_semaphore_alloc(1, 0);
        // The callback is a lambda without captures and gets a null context, so it can reach the
        // semaphore only because that is static.
        env.locked([&] {
            gui_layer_add_input_callback(
                gui_get_layer(env.gui, GuiLayerIdMain),
                [](const InputEvent*, void*) {
                    vexa_semaphore_release(routed);
                    return true;
                },
                nullptr);
        });
        InputEvent event = {InputKeyOk, InputTypeShort, 0, 1};
        // Published after the GUI lock is released, since the GUI needs that lock to work.
        vexa_pubsub_publish(env.peers.input_events, &event);
        // There is no time limit: if the errors above had stopped the GUI from routing, the test
        // would hang here instead of failing.
        EXPECT_EQ(vexa_semaphore_acquire(routed, VexaWaitForever), VexaStatusOk);

        storage_sd_unmount(env.storage, "/ext");
    });
}

TEST(GuiFileSystem, AnImageFileOnTheCardIsDrawnAndAMissingOneIsOnlyLogged) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        // A 4 x 2 grey image in the library's binary format.
        const uint8_t pixels[8] = {10, 20, 30, 40, 50, 60, 70, 80};
        // The eight grey values all differ, so a swapped row or column would show in the frame
        // comparison.
        ASSERT_TRUE(write_file(env.storage, "/ext/grey.bin", grey_image_file(4, 2, pixels)));

        lv_obj_t* missing = nullptr;
        lv_obj_t* image = nullptr;
        // Objects are created under the GUI lock because the GUI's own tick uses the library too.
        // The missing image comes first, so its failure must not keep the second one from being
        // drawn.
        env.locked([&] {
            lv_obj_t* root = reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            missing = lv_image_create(root);
            lv_image_set_src(missing, "/ext/missing.bin");
            image = lv_image_create(root);
            lv_obj_set_pos(image, 10, 20);
            lv_image_set_src(image, "/ext/grey.bin");
        });
        // One GUI tick lets the library lay out and draw the new objects; the width and the frame
        // are read after it.
        sim::kernel::time_advance(GUI_TICK_PERIOD_MS);
        env.locked([&] {
            // A source that fails to load is not kept, so the object reports null, while the good
            // one still returns its path.
            EXPECT_EQ(lv_image_get_src(missing), nullptr);
            EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(image)), "/ext/grey.bin");
            EXPECT_EQ(lv_obj_get_width(image), 4);
        });
        const uint8_t* frame = env.peers.back_display->last_frame;
        for(int y = 0; y < 2; y++) {
            for(int x = 0; x < 4; x++) {
                // The frame holds one byte per pixel in rows of GUI_BACK_WIDTH. Image pixel (1, 1)
                // is pixels[5], 60, and is looked for at row 21, column 11, given the position 10,
                // 20.
                EXPECT_EQ(frame[(20 + y) * GUI_BACK_WIDTH + 10 + x], pixels[y * 4 + x]) << x << "," << y;
            }
        }
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[W][Gui] "), std::string::npos) << log;
        // The driver's answer is the library's hardware error (1).
        EXPECT_EQ(int(LV_FS_RES_HW_ERR), 1);
        EXPECT_NE(log.find("can't open /ext/missing.bin: file-system error 1\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("failed to get image info: /ext/missing.bin\r\n"), std::string::npos) << log;
        storage_sd_unmount(env.storage, "/ext");
    });
}

TEST(GuiLog, LibraryLinesGoToTheLogWithTheTagGuiAtTheirLevel) {
    run([](Env& env) {
        (void)env;
        // Trace and user lines are logged at debug level, so a lower level would drop them.
        vexa_log_set_level(VexaLogLevelDebug);
        LV_LOG_INFO("info %d", 1);
        LV_LOG_WARN("warn %d", 2);
        LV_LOG_ERROR("error %d", 3);
        LV_LOG_TRACE("trace %d", 4);
        LV_LOG_USER("user %d", 5);
        const std::string log = vexa_test_log_text();
        // The letter is the firmware log's level and the bracketed word the library's own. They
        // differ for trace and user lines, which both become "D".
        struct Case {
            const char* letter;
            const char* level;
            const char* message;
        } const cases[] = {
            {"I", "[Info] ", "info 1"},   {"W", "[Warn] ", "warn 2"},  {"E", "[Error] ", "error 3"},
            {"D", "[Trace] ", "trace 4"}, {"D", "[User] ", "user 5"},
        };
        for(const Case& c : cases) {
            // One line end only: the library's own was dropped.
            const size_t end = log.find(std::string(c.message) + "\r\n");
            ASSERT_NE(end, std::string::npos) << c.message << "\n" << log;
            // Finds the start of the line by going back to the previous line end. For the very
            // first line rfind returns npos, and adding 1 wraps it to 0, the start of the log.
            const size_t start = log.rfind('\n', end) + 1;
            const std::string line = log.substr(start, end - start);
            EXPECT_NE(line.find(std::string("[") + c.letter + "][Gui] "), std::string::npos) << line;
            EXPECT_NE(line.find(c.level), std::string::npos) << line;
        }
    });
}

TEST(GuiOs, TheRendererAndLibraryThreadsRunAsCoreThreadsAtTheirPriorities) {
    run([](Env& env) {
        (void)env;
        // The list is a snapshot filled by the enumerate call, and the renderer's thread is picked
        // out of it by name.
        VexaThreadList* list = vexa_thread_list_alloc();
        ASSERT_TRUE(vexa_thread_enumerate(list));
        bool found = false;
        for(size_t i = 0; i < vexa_thread_list_size(list); i++) {
            const VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
            if(std::string(item->name) != "swdraw") continue;
            found = true;
            EXPECT_EQ(item->priority, 17u);
            EXPECT_EQ(item->stack_size, 4096u);
        }
        EXPECT_TRUE(found);
        vexa_thread_list_free(list);

        // Static, because the threads write here through a pointer and their objects must not
        // vanish with this function's stack. The library's five priorities serve directly as array
        // positions.
        static UBaseType_t seen[5];
        static lv_thread_t threads[5];
        for(int prio = LV_THREAD_PRIO_LOWEST; prio <= LV_THREAD_PRIO_HIGHEST; prio++) {
            EXPECT_EQ(lv_thread_init(
                          &threads[prio], "LvTest", lv_thread_prio_t(prio),
                          [](void* data) { *static_cast<UBaseType_t*>(data) = uxTaskPriorityGet(nullptr); }, 1024,
                          &seen[prio]),
                      LV_RESULT_OK);
        }
        // Lets the new threads run and store their priorities; before this the array may still
        // hold zeros.
        sim::kernel::time_settle();
        // Lowest to highest map to 14 to 18, one step apart. The renderer's 17 above is thus the
        // library's high priority.
        EXPECT_EQ(std::vector<UBaseType_t>(seen, seen + 5), (std::vector<UBaseType_t>{14, 15, 16, 17, 18}));
    });
}

TEST(GuiOs, ThreadSyncKeepsASignalThatCameBeforeTheWaitAndWakesAWaiter) {
    run([](Env& env) {
        (void)env;
        // The waiting thread's lambda captures nothing, so the object it shares with the test has
        // to be static.
        static lv_thread_sync_t sync;
        ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        EXPECT_EQ(sync.waiter, nullptr);
        EXPECT_FALSE(sync.pending);
        // A signal with nobody waiting is kept for the next wait, which returns at once.
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_TRUE(sync.pending);
        // The stored signal is used up by this wait. If it stayed pending, the waiter below would
        // return at once and the check for 0 would fail.
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_FALSE(sync.pending);

        static std::atomic<int> woken{0};
        static lv_thread_t waiter;
        lv_thread_init(
            &waiter, "LvWaiter", LV_THREAD_PRIO_MID,
            [](void*) {
                if(lv_thread_sync_wait(&sync) == LV_RESULT_OK) woken++;
            },
            1024, nullptr);
        sim::kernel::time_settle();
        EXPECT_EQ(woken.load(), 0);
        // The blocked thread has registered its id, which is how the signal finds whom to wake.
        EXPECT_EQ(sync.waiter, vexa_thread_get_id(static_cast<VexaThread*>(waiter.thread)));
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        sim::kernel::time_settle();
        EXPECT_EQ(woken.load(), 1);
        // A signal that wakes a waiter clears the registration and leaves nothing pending, so one
        // signal ends one wait.
        EXPECT_EQ(sync.waiter, nullptr);
        EXPECT_FALSE(sync.pending);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
}

TEST(GuiOs, TheLibraryLockIsTheGuiLockAndNotRecursive) {
    run([](Env& env) {
        static lv_mutex_t mutex;
        ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        // A second lock by its holder is refused, so the mutex is not recursive.
        EXPECT_NE(vexa_mutex_acquire(static_cast<VexaMutex*>(mutex.mutex), 0), VexaStatusOk);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        // The mutex is free by now, and unlocking it again is reported as an error instead of
        // passing silently.
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID);

        // While a test holds the GUI lock, the GUI's tick cannot run the library's timers.
        static std::atomic<int> runs{0};
        gui_lock(env.gui);
        // With a period of 1 ms the timer is due long before the three ticks are over, so a count
        // of 0 can only come from the lock held here.
        lv_timer_create([](lv_timer_t*) { runs++; }, 1, nullptr);
        sim::kernel::time_advance(GUI_TICK_PERIOD_MS * 3);
        EXPECT_EQ(runs.load(), 0);
        gui_unlock(env.gui);
        // Once the lock is free the waiting tick gets through. How many runs follow is left open,
        // hence at least one.
        sim::kernel::time_settle();
        EXPECT_GE(runs.load(), 1);
    });
}

TEST(GuiMemory, TheLibraryAllocatesFromTheFirmwareHeap) {
    run([](Env& env) {
        (void)env;
        const size_t before = memmgr_get_free_heap();
        void* block = lv_malloc(4000);
        // Less or equal, because the heap may take more than the 4000 bytes asked for, for
        // instance for its own block header.
        EXPECT_LE(memmgr_get_free_heap(), before - 4000);
        block = lv_realloc(block, 8000);
        // Measured from the same starting point: the old 4000 bytes must not be counted on top of
        // the new 8000.
        EXPECT_LE(memmgr_get_free_heap(), before - 8000);
        lv_free(block);
        // Here the match is exact, which also requires that nothing else keeps heap memory between
        // the two readings.
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(GuiOsDeathTest, DeletingALibraryThreadStopsTheSystem) {
    // A zeroed thread that was never started is enough: deleting is refused as such, whatever
    // state the thread is in.
    EXPECT_CRASH(run([](Env&) {
                     lv_thread_t thread = {};
                     lv_thread_delete(&thread);
                 }),
                 "VexaOsal: Cannot delete threads");
    // Without a thread object there is nowhere to keep the new thread, and this stops the system
    // instead of returning an error.
    EXPECT_CRASH(run([](Env&) { lv_thread_init(nullptr, "x", LV_THREAD_PRIO_MID, [](void*) {}, 1024, nullptr); }),
                 "vexa_check failed");
    EXPECT_CRASH(run([](Env&) {
                     // A proper thread object this time, so the null entry function is the one
                     // thing wrong with the call.
                     static lv_thread_t thread;
                     lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
                 }),
                 "vexa_check failed");
}
