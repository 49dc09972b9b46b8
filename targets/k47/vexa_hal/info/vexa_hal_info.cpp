/*
 * Reports the firmware's build record, API version, MAC address and unique id as a stream of keyed
 * properties. One context carries the callback, the separator and two work strings, and each
 * property passes through it in turn, so the order of the calls is the order of the output. The
 * strings are allocated with the context and freed after the last property.
 */
#include "vexa_hal_info.h"

#include "vexa_hal_version.h"

extern "C" void vexa_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    *major = 0;
    *minor = 0;
}

extern "C" void vexa_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    PropertyValueContext ctx = {vexa_string_alloc(), vexa_string_alloc(), out, sep, false, context};
    const Version* v = vexa_hal_version_get_firmware_version();
    // Dotted keys name the commit's hash and the branch's name as parts of their own.
    const bool dotted = sep == '.';

    if(dotted) {
        // The number counts the key parts that follow it and the value comes after them, so count
        // and list must change together: 4 for u5, firmware, commit, hash.
        property_value_out(&ctx, NULL, 4, "u5", "firmware", "commit", "hash", version_get_githash(v));
    } else {
        property_value_out(&ctx, NULL, 3, "u5", "firmware", "commit", version_get_githash(v));
    }
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "commit", "dirty", version_get_dirty_flag(v) ? "true" : "false");
    if(dotted) {
        property_value_out(&ctx, NULL, 4, "u5", "firmware", "branch", "name", version_get_gitbranch(v));
    } else {
        property_value_out(&ctx, NULL, 3, "u5", "firmware", "branch", version_get_gitbranch(v));
    }
    property_value_out(&ctx, NULL, 3, "u5", "firmware", "version", version_get_version(v));
    property_value_out(&ctx, NULL, 3, "u5", "firmware", "builddate", version_get_builddate(v));
    property_value_out(&ctx, "%d", 3, "u5", "firmware", "target", vexa_hal_version_get_hw_target());

    uint16_t major = 0;
    uint16_t minor = 0;
    vexa_hal_info_get_api_version(&major, &minor);
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "major", major);
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "minor", minor);
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "origin", "fork", version_get_firmware_origin(v));
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "origin", "git", version_get_git_origin(v));

    const uint8_t* mac = vexa_hal_version_get_ble_mac();
    property_value_out(&ctx, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);

    uint32_t uid[3];
    vexa_hal_version_get_uid(uid);
    // The highest word goes first and each is padded to eight digits, so uid words 1, 2, 3 read
    // 000000030000000200000001. The casts give %lx the argument type it requires.
    property_value_out(&ctx, "%08lx%08lx%08lx", 3, "u5", "hardware", "uid", static_cast<unsigned long>(uid[2]),
                       static_cast<unsigned long>(uid[1]), static_cast<unsigned long>(uid[0]));

    vexa_string_free(ctx.key);
    vexa_string_free(ctx.value);
}
