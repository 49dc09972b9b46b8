// Device information: the keys in order for each separator, their values
// from the version record, the MAC address and the unique id.
#include <gtest/gtest.h>
#include <sim/chip/flash.h>

#include <string>
#include <vector>

#include "vexa_hal_info.h"
#include "vexa_hal_version.h"
#include "vexa_test_boot.h"

namespace {

// One reported pair, copied into strings of its own so that the test can compare it after the
// callback has returned.
struct Property {
    std::string key;
    std::string value;
    // The flag exactly as the callback received it. The tests expect false even on the final
    // entry, the hardware uid.
    bool last;
};

// On a core thread: the properties allocate their texts from the firmware heap.
std::vector<Property> info(char sep) {
    std::vector<Property> out;
    // The lambda captures nothing, so it converts to a plain function pointer, and the vector has
    // to travel through the context argument.
    vexa_hal_info_get([](const char* key, const char* value, bool last,
                         void* context) { static_cast<std::vector<Property>*>(context)->push_back({key, value, last}); },
                      sep, &out);
    return out;
}

// Matched to the keys by index, so the order here must follow the key lists in kSeparatorCases.
std::vector<std::string> expected_values() {
    const Version* v = version_get();
    // The last two texts hold only for the unique id words set in the first test: 0x00AB00CD and
    // 0x00EF0000 yield the MAC bytes ab, cd and ef.
    return {version_get_githash(v),
            version_get_dirty_flag(v) ? "true" : "false",
            version_get_gitbranch(v),
            version_get_version(v),
            version_get_builddate(v),
            std::to_string(version_get_target(v)),
            "0",
            "0",
            version_get_firmware_origin(v),
            version_get_git_origin(v),
            "02:4b:47:ab:cd:ef",
            "1234567800ef000000ab00cd"};
}

struct SeparatorCase {
    char sep;
    // Spelled out in full because the separator changes more than the joints: '.' gives
    // commit.hash and branch.name where '_' and '-' stop at commit and branch.
    std::vector<std::string> keys;
};

const SeparatorCase kSeparatorCases[] = {
    {'_',
     {"u5_firmware_commit", "u5_firmware_commit_dirty", "u5_firmware_branch", "u5_firmware_version",
      "u5_firmware_builddate", "u5_firmware_target", "u5_firmware_api_major", "u5_firmware_api_minor",
      "u5_firmware_origin_fork", "u5_firmware_origin_git", "u5_usb_mac", "u5_hardware_uid"}},
    {'.',
     {"u5.firmware.commit.hash", "u5.firmware.commit.dirty", "u5.firmware.branch.name", "u5.firmware.version",
      "u5.firmware.builddate", "u5.firmware.target", "u5.firmware.api.major", "u5.firmware.api.minor",
      "u5.firmware.origin.fork", "u5.firmware.origin.git", "u5.usb.mac", "u5.hardware.uid"}},
    {'-',
     {"u5-firmware-commit", "u5-firmware-commit-dirty", "u5-firmware-branch", "u5-firmware-version",
      "u5-firmware-builddate", "u5-firmware-target", "u5-firmware-api-major", "u5-firmware-api-minor",
      "u5-firmware-origin-fork", "u5-firmware-origin-git", "u5-usb-mac", "u5-hardware-uid"}},
};

TEST(HalInfo, KeysComeInOrderJoinedByTheSeparatorWithTheirValues) {
    sim::chip::flash_set_unique_id(0x00AB00CD, 0x00EF0000, 0x12345678);
    vexa_test_boot([] {
        for(const SeparatorCase& c : kSeparatorCases) {
            // No SCOPED_TRACE on a core thread: its trace stack would outlive the thread.
            const std::vector<Property> got = info(c.sep);
            const std::vector<std::string> values = expected_values();
            // Stops the lambda on a length mismatch, since the loop below indexes the expected
            // keys by the position in got.
            ASSERT_EQ(got.size(), c.keys.size()) << c.sep;
            for(size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].key, c.keys[i]) << c.sep;
                EXPECT_EQ(got[i].value, values[i]) << got[i].key;
                EXPECT_FALSE(got[i].last) << got[i].key;
            }
        }
    });
}

TEST(HalInfo, UidIsTheThirdSecondAndFirstWordInHex) {
    // Small words show the zero padding: 3, 2 and 1 become eight hex digits each, the third word
    // first.
    sim::chip::flash_set_unique_id(1, 2, 3);
    vexa_test_boot([] {
        const std::vector<Property> got = info('_');
        // Calling back() on an empty vector is undefined, so an empty result has to end the lambda
        // here.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().key, "u5_hardware_uid");
        EXPECT_EQ(got.back().value, "000000030000000200000001");
    });
}

TEST(HalInfo, MacTakesItsLastThreeBytesFromTheUniqueId) {
    sim::chip::flash_set_unique_id(0x11223344, 0x55667788, 0x99AABBCC);
    const uint8_t* mac = vexa_hal_version_get_ble_mac();
    // After the fixed 02:4B:47 come bits 16 to 23 of the first word (0x22), its low byte (0x44),
    // and bits 16 to 23 of the second word (0x66).
    const uint8_t expected[6] = {0x02, 0x4B, 0x47, 0x22, 0x44, 0x66};
    for(int i = 0; i < 6; i++) EXPECT_EQ(mac[i], expected[i]) << i;
    // Starting from 1 proves that the call writes both outputs, as the expected version is 0.0.
    uint16_t major = 1;
    uint16_t minor = 1;
    vexa_hal_info_get_api_version(&major, &minor);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
}

}  // namespace
