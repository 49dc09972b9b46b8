/*
 * Checks path functions that work on text with a given length and return a PathSpan, an offset and
 * size within that text, so nothing is copied or changed. The helper `cut` turns a span back into
 * a string for comparison with tables of cases. Extracting an extension is different: it copies
 * into the caller's buffer, so its tests also watch the buffer's bounds.
 */
#include "toolbox/path.h"
#include "toolbox/path_i.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <cstring>
#include <string>

namespace {

// Reports a span that reaches beyond the text, which substr alone would hide by shortening it.
std::string cut(const std::string& text, PathSpan span) {
    EXPECT_LE(span.offset + span.size, text.size()) << text;
    return text.substr(span.offset, span.size);
}

// Shared by the tables for cleanup, suffix and dirname. In the suffix table `path` holds the
// suffix.
struct Case {
    const char* path;
    const char* want;
};

} // namespace

// Each kind of trimming happens once and in this order. "/ext/a /" ends in a slash, so no white
// space is removed at the end, then the slash goes and the blank before it remains. A lone "/"
// becomes empty, the same as no path at all.
TEST(PathCleanup, TrimsWhiteSpaceThenTrailingSlashes) {
    const Case cases[] = {
        {"/ext/a", "/ext/a"},
        {"/ext/a/", "/ext/a"},
        {"/ext/a///", "/ext/a"},
        {" \t/ext/a/ \r\n", "/ext/a"},
        {"/", ""},
        {"", ""},
        {" \n\r\t", ""},
        {"/ext/a /", "/ext/a "},  // white space before the slash stays
        {"ext", "ext"},
        {"/ext//a", "/ext//a"},   // inner slashes are not touched
    };
    for(const Case& c : cases) {
        const std::string path = c.path;
        EXPECT_EQ(cut(path, path_span_cleanup(path.data(), path.size())), c.want) << "'" << c.path << "'";
    }
}

// Leading slashes go as well, which cleanup keeps because there they mark the start of the path.
TEST(PathSuffix, TrimsWhiteSpaceThenSlashesFromBothEnds) {
    const Case cases[] = {
        {" /x/ ", "x"},
        {"x", "x"},
        {"//a/b//", "a/b"},
        {"\t a.txt\n", "a.txt"},
        {"/", ""},
        {"", ""},
        {"/ x /", " x "},  // white space goes first, so inner blanks stay
    };
    for(const Case& c : cases) {
        const std::string suffix = c.path;
        EXPECT_EQ(cut(suffix, path_span_suffix(suffix.data(), suffix.size())), c.want) << "'" << c.path << "'";
    }
}

// The path is cleaned first, so "/ext/a/b/" loses its last slash and is then cut before "b".
// Without a slash the whole name is returned, not an empty text. Exactly one slash is dropped at
// the cut, so "/ext//a" gives "/ext/".
TEST(PathDirname, CutsTheCleanedPathBeforeItsLastSlash) {
    const Case cases[] = {
        {"/ext/a/b/", "/ext/a"},
        {"/ext/a/b", "/ext/a"},
        {"/ext/a/b.txt ", "/ext/a"},
        {"/ext", ""},
        {"/ext/", ""},
        {"name", "name"},
        {" name/ ", "name"},
        {"", ""},
        {"/ext//a", "/ext/"},
    };
    for(const Case& c : cases) {
        const std::string path = c.path;
        EXPECT_EQ(cut(path, path_span_dirname(path.data(), path.size())), c.want) << "'" << c.path << "'";
    }
}

// The two ways to drop the extension differ for a name whose sole dot comes first: ".hidden" stays
// whole with the flag but is empty with no_ext. Unlike dirname, these functions do not clean the
// path, so "/ext/dir/" has an empty last component.
TEST(PathFilename, TakesTheLastComponentAndOptionallyItsStem) {
    struct FilenameCase {
        const char* path;
        const char* name;
        const char* trimmed;
        const char* no_ext;
    };
    const FilenameCase cases[] = {
        {"/ext/apps/a.txt", "a.txt", "a", "a"},
        {"/ext/apps/a.tar.gz", "a.tar.gz", "a.tar", "a.tar"},
        {"/ext/.scratch.pad", ".scratch.pad", ".scratch", ".scratch"},
        {"/ext/.hidden", ".hidden", ".hidden", ""},
        {"/ext/noext", "noext", "noext", "noext"},
        {"/ext/a.b/c", "c", "c", "c"},  // a dot in a folder name is not an extension
        {"/ext/trailing.", "trailing.", "trailing", "trailing"},
        {"/ext/dir/", "", "", ""},
        {"plain.bin", "plain.bin", "plain", "plain"},
        {"/ext", "ext", "ext", "ext"},
        {"", "", "", ""},
    };
    for(const FilenameCase& c : cases) {
        const std::string path = c.path;
        EXPECT_EQ(cut(path, path_span_filename(path.data(), path.size(), false)), c.name) << c.path;
        EXPECT_EQ(cut(path, path_span_filename(path.data(), path.size(), true)), c.trimmed) << c.path;
        EXPECT_EQ(cut(path, path_span_filename_no_ext(path.data(), path.size())), c.no_ext) << c.path;
    }
}

// ext_len_max includes the terminating zero: with 4, ".txt" becomes ".tx", and 5 is the least that
// holds it whole. With 1 there is room for the terminator alone. A path without an extension
// leaves the buffer as it was, so a caller has to set it beforehand. ".hidden" counts as an
// extension here.
TEST(PathExtractExtension, CopiesTheLastComponentsExtensionCutToFit) {
    struct ExtCase {
        const char* path;
        size_t ext_len_max;
        const char* want;  // "untouched" when ext keeps its old text
    };
    const ExtCase cases[] = {
        {"/ext/a.txt", 16, ".txt"},
        {"/ext/a.tar.gz", 16, ".gz"},
        {"/ext/a.txt", 4, ".tx"},
        {"/ext/a.txt", 5, ".txt"},
        {"/ext/a.txt", 1, ""},
        {"/ext/.hidden", 16, ".hidden"},
        {"/ext/a.", 16, "."},
        {"a.bin", 16, ".bin"},
        {"/ext/noext", 16, "untouched"},
        {"/ext/a.b/c", 16, "untouched"},
        {"", 16, "untouched"},
    };
    for(const ExtCase& c : cases) {
        char ext[16];
        // Takes 10 bytes with its terminator, so it leaves the last byte free for the marker set
        // next.
        std::strcpy(ext, "untouched");
        ext[15] = '#';  // a write past ext_len_max would show here
        path_extract_extension(c.path, ext, c.ext_len_max);
        EXPECT_STREQ(ext, c.want) << c.path << " " << c.ext_len_max;
        // With a limit of 16 the last byte belongs to the space the function may use, so the
        // marker is checked only for smaller limits.
        if(c.ext_len_max < 15) EXPECT_EQ(ext[15], '#');
    }
}

using PathDeathTest = ::testing::Test;

TEST_F(PathDeathTest, NullArgumentsAndZeroExtensionSpaceStopTheSystem) {
    char ext[8];
    // With a size of 0 not even the terminator would fit, so this is refused rather than treated
    // as an empty result.
    EXPECT_CRASH(path_extract_extension("/ext/a.txt", ext, 0), "vexa_check failed");
    EXPECT_CRASH(path_extract_extension(nullptr, ext, sizeof(ext)), "vexa_check failed");
    EXPECT_CRASH(path_extract_extension("/ext/a.txt", nullptr, sizeof(ext)), "vexa_check failed");
    // A null pointer is refused even with length 0, so an empty path has to be passed as "".
    EXPECT_CRASH(path_span_cleanup(nullptr, 0), "vexa_check failed");
}
