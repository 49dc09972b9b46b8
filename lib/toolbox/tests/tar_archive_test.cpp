/*
 * Checks the tar reader, the update packager and the heatshrink decoder against each other and
 * against the system's tar tools. Tests build a package folder in a temporary directory, pack it
 * with an external program, load the archive into memory and walk it through a memory stream. The
 * results are compared as maps from entry name to data, built in the same form from an archive or
 * from a folder on disk. Other tests damage headers, cut the data short or pass bad settings and
 * expect a refusal rather than a hang. The packager, tar and bsdtar must be available to run.
 */
#include "memory_stream.h"

#include "toolbox/compress.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/tar/tar_heatshrink_format.h"

#include "expect_crash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell, so callers quote their paths. Zero means that the command
// ran and exited with success.
int run(const std::string& command) {
    return system(command.c_str());
}

// A file that cannot be opened reads as empty, so a missing file shows up later as a mismatch in
// the data.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Half random, half repetitive, so the compressor has both kinds of input.
std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    // In each 1024 bytes the first half is random and the second half is made of runs of seven
    // equal bytes, as i / 7 changes at every seventh index.
    for(size_t i = 0; i < size; i++) bytes[i] = i % 1024 < 512 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 7);
    return bytes;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/tar_archive_test.XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path); }
};

// name -> data; directories end in '/' and have no data.
using Entries = std::map<std::string, std::vector<uint8_t>>;

// Callback for mtar_foreach: reads the current entry's data and files it under its name in the map
// behind `param`. A read error is returned, which ends the walk and becomes its result.
int collect(mtar_t* tar, const mtar_header_t* h, void* param) {
    auto* entries = static_cast<Entries*>(param);
    std::vector<uint8_t> data(h->size);
    if(h->size) {
        const int err = mtar_read_data(tar, data.data(), h->size);
        if(err) return err;
    }
    std::string name = h->name;
    // Directory names may come without the final slash; adding it gives the same key that
    // tree_entries makes for a folder.
    if(h->type == MTAR_TDIR && name.back() != '/') name += '/';
    (*entries)[name] = std::move(data);
    return 0;
}

// Builds the map from a folder on disk, with paths relative to `root` and a slash after directory
// names, so that it can be compared directly with what collect gathered.
Entries tree_entries(const fs::path& root) {
    Entries entries;
    for(const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if(e.is_directory()) {
            entries[rel + "/"] = {};
        } else {
            entries[rel] = read_file(e.path());
        }
    }
    return entries;
}

// A package folder: stage image, resources in a sub-folder, a name past the ustar field.
void make_package_folder(const fs::path& root) {
    write_file(root / "stage.bin", sample_bytes(100000, 1));
    write_file(root / "res" / "font.bin", sample_bytes(3000, 2));
    // An empty file has a header and no data blocks, which takes collect past its read.
    write_file(root / "res" / "empty", {});
    // The file name alone has 124 characters, over the 100 of the ustar name field. The 513 bytes
    // are one more than a tar block, so the data takes two blocks, the second nearly all padding.
    write_file(root / "res" / (std::string(120, 'n') + ".dat"), sample_bytes(513, 3));
    write_file(root / "radio.bin", sample_bytes(20000, 4));
}

std::string packager(const std::string& args) {
    return std::string(K47_UPDATE_PACKAGER) + " " + args;
}

// The paths of one packaging run. They lie inside `tmp`, so the folder and both archives vanish
// when this goes out of scope.
struct Package {
    TempDir tmp;
    fs::path folder, tar, ths;
};

// Fills `p` through a pointer and returns void, because the ASSERT macros can only be used in
// functions without a return value.
void make_package(Package* p, const std::string& extra_args = "") {
    p->folder = p->tmp.path / "pkg";
    make_package_folder(p->folder);
    p->tar = p->tmp.path / "out.tar";
    p->ths = p->tmp.path / "out.ths";
    const std::string common = "--stage stage.bin --resources res --sil-fw radio.bin " + extra_args + " '" +
                               p->folder.string() + "' ";
    // Both runs get the same arguments except for the output name, so the plain and the compressed
    // archive can be compared byte for byte.
    ASSERT_EQ(run(packager(common + "'" + p->tar.string() + "'")), 0);
    ASSERT_EQ(run(packager(common + "'" + p->ths.string() + "'")), 0);
}

// Walks a whole archive held in memory and returns its entries; `result` gets the walk's code, or
// MTAR_EOPENFAIL if the bind was refused. After an error the map holds the entries gathered up to
// that point.
Entries read_archive(std::vector<uint8_t>* bytes, TarOpenMode mode, size_t read_chunk, int* result) {
    Entries entries;
    Stream* stream = memory_stream_alloc(bytes);
    memory_stream_set_read_chunk(stream, read_chunk);
    mtar_t tar;
    if(!tar_archive_stream_bind(&tar, stream, mode)) {
        *result = MTAR_EOPENFAIL;
    } else {
        *result = mtar_foreach(&tar, collect, &entries);
        // The archive still refers to the stream, so it is closed first; the stream stays the
        // caller's to free, also when the bind fails.
        mtar_close(&tar);
    }
    stream_free(stream);
    return entries;
}

// Feeds the decoder from a vector. The context is a pair of the vector and the read position,
// which moves on with each call; a return of 0 means the end of the data.
int32_t vector_source(void* context, uint8_t* buffer, size_t size) {
    auto* src = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(context);
    size = std::min(size, src->first->size() - src->second);
    // A request for 16384 bytes gets 333 at most, so the decoder must cope with a source that
    // fills its buffer only in part.
    size = std::min<size_t>(size, 333); // uneven refills
    if(size) memcpy(buffer, src->first->data() + src->second, size);
    src->second += size;
    return static_cast<int32_t>(size);
}

// The whole decompressed stream after the 7-byte header, read in uneven pieces.
std::vector<uint8_t> decompress(const std::vector<uint8_t>& ths) {
    std::pair<const std::vector<uint8_t>*, size_t> src{&ths, TAR_HEATSHRINK_HEADER_SIZE};
    // Bytes 5 and 6 of the header carry the window and look-ahead sizes, after the four magic
    // bytes and the version. The decoder has to be set up with the sizes the packager used.
    CompressConfigHeatshrink config = {ths[5], ths[6], 16384};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, vector_source, &src);
    EXPECT_NE(decoder, nullptr);
    std::vector<uint8_t> out;
    if(!decoder) return out;
    uint8_t buf[4099];
    size_t n;
    size_t piece = 1;
    while((n = compress_stream_decoder_read_some(decoder, buf, piece)) > 0) {
        out.insert(out.end(), buf, buf + n);
        // The sizes run 1, 8, 43, 218, 1093, then 5468 cut to 4099, and after that 3, 18 and so
        // on. The added 3 keeps the size above zero, since an empty read would end the loop early.
        piece = piece % sizeof(buf) * 5 + 3;
        if(piece > sizeof(buf)) piece = sizeof(buf);
    }
    EXPECT_EQ(compress_stream_decoder_tell(decoder), out.size());
    compress_stream_decoder_free(decoder);
    return out;
}

} // namespace

TEST(TarArchive, ModeForPathFollowsTheExactExtension) {
    // The match is case-sensitive and looks at the end of the file name only: "a.ths.tar" and a
    // ".ths" in a folder name both count as plain.
    const struct {
        const char* path;
        TarOpenMode mode;
    } cases[] = {
        {"/ext/update/pkg.ths", TarOpenModeReadHeatshrink},
        {"/ext/archive.THS", TarOpenModeRead},
        {"/ext/a.tar", TarOpenModeRead},
        {"/ext/a.ths.tar", TarOpenModeRead},
        {"/ext/a.thsx", TarOpenModeRead},
        {"/ext/dir.ths/file", TarOpenModeRead},
        {"/ext/noext", TarOpenModeRead},
    };
    for(const auto& c : cases) EXPECT_EQ(tar_archive_get_mode_for_path(c.path), c.mode) << c.path;
}

TEST(TarArchive, EntryNamesThatWouldLeaveTheDestinationAreRefused) {
    // A backslash counts as a separator like the slash. Components are judged after their trailing
    // dots and spaces are dropped, so "..." is refused while "...b" and "..x" are ordinary names.
    // A lone "/" is skipped for a directory, as it names the destination itself, but refused for a
    // file.
    const struct {
        const char* name;
        bool dir;
        TarArchiveEntryName result;
    } cases[] = {
        {"a/b.txt", false, TarArchiveEntryNameOk},
        {"a/", true, TarArchiveEntryNameOk},
        {"a/.hidden/..x", false, TarArchiveEntryNameOk},
        {"update.json", false, TarArchiveEntryNameOk},
        {"/", true, TarArchiveEntryNameSkip},
        {"/", false, TarArchiveEntryNameRefused},
        {"/etc/passwd", false, TarArchiveEntryNameRefused},
        {"//", true, TarArchiveEntryNameRefused},
        {"", false, TarArchiveEntryNameRefused},
        {"..", true, TarArchiveEntryNameRefused},
        {"../x", false, TarArchiveEntryNameRefused},
        {"a/../../x", false, TarArchiveEntryNameRefused},
        {"a/..", true, TarArchiveEntryNameRefused},
        {"./a", false, TarArchiveEntryNameRefused},
        {"./", true, TarArchiveEntryNameRefused},
        {"a/./b", false, TarArchiveEntryNameRefused},
        {"..\\x", false, TarArchiveEntryNameRefused},
        {"a\\..\\..\\x", false, TarArchiveEntryNameRefused},
        {"\\x", false, TarArchiveEntryNameRefused},
        // As the destination join and the FAT layer read them: blanks around the name are
        // trimmed, trailing dots and spaces of a component dropped.
        {" ../x", false, TarArchiveEntryNameRefused},
        {"\t../x", false, TarArchiveEntryNameRefused},
        {"../x\n", false, TarArchiveEntryNameRefused},
        {" /etc/passwd", false, TarArchiveEntryNameRefused},
        {".. /x", false, TarArchiveEntryNameRefused},
        {".../x", false, TarArchiveEntryNameRefused},
        {"a/ ../x", false, TarArchiveEntryNameRefused},
        {"a/. /x", false, TarArchiveEntryNameRefused},
        {"a/..", true, TarArchiveEntryNameRefused},
        {" ", false, TarArchiveEntryNameRefused},
        {"a/...b/c", false, TarArchiveEntryNameOk},
        {" a/b.txt ", false, TarArchiveEntryNameOk},
    };
    for(const auto& c : cases) EXPECT_EQ(tar_archive_check_entry_name(c.name, c.dir), c.result) << c.name;
}

TEST(TarArchive, PlainTarFromGnuTarAndBsdtarReadsThroughAStream) {
    for(const char* tool : {"tar --format=gnu", "bsdtar"}) {
        SCOPED_TRACE(tool);
        TempDir tmp;
        const fs::path root = tmp.path / "tree";
        make_package_folder(root);
        const fs::path archive = tmp.path / "a.tar";
        ASSERT_EQ(run(std::string(tool) + " -cf '" + archive.string() + "' -C '" + root.string() + "' stage.bin res radio.bin"), 0);
        auto bytes = read_file(archive);
        int result = 1;
        // Reads of at most 100 bytes are shorter than a 512-byte tar header, so the reader has to
        // join several to get one.
        const Entries got = read_archive(&bytes, TarOpenModeRead, 100, &result);
        EXPECT_EQ(result, MTAR_ESUCCESS);
        EXPECT_TRUE(got == tree_entries(root));
    }
}

// The packager's tar is one GNU tar reads, and its ".ths" decompresses to that tar exactly.
TEST(TarArchive, PackagerThsDecompressesToItsTarByteForByte) {
    // The empty string takes the packager's default sizes; 15 with 14 and 4 with 3 are the largest
    // and smallest pairs the decoder accepts.
    for(const char* sizes : {"", "--window 8 --lookahead 4", "--window 15 --lookahead 14", "--window 4 --lookahead 3"}) {
        SCOPED_TRACE(sizes);
        Package p;
        make_package(&p, sizes);
        const auto tar = read_file(p.tar);
        const auto ths = read_file(p.ths);
        ASSERT_GE(ths.size(), TAR_HEATSHRINK_HEADER_SIZE);
        EXPECT_EQ(std::string(ths.begin(), ths.begin() + 4), "HSDS");
        EXPECT_TRUE(decompress(ths) == tar);

        const fs::path out = p.tmp.path / "gnu";
        fs::create_directories(out);
        ASSERT_EQ(run("tar -xf '" + p.tar.string() + "' -C '" + out.string() + "'"), 0);
        ASSERT_EQ(run("bsdtar -tf '" + p.tar.string() + "' >/dev/null"), 0);
        Entries expected = tree_entries(p.folder);
        // The packager adds update.json itself, so the source folder has none. Its content is
        // taken from what GNU tar extracted, which means the next check proves only its presence;
        // the walks through the tar reader below compare the content too.
        expected["update.json"] = read_file(out / "update.json");
        EXPECT_TRUE(tree_entries(out) == expected);

        // And through the tar reader, over and over from the start.
        auto bytes = ths;
        for(size_t chunk : {0u, 37u}) {
            int result = 1;
            EXPECT_TRUE(read_archive(&bytes, TarOpenModeReadHeatshrink, chunk, &result) == expected);
            EXPECT_EQ(result, MTAR_ESUCCESS);
        }
    }
}

TEST(TarArchive, ThsWalksTwiceFromTheStartAndFindsEntries) {
    Package p;
    make_package(&p);
    auto bytes = read_file(p.ths);
    Stream* stream = memory_stream_alloc(&bytes);
    mtar_t tar;
    ASSERT_TRUE(tar_archive_stream_bind(&tar, stream, TarOpenModeReadHeatshrink));
    Entries first, second;
    EXPECT_EQ(mtar_foreach(&tar, collect, &first), MTAR_ESUCCESS);
    // The decoder cannot go backwards, so a second walk works only if the reader starts
    // decompression again from the first byte.
    EXPECT_EQ(mtar_foreach(&tar, collect, &second), MTAR_ESUCCESS);
    EXPECT_TRUE(first == second);
    mtar_header_t h;
    // A find leaves the archive at the entry it found, so the read that follows returns that
    // entry's data.
    ASSERT_EQ(mtar_find(&tar, "radio.bin", &h), MTAR_ESUCCESS);
    std::vector<uint8_t> data(h.size);
    ASSERT_EQ(mtar_read_data(&tar, data.data(), h.size), MTAR_ESUCCESS);
    EXPECT_TRUE(data == read_file(p.folder / "radio.bin"));
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    stream_free(stream);
}

TEST(TarArchive, BadThsHeadersFailTheOpen) {
    Package p;
    make_package(&p);
    const auto good = read_file(p.ths);
    // Each row changes one byte of a good file, or cuts it. Six bytes are one short of the header.
    // The version byte is not checked, so 0xEE opens. The look-ahead of 13 is bad only while the
    // packager's default window is 13 or less; with a larger default this row would need another
    // value.
    const struct {
        const char* label;
        size_t keep; // 0: all
        size_t at;
        uint8_t value;
        bool opens;
    } cases[] = {
        {"six bytes", 6, 0, 'H', false},
        {"empty", 0, 0, 0, false},
        {"magic", 0, 0, 'h', false},
        {"any version", 0, 4, 0xEE, true},
        {"window too small", 0, 5, 3, false},
        {"window too large", 0, 5, 16, false},
        {"look-ahead too small", 0, 6, 2, false},
        {"look-ahead not below the window", 0, 6, 13, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = good;
        if(c.keep) bytes.resize(c.keep);
        // A keep of 0 means the whole file, so the empty case is known by its label; it also has
        // no byte to change.
        if(std::string(c.label) == "empty") bytes.clear();
        else bytes[c.at] = c.value;
        Stream* stream = memory_stream_alloc(&bytes);
        mtar_t tar;
        const bool opened = tar_archive_stream_bind(&tar, stream, TarOpenModeReadHeatshrink);
        EXPECT_EQ(opened, c.opens);
        if(opened) mtar_close(&tar);
        stream_free(stream);
    }
    std::vector<uint8_t> bytes = good;
    Stream* stream = memory_stream_alloc(&bytes);
    mtar_t tar;
    // The header is intact here, so the refusal comes from the write mode alone.
    EXPECT_FALSE(tar_archive_stream_bind(&tar, stream, TarOpenModeWrite));
    stream_free(stream);
}

// A cut inside the archive's data ends the walk with an error, never a wait. (A cut that
// leaves no decompressed byte at all reads as an empty archive without end blocks.)
TEST(TarArchive, ThsCutShortFailsInsteadOfWaiting) {
    Package p;
    make_package(&p);
    const auto good = read_file(p.ths);
    for(size_t keep : {size_t{100}, size_t{600}, good.size() / 3, good.size() / 2, good.size() * 9 / 10}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
        // Starts as success, so the check below passes only if the walk reported an error.
        int result = 0;
        read_archive(&bytes, TarOpenModeReadHeatshrink, 0, &result);
        EXPECT_NE(result, MTAR_ESUCCESS);
    }
}

// Sizes are 16 bits in the configuration and 8 in the decoder: a wide one is refused, not cut.
TEST(TarArchive, DecoderRefusesConfigurationsItCannotTake) {
    const std::vector<uint8_t> none;
    std::pair<const std::vector<uint8_t>*, size_t> src{&none, 0};
    // Cut to 8 bits, 264 would become 8 and 260 would become 4, which is the valid pair used
    // further down. The other rows have no input buffer, a window outside 4 to 15, or a look-ahead
    // as large as the window.
    const CompressConfigHeatshrink bad[] = {
        {256 + 8, 4, 16384}, {8, 256 + 4, 16384}, {8, 4, 0}, {3, 2, 16384}, {16, 4, 16384}, {8, 8, 16384}};
    for(const auto& config : bad) {
        EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, vector_source, &src), nullptr)
            << config.window_sz2 << "/" << config.lookahead_sz2 << "/" << config.input_buffer_sz;
    }
    const CompressConfigHeatshrink good = {8, 4, 16384};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &good, vector_source, &src);
    ASSERT_NE(decoder, nullptr);
    uint8_t byte;
    EXPECT_FALSE(compress_stream_decoder_read(decoder, &byte, 1)); // empty source: no wait
    compress_stream_decoder_free(decoder);
}

TEST(TarArchiveDeathTest, CompressedStreamNeverSeeksBack) {
    Package p;
    make_package(&p);
    const auto ths = read_file(p.ths);
    std::pair<const std::vector<uint8_t>*, size_t> src{&ths, TAR_HEATSHRINK_HEADER_SIZE};
    CompressConfigHeatshrink config = {ths[5], ths[6], 16384};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, vector_source, &src);
    ASSERT_NE(decoder, nullptr);
    // Going forward is allowed, and the next seek asks for just one byte back, the smallest step
    // that must stop the system.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 1000));
    EXPECT_CRASH(compress_stream_decoder_seek(decoder, 999), "seeks forward only");
    compress_stream_decoder_free(decoder);
}
