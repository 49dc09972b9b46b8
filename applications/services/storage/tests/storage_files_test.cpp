// The tools over the storage API, on the running service and a real card image: file
// streams, the directory walk, copy and rename, CRC-32 and MD5 of files against zlib and
// md5sum, and the standard-I/O layer.
#include "storage_test_support.h"

#include "storage_posix.h"
#include "storage_test_firmware.h"

#include "toolbox/crc32_calc_file.h"
#include "toolbox/dir_walk.h"
#include "toolbox/md5_calc.h"
#include "toolbox/stream/file_stream.h"

#include "core/log.h"

#include "vexa_test_boot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// Opens `path` as a file stream with `contents` written and the position at `position`.
Stream* stream_with(Storage* storage, const char* path, const std::string& contents, size_t position) {
    // Writes the file through the client API first and then opens it as existing, so each stream
    // starts from known bytes. `position` must not lie beyond the contents, or the seek fails. The
    // checks don't stop the test, and the caller frees the returned stream.
    EXPECT_TRUE(write_file(storage, path, contents));
    Stream* stream = file_stream_alloc(storage);
    EXPECT_TRUE(file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_TRUE(stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart));
    return stream;
}

// Returns the paths in the order the walk delivers them, so callers can compare order as well as
// content. The filter gets a null context and may itself be null.
std::vector<std::string> walk(Storage* storage, const char* path, bool recursive, DirWalkFilterCb filter) {
    std::vector<std::string> seen;
    DirWalk* dir_walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(dir_walk, recursive);
    dir_walk_set_filter_cb(dir_walk, filter, nullptr);
    EXPECT_TRUE(dir_walk_open(dir_walk, path));
    VexaString* entry = vexa_string_alloc();
    DirWalkResult result;
    while((result = dir_walk_read(dir_walk, entry, nullptr)) == DirWalkOK) seen.emplace_back(vexa_string_get_cstr(entry));
    // The loop ends on any result other than DirWalkOK; this tells the normal end of the walk from
    // an error.
    EXPECT_EQ(result, DirWalkLast);
    vexa_string_free(entry);
    dir_walk_close(dir_walk);
    dir_walk_free(dir_walk);
    return seen;
}

// Writes the bytes to a host file, which each call replaces, and closes it before md5sum reads it.
// The tool prints 32 hex digits and then the file name, so the first 32 characters are the digest.
std::string md5sum_of(const fattest::TempDir& dir, const std::string& data) {
    const std::string path = dir.file("md5.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    return fattest::run("md5sum " + fattest::shq(path), false).out.substr(0, 32);
}

} // namespace

TEST(StorageFileStream, SeeksStopAtTheEndsOfTheFile) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        struct Case {
            int32_t offset;
            StreamOffset from;
            bool result;
            size_t position;
        } const cases[] = {
            {150, StreamOffsetFromStart, false, 100}, {-10, StreamOffsetFromEnd, true, 90},
            {-200, StreamOffsetFromCurrent, false, 0}, {100, StreamOffsetFromStart, true, 100},
            {5, StreamOffsetFromCurrent, true, 45},    {1, StreamOffsetFromEnd, false, 100},
            {-1, StreamOffsetFromStart, false, 0},
        };
        // Each row starts at byte 40 of 100. A seek past an end returns false yet still moves to
        // that end: -200 from 40 would be -160 and stops at 0, and 1 past the end stops at 100.
        // Position 100 itself is valid.
        for(const Case& c : cases) {
            // A new stream for each row, because even a failed seek moves the position.
            Stream* stream = stream_with(storage, "/ext/seek.bin", pattern(100, 3), 40);
            EXPECT_EQ(stream_seek(stream, c.offset, c.from), c.result) << c.offset << " " << int{c.from};
            EXPECT_EQ(stream_tell(stream), c.position) << c.offset << " " << int{c.from};
            stream_free(stream);
        }
    });
}

namespace {

// Passed to insert_text as its context; it has to outlive the stream_delete_and_insert call.
struct Insertion {
    const char* text;
    bool result;
};

// Writes the text without its terminator and reports failure on a short write or when the row asks
// for a refusal. The write comes first, so the refusing row also shows that bytes already written
// by the callback don't end up in the file.
bool insert_text(Stream* stream, const void* context) {
    const Insertion* insertion = static_cast<const Insertion*>(context);
    const size_t size = std::strlen(insertion->text);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(insertion->text), size) == size && insertion->result;
}

} // namespace

TEST(StorageFileStream, DeleteAndInsertRewritesTheFileAroundThePosition) {
    CardImage card;
    const std::string original = "ABCDEFGHIJKLMNOPQRST";
    with_service(card, [&](Storage* storage) {
        // Row 1 traced: A to J stay, the five bytes K to O go, "xyz" takes their place and P to T
        // follow, which leaves the position at 10 + 3 = 13. A delete size beyond the end is cut:
        // at 18 with size 5 only S and T go, and at 20 nothing does, so the text is appended.
        struct Case {
            size_t position;
            size_t delete_size;
            const char* insert; // null: no callback
            bool callback_result;
            bool result;
            const char* want;
            size_t want_position;
        } const cases[] = {
            {10, 5, "xyz", true, true, "ABCDEFGHIJxyzPQRST", 13},
            {0, 0, "12", true, true, "12ABCDEFGHIJKLMNOPQRST", 2},
            {20, 5, "!", true, true, "ABCDEFGHIJKLMNOPQRST!", 21},
            {18, 5, "+", true, true, "ABCDEFGHIJKLMNOPQR+", 19},
            {5, 3, nullptr, true, true, "ABCDEIJKLMNOPQRST", 5},
            {0, 20, "", true, true, "", 0},
            {4, 2, "----", true, true, "ABCD----GHIJKLMNOPQRST", 8},
            // A refusing callback stops before anything is written back.
            {10, 5, "xyz", false, false, "ABCDEFGHIJKLMNOPQRST", SIZE_MAX},
        };
        for(const Case& c : cases) {
            // Rewrites the file with the original text, so no row depends on the edit before it.
            Stream* stream = stream_with(storage, "/ext/edit.txt", original, c.position);
            const Insertion insertion = {c.insert ? c.insert : "", c.callback_result};
            // Without an insert text the callback is null and the call only deletes; the struct
            // then holds an empty string that nobody reads.
            EXPECT_EQ(stream_delete_and_insert(stream, c.delete_size, c.insert ? insert_text : nullptr, &insertion),
                      c.result)
                << c.position << " " << c.delete_size;
            // SIZE_MAX marks the row in which the position after the call is left open.
            if(c.want_position != SIZE_MAX) EXPECT_EQ(stream_tell(stream), c.want_position) << c.want;
            // Freed before the file is read back, so the check sees the file after the stream has
            // let go of it.
            stream_free(stream);
            EXPECT_EQ(read_file(storage, "/ext/edit.txt"), c.want) << c.position << " " << c.delete_size;
        }
    });
    // Every scratch file is gone again.
    const fattest::Tree tree = card.mtools_tree(2);
    // The one entry is edit.txt, which every row reused.
    EXPECT_EQ(tree.size(), 1u) << fattest::describe(tree);
    EXPECT_EQ(card.fsck(2), "");
}

TEST(StorageDirWalk, WalksDepthFirstWithOneHandleAndAFilter) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // The order of creation matters: the expected lists below name the entries of each
        // directory in the order they were made here, so b comes before d.txt, and c.txt before e
        // before g.txt.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a/b"));
        ASSERT_TRUE(write_file(storage, "/ext/a/b/c.txt", "c"));
        ASSERT_TRUE(write_file(storage, "/ext/a/d.txt", "d"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a/b/e"));
        ASSERT_TRUE(write_file(storage, "/ext/a/b/e/f.txt", "f"));
        ASSERT_TRUE(write_file(storage, "/ext/a/b/g.txt", "g"));

        using Paths = std::vector<std::string>;
        // After e and its content the walk goes on with g.txt, and after all of b with d.txt, so
        // it must find its place in the parent again without repeating or skipping an entry.
        EXPECT_EQ(walk(storage, "/ext/a", true, nullptr),
                  (Paths{"/ext/a/b", "/ext/a/b/c.txt", "/ext/a/b/e", "/ext/a/b/e/f.txt", "/ext/a/b/g.txt",
                         "/ext/a/d.txt"}));
        EXPECT_EQ(walk(storage, "/ext/a", false, nullptr), (Paths{"/ext/a/b", "/ext/a/d.txt"}));
        // A lambda without captures, so it converts to the plain function pointer the walk
        // expects.
        const DirWalkFilterCb files_only = [](const char*, FileInfo* info, void*) { return !file_info_is_dir(info); };
        // The filter hides directories from the result but does not stop the descent: files below
        // b and e still appear.
        EXPECT_EQ(walk(storage, "/ext/a", true, files_only),
                  (Paths{"/ext/a/b/c.txt", "/ext/a/b/e/f.txt", "/ext/a/b/g.txt", "/ext/a/d.txt"}));

        // After a failed open the error can still be asked for, and the walk is freed without a
        // close.
        DirWalk* missing = dir_walk_alloc(storage);
        EXPECT_FALSE(dir_walk_open(missing, "/ext/none"));
        EXPECT_EQ(dir_walk_get_error(missing), FSE_NOT_EXIST);
        dir_walk_free(missing);
    });
}

TEST(StorageCommon, CopyRenameAndRecursiveRemoveKeepTheTreeConsistent) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        const std::string big = pattern(70000, 9);
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a/sub"));
        ASSERT_TRUE(write_file(storage, "/ext/a/sub/big.bin", big));
        ASSERT_TRUE(write_file(storage, "/ext/a/top.txt", "top"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/taken"));

        // Copies the whole tree, including the 70000-byte file. The destination must be new: a
        // taken name is refused, and so is a destination inside the source, where the copy would
        // keep meeting its own output.
        EXPECT_EQ(storage_common_copy(storage, "/ext/a", "/ext/copy"), FSE_OK);
        EXPECT_EQ(storage_common_copy(storage, "/ext/a", "/ext/a/inside"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_copy(storage, "/ext/a/top.txt", "/ext/copy/top.txt"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/none", "/ext/x"), FSE_NOT_EXIST);

        ASSERT_TRUE(write_file(storage, "/ext/one.txt", "one"));
        ASSERT_TRUE(write_file(storage, "/ext/two.txt", "two"));
        // Unlike a copy, renaming a file onto an existing file replaces it, so two.txt now holds
        // "one". The next rename changes only the case, which on FAT names the same file; clearing
        // the target first would delete the source. The final listing checks that the content
        // survived.
        EXPECT_EQ(storage_common_rename(storage, "/ext/one.txt", "/ext/two.txt"), FSE_OK);
        EXPECT_EQ(storage_common_rename(storage, "/ext/two.txt", "/ext/TWO.txt"), FSE_OK);
        // Directories are stricter: renaming one onto another directory, into itself or onto a
        // file is refused. The error for a source that does not exist is FSE_INVALID_NAME here,
        // while copy answers FSE_NOT_EXIST.
        EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/taken"), FSE_EXIST);
        EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/copy/b"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/two.txt"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage, "/ext/none", "/ext/x"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/moved"), FSE_OK);

        // A path that does not exist counts as removed. The two calls after it take a filled tree
        // and an empty directory.
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/none"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/a"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/taken"));

        ASSERT_TRUE(write_file(storage, "/ext/log.txt", ""));
        ASSERT_TRUE(write_file(storage, "/ext/log1.txt", ""));
        VexaString* name = vexa_string_alloc();
        // log.txt and log1.txt are taken, so the next name is "log2". With a limit of 3 that name
        // is one character too long and the plain "log" comes back, although it is taken. A name
        // not yet in use is returned without a number.
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 10);
        EXPECT_STREQ(vexa_string_get_cstr(name), "log2");
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 3);
        EXPECT_STREQ(vexa_string_get_cstr(name), "log");
        storage_get_next_filename(storage, "/ext", "new", ".txt", name, 10);
        EXPECT_STREQ(vexa_string_get_cstr(name), "new");
        vexa_string_free(name);
    });
    // A null value stands for a directory. /ext/a, /ext/taken and one.txt must be gone, and the
    // large file must have survived both the copy and the rename of its parent.
    const fattest::Tree want = {
        {"log.txt", ""},
        {"log1.txt", ""},
        {"moved", std::nullopt},
        {"moved/sub", std::nullopt},
        {"moved/sub/big.bin", pattern(70000, 9)},
        {"moved/top.txt", "top"},
        {"two.txt", "one"},
    };
    EXPECT_EQ(fattest::describe(card.mtools_tree(2)), fattest::describe(want));
    EXPECT_EQ(card.fsck(2), "");
}

TEST(StorageChecksums, Crc32AndMd5OfFilesMatchZlibAndMd5sum) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // Covers the empty file, one byte, both sides of the 512-byte block in which progress is
        // reported, and a file of many blocks. The size also seeds the pattern, so the files
        // differ in more than length.
        for(size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{100000}}) {
            const std::string data = pattern(size, static_cast<uint32_t>(size));
            ASSERT_TRUE(write_file(storage, "/ext/data.bin", data));

            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            // Leaves the position in the middle on purpose: the checksum must cover the file from
            // its start, wherever the caller left it.
            storage_file_seek(file, static_cast<uint32_t>(size / 2), true);
            std::vector<uint8_t> reports;
            const uint32_t crc = crc32_calc_file(
                file, [](uint8_t percent, void* context) { static_cast<std::vector<uint8_t>*>(context)->push_back(percent); },
                &reports);
            EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                         static_cast<uInt>(data.size()))))
                << size;
            // One report for each whole 512-byte block: none for 511 bytes, one for 512 and 513,
            // and 195 for 100000. A shorter rest is included in the checksum but not reported.
            EXPECT_EQ(reports.size(), size / 512) << size;
            // Integer percentages of the whole size, so the last one can stay below 100: with 513
            // bytes the only report is 51200 / 513 = 99.
            for(size_t i = 0; i < reports.size(); i++) EXPECT_EQ(reports[i], (i + 1) * 512 * 100 / size) << size;
            storage_file_free(file);

            file = storage_file_alloc(storage);
            VexaString* hex = vexa_string_alloc();
            // Starts as an error so that FSE_OK below can only come from the call. The case with
            // the missing file starts from FSE_OK for the same reason.
            FS_Error error = FSE_INTERNAL;
            ASSERT_TRUE(md5_string_calc_file(file, "/ext/data.bin", hex, &error)) << size;
            EXPECT_EQ(error, FSE_OK);
            EXPECT_EQ(std::string(vexa_string_get_cstr(hex)), md5sum_of(card.dir(), data)) << size;
            // The function opens the path on the handle it is given and closes it again, so the
            // handle can be freed directly.
            EXPECT_FALSE(storage_file_is_open(file));
            vexa_string_free(hex);
            storage_file_free(file);
        }

        // A missing file: false with the error, and the path is not left held.
        File* file = storage_file_alloc(storage);
        uint8_t digest[16];
        FS_Error error = FSE_OK;
        EXPECT_FALSE(md5_calc_file(file, "/ext/missing.bin", digest, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        EXPECT_TRUE(write_file(storage, "/ext/missing.bin", "now here"));
        storage_file_free(file);
    });
}

// Progress of a file whose byte count times 100 does not fit 32 bits.
TEST(StorageChecksums, Crc32ProgressOfALargeFileCountsIn64Bits) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        // 47185920 bytes; times 100 that is 4718592000, above the 32-bit limit of 4294967295. A
        // 32-bit product would wrap near 41 MiB and the percentage would fall back to 0, which the
        // monotonic check catches.
        const size_t size = 45u << 20;
        const std::string chunk = pattern(1u << 20, 5);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/large.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        // zlib's starting value. The host checksum grows with each chunk written, so the whole
        // file never has to be held in memory.
        uLong want = ::crc32(0, nullptr, 0);
        for(size_t done = 0; done < size; done += chunk.size()) {
            ASSERT_EQ(storage_file_write(file, chunk.data(), chunk.size()), chunk.size());
            want = ::crc32(want, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        }
        uint8_t last = 0;
        bool monotonic = true;
        // The callback is a plain function pointer, so everything it changes is reached through
        // this struct.
        struct Progress {
            uint8_t* last;
            bool* monotonic;
        } progress = {&last, &monotonic};
        const uint32_t crc = crc32_calc_file(
            file,
            [](uint8_t percent, void* context) {
                auto* p = static_cast<Progress*>(context);
                // Compares with the previous report before replacing it. Equal values are fine,
                // since many blocks share one percentage.
                if(percent < *p->last || percent > 100) *p->monotonic = false;
                *p->last = percent;
            },
            &progress);
        EXPECT_EQ(crc, static_cast<uint32_t>(want));
        EXPECT_TRUE(monotonic);
        // The size is a multiple of 512, so the last report covers the whole file and is exactly
        // 100.
        EXPECT_EQ(last, 100);
        storage_file_free(file);
    });
}

TEST(StoragePosix, FirmwareFopenReachesTheCardAndHostFopenStaysTheCLibrarys) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        const std::string text = pattern(10000, 11);
        FILE* out = storage_test_firmware_fopen("/ext/stdio.bin", "w");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
        // The result counts because buffered bytes may reach the card only at the close; the file
        // is read back after it.
        EXPECT_EQ(std::fclose(out), 0);
        EXPECT_EQ(read_file(storage, "/ext/stdio.bin"), text);

        FILE* append = storage_test_firmware_fopen("/ext/stdio.bin", "a");
        ASSERT_NE(append, nullptr);
        // The C standard promises only a non-negative value; the check pins the 1 that the library
        // used here returns.
        EXPECT_EQ(std::fputs("tail", append), 1);
        std::fclose(append);
        EXPECT_EQ(read_file(storage, "/ext/stdio.bin"), text + "tail");

        FILE* in = storage_test_firmware_fopen("/ext/stdio.bin", "r");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fseek(in, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(in), static_cast<long>(text.size() + 4));
        // Position 10004 - 10 = 9994, so the ten bytes read are the last six of the pattern and
        // then "tail". This makes the read cross the seam between the first write and the append.
        ASSERT_EQ(std::fseek(in, -10, SEEK_END), 0);
        EXPECT_EQ(std::ftell(in), static_cast<long>(text.size() + 4 - 10));
        char back[11] = {};
        EXPECT_EQ(std::fread(back, 1, 10, in), 10u);
        EXPECT_EQ(std::string(back), (text + "tail").substr(text.size() + 4 - 10));
        // At the end a read returns nothing and sets the end-of-file mark; the seek alone would
        // not have set it.
        EXPECT_EQ(std::fread(back, 1, 10, in), 0u);
        EXPECT_TRUE(std::feof(in));
        std::fclose(in);

        vexa_test_log_capture();
        // Raises the level so that the message of the failed open is captured, and puts it back to
        // Info before the check, so a failing check does not leave later tests at trace level.
        vexa_log_set_level(VexaLogLevelTrace);
        EXPECT_EQ(storage_test_firmware_fopen("/ext/missing.txt", "r"), nullptr);
        vexa_log_set_level(VexaLogLevelInfo);
        EXPECT_NE(vexa_test_log_text().find("Failed to open file /ext/missing.txt, flags in 0, access_mode 1, "
                                            "open_mode 1, error 3"),
                  std::string::npos)
            << vexa_test_log_text();

        // Host code opening a host file is not redirected.
        const std::string host_path = card.dir().file("host.txt");
        FILE* host = std::fopen(host_path.c_str(), "w");
        ASSERT_NE(host, nullptr);
        std::fclose(host);
        // The host file must not have turned up on the card under the same path.
        EXPECT_FALSE(storage_common_exists(storage, host_path.c_str()));
    });
}

TEST(StoragePosix, FirmwarePutcFflushAndFgetcOnAFileReachTheFileNotTheThreadsStdio) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        FILE* out = storage_test_firmware_fopen("/ext/chars.txt", "w");
        ASSERT_NE(out, nullptr);
        // Each call has to return the character it wrote. Text sent to the thread's standard
        // output instead would be absent when the file is read back.
        for(char c : std::string("file bytes")) EXPECT_EQ(storage_test_firmware_putc(c, out), c);
        EXPECT_EQ(storage_test_firmware_fflush(out), 0);
        std::fclose(out);
        EXPECT_EQ(read_file(storage, "/ext/chars.txt"), "file bytes");

        FILE* in = storage_test_firmware_fopen("/ext/chars.txt", "r");
        ASSERT_NE(in, nullptr);
        std::string back;
        // `c` is an int because EOF lies outside the range of byte values; a char could confuse
        // the two.
        for(int c; (c = storage_test_firmware_fgetc(in)) != EOF;) back.push_back(static_cast<char>(c));
        EXPECT_EQ(back, "file bytes");
        std::fclose(in);
    });
}

TEST(StoragePosix, DescriptorsAreTheLowestFreeFromZeroAndFstatGivesTheSize) {
    CardImage card;
    with_service(card, [&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/a.txt", "12345"));
        ASSERT_TRUE(write_file(storage, "/ext/b.txt", "1"));
        // The first two opens get 0 and 1, so these numbers are not kept back for standard
        // streams. The test needs every descriptor to be free when it starts.
        const int a = _open("/ext/a.txt", O_RDONLY);
        const int b = _open("/ext/b.txt", O_RDWR);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 1);
        struct stat info;
        // Fills the struct with ones so that the fields checked below, the zero link count above
        // all, must have been written by _fstat.
        std::memset(&info, 0xff, sizeof(info));
        EXPECT_EQ(_fstat(a, &info), 0);
        EXPECT_EQ(info.st_mode, S_IFREG);
        EXPECT_EQ(info.st_size, 5);
        EXPECT_EQ(info.st_nlink, 0u);
        EXPECT_EQ(_isatty(a), 0);
        // On five bytes: 2 from the start, then 2 + 1 = 3, then the end at 5. Six back from the
        // end would be -1, which is refused.
        EXPECT_EQ(_lseek(a, 2, SEEK_SET), 2);
        EXPECT_EQ(_lseek(a, 1, SEEK_CUR), 3);
        EXPECT_EQ(_lseek(a, 0, SEEK_END), 5);
        EXPECT_EQ(_lseek(a, -6, SEEK_END), -1);
        char buffer[8] = {};
        EXPECT_EQ(_lseek(a, 0, 99), 0);
        // The call before it, with 99 as origin, returned 0, and the read confirms that the
        // position is at the start: all five bytes arrive, although the buffer has room for eight.
        EXPECT_EQ(_read(a, buffer, sizeof(buffer)), 5);
        EXPECT_EQ(_write(a, "x", 1), 0) << "a read-only descriptor writes nothing";
        EXPECT_EQ(_close(a), 0);
        // Descriptor 1 is still open, so the new file has to take the freed 0 and not 2.
        EXPECT_EQ(_open("/ext/c.txt", O_WRONLY | O_CREAT | O_TRUNC), 0);
        EXPECT_EQ(_open("/ext/missing.txt", O_RDONLY), -1);
        // Closes the file created above, which reused number 0. With b closed as well, no
        // descriptor stays taken for later tests.
        EXPECT_EQ(_close(0), 0);
        EXPECT_EQ(_close(b), 0);
    });
}
