/**
 * @file version.h
 * The build's version record: one constant record made at build time from the source tree.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Version Version;

/** The build's own record. */
const Version* version_get(void);

/* Field readers; a null record reads as the build's own record. */

/** The commit's short hash, "unknown" without git. */
const char* version_get_githash(const Version* v);
/** The branch name; "detached" on a detached head, "unknown" without git. */
const char* version_get_gitbranch(const Version* v);
/** Always "0". */
const char* version_get_gitbranchnum(const Version* v);
/** Year-month-day of the build. */
const char* version_get_builddate(const Version* v);
/** The release tag on the built commit, "unknown" without one. */
const char* version_get_version(const Version* v);
/** The board's hardware target number, the one an update package must name. */
uint8_t version_get_target(const Version* v);
/** True when the tree held changes not in the commit. */
bool version_get_dirty_flag(const Version* v);
/** "Official". */
const char* version_get_firmware_origin(const Version* v);
/** The source repository's address, without credentials; "unknown" without one. */
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
