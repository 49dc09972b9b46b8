/*
 * Checks the tar reader against archives written by the installed GNU tar and bsdtar. A test
 * builds a file tree in a temporary directory, runs a tar command over it and loads the archive
 * into a VectorSource, whose callbacks feed the reader from memory. Most walks go through
 * read_all, where mtar_foreach calls collect_entry to gather names, types and contents; these are
 * compared with GNU tar's own listing and the files on disk. Other tests patch or cut the bytes in
 * memory first, or call the find, next and read functions directly. The TempDir must outlive every
 * use of the tree and the archive.
 */
#include "microtar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns the command's standard output. A failed command is recorded as a test failure without
// stopping the caller, which still gets whatever was printed.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return out;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    // Waits for the command to exit, so an archive it writes is complete before the caller reads
    // it.
    const int rc = pclose(pipe);
    EXPECT_EQ(rc, 0) << command;
    return out;
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent directories, so nested paths need no setup. An empty vector still creates
// the file, with zero length.
void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Owns a fresh directory and deletes it with its contents when the scope ends, also when an ASSERT
// returns early from the test.
struct TempDir {
    fs::path path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/microtar_test.XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A tree with the sizes around block edges, a path that ustar must split into prefix and
// name, and (for the formats that have them) a base name too long for any ustar field.
void make_tree(const fs::path& root, bool with_long_base_name) {
    write_file(root / "empty", {});
    write_file(root / "one.txt", {'x'});
    write_file(root / "block.bin", random_bytes(512, 2));
    write_file(root / "odd.bin", random_bytes(513, 3));
    write_file(root / "big.bin", random_bytes(70001, 4));
    write_file(root / "sub" / "inner.txt", {'h', 'i', '\n'});
    // With "./sub/" in front the entry name is 6 + 60 + 1 + 84 = 151 characters, over the 100 of
    // the name field. It fits only when split at the slash after the d's.
    const std::string deep = std::string(60, 'd') + "/" + std::string(80, 'f') + ".dat";
    write_file(root / "sub" / deep, random_bytes(1000, 5));
    if(with_long_base_name) write_file(root / "sub" / (std::string(150, 'g') + ".txt"), random_bytes(77, 6));
    // Last, and not zeros, so that trailing zero blocks are only the end blocks.
    write_file(root / "zlast.bin", random_bytes(300, 7));
}

// Reader over a byte vector that hands out at most `chunk` bytes a read and records any
// backward seek other than the rewind to 0.
struct VectorSource {
    std::vector<uint8_t> data;
    size_t pos = 0;
    // Zero means no limit.
    unsigned chunk = 0;
    int backward_seeks = 0;
};

// Returns 0 at the end of the data. The subtraction cannot wrap, because vector_seek refuses
// positions past the end and reads never go beyond it.
int vector_read(mtar_t* tar, void* out, unsigned size) {
    auto* src = static_cast<VectorSource*>(tar->stream);
    size_t n = std::min<size_t>(size, src->data.size() - src->pos);
    if(src->chunk) n = std::min<size_t>(n, src->chunk);
    memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

int vector_seek(mtar_t* tar, unsigned pos) {
    auto* src = static_cast<VectorSource*>(tar->stream);
    if(pos < src->pos && pos != 0) src->backward_seeks++;
    // Seeking exactly to the end is allowed; only positions beyond it fail. This is how a cut
    // inside an entry's padding shows up.
    if(pos > src->data.size()) return MTAR_ESEEKFAIL;
    src->pos = pos;
    return MTAR_ESUCCESS;
}

int vector_close(mtar_t*) {
    return MTAR_ESUCCESS;
}

// The zeroed struct leaves `write` null, which the reader does not use. The handle keeps only a
// pointer, so `src` must outlive it.
mtar_t vector_tar(VectorSource* src) {
    mtar_t tar = {};
    tar.read = vector_read;
    tar.seek = vector_seek;
    tar.close = vector_close;
    tar.stream = src;
    return tar;
}

struct Entry {
    std::string name;
    unsigned type;
    std::vector<uint8_t> data;
};

// Callback for mtar_foreach; `param` is the vector to fill. An entry is added only after all its
// data was read, and a read error is returned so that it stops the walk and becomes its result.
int collect_entry(mtar_t* tar, const mtar_header_t* h, void* param) {
    auto* entries = static_cast<std::vector<Entry>*>(param);
    Entry e{h->name, h->type, {}};
    e.data.resize(h->size);
    // Uneven pieces, so reads cross block edges.
    unsigned done = 0, piece = 1;
    while(done < h->size) {
        const unsigned n = std::min(piece, h->size - done);
        const int err = mtar_read_data(tar, e.data.data() + done, n);
        if(err) return err;
        done += n;
        // The pieces grow 1, 4, 13, 40, 121, 364 and so on. For 513 bytes the first five cover 179
        // and the sixth is trimmed to the remaining 334, crossing the edge at 512.
        piece = piece * 3 + 1;
    }
    entries->push_back(std::move(e));
    return 0;
}

// What GNU tar lists for the archive, in order, with the contents from the source tree.
std::vector<Entry> expected_entries(const fs::path& archive, const fs::path& root) {
    std::vector<Entry> expected;
    std::istringstream listing(run("tar -tf '" + archive.string() + "'"));
    std::string name;
    while(std::getline(listing, name)) {
        // The listing marks directories with a trailing slash. The slash stays in the expected
        // name, so the reader has to report it too.
        const bool dir = !name.empty() && name.back() == '/';
        Entry e{name, dir ? (unsigned)MTAR_TDIR : (unsigned)MTAR_TREG, {}};
        if(!dir) e.data = read_file(root / name);
        expected.push_back(std::move(e));
    }
    return expected;
}

void expect_same(const std::vector<Entry>& got, const std::vector<Entry>& expected) {
    // A failed ASSERT returns from this helper only, which keeps the loop from indexing past the
    // shorter vector; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for(size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].type, expected[i].type) << expected[i].name;
        EXPECT_TRUE(got[i].data == expected[i].data) << expected[i].name;
    }
}

// `long_base_name` is false for ustar, which can split a name only at a slash and so cannot store
// the 154-character base name.
struct PeerFormat {
    const char* label;
    const char* command; // %s: archive, then the tree
    bool long_base_name;
};

// Tests pick entries by index: 0 must stay a GNU archive and 1 a plain ustar one.
const PeerFormat peer_formats[] = {
    {"gnu tar, gnu", "tar --format=gnu -cf '%s' -C '%s' .", true},
    {"gnu tar, ustar", "tar --format=ustar -cf '%s' -C '%s' .", false},
    {"gnu tar, pax", "tar --format=posix -cf '%s' -C '%s' .", true},
    {"bsdtar, default", "bsdtar -cf '%s' -C '%s' .", true},
    {"bsdtar, ustar", "bsdtar --format=ustar -cf '%s' -C '%s' .", false},
    {"bsdtar, gnutar", "bsdtar --format=gnutar -cf '%s' -C '%s' .", true},
    {"bsdtar, pax", "bsdtar --format=pax -cf '%s' -C '%s' .", true},
};

// The archive is placed beside the tree, not in it, so tar does not pack its own output. Archiving
// "." makes the entry names start with "./".
std::vector<uint8_t> make_archive(const PeerFormat& format, const TempDir& tmp) {
    const fs::path root = tmp.path / "tree";
    make_tree(root, format.long_base_name);
    const fs::path archive = tmp.path / "a.tar";
    char command[1024];
    snprintf(command, sizeof(command), format.command, archive.c_str(), root.c_str());
    run(command);
    return read_file(archive);
}

// On failure the returned vector holds the entries completed before the error, and `*result` the
// code that stopped the walk.
std::vector<Entry> read_all(VectorSource* src, int* result) {
    std::vector<Entry> got;
    mtar_t tar = vector_tar(src);
    *result = mtar_foreach(&tar, collect_entry, &got);
    return got;
}

} // namespace

// Each archive is walked twice from the same source. The second walk starts with the source where
// the first left it, so it also relies on the rewind in mtar_foreach. With a chunk of 7 a 512-byte
// header arrives in many short reads.
TEST(Microtar, ReadsPeerArchivesEntryByEntryWithoutSeekingBack) {
    for(const auto& format : peer_formats) {
        SCOPED_TRACE(format.label);
        TempDir tmp;
        VectorSource src;
        src.data = make_archive(format, tmp);
        for(unsigned chunk : {0u, 7u}) {
            src.chunk = chunk;
            int result = 1;
            const auto got = read_all(&src, &result);
            EXPECT_EQ(result, MTAR_ESUCCESS);
            expect_same(got, expected_entries(tmp.path / "a.tar", tmp.path / "tree"));
            EXPECT_EQ(src.backward_seeks, 0);
        }
    }
}

TEST(Microtar, ArchiveWithoutEndBlocksEndsCleanly) {
    TempDir tmp;
    VectorSource src;
    src.data = make_archive(peer_formats[0], tmp);
    const auto expected = expected_entries(tmp.path / "a.tar", tmp.path / "tree");
    size_t end = src.data.size();
    // Drops whole zero blocks from the end until one holds a non-zero byte.
    while(end >= 512 && std::all_of(src.data.begin() + static_cast<std::ptrdiff_t>(end - 512),
                            src.data.begin() + static_cast<std::ptrdiff_t>(end), [](uint8_t b) { return b == 0; })) {
        end -= 512;
    }
    // Makes sure something was removed; otherwise the test would only repeat the ordinary case.
    ASSERT_LT(end, src.data.size());
    src.data = std::vector<uint8_t>(src.data.begin(), src.data.begin() + static_cast<std::ptrdiff_t>(end));
    int result = 1;
    expect_same(read_all(&src, &result), expected);
    EXPECT_EQ(result, MTAR_ESUCCESS);
}

// Old writers mark regular files with a NUL type; the reader reports them as regular files.
TEST(Microtar, NulTypeEntriesReadAsRegularFiles) {
    TempDir tmp;
    VectorSource src;
    src.data = make_archive(peer_formats[1], tmp);
    const auto expected = expected_entries(tmp.path / "a.tar", tmp.path / "tree");
    // Walk the headers and turn every '0' into '\0', fixing the checksum.
    int patched = 0;
    for(size_t at = 0; at + 512 <= src.data.size();) {
        uint8_t* h = src.data.data() + at;
        // A header starting with a zero byte has no name, which here means the end blocks were
        // reached.
        if(h[0] == 0) break;
        const unsigned size = static_cast<unsigned>(strtoul(reinterpret_cast<char*>(h + 124), nullptr, 8));
        if(h[156] == '0') {
            h[156] = '\0';
            // The tar checksum is the sum of all 512 header bytes with its own eight-byte field
            // counted as spaces, so the field is blanked before summing.
            memset(h + 148, ' ', 8);
            unsigned sum = 0;
            for(int i = 0; i < 512; i++) sum += h[i];
            // Writes six octal digits and a NUL; the eighth byte keeps the space from the memset.
            snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
            patched++;
        }
        // Data is padded to whole blocks: 513 bytes take 1024, so the next header is 1536 bytes
        // on, while an empty file moves by 512 only.
        at += 512 + (size + 511) / 512 * 512;
    }
    // The tree has eight regular files; this guards against a walk that patched few or none.
    ASSERT_GT(patched, 5);
    int result = 1;
    expect_same(read_all(&src, &result), expected);
    EXPECT_EQ(result, MTAR_ESUCCESS);
}

// Offset of the header of the entry named `name` (plain ustar or GNU archive).
size_t header_offset(const std::vector<uint8_t>& archive, const std::string& name) {
    for(size_t at = 0; at + 512 <= archive.size();) {
        const char* h = reinterpret_cast<const char*>(archive.data() + at);
        if(h[0] == 0) break;
        // A name filling all 100 bytes has no terminator, hence the bounded length.
        if(std::string(h, strnlen(h, 100)) == name) return at;
        const unsigned size = static_cast<unsigned>(strtoul(h + 124, nullptr, 8));
        at += 512 + (size + 511) / 512 * 512;
    }
    ADD_FAILURE() << name << " not in the archive";
    return 0;
}

TEST(Microtar, DamagedArchivesFail) {
    TempDir tmp;
    const auto good = make_archive(peer_formats[0], tmp);
    const size_t odd = header_offset(good, "./odd.bin"); // 513 bytes of data
    // Data cuts surface through collect_entry's read. In the padding case all 513 data bytes are
    // there, but the next header would start at odd + 1536 and only odd + 1035 bytes remain, so
    // the seek fails. The flipped byte lies in the name field and shifts the header's sum by one.
    struct Case {
        const char* label;
        size_t keep; // bytes kept (0: all)
        size_t flip; // offset of a byte to change (0: none)
        int result;
    } cases[] = {
        {"cut inside data", odd + 512 + 100, 0, MTAR_EREADFAIL},
        {"cut inside a header", odd + 300, 0, MTAR_EREADFAIL},
        {"cut inside padding", odd + 512 + 513 + 10, 0, MTAR_ESEEKFAIL},
        {"bad checksum", 0, odd + 10, MTAR_EBADCHKSUM},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VectorSource src;
        src.data = good;
        if(c.keep) src.data.resize(c.keep);
        if(c.flip) src.data[c.flip] ^= 0x01;
        int result = 0;
        read_all(&src, &result);
        EXPECT_EQ(result, c.result);
    }
}

// Finding leaves the reader at the entry's data. Once its three bytes are consumed, a further read
// fails instead of running into the padding, and the next find starts over from the first entry.
TEST(Microtar, FindLocatesEntryAndReportsAbsentOnes) {
    TempDir tmp;
    VectorSource src;
    src.data = make_archive(peer_formats[0], tmp);
    mtar_t tar = vector_tar(&src);
    mtar_header_t h;
    ASSERT_EQ(mtar_find(&tar, "./sub/inner.txt", &h), MTAR_ESUCCESS);
    EXPECT_EQ(h.size, 3u);
    char data[3];
    ASSERT_EQ(mtar_read_data(&tar, data, 3), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(data, 3), "hi\n");
    EXPECT_EQ(mtar_read_data(&tar, data, 1), MTAR_EFAILURE);
    EXPECT_EQ(mtar_find(&tar, "./nope", &h), MTAR_ENOTFOUND);
    EXPECT_STREQ(mtar_strerror(MTAR_ENOTFOUND), "file not found");
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
}

// A name that does not fit the header's name room fails the walk rather than being cut.
TEST(Microtar, NamesBeyondTheNameRoomFailTheWalk) {
    // One terminator must fit too, so 255 characters is the longest accepted name and 256 the
    // first refused.
    for(size_t length : {size_t{MTAR_NAME_MAX - 1}, size_t{MTAR_NAME_MAX}}) {
        SCOPED_TRACE(length);
        TempDir tmp;
        // "./" + a/ + name: pick the base name so the entry name is `length` characters.
        const std::string base(length - 4, 'n');
        write_file(tmp.path / "tree" / "a" / base, {'1'});
        run("tar --format=gnu -cf '" + (tmp.path / "a.tar").string() + "' -C '" + (tmp.path / "tree").string() + "' .");
        VectorSource src;
        src.data = read_file(tmp.path / "a.tar");
        int result = 1;
        const auto got = read_all(&src, &result);
        if(length < MTAR_NAME_MAX) {
            EXPECT_EQ(result, MTAR_ESUCCESS);
            // The entries are "./", "./a/" and the file; tar stores a directory before its
            // contents, which fixes the file at index 2.
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[2].name, "./a/" + base);
        } else {
            EXPECT_EQ(result, MTAR_EFAILURE);
        }
    }
}

// GNU tar writes times before 1970 and large owners in base-256; entries still read, with
// the size exact and what does not fit as 0.
TEST(Microtar, FieldsInBase256ReadOn) {
    TempDir tmp;
    const fs::path root = tmp.path / "tree";
    write_file(root / "old.txt", {'o', 'l', 'd'});
    write_file(root / "new.txt", {'n'});
    ASSERT_EQ(system(("touch -d 1960-01-01 '" + (root / "old.txt").string() + "'").c_str()), 0);
    const fs::path archive = tmp.path / "a.tar";
    // Seven octal digits reach 2097151, so owner 3000000 needs the base-256 form. Naming the files
    // explicitly fixes their order and leaves out the "./" prefix.
    run("tar --format=gnu --owner=:3000000 --sort=name -cf '" + archive.string() + "' -C '" + root.string() +
        "' new.txt old.txt");
    VectorSource src;
    src.data = read_file(archive);
    mtar_t tar = vector_tar(&src);
    mtar_header_t h;
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "new.txt");
    EXPECT_EQ(h.owner, 3000000u);
    // Moves on with the one data byte of new.txt still unread, so the skip has to cover data as
    // well as padding.
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "old.txt");
    // The 1960 time is negative and has no unsigned value, so it reads as 0.
    EXPECT_EQ(h.mtime, 0u);
    EXPECT_EQ(h.size, 3u);
    char data[3];
    ASSERT_EQ(mtar_read_data(&tar, data, 3), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(data, 3), "old");
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
}
