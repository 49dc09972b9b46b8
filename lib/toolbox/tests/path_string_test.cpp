/*
 * Checks the path functions that store their result in a VexaString. The Text helper owns such a
 * string for the length of a scope. Outputs often start with old text, to show that a result
 * replaces it, and some calls use one string as both input and output.
 */
#include "toolbox/path_string.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <string>

namespace {

// A VexaString that frees itself.
struct Text {
    // Owned: allocated in the constructor and freed in the destructor.
    VexaString* s;
    explicit Text(const char* text = "") : s(vexa_string_alloc_set_str(text)) {}
    ~Text() { vexa_string_free(s); }
    // A copy would hold the same pointer and free it a second time.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    std::string str() const { return vexa_string_get_cstr(s); }
};

} // namespace

// The slash is added even when one side is empty: "/ext" with "" gives "/ext/", and "" with "x"
// gives "/x". Each case runs through path_append, which changes the path in place, and
// path_concat, which fills another string.
TEST(PathString, AppendCleansBothSidesAndJoinsWithOneSlash) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* want;
    } const cases[] = {
        {"/ext/", " /x/ ", "/ext/x"},
        {"/ext", "a.txt", "/ext/a.txt"},
        {" /ext/apps// \n", "\t//b/c//", "/ext/apps/b/c"},
        {"/ext", "", "/ext/"},
        {"", "x", "/x"},
    };
    for(const Case& c : cases) {
        Text path(c.path);
        path_append(path.s, c.suffix);
        EXPECT_EQ(path.str(), c.want) << "'" << c.path << "' + '" << c.suffix << "'";

        Text out("old contents");
        path_concat(c.path, c.suffix, out.s);
        EXPECT_EQ(out.str(), c.want);
    }
}

TEST(PathString, ConcatTakesASuffixThatLivesInTheOutput) {
    Text out("name.txt");
    // The suffix points into the string being filled, so clearing or overwriting the output before
    // the suffix is read would lose "name.txt".
    path_concat("/ext/dir", vexa_string_get_cstr(out.s), out.s);
    EXPECT_EQ(out.str(), "/ext/dir/name.txt");
}

TEST(PathString, CleanupDirnameAndFilenamesFillStrings) {
    // The slash becomes the last character only once the white space after it is gone, so both
    // kinds of trimming are needed to reach the expected text.
    Text path(" /ext/a/b.tar.gz/ \r\n");
    path_cleanup(path.s);
    EXPECT_EQ(path.str(), "/ext/a/b.tar.gz");

    Text dirname("stale");
    path_extract_dirname("/ext/a/b/", dirname.s);
    EXPECT_EQ(dirname.str(), "/ext/a");
    // The last slash is the first character, so nothing remains before it and the old "/ext/a" has
    // to be cleared.
    path_extract_dirname("/ext", dirname.s);
    EXPECT_EQ(dirname.str(), "");

    Text name("stale");
    path_extract_filename(path.s, name.s, false);
    EXPECT_EQ(name.str(), "b.tar.gz");
    path_extract_filename(path.s, name.s, true);
    EXPECT_EQ(name.str(), "b.tar");
    // The dot leading the name counts as the start of the extension here, so nothing is left.
    path_extract_filename_no_ext("/ext/.hidden", name.s);
    EXPECT_EQ(name.str(), "");

    // The result may be written over the source.
    path_extract_filename(path.s, path.s, true);
    EXPECT_EQ(path.str(), "b.tar");
}

// The crash report goes to the console, not to stderr: only the stop is checked.
using PathStringDeathTest = ::testing::Test;

// Each call has one null argument and is otherwise valid, so that argument is what causes the
// stop. The empty pattern accepts any output.
TEST_F(PathStringDeathTest, NullArgumentsStopTheSystem) {
    Text text("/ext/a");
    EXPECT_CRASH(path_cleanup(nullptr), "");
    EXPECT_CRASH(path_append(text.s, nullptr), "");
    EXPECT_CRASH(path_concat(nullptr, "x", text.s), "");
    EXPECT_CRASH(path_extract_dirname("/ext/a", nullptr), "");
    EXPECT_CRASH(path_extract_filename(nullptr, text.s, false), "");
    EXPECT_CRASH(path_extract_filename_no_ext("/ext/a", nullptr), "");
}
