#include "version/version_i.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(VersionRecord, HoldsTheFixedFields) {
    const Version* v = version_get();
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
    EXPECT_TRUE(std::regex_match(date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << date;
    const std::string hash = version_get_githash(nullptr);
    EXPECT_TRUE(hash == "unknown" || std::regex_match(hash, std::regex("[0-9a-f]{4,40}"))) << hash;
    EXPECT_FALSE(std::string(version_get_gitbranch(nullptr)).empty());
    EXPECT_FALSE(std::string(version_get_version(nullptr)).empty());
    // No user name or token between the scheme and the host.
    const std::string origin = version_get_git_origin(nullptr);
    EXPECT_FALSE(std::regex_search(origin, std::regex("://[^/]*@"))) << origin;
}

// Readers take any record (the HAL hands records out); null means the build's own.
TEST(VersionRecord, ReadersReadTheGivenRecordOrTheBuildsOwn) {
    const Version other = {
        .magic = VERSION_MAGIC,
        .major = VERSION_MAJOR,
        .minor = VERSION_MINOR,
        .git_hash = "abc1234",
        .git_branch = "feature",
        .build_date = "2024-02-29",
        .version = "1.2.3",
        .target = 9,
        .build_is_dirty = !version_build_record.build_is_dirty,
        .firmware_origin = "Elsewhere",
        .git_origin = "https://example.invalid/repo.git",
    };
    EXPECT_STREQ(version_get_githash(&other), "abc1234");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature");
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_builddate(&other), "2024-02-29");
    EXPECT_STREQ(version_get_version(&other), "1.2.3");
    EXPECT_EQ(version_get_target(&other), 9);
    EXPECT_EQ(version_get_dirty_flag(&other), other.build_is_dirty);
    EXPECT_STREQ(version_get_firmware_origin(&other), "Elsewhere");
    EXPECT_STREQ(version_get_git_origin(&other), "https://example.invalid/repo.git");

    const Version& own = version_build_record;
    EXPECT_EQ(version_get_githash(nullptr), own.git_hash);
    EXPECT_EQ(version_get_gitbranch(nullptr), own.git_branch);
    EXPECT_EQ(version_get_builddate(nullptr), own.build_date);
    EXPECT_EQ(version_get_version(nullptr), own.version);
    EXPECT_EQ(version_get_target(nullptr), own.target);
    EXPECT_EQ(version_get_dirty_flag(nullptr), own.build_is_dirty);
    EXPECT_EQ(version_get_firmware_origin(nullptr), own.firmware_origin);
    EXPECT_EQ(version_get_git_origin(nullptr), own.git_origin);
}
