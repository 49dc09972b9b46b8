// Name and error behaviour that shows through the storage interface, checked
// call by call against upstream FatFs: odd names, separators, the root,
// directories opened as files, missing parents, read-only files.
#include <gtest/gtest.h>

#include "fatfs_ops.h"
#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// Builds one script that runs from top to bottom on a single volume, so later steps see what
// earlier ones left behind. It relies on the tree the test writes first: dir with two files, and
// ro.txt.
Script odd_name_script() {
    Script s;
    // The path is sent in hex so that spaces, newlines and control bytes survive in a one-line
    // command. The close follows even if the open failed, which leaves handle 0 free for the next
    // open.
    auto open = [&](int mode, const std::string& p) {
        s.push_back("open 0 " + std::to_string(mode) + " " + hex(p));
        s.push_back("close 0");
    };
    // FA_CREATE_NEW fails on a name that exists, so kCreate also shows which names count as the
    // same.
    const int kCreate = FA_WRITE | FA_CREATE_NEW, kRead = FA_READ, kWrite = FA_WRITE | FA_OPEN_EXISTING;
    // The root.
    for (const char* p : {"", "/", "//", "\\"}) {
        s.push_back(op_path("stat", p));
        s.push_back(op_path("opendir", p));
        open(kRead, p);
        open(FA_WRITE | FA_CREATE_ALWAYS, p);
        s.push_back(op_path("mkdir", p));
        s.push_back(op_path("unlink", p));
    }
    // Separators, case and dots on an existing tree.
    for (const char* p : {"dir", "DIR", "Dir/", "dir//", "/dir/file.txt", "DIR/FILE.TXT", "dir\\file.txt",
                          "dir//file.txt", "\\\\dir\\\\\\file.txt", "dir/file.txt/", "dir/./file.txt",
                          "dir/../dir/file.txt", ".", "..", "dir/.", "dir/..", "...", "dir/file.txt.",
                          "dir/file.txt  ", "dir/file.txt. .", "dir./file.txt", " dir/file.txt", "FILENA~1.TXT",
                          "LONGER~1.TXT", "longer file name.txt", "LONGER FILE NAME.TXT"}) {
        // These steps only look, so the order of the paths has no effect. "longer file name.txt"
        // exists only in dir, so the bare long and short forms are looked up in a root that lacks
        // it.
        s.push_back(op_path("stat", p));
        s.push_back(op_path("opendir", p));
        open(kRead, p);
    }
    // Invalid characters, drive prefixes and control characters.
    for (const char* p : {"a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "a\x7f" "b", "a:b", "0:x", "9:x", "x:",
                          "dir:/file.txt", "a\x01" "b", "a\tb", "a\x1f", "new\nline"}) {
        open(kCreate, p);
        s.push_back(op_path("stat", p));
        // The added "d" keeps the directory from clashing with the file, should the open have
        // created one, as with "0:x".
        s.push_back(op_path("mkdir", std::string(p) + "d"));
    }
    // Names that are fine on FAT with long names.
    for (const char* p : {"a+b,c;d=e[f]", "CON", "lead space", " lead", "trail. . ", "name.", "x.y.z.",
                          "\xc3\xa9t\xc3\xa9.txt", "\xc3\x89T\xc3\x89.TXT", "\xf0\x9f\x98\x80.txt", "UPPER.TXT",
                          "lower.txt", "Mixed.Txt", "readme", "README", "e\xcc\x81.txt", ".hidden", "..twodots",
                          "\xc3\xa5ngstr\xc3\xb6m", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"}) {
        // These files stay. FAT names ignore case, so "README" meets the existing "readme", and
        // the listing after the loop shows the form in which each name was stored.
        open(kCreate, p);
        s.push_back(op_path("stat", p));
    }
    s.push_back(op_path("ls", "/"));
    // Length limits: 255 UTF-16 units, with multi-byte and surrogate-pair characters.
    std::string e200;
    // 400 bytes of UTF-8 but only 200 UTF-16 units, so a limit wrongly counted in bytes would
    // reject this name.
    for (int i = 0; i < 200; i++) e200 += "\xc3\xa9";
    std::string emoji127, emoji128;
    // Each emoji takes two UTF-16 units: 127 of them make 254, which fits, and 128 make 256, which
    // doesn't.
    for (int i = 0; i < 127; i++) emoji127 += "\xf0\x9f\x98\x80";
    emoji128 = emoji127 + "\xf0\x9f\x98\x80";
    for (const std::string& p : {std::string(255, 'n'), std::string(256, 'n'), std::string(250, 'm') + ".txt",
                                 e200, emoji127, emoji128, std::string("x\xc3"), std::string("x\xff" "y"),
                                 std::string("\xc0\x80")}) {
        open(kCreate, p);
        s.push_back(op_path("stat", p));
        // Removes what was created, so the long names don't fill the later listings. The last
        // three names are malformed UTF-8: a cut-off sequence, an invalid byte and an overlong
        // zero.
        s.push_back(op_path("unlink", p));
    }
    // Directories as files and files as directories, missing parents.
    open(kRead, "dir");
    open(kCreate, "dir");
    open(FA_WRITE | FA_CREATE_ALWAYS, "dir");
    open(FA_WRITE | FA_OPEN_ALWAYS, "dir");
    open(kRead, "dir/file.txt/x");
    open(kCreate, "dir/file.txt/x");
    open(kCreate, "missing/x");
    s.push_back(op_path("mkdir", "missing/x"));
    s.push_back(op_path("mkdir", "dir/file.txt/x"));
    s.push_back(op_path("mkdir", "dir/file.txt"));
    s.push_back(op_path("opendir", "dir/file.txt"));
    s.push_back(op_path("opendir", "missing"));
    s.push_back(op_path("unlink", "missing"));
    s.push_back(op_path("unlink", "missing/x"));
    s.push_back(op_path("unlink", "dir"));           // not empty
    s.push_back(op_path("unlink", "ro.txt"));        // read-only
    // Write access to a read-only file must be refused, also with FA_CREATE_ALWAYS, which would
    // otherwise empty it; the read after these two is the contrast.
    open(kWrite, "ro.txt");
    open(FA_WRITE | FA_CREATE_ALWAYS, "ro.txt");
    open(kRead, "ro.txt");
    s.push_back(op_path("mkdir", "empty"));
    // Names the directory in another case and with a trailing separator; the stat that follows
    // shows whether it is gone.
    s.push_back(op_path("unlink", "EMPTY/"));
    s.push_back(op_path("stat", "empty"));
    // Numeric tails: many long names sharing a prefix.
    for (int i = 0; i < 12; i++) open(kCreate, "Shared prefix name " + std::to_string(i) + ".txt");
    s.push_back(op_path("ls", "/"));
    s.push_back("tree");
    return s;
}

TEST(NameAndErrorResults, AgreeWithUpstreamCallByCall) {
    if (!oracle_available()) GTEST_SKIP() << "js-fatfs (npm set-up) or Node.js missing";
    TempDir dir;
    std::string img = dir.file("card.img");
    {
        // The Card must be gone before mattrib edits the image file.
        Card card(img, 400000);
        ASSERT_EQ(card_layout(131072, FM_ANY), FR_OK);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        Tree t;
        t["dir"] = std::nullopt;
        t["dir/file.txt"] = "content";
        t["dir/longer file name.txt"] = "long";
        t["ro.txt"] = "read only";
        ASSERT_EQ(lib_write_tree("0:", t), FR_OK);
    }
    // The read-only attribute comes from mtools (the interface has no chmod).
    Partition p = mbr_partition(img, 1);
    // This comes before both runs so that each sees ro.txt as read-only. The number after @@ is
    // the volume's offset in bytes.
    ASSERT_EQ(run("mattrib -i " + shq(img + "@@" + std::to_string((uint64_t)p.start * 512)) + " +r ::/ro.txt").status,
              0);
    Script script = odd_name_script();
    // Upstream goes first, while the image is still as prepared; the library run then changes it.
    auto upstream = ops_run_oracle(img, script);
    ASSERT_TRUE(upstream.has_value());
    Results got;
    {
        Card card(img);
        got = ops_run_library(card.fs(0), script);
    }
    // No model is passed, because this script is written by hand and has no predicted results:
    // upstream alone decides what is right.
    EXPECT_EQ(ops_compare_exact(got, *upstream, script), "");
    EXPECT_EQ(fsck_partition(img, p, false, dir.file("part.img")), "");
}

} // namespace
