/*
 * Reads single fields out of the version record. Readers that need the record go through one
 * helper, which puts the build's own record in place of null, and stored text is handed back by
 * pointer, not copied.
 */
#include "version/version_i.h"

namespace {

const Version* version_or_build(const Version* v) {
    return v ? v : &version_build_record;
}

} // namespace

const Version* version_get(void) {
    return &version_build_record;
}

const char* version_get_githash(const Version* v) {
    return version_or_build(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return version_or_build(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    // The record has no field for this number, so the argument does not matter.
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return version_or_build(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return version_or_build(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return version_or_build(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return version_or_build(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return version_or_build(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return version_or_build(v)->git_origin;
}
