/*
 * Reads tar archives through the read, seek and close callbacks held in mtar_t, one entry at a
 * time. A header is parsed on first need and kept in the handle until mtar_next or mtar_rewind
 * drops it, so the public calls share one current entry. Long names, link targets and sizes given
 * by meta entries are gathered first and then laid over the header that follows them. `pos`
 * mirrors the stream's position, and every move goes through mtar_tread or mtar_tseek to keep the
 * two in step. Archive data is checked before it is used as a length or an offset.
 */
#include "microtar.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr unsigned mtar_block_size = 512;

// Field offsets and sizes of a header block (ustar with the GNU and pax variants).
constexpr size_t mtar_name_offset = 0, mtar_name_size = 100;
constexpr size_t mtar_mode_offset = 100, mtar_mode_size = 8;
constexpr size_t mtar_uid_offset = 108, mtar_uid_size = 8;
constexpr size_t mtar_size_offset = 124, mtar_size_size = 12;
constexpr size_t mtar_mtime_offset = 136, mtar_mtime_size = 12;
constexpr size_t mtar_chksum_offset = 148, mtar_chksum_size = 8;
constexpr size_t mtar_type_offset = 156;
constexpr size_t mtar_linkname_offset = 157, mtar_linkname_size = 100;
constexpr size_t mtar_magic_offset = 257;
constexpr size_t mtar_prefix_offset = 345, mtar_prefix_size = 155;

// Meta entries that describe the entry after them.
constexpr char mtar_type_gnu_longname = 'L';
constexpr char mtar_type_gnu_longlink = 'K';
constexpr char mtar_type_pax_local = 'x';
constexpr char mtar_type_pax_global = 'g';

// Largest meta entry taken into memory; real ones are a few hundred bytes.
constexpr unsigned mtar_meta_size_max = 8192;

// Entry data is padded to whole blocks: 0 stays 0, 512 stays 512 and 513 becomes 1024. The
// addition would wrap for sizes near UINT_MAX, so callers limit the size beforehand.
unsigned mtar_round_up(unsigned size) {
    return (size + mtar_block_size - 1) / mtar_block_size * mtar_block_size;
}

// Reads until `size` bytes came or the stream ends; the count, or a negative code.
int mtar_tread(mtar_t* tar, void* data, unsigned size) {
    unsigned got = 0;
    while(got < size) {
        // The callback may deliver less than asked, so the loop goes on until it returns 0 for the
        // end of the stream or a negative code.
        const int res = tar->read(tar, static_cast<uint8_t*>(data) + got, size - got);
        if(res < 0) return res;
        if(res == 0) break;
        got += (unsigned)res;
    }
    tar->pos += got;
    return (int)got;
}

// Turns a short read into MTAR_EREADFAIL, for places where the end of the stream means a truncated
// archive.
int mtar_tread_exact(mtar_t* tar, void* data, unsigned size) {
    const int res = mtar_tread(tar, data, size);
    if(res < 0) return res;
    return (unsigned)res == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int mtar_tseek(mtar_t* tar, unsigned pos) {
    const int err = tar->seek(tar, pos);
    if(err) return err;
    // Updated only after the seek worked, so a failure leaves the old position on record.
    tar->pos = pos;
    return MTAR_ESUCCESS;
}

// Octal digits after optional spaces, ended by NUL, space or the field's end. Sizes may
// also use the base-256 form (top bit of the first byte set).
bool mtar_parse_number(const uint8_t* field, size_t size, unsigned* out) {
    uint64_t value = 0;
    // In the base-256 form the lower six bits of the first byte and all later bytes make one
    // big-endian number: 0x80, zeros, then 0x01 0x00 gives 256.
    if(field[0] & 0x80) {
        if(field[0] & 0x40) return false; // negative
        value = field[0] & 0x3F;
        for(size_t i = 1; i < size; i++) {
            // Tested before the shift, so that making room for another byte cannot push the value
            // past UINT_MAX.
            if(value > (UINT_MAX >> 8)) return false;
            value = (value << 8) | field[i];
        }
        *out = (unsigned)value;
        return true;
    }
    size_t i = 0;
    while(i < size && field[i] == ' ') i++;
    // For example "0000644" gives 6*64 + 4*8 + 4 = 420. An empty or blank field passes as 0.
    for(; i < size && field[i] != '\0' && field[i] != ' '; i++) {
        if(field[i] < '0' || field[i] > '7') return false;
        value = value * 8 + (field[i] - '0');
        // Checking after each digit also keeps the 64-bit value itself from wrapping on a long
        // field.
        if(value > UINT_MAX) return false;
    }
    *out = (unsigned)value;
    return true;
}

bool mtar_block_is_zero(const uint8_t* block) {
    for(unsigned i = 0; i < mtar_block_size; i++) {
        if(block[i]) return false;
    }
    return true;
}

// Both the unsigned sum and the signed one that some old writers used.
bool mtar_checksum_ok(const uint8_t* block) {
    unsigned stored = 0;
    if(!mtar_parse_number(block + mtar_chksum_offset, mtar_chksum_size, &stored)) return false;
    unsigned sum_unsigned = 0;
    int sum_signed = 0;
    for(unsigned i = 0; i < mtar_block_size; i++) {
        // The checksum was computed with its own field taken as eight spaces, so those bytes add 8
        // * 32 = 256 whatever they hold now.
        const bool in_field = i >= mtar_chksum_offset && i < mtar_chksum_offset + mtar_chksum_size;
        const uint8_t byte = in_field ? ' ' : block[i];
        sum_unsigned += byte;
        // The two sums part only for bytes above 0x7F: 0xE9 adds 233 to one and -23 to the other.
        sum_signed += (int8_t)byte;
    }
    return stored == sum_unsigned || (int)stored == sum_signed;
}

// Copies `size` bytes of text (ending at the first NUL) after `len` bytes already in `dst`.
bool mtar_name_append(char* dst, size_t* len, size_t max, const char* src, size_t size) {
    // A field filled to its last byte has no NUL, so the search is bounded by the field's size.
    const size_t n = strnlen(src, size);
    // Using >= keeps one byte for the NUL. On failure neither `dst` nor `len` has changed.
    if(*len + n >= max) return false;
    memcpy(dst + *len, src, n);
    *len += n;
    dst[*len] = '\0';
    return true;
}

// Overrides for the next real entry, gathered over one or more meta entries; a later value
// replaces an earlier one. The has_ flags tell an override from a field that was never given.
struct MtarPending {
    bool has_name = false;
    bool has_linkname = false;
    bool has_size = false;
    unsigned size = 0;
    char name[MTAR_NAME_MAX] = {};
    char linkname[MTAR_LINKNAME_MAX] = {};
};

// Records "<length> <key>=<value>\n"; only the ones that change the next entry are kept.
int mtar_parse_pax(const char* data, unsigned size, MtarPending* pending) {
    // The length covers the whole record, its own digits and the newline included. In "16
    // path=a/b.txt\n" the key starts at offset 3, the '=' is at 7, the value is the 7 bytes from
    // 8, and the newline is at 15.
    unsigned at = 0;
    while(at < size) {
        unsigned length = 0;
        unsigned i = at;
        while(i < size && data[i] >= '0' && data[i] <= '9') {
            length = length * 10 + (unsigned)(data[i] - '0');
            // Stopping as soon as the length exceeds the data keeps a long run of digits from
            // overflowing it.
            if(length > size) return MTAR_EFAILURE;
            i++;
        }
        // Everything from `at` to `i` is digits and a space, so a newline at the record's last
        // byte must lie beyond them. That keeps `end` from falling before `key`, and a nonzero
        // length makes the outer loop advance.
        if(i == at || i >= size || data[i] != ' ' || length == 0 || length > size - at ||
           data[at + length - 1] != '\n') {
            return MTAR_EFAILURE;
        }
        const char* key = data + i + 1;
        const char* end = data + at + length - 1;
        const char* eq = static_cast<const char*>(memchr(key, '=', (size_t)(end - key)));
        if(!eq) return MTAR_EFAILURE;
        const size_t key_len = (size_t)(eq - key);
        const char* value = eq + 1;
        const size_t value_len = (size_t)(end - value);
        if(key_len == 4 && memcmp(key, "path", 4) == 0) {
            // A path that does not fit is an error, since a cut one would name another file. A
            // link target below is cut instead.
            if(value_len >= sizeof(pending->name)) return MTAR_EFAILURE;
            memcpy(pending->name, value, value_len);
            pending->name[value_len] = '\0';
            pending->has_name = true;
        } else if(key_len == 8 && memcmp(key, "linkpath", 8) == 0) {
            const size_t n = value_len < sizeof(pending->linkname) - 1 ? value_len :
                                                                          sizeof(pending->linkname) - 1;
            memcpy(pending->linkname, value, n);
            pending->linkname[n] = '\0';
            pending->has_linkname = true;
        } else if(key_len == 4 && memcmp(key, "size", 4) == 0) {
            uint64_t v = 0;
            if(value_len == 0) return MTAR_EFAILURE;
            for(size_t k = 0; k < value_len; k++) {
                if(value[k] < '0' || value[k] > '9') return MTAR_EFAILURE;
                v = v * 10 + (uint64_t)(value[k] - '0');
                // Checked per digit, so a size the unsigned field cannot hold is refused instead
                // of wrapping.
                if(v > UINT_MAX) return MTAR_EFAILURE;
            }
            pending->size = (unsigned)v;
            pending->has_size = true;
        }
        at += length;
    }
    return MTAR_ESUCCESS;
}

// Reads a meta entry's data and the padding after it.
int mtar_read_meta(mtar_t* tar, unsigned size, char type, MtarPending* pending) {
    // The limit bounds the allocation and also keeps size + 1 and the rounding below from
    // wrapping.
    if(size > mtar_meta_size_max) return MTAR_EFAILURE;
    // The extra zeroed byte ends the data with a NUL, which the string copy of a long link needs
    // if the archive stores none.
    const std::unique_ptr<char, decltype(&std::free)> data(
        static_cast<char*>(std::calloc(size + 1, 1)), &std::free);
    if(!data) return MTAR_EFAILURE;
    int err = mtar_tread_exact(tar, data.get(), size);
    if(err) return err;
    // Moves to the next header: after 700 bytes of data, 1024 - 700 = 324 bytes of padding are
    // skipped.
    err = mtar_tseek(tar, tar->pos + (mtar_round_up(size) - size));
    if(err) return err;
    if(type == mtar_type_gnu_longname) {
        size_t len = 0;
        if(!mtar_name_append(pending->name, &len, sizeof(pending->name), data.get(), size)) {
            return MTAR_EFAILURE;
        }
        pending->has_name = true;
    } else if(type == mtar_type_gnu_longlink) {
        // Copies at most one byte less than the buffer. The last byte is zero from the start, so a
        // target that is cut still ends properly.
        strncpy(pending->linkname, data.get(), sizeof(pending->linkname) - 1);
        pending->has_linkname = true;
    } else if(type == mtar_type_pax_local) {
        return mtar_parse_pax(data.get(), size, pending);
    }
    return MTAR_ESUCCESS; // global pax records describe the archive, not an entry
}

// Parses the entry at the current position, with any meta entries before it.
int mtar_read_entry(mtar_t* tar) {
    // Only entries after meta entries need it: kept off the stack, which is small on the device.
    std::unique_ptr<MtarPending> pending_storage;
    uint8_t block[mtar_block_size];
    // Taken before the loop, so with meta entries present it marks the first of them and not the
    // header they describe.
    tar->last_header = tar->pos;
    // Goes round once for each meta entry and leaves by a return at the first ordinary header, or
    // at an end or error.
    for(;;) {
        const int got = mtar_tread(tar, block, sizeof(block));
        if(got < 0) return got;
        if(got == 0) return MTAR_ENULLRECORD; // archive ends without end blocks
        if((unsigned)got < sizeof(block)) return MTAR_EREADFAIL;
        // Must come before the checksum test: a zero block stores 0 but sums to 256, so the
        // archive's end would be reported as a bad checksum. One such block is enough to end the
        // reading.
        if(mtar_block_is_zero(block)) return MTAR_ENULLRECORD;
        if(!mtar_checksum_ok(block)) return MTAR_EBADCHKSUM;

        mtar_header_t* h = &tar->header;
        if(!mtar_parse_number(block + mtar_size_offset, mtar_size_size, &h->size)) return MTAR_EFAILURE;
        // Only the size matters for reading on: a mode, owner or time this header cannot
        // hold (times before 1970, for one) reads as 0.
        if(!mtar_parse_number(block + mtar_mode_offset, mtar_mode_size, &h->mode)) h->mode = 0;
        if(!mtar_parse_number(block + mtar_uid_offset, mtar_uid_size, &h->owner)) h->owner = 0;
        if(!mtar_parse_number(block + mtar_mtime_offset, mtar_mtime_size, &h->mtime)) h->mtime = 0;
        const char type = (char)block[mtar_type_offset];
        if(type == mtar_type_gnu_longname || type == mtar_type_gnu_longlink ||
           type == mtar_type_pax_local || type == mtar_type_pax_global) {
            // Allocated at the first meta entry and shared by those after it, so a long name and a
            // long link can both apply. The nothrow form turns lack of memory into an error code.
            if(!pending_storage) pending_storage.reset(new(std::nothrow) MtarPending());
            if(!pending_storage) return MTAR_EFAILURE;
            const int err = mtar_read_meta(tar, h->size, type, pending_storage.get());
            if(err) return err;
            continue;
        }
        // Stands in when there were no meta entries, so the code below needs no null checks and
        // the common case no allocation.
        static const MtarPending no_pending;
        const MtarPending& pending = pending_storage ? *pending_storage : no_pending;

        // Old archives mark a regular file with a NUL type. Going through uint8_t keeps a type
        // byte above 0x7F from being sign-extended.
        h->type = type == '\0' ? (unsigned)MTAR_TREG : (unsigned)(uint8_t)type;
        // Has to happen before the range check and before remaining_data is set, as both must use
        // the overriding size.
        if(pending.has_size) h->size = pending.size;
        if(pending.has_name) {
            memcpy(h->name, pending.name, sizeof(h->name));
        } else {
            size_t len = 0;
            h->name[0] = '\0';
            // Only POSIX ustar has a prefix; GNU keeps other fields in that place.
            const bool posix = memcmp(block + mtar_magic_offset, "ustar\0", 6) == 0;
            const char* prefix = reinterpret_cast<const char*>(block + mtar_prefix_offset);
            // Joins the two parts with a slash: prefix "usr/share" and name "doc.txt" give
            // "usr/share/doc.txt". `len` carries the end of the text from one append to the next.
            if(posix && prefix[0]) {
                if(!mtar_name_append(h->name, &len, sizeof(h->name), prefix, mtar_prefix_size) ||
                   !mtar_name_append(h->name, &len, sizeof(h->name), "/", 1)) {
                    return MTAR_EFAILURE;
                }
            }
            if(!mtar_name_append(h->name, &len, sizeof(h->name),
                   reinterpret_cast<const char*>(block + mtar_name_offset), mtar_name_size)) {
                return MTAR_EFAILURE;
            }
        }
        if(pending.has_linkname) {
            memcpy(h->linkname, pending.linkname, sizeof(h->linkname));
        } else {
            size_t len = 0;
            h->linkname[0] = '\0';
            const char* link = reinterpret_cast<const char*>(block + mtar_linkname_offset);
            const size_t n = strnlen(link, mtar_linkname_size);
            // An overlong target is cut to fit, as in the meta entries, so it does not make the
            // entry unreadable.
            if(n >= sizeof(h->linkname)) {
                memcpy(h->linkname, link, sizeof(h->linkname) - 1);
                h->linkname[sizeof(h->linkname) - 1] = '\0';
            } else {
                mtar_name_append(h->linkname, &len, sizeof(h->linkname), link, n);
            }
        }
        // mtar_next adds the rounded size to data_start, so a size that would carry the position
        // past UINT_MAX is refused here. The extra block allows for the padding.
        if(h->size > UINT_MAX - mtar_block_size - tar->pos) return MTAR_EFAILURE;
        tar->data_start = tar->pos;
        tar->remaining_data = h->size;
        // Set only once the whole header is accepted, so a failed parse never leaves a half-filled
        // entry marked as current.
        tar->header_valid = 1;
        return MTAR_ESUCCESS;
    }
}

// Lets the public calls come in any order: the first one after a move parses the header, later
// ones reuse it.
int mtar_ensure_entry(mtar_t* tar) {
    return tar->header_valid ? MTAR_ESUCCESS : mtar_read_entry(tar);
}

} // namespace

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    default:
        return "unknown error";
    }
}

int mtar_close(mtar_t* tar) {
    return tar->close(tar);
}

// The entry state is cleared before the seek, so even when the seek fails no old entry is taken
// for the current one.
int mtar_rewind(mtar_t* tar) {
    tar->header_valid = 0;
    tar->remaining_data = 0;
    tar->last_header = 0;
    tar->data_start = 0;
    return mtar_tseek(tar, 0);
}

// Parses the header first if nobody has asked for it, so two calls in a row skip a whole entry.
int mtar_next(mtar_t* tar) {
    const int err = mtar_ensure_entry(tar);
    if(err) return err;
    // Counted from the start of the data, not from `pos`, so it holds however much was read. With
    // data at 512 and a size of 700 the next header is at 512 + 1024 = 1536.
    const unsigned next = tar->data_start + mtar_round_up(tar->header.size);
    tar->header_valid = 0;
    tar->remaining_data = 0;
    // Without data, or after reading data that fills its blocks exactly, the stream already stands
    // at the next header and no seek is made.
    return next > tar->pos ? mtar_tseek(tar, next) : MTAR_ESUCCESS;
}

// Searches from the start with an exact comparison, and the first of several equal names wins. On
// success that entry stays current, so mtar_read_data begins with its data. `h` is overwritten by
// each entry passed on the way, also when nothing matches.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    int err = mtar_rewind(tar);
    if(err) return err;
    while((err = mtar_read_header(tar, h)) == MTAR_ESUCCESS) {
        if(strcmp(h->name, name) == 0) return MTAR_ESUCCESS;
        err = mtar_next(tar);
        if(err) return err;
    }
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

// Does not move past the entry: repeated calls give the same header until mtar_next or
// mtar_rewind.
int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    const int err = mtar_ensure_entry(tar);
    if(err) return err;
    *h = tar->header;
    return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    int err = mtar_ensure_entry(tar);
    if(err) return err;
    // Asking for more than is left is an error and reads nothing, so callers must size the last
    // piece from the header. It also keeps reads out of the padding and the next header.
    if(size > tar->remaining_data) return MTAR_EFAILURE;
    err = mtar_tread_exact(tar, ptr, size);
    if(err) return err;
    tar->remaining_data -= size;
    return MTAR_ESUCCESS;
}

// The callback may read all, part or none of the data, since mtar_next finds the next header by
// itself. It should not call mtar_next, or the loop would skip an entry.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* param) {
    int err = mtar_rewind(tar);
    if(err) return err;
    mtar_header_t h;
    while((err = mtar_read_header(tar, &h)) == MTAR_ESUCCESS) {
        // A nonzero result ends the walk and is returned unchanged, so it can look the same as one
        // of the library's own codes.
        const int res = callback(tar, &h, param);
        if(res) return res;
        err = mtar_next(tar);
        if(err) return err;
    }
    // Reaching the end of the archive is the normal way out here, whereas mtar_find reports it as
    // not found.
    return err == MTAR_ENULLRECORD ? MTAR_ESUCCESS : err;
}
