// The service over a real card image: requests from threads with application ids, the
// image checked afterwards by fsck and mtools.
#include "storage_test_support.h"

#include "storage_activity.h"
#include "storage_i.h"
#include "storage_test_firmware.h"


#include "vexa_test_boot.h"

#include "core/event_flag.h"
#include "core/record.h"
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace storage_test;


// The body runs against a started service and the checks after with_service read the image with
// outside tools, so a fault shared by the service's own write and read paths would still show.
// Volume "/bkp" is partition 1 and "/ext" is partition 2 throughout.
TEST(StorageService, FilesWrittenThroughTheApiAreWhatFsckAndMtoolsRead) {
    CardImage card;
    const std::string big = pattern(200000, 1);
    with_service(card, [&](Storage* storage) {
        bool read_only = false;
        uint64_t total = 0;
        // The free-space result is passed as null because a caller may ask for just some of the
        // values. The size check compares bytes: 200u << 20 is 209,715,200, or 200 MiB.
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", &total, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        EXPECT_GT(total, 200u << 20);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, nullptr, &read_only), FSE_OK);
        EXPECT_FALSE(read_only);

        ASSERT_EQ(storage_common_mkdir(storage, "/ext/docs"), FSE_OK);
        // Making a folder that is already there is reported as FSE_EXIST and not as success, so
        // callers that only want the folder to be present must accept both results.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/docs"), FSE_EXIST);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/docs/deep"), FSE_OK);
        ASSERT_TRUE(write_file(storage, "/ext/docs/deep/big.bin", big));
        ASSERT_TRUE(write_file(storage, "/ext/Readme Long Name.txt", "hello"));
        // This file is made only to be removed. The second removal shows that the first took
        // effect at once, and the tree compared at the end must not list it.
        ASSERT_TRUE(write_file(storage, "/ext/gone.txt", "x"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/gone.txt"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/gone.txt"), FSE_NOT_EXIST);

        // One read of 200,000 bytes goes as four requests and comes back whole.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/docs/deep/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_size(file), big.size());
        // The string is given its full length first, because the read writes through data() and
        // cannot grow it.
        std::string back(big.size(), '\0');
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), big.size());
        EXPECT_EQ(back, big);
        EXPECT_TRUE(storage_file_eof(file));
        // A read at the end of the file returns a count of zero, and the handle stays usable for
        // the seeks that follow.
        EXPECT_EQ(storage_file_read(file, back.data(), 10), 0u);
        // Relative seeks only go forward.
        ASSERT_TRUE(storage_file_seek(file, 100, true));
        // The last argument chooses the origin: true counts from the start, false from the current
        // position. From 100, a relative seek of 0 stays at 100 and one of 50 reaches 150.
        ASSERT_TRUE(storage_file_seek(file, 0, false));
        EXPECT_EQ(storage_file_tell(file), 100u);
        ASSERT_TRUE(storage_file_seek(file, 50, false));
        EXPECT_EQ(storage_file_tell(file), 150u);
        EXPECT_TRUE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));

        // Append positions at the end; create-new refuses an existing file.
        ASSERT_TRUE(storage_file_open(file, "/ext/Readme Long Name.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        // "hello" is five bytes, so an append open starts at offset 5. The six bytes of " world"
        // then make the eleven-byte text expected in the image below.
        EXPECT_EQ(storage_file_tell(file), 5u);
        EXPECT_EQ(storage_file_write(file, " world", 6), 6u);
        storage_file_close(file);
        // The open fails but the handle still counts as open, so it has to be closed before it can
        // be used for the next path. The error is read before that close, while it still belongs
        // to the open.
        EXPECT_FALSE(storage_file_open(file, "/ext/Readme Long Name.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_close(file);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_STREQ(storage_file_get_error_desc(file), "file/dir not exist");
        storage_file_free(file);

        FileInfo info = {};
        ASSERT_EQ(storage_common_stat(storage, "/ext/docs/deep/big.bin", &info), FSE_OK);
        EXPECT_EQ(info.size, big.size());
        EXPECT_FALSE(file_info_is_dir(&info));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/docs"));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/docs/deep/big.bin"));
        // A folder is not a file here: storage_file_exists answers false for a path that
        // storage_dir_exists accepts, so neither can stand in for a general test of existence.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/docs"));
        // "/ext" alone is the volume's root.
        File* root = storage_file_alloc(storage);
        EXPECT_TRUE(storage_dir_open(root, "/ext"));
        // The handle is freed while its folder is open. Freeing also closes, which several tests
        // here rely on to release a path.
        storage_file_free(root);
    });

    // An empty report means fsck had nothing to say. The check comes after with_service has
    // returned, so the service is no longer working on the image.
    EXPECT_EQ(card.fsck(1), "");
    EXPECT_EQ(card.fsck(2), "");
    const fattest::Tree tree = card.mtools_tree(2);
    // A folder is given as std::nullopt and a file as its contents, so an empty file and a folder
    // stay distinct. The tree has to match as a whole, which also catches leftovers such as
    // gone.txt.
    const fattest::Tree want = {
        {"docs", std::nullopt},
        {"docs/deep", std::nullopt},
        {"docs/deep/big.bin", big},
        {"Readme Long Name.txt", "hello world"},
    };
    EXPECT_EQ(fattest::describe(tree), fattest::describe(want));
}

// The id belongs to the calling thread and not to the handle or the request's arguments, so each
// case runs inside run_as. The same "/data" path therefore names a different folder for each
// application.
TEST(StorageService, DataAndAssetsResolveToTheCallingApplicationsFolders) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // The prefix is replaced and the rest kept: for "audio", "/data/config.json" becomes
        // "/ext/apps_data/audio" plus "/config.json". A match needs the word to end there or be
        // followed by a separator, which is why "/database" is left alone although it starts with
        // the same letters.
        struct Case {
            const char* app_id;
            const char* path;
            const char* resolved;
        } const cases[] = {
            {"audio", "/data/config.json", "/ext/apps_data/audio/config.json"},
            {"audio", "/data", "/ext/apps_data/audio"},
            {"audio", "/assets/click.snd", "/ext/apps_assets/audio/click.snd"},
            {"zolt", "/data/settings.json", "/ext/apps_data/zolt/settings.json"},
            {"audio", "/ext/data/x", "/ext/data/x"},
            // Only the words themselves: these name no volume and stay as they are.
            {"audio", "/database", "/database"},
            {"audio", "/assetsx/y", "/assetsx/y"},
            // An id that cannot be one folder name resolves nothing.
            {"../ext", "/data/x", "/data/x"},
            {"a/b", "/data/x", "/data/x"},
        };
        for(const Case& c : cases) {
            run_as(c.app_id, [&] {
                VexaString* path = vexa_string_alloc_set_str(c.path);
                // The string is rewritten in place, so each case needs its own copy of the path,
                // freed by the caller. A path that does not resolve comes back unchanged, with no
                // error from this call.
                storage_common_resolve_path_and_ensure_app_directory(storage, path);
                EXPECT_STREQ(vexa_string_get_cstr(path), c.resolved) << (c.app_id ? c.app_id : "(none)");
                vexa_string_free(path);
            });
        }

        // Writing through "/data" lands in the application's folder, made on demand;
        // "/assets" makes nothing.
        run_as("audio", [&] {
            EXPECT_TRUE(write_file(storage, "/data/config.json", "{\"volume\":3}"));
            // The write fails because the application's assets folder does not exist and is not
            // created for it. The tree at the end confirms this: it has no "apps_assets", although
            // a path below it was resolved above.
            EXPECT_FALSE(write_file(storage, "/assets/new.snd", "x"));
            // "/database" is passed on unresolved and names no volume, so the answer is
            // FSE_INVALID_NAME and not FSE_NOT_EXIST.
            EXPECT_EQ(storage_common_stat(storage, "/database", nullptr), FSE_INVALID_NAME);
        });
        // This is the path "audio" has just written, with other contents. Both files must survive
        // side by side, which the read of audio's file further down and the final tree confirm.
        run_as("zolt", [&] {
            EXPECT_TRUE(write_file(storage, "/data/config.json", "{\"mode\":1}"));
            EXPECT_EQ(read_file(storage, "/data/config.json"), "{\"mode\":1}");
        });
        // With an id that cannot be a folder name, "/data/x" stays as it is and fails as an
        // unknown volume. Joining the id blindly would have led out of "apps_data" through its
        // "..".
        run_as("../ext", [&] {
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/data/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
            storage_file_free(file);
        });
        // This runs outside run_as and uses the full path, so it depends on no application id and
        // shows where audio's write really went.
        EXPECT_EQ(read_file(storage, "/ext/apps_data/audio/config.json"), "{\"volume\":3}");

        // Dot components never reach outside the folder they appear in.
        run_as("audio", [&] {
            // The first path matters most: joined to audio's folder and simplified, it would reach
            // zolt's config.json, which exists by now, and the open would succeed.
            // FSE_INVALID_NAME shows the path was refused for its form, since a failed lookup
            // would give FSE_NOT_EXIST. Even "/data/./config.json" is refused, although it would
            // lead to the caller's own file.
            for(const char* path : {"/data/../zolt/config.json", "/data/./config.json", "/ext/apps_data/..",
                                    "/bkp/../ext/apps_data/audio/config.json", "/ext/1:/x", "/ext/0:/x"}) {
                File* file = storage_file_alloc(storage);
                EXPECT_FALSE(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) << path;
                EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME) << path;
                storage_file_free(file);
            }
        });
    });
    const fattest::Tree tree = card.mtools_tree(2);
    const fattest::Tree want = {
        {"apps_data", std::nullopt},
        {"apps_data/audio", std::nullopt},
        {"apps_data/audio/config.json", "{\"volume\":3}"},
        {"apps_data/zolt", std::nullopt},
        {"apps_data/zolt/config.json", "{\"mode\":1}"},
    };
    EXPECT_EQ(fattest::describe(tree), fattest::describe(want));
    EXPECT_EQ(card.fsck(2), "");
}

// What a watcher on another thread sees: a handle open for writing is counted until it is
// closed, each change of the card moves the change count on by two, reads and looks leave
// it where it was.
TEST(StorageService, ActivityCountsWritersAndChangesButNotReads) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // Later counts are compared with this snapshot and not with zero, since start-up may
        // already have moved the count. At rest the count is even, and steps of two keep it so.
        const StorageActivity start = storage_activity_get();
        EXPECT_EQ(start.writers, 0u);
        EXPECT_EQ(start.changes % 2, 0u);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/watched"), FSE_OK);
        EXPECT_EQ(storage_activity_get().changes, start.changes + 2);

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/watched/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The writer is counted from the open on, before a single byte has been written.
        EXPECT_EQ(storage_activity_get().writers, 1u);
        ASSERT_EQ(storage_file_write(file, "abc", 3), 3u);
        storage_file_close(file);
        const StorageActivity written = storage_activity_get();
        EXPECT_EQ(written.writers, 0u);
        // The folder made above gives the first 2 and the three steps on the file give 6, so the
        // count stands 8 above the start. The close of a written handle is a change of its own.
        EXPECT_EQ(written.changes, start.changes + 2 + 3 * 2);  // open, write, close

        ASSERT_TRUE(storage_file_open(file, "/ext/watched/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // A handle open for reading is not a writer, so a watcher cannot use this count to tell
        // whether files are open at all.
        EXPECT_EQ(storage_activity_get().writers, 0u);
        char back[3];
        EXPECT_EQ(storage_file_read(file, back, sizeof(back)), 3u);
        storage_file_close(file);
        EXPECT_EQ(storage_common_stat(storage, "/ext/watched/a.txt", nullptr), FSE_OK);
        EXPECT_EQ(storage_activity_get().changes, written.changes);

        // An open for reading that creates a missing file is a change as well.
        ASSERT_TRUE(storage_file_open(file, "/ext/watched/b.txt", FSAM_READ, FSOM_OPEN_ALWAYS));
        // Only the creation counts. The close that follows adds nothing, unlike the close after a
        // write, because this handle was opened for reading.
        EXPECT_EQ(storage_activity_get().changes, written.changes + 2);
        storage_file_close(file);
        EXPECT_EQ(storage_activity_get().changes, written.changes + 2);
        storage_file_free(file);
    });
}

// A request that only reads may still change the card: the application's data folder is
// made on the first use of "/data" (on a new card, at the first boot). The folder's cluster
// is taken in the table before the folder's entry is written, so a watcher that let the card
// go in between left it lost; the count shows the request as a change, the next one not.
TEST(StorageService, ActivityCountsTheDataFolderAReadMakes) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // Each look is run twice by the loop below under its own application id: the first run has
        // to make the folder, the second finds it.
        struct Look {
            const char* app;
            std::function<void()> look;
        };
        const Look looks[] = {
            {"audio",
             [&] {
                 File* file = storage_file_alloc(storage);
                 // The open fails because the file is missing, yet the folder is made on the way.
                 // A failed request can therefore still have changed the card.
                 EXPECT_FALSE(storage_file_open(file, "/data/settings.json", FSAM_READ, FSOM_OPEN_EXISTING));
                 storage_file_free(file);
             }},
            {"zolt",
             [&] {
                 File* dir = storage_file_alloc(storage);
                 // This succeeds on the very first use, so the folder is made before the open
                 // itself is carried out.
                 EXPECT_TRUE(storage_dir_open(dir, "/data"));
                 storage_dir_close(dir);
                 storage_file_free(dir);
             }},
        };
        for(const Look& look : looks) {
            SCOPED_TRACE(look.app);
            run_as(look.app, [&] {
                // The count is taken anew for each application. On this card audio's first look
                // has to make "apps_data" as well as its own folder, while zolt's makes just one,
                // and both move the count by 2: it counts requests that change the card, not
                // folders.
                const uint32_t before = storage_activity_get().changes;
                look.look();
                EXPECT_EQ(storage_activity_get().changes, before + 2);  // the folder made
                look.look();
                EXPECT_EQ(storage_activity_get().changes, before + 2);  // it is there now
            });
        }
        EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/audio", nullptr), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/zolt", nullptr), FSE_OK);
    });
    EXPECT_EQ(card.fsck(2), "");
}

TEST(StorageService, VolumeNamesAreExactlyBkpAndExt) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // The two errors tell how far a path got. FSE_NOT_EXIST means the volume was recognised
        // and the lookup failed; FSE_INVALID_NAME means no volume matched. The match is
        // case-sensitive and needs "/" after the name, so "/ext\\x" fails although a backslash
        // further down a path works as a separator.
        struct Case {
            const char* path;
            FS_Error error;
        } const cases[] = {
            {"/extra/x", FSE_INVALID_NAME}, {"/EXT/x", FSE_INVALID_NAME}, {"/", FSE_INVALID_NAME},
            {"/ex", FSE_INVALID_NAME},      {"ext/x", FSE_INVALID_NAME},  {"/ext\\x", FSE_INVALID_NAME},
            {"", FSE_INVALID_NAME},         {"/ext/none", FSE_NOT_EXIST}, {"/bkp/none", FSE_NOT_EXIST},
        };
        for(const Case& c : cases) {
            EXPECT_EQ(storage_common_stat(storage, c.path, nullptr), c.error) << "'" << c.path << "'";
        }
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/"), FSE_INVALID_NAME);
        // Making the file systems concerns the card as a whole, so it takes "/" and refuses a
        // single volume. Formatting one volume is storage_sd_format's work.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
    });
}

// The holder keeps the path open until the test lets it go; the second thread's open
// must not return before that, and then succeeds.
TEST(StorageService, ASecondOpenOfAHeldPathWaitsUntilTheHolderCloses) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/shared.txt", "first"));
        ASSERT_TRUE(write_file(storage, "/ext/other.txt", "other"));

        File* held = storage_file_alloc(storage);
        // This thread is the holder. The second open has to come from another thread, because an
        // open of the same path from here would be refused at once and would not wait.
        ASSERT_TRUE(storage_file_open(held, "/ext/shared.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));

        // Both flags are written on one thread and read on the other, hence atomic. One proves
        // that the waiter did not return too early, the other that it had not finished while the
        // path was still held.
        std::atomic<bool> released{false};
        std::atomic<bool> waiter_done{false};
        // The flag tells only that the waiter is about to call open, not that its request has
        // reached the service. The rounds of requests below cover that gap.
        VexaEventFlag* started = vexa_event_flag_alloc();
        std::function<void()> waiter = [&] {
            File* file = storage_file_alloc(storage);
            vexa_event_flag_set(started, 1);
            // Spelled differently: the registry matches it all the same.
            const bool opened = storage_file_open(file, "/ext/SHARED.TXT", FSAM_READ, FSOM_OPEN_EXISTING);
            EXPECT_TRUE(released.load()) << "the open returned while the path was held";
            EXPECT_TRUE(opened);
            char text[16] = {};
            // The buffer asks for 16 bytes and the file holds 6, so the count also shows that the
            // waiter sees the holder's finished write. The zeroed array supplies the terminator
            // for the text comparison.
            EXPECT_EQ(storage_file_read(file, text, sizeof(text)), 6u);
            EXPECT_STREQ(text, "second");
            storage_file_free(file);
            waiter_done = true;
        };
        // The thread entry is a plain function pointer and cannot capture, so the callable travels
        // as its context. Only its address is passed: waiter and all it refers to must live until
        // the thread is joined.
        VexaThread* thread = vexa_thread_alloc_ex("Waiter", 8192,
                                                  [](void* body) -> int32_t {
                                                      (*static_cast<std::function<void()>*>(body))();
                                                      return 0;
                                                  },
                                                  &waiter);
        vexa_thread_start(thread);
        vexa_event_flag_wait(started, 1, VexaFlagWaitAny, VexaWaitForever);

        // Round trips through the service give the waiter's request its turn; closing an
        // unrelated file wakes it, and it waits again.
        for(int i = 0; i < 20; i++) storage_common_stat(storage, "/ext/shared.txt", nullptr);
        File* other = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(other, "/ext/other.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_free(other);
        for(int i = 0; i < 20; i++) storage_common_stat(storage, "/ext/shared.txt", nullptr);
        // This must be checked before the close below; after it the waiter may finish at any
        // moment.
        EXPECT_FALSE(waiter_done.load());

        // The write starts again at offset 0, and its six bytes cover all five of "first", so no
        // truncation is needed.
        ASSERT_TRUE(storage_file_seek(held, 0, true));
        EXPECT_EQ(storage_file_write(held, "second", 6), 6u);
        // The flag has to be set before the close. The other way round, the waiter could wake and
        // read false although the service had behaved correctly.
        released = true;
        EXPECT_TRUE(storage_file_close(held));
        storage_file_free(held);

        // The join comes before the event flag is freed and before this scope ends, since the
        // waiter's body uses both the flag and the local variables by reference.
        vexa_thread_join(thread);
        vexa_thread_free(thread);
        vexa_event_flag_free(started);
        EXPECT_TRUE(waiter_done.load());
    });
    EXPECT_EQ(card.mtools_read(2, "/shared.txt"), "second");
}

TEST(StorageService, TheRegistryMatchesEverySpellingOfAHeldPathAndAnswersTheHolderAtOnce) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        run_as("audio", [&] {
            // Two files are held in turn, one opened by its full path and one through "/data", so
            // that the spellings below can cross from one form to the other.
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/dir"));
            ASSERT_TRUE(write_file(storage, "/data/file.txt", "x"));
            ASSERT_TRUE(write_file(storage, "/ext/dir/file.txt", "y"));

            File* held = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(held, "/ext/dir/file.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            File* held_data = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(held_data, "/data/file.txt", FSAM_READ, FSOM_OPEN_EXISTING));

            // The calling thread holds each of these: waiting would never end.
            for(const char* path : {"/ext/dir/file.txt", "/ext/DIR/File.TXT", "/ext/dir\\file.txt",
                                    "/ext//dir///file.txt", "/ext/dir/file.txt.", "/ext/dir/file.txt  ",
                                    "/ext/dir. /file.txt", "/ext/dir/file.txt/", "/ext/apps_data/audio/FILE.txt",
                                    "/data/FILE.TXT", "/data\\file.txt"}) {
                // Letter case, backslashes, repeated or trailing slashes, and trailing dots and
                // spaces all lead to the same entry. Paths are compared after "/data" is resolved:
                // "/ext/apps_data/audio/FILE.txt" meets the handle opened as "/data/file.txt". A
                // spelling missed here would let one file be opened twice.
                File* file = storage_file_alloc(storage);
                EXPECT_FALSE(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) << path;
                EXPECT_EQ(storage_file_get_error(file), FSE_ALREADY_OPEN) << path;
                storage_file_free(file);
                // Removal follows the same rule as opening. The trial handle is already freed, so
                // only the handles held above can cause the refusal.
                EXPECT_EQ(storage_common_remove(storage, path), FSE_ALREADY_OPEN) << path;
            }
            // A directory open shares the rule.
            File* dir = storage_file_alloc(storage);
            // The folder opens although a file inside it is held: whole paths are compared, not
            // their beginnings.
            ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
            File* again = storage_file_alloc(storage);
            // Ignoring case stops at the volume name. "/EXT" is no volume, so this open fails for
            // its name before the held folder matters, while "/ext/Dir/" below does match it.
            EXPECT_FALSE(storage_dir_open(again, "/EXT/Dir"));
            EXPECT_EQ(storage_file_get_error(again), FSE_INVALID_NAME);
            storage_dir_close(again);
            EXPECT_FALSE(storage_dir_open(again, "/ext/Dir/"));
            EXPECT_EQ(storage_file_get_error(again), FSE_ALREADY_OPEN);
            storage_file_free(again);
            storage_file_free(dir);
            storage_file_free(held);
            storage_file_free(held_data);
        });
    });
}

// A path is entered as held even when the open itself fails, and stays so until a close or a free.
// Code that drops a failed handle without either would block that path for others.
TEST(StorageService, AFailedOpenHoldsItsPathUntilTheHandleIsClosed) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        File* failed = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(failed, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(failed), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(failed));

        File* file = storage_file_alloc(storage);
        // Creating the file is possible in itself, as the same call further down shows. The
        // refusal here comes only from the failed handle that still holds the path.
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_ALREADY_OPEN);
        storage_file_close(file);

        storage_file_close(failed);
        EXPECT_FALSE(storage_file_is_open(failed));
        EXPECT_TRUE(storage_file_open(file, "/ext/missing.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        storage_file_free(file);

        // A handle the service does not hold is refused, and touches no other.
        File* live = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(live, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // This handle was closed above, so a second close is an error and not a silent success.
        // The live handle on the same path must not be affected.
        EXPECT_FALSE(storage_file_close(failed));
        EXPECT_EQ(storage_file_get_error(failed), FSE_INVALID_PARAMETER);
        File* never = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_close(never));
        EXPECT_EQ(storage_file_get_error(never), FSE_INVALID_PARAMETER);
        // The size call has no separate failure value: it returns 0 for a handle that was never
        // opened, so an empty file and a bad handle differ only in the error.
        EXPECT_EQ(storage_file_size(never), 0u);
        // A stale handle carrying a live handle's id is still not that handle.
        never->file_id = live->file_id;
        // The id alone does not identify a handle. After the refusal the live handle must still
        // close normally, which the next check shows.
        EXPECT_FALSE(storage_file_close(never));
        EXPECT_EQ(storage_file_get_error(never), FSE_INVALID_PARAMETER);
        EXPECT_TRUE(storage_file_close(live));
        storage_file_free(never);
        storage_file_free(live);
        storage_file_free(failed);
    });
}

// The lock is checked at each way in: opening for writing, changes through a handle opened for
// reading, path operations, and operations on the volume or the whole card. Each has to answer
// FSE_DENIED where it reports an error code.
TEST(StorageService, BkpRefusesEveryChangeAfterStartUpAndStillReads) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // Put a file there while unlocked, as the debug command allows.
        storage_backup_set_readonly(storage, false);
        ASSERT_TRUE(write_file(storage, "/bkp/keep.txt", "kept"));
        // The lock goes back on before the checks; from here on "/bkp/keep.txt" must stay exactly
        // as written.
        storage_backup_set_readonly(storage, true);

        File* file = storage_file_alloc(storage);
        for(FS_AccessMode mode : {FSAM_WRITE, FSAM_READ_WRITE}) {
            EXPECT_FALSE(storage_file_open(file, "/bkp/new.txt", mode, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
            // The refused open still holds "/bkp/new.txt", so without this close the second mode
            // would start with a handle already in use.
            storage_file_close(file);
        }
        ASSERT_TRUE(storage_file_open(file, "/bkp/keep.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_FALSE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        // Even a sync is refused on the locked volume, although this handle has nothing to write.
        EXPECT_FALSE(storage_file_sync(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);

        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/keep.txt"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_unmount(storage, "/bkp"), FSE_DENIED);
        // "/" stands for the whole card and so includes the locked volume. The repartitioning test
        // has to unlock "/bkp" before the same call succeeds.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
        EXPECT_FALSE(storage_simply_remove_recursive(storage, "/bkp/keep.txt"));
        EXPECT_EQ(read_file(storage, "/bkp/keep.txt"), "kept");
        // Copying reads from the locked volume and writes only to "/ext", so the lock on the
        // source does not stand in its way.
        EXPECT_EQ(storage_common_copy(storage, "/bkp/keep.txt", "/ext/copy.txt"), FSE_OK);
        EXPECT_EQ(read_file(storage, "/ext/copy.txt"), "kept");
    });
    EXPECT_EQ(card.mtools_read(1, "/keep.txt"), "kept");
    EXPECT_EQ(card.fsck(1), "");
}

TEST(StorageService, EachVolumeKeepsTheTimeOfItsLastChange) {
    CardImage card;
    // The clock is set before the service starts, so both volumes begin with 1000 and a later
    // value can come only from a change.
    clock_set(1000);
    with_service(card, [&](Storage* storage) {
        uint32_t ext = 0;
        uint32_t bkp = 0;
        // Only the volume part of the path counts: this file does not exist and the call still
        // succeeds.
        ASSERT_EQ(storage_common_timestamp(storage, "/ext/any/path", &ext), FSE_OK);
        EXPECT_EQ(ext, 1000u);
        clock_set(2000);
        EXPECT_TRUE(read_file(storage, "/ext/missing") == std::nullopt);
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &ext), FSE_OK);
        EXPECT_EQ(ext, 1000u) << "a read is no change";
        ASSERT_TRUE(write_file(storage, "/ext/a.txt", "a"));
        ASSERT_EQ(storage_common_timestamp(storage, "/ext/other", &ext), FSE_OK);
        EXPECT_EQ(ext, 2000u);
        // The write at 2000 moved only the time of "/ext". The two volumes keep separate times.
        ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &bkp), FSE_OK);
        EXPECT_EQ(bkp, 1000u);
        clock_set(3000);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &ext), FSE_OK);
        EXPECT_EQ(ext, 3000u);
        EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &ext), FSE_INVALID_NAME);
    });
}

TEST(StorageService, DirectoryReadsEndWithNotExistAndCutLongNames) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        const std::string long_name(100, 'n');
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
        ASSERT_TRUE(write_file(storage, ("/ext/d/" + long_name).c_str(), "123"));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        FileInfo info = {};
        // Eleven bytes leave room for ten characters and the terminator, so the name of 100
        // letters is cut to ten and still ends properly. The read succeeds all the same, and a
        // caller gets no sign that the name was cut.
        char name[11];
        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "nnnnnnnnnn");
        EXPECT_EQ(info.size, 3u);
        // The end of a folder and a real failure both return false. Only the error tells them
        // apart, with FSE_NOT_EXIST marking the end.
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_dir_rewind(dir));
        // Reading again after the end proves that the rewind worked. Null outputs with length 0
        // are allowed, for a caller that only wants to step over an entry.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        EXPECT_TRUE(storage_dir_close(dir));
        storage_file_free(dir);
    });
}

TEST(StorageService, ReadWholeRefusesFilesAboveTheLimitBeforeAllocating) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        const std::string text = pattern(1000, 7);
        ASSERT_TRUE(write_file(storage, "/ext/settings.json", text));
        ASSERT_TRUE(write_file(storage, "/ext/empty.json", ""));
        // The limit is inclusive: 1000 bytes pass with a limit of 1000 and are refused with 999.
        // An empty file passes even with a limit of 0.
        struct Case {
            const char* path;
            size_t limit;
            FS_Error error;
        } const cases[] = {
            {"/ext/settings.json", 1000, FSE_OK},
            {"/ext/settings.json", 4096, FSE_OK},
            {"/ext/settings.json", 999, FSE_INVALID_PARAMETER},
            {"/ext/empty.json", 0, FSE_OK},
            {"/ext/missing.json", 4096, FSE_NOT_EXIST},
            {"/elsewhere", 4096, FSE_INVALID_NAME},
        };
        for(const Case& c : cases) {
            // Both outputs start with values the call could not leave by accident, so the failing
            // cases prove that it resets them to null and 0.
            uint8_t* data = reinterpret_cast<uint8_t*>(1);
            size_t size = 1;
            EXPECT_EQ(storage_file_read_whole(storage, c.path, c.limit, &data, &size), c.error) << c.path;
            if(c.error == FSE_OK) {
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size),
                          c.limit == 0 ? std::string() : text);
                // The buffer holds one byte more than the reported size, and that byte is zero. On
                // success the buffer belongs to the caller, who frees it.
                EXPECT_EQ(data[size], 0) << "terminated for parsing in place";
                storage_test_firmware_free(data);
            } else {
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(size, 0u);
            }
        }
        // Nothing stays open: the file can be opened for writing again.
        EXPECT_TRUE(write_file(storage, "/ext/settings.json", "{}"));
    });
}

TEST(StorageService, FormatLabelsAndMountsOnlyThatVolume) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
        // The label of "/bkp" is kept from before the format, so the comparison at the end can
        // show that formatting "/ext" left the other volume's label alone.
        SDInfo before = {};
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &before), FSE_OK);

        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        // The volume is ready straight after the format, with no separate mount, and the write
        // below uses it at once.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/old.txt"));
        ASSERT_TRUE(write_file(storage, "/ext/new.txt", "new"));

        SDInfo info = {};
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        // FAT keeps labels in upper case.
        EXPECT_STREQ(info.label, "ORVANTA SD");
        EXPECT_EQ(info.kb_total % 512, 0u);
        EXPECT_GE(info.kb_total, info.kb_free);
        EXPECT_GT(info.kb_total, 0u);
        EXPECT_EQ(info.sector_size, 512);
        // The type is checked as a range, since which FAT type results depends on the volume's
        // size. The braces turn it into an int so that a failure prints a number.
        EXPECT_TRUE(info.fs_type >= FST_FAT12 && info.fs_type <= FST_FAT32) << int{info.fs_type};
        EXPECT_EQ(info.manufacturer_id, 0x1b);
        EXPECT_STREQ(info.product_name, "K47SD");
        EXPECT_EQ(info.manufacturing_year, 2025);

        SDInfo after = {};
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &after), FSE_OK);
        EXPECT_STREQ(after.label, before.label);
    });
    // The library writes the label into the root directory only; fsck notes that the boot
    // sector has none, and finds nothing else.
    const std::string report = card.fsck(2);
    EXPECT_TRUE(report.empty() || report.find("no label in boot sector, but there is volume label 'ORVANTA SD'") !=
                                      std::string::npos)
        << report;
    // mtools takes the partition's position in the image as a byte offset after "@@", hence the
    // start sector times 512. The start is widened first because the product outgrows 32 bits from
    // sector 8,388,608 on.
    const fattest::CmdResult label = fattest::run(
        "mlabel -s -i " + card.path() + "@@" + std::to_string(uint64_t{fattest::mbr_partition(card.path(), 2).start} * 512) +
        " ::");
    EXPECT_NE(label.out.find("ORVANTA SD"), std::string::npos) << label.out;
    EXPECT_EQ(card.mtools_read(2, "/new.txt"), "new");
}

TEST(StorageService, RepartitioningLaysOutTwoExfatVolumes) {
    CardOptions options;
    options.sectors = 1000000;
    CardImage card(options);
    with_service(card, [&](Storage* storage) {
        // The new layout replaces "/bkp" too, so the call is denied while that volume is locked.
        storage_backup_set_readonly(storage, false);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    });
    const fattest::Partition first = fattest::mbr_partition(card.path(), 1);
    const fattest::Partition second = fattest::mbr_partition(card.path(), 2);
    // The first partition has a fixed size of 524,288 sectors of 512 bytes, which is 256 MiB. The
    // second begins right behind it and ends with the card's last sector, so no space is left
    // between or after them.
    EXPECT_EQ(first.count, 524288u);
    EXPECT_EQ(second.start, first.start + first.count);
    EXPECT_EQ(second.start + second.count, 1000000u) << "the second partition takes the rest of the card";
    EXPECT_EQ(card.fsck(1, true), "");
    EXPECT_EQ(card.fsck(2, true), "");
}

TEST(StorageService, WithoutACardNothingIsMounted) {
    CardOptions options;
    // With no image made, start-up has to carry on without a card: the service still answers
    // requests instead of stopping.
    options.create = false;
    CardImage card(options);
    with_service(card, [&](Storage* storage) {
        // The log text is compared with its terminal colour code in place, so the escape sequence
        // between the tag and the message is part of the match.
        EXPECT_NE(vexa_test_log_text().find("[Storage] \x1b[0mStorage bsp init failed: 1"), std::string::npos)
            << vexa_test_log_text();
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        // The path is valid and its volume known, so the answer is FSE_NOT_READY. That lets a
        // caller tell a missing card from a missing file or a wrong name.
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        EXPECT_FALSE(write_file(storage, "/ext/x", "x"));
    });
}

TEST(StorageService, ABkpTooBigForTheCurrentLayoutKeepsBothVolumesUnmounted) {
    CardOptions options;
    options.sectors = 2400000;
    // 1,100,000 sectors of 512 bytes are 563,200,000 bytes, more than twice the 256 MiB that
    // repartitioning gives the first volume.
    options.first_sectors = 1100000; // about 537 MiB
    CardImage card(options);
    with_service(card, [&](Storage* storage) {
        // The match stops before the number, so the test does not depend on how the size is
        // printed.
        EXPECT_NE(vexa_test_log_text().find("Backup partition is too big, probably old partition table, size: "),
                  std::string::npos)
            << vexa_test_log_text();
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        // Only the first partition is too big, yet "/ext" stays unmounted as well: the layout is
        // refused as a whole.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        // Formatting does not ask for a mounted volume.
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        // The format also mounts, so "/ext" becomes usable here without the card being
        // repartitioned.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
    });
}
