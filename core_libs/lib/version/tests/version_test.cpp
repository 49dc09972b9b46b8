/*
 * Checks the build's version record: one test pins the fixed fields, the other checks the form of
 * the generated ones, passing null so that the fallback to the build's own record runs too.
 */
#include "version/version_i.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(VersionRecord, HoldsTheFixedFields) {
    const Version* v = version_get();
    // Compares addresses, so an equal copy would fail.
    ASSERT_EQ(v, &version_build_record);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STREQ(version_get_firmware_origin(v), "Official");
    EXPECT_STREQ(version_get_gitbranchnum(v), "0");
    EXPECT_EQ(version_get_target(v), K47_HW_TARGET);
}

TEST(VersionRecord, GeneratedFieldsAreWellFormed) {
    const std::string date = version_get_builddate(nullptr);
    // Checks the digit pattern, not the calendar: month 19 or day 39 would still match.
    EXPECT_TRUE(std::regex_match(date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << date;
    const std::string hash = version_get_githash(nullptr);
    EXPECT_TRUE(hash == "unknown" || std::regex_match(hash, std::regex("[0-9a-f]{4,40}"))) << hash;
    EXPECT_FALSE(std::string(version_get_gitbranch(nullptr)).empty());
    EXPECT_FALSE(std::string(version_get_version(nullptr)).empty());
    // No user name or token between the scheme and the host.
    const std::string origin = version_get_git_origin(nullptr);
    EXPECT_FALSE(std::regex_search(origin, std::regex("://[^/]*@"))) << origin;
}
