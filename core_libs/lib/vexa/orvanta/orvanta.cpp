/*
 * Logs a build's version banner as a single Info record, so that its lines stay together, or one
 * line naming the target when there is no version record.
 */
#include "orvanta.h"

#include "core/log.h"

#define TAG "Orvanta"

extern "C" void orvanta_print_version(const char* target, const Version* version) {
    if(version) {
        VEXA_LOG_I(TAG,
                   "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                   target, version_get_version(version), version_get_builddate(version),
                   version_get_githash(version), version_get_gitbranchnum(version),
                   version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
    } else {
        VEXA_LOG_I(TAG, "No build info for %s", target);
    }
}
