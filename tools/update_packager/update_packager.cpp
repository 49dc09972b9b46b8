// Builds an update package from a folder: writes the manifest "update.json" (format
// version 1, hardware target, the stage image's CRC-32 and the other images' paths) and a
// tar of the manifest and the folder's contents, heatshrink-compressed with the ".ths"
// header when the output name ends in ".ths".
//
//   update_packager [options] <folder> <output.tar | output.ths>
//     --stage <path>             stage image in the folder (required; relative to it, or a
//                                path that lies inside it)
//     --resources <path>         --sil-fw <path>   --sil-radio-fw <path>   --dfu <path>
//     --target <n>               hardware target number (default: this build's)
//     --name <text>              package name, 1 to 31 characters (default: the folder's name)
//     --window <bits>            heatshrink window, log2 (default 13)
//     --lookahead <bits>         heatshrink look-ahead, log2 (default 6)

#include "toolbox/tar/tar_heatshrink_format.h"

#include <cJSON.h>
#include <heatshrink_encoder.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* manifest_name = "update.json";
constexpr size_t tar_block = 512;
// Includes the closing NUL, so a name of up to 99 bytes fits and one of 100 needs a long-name
// entry.
constexpr size_t tar_name_field = 100;
// The device takes a package name of 1 to 31 characters.
constexpr size_t name_max = 31;

constexpr const char* usage_text =
    "usage: update_packager --stage <stage image> [options] <folder> <output.tar | output.ths>\n"
    "  --stage <path>          the update stage image, in the folder (required)\n"
    "  --resources <path>      --sil-fw <path>   --sil-radio-fw <path>   --dfu <path>\n"
    "                          further images, in the folder\n"
    "  --target <n>            hardware target (default: this build's)\n"
    "  --name <text>           package name, 1 to 31 characters (default: the folder's name)\n"
    "  --window <bits>         heatshrink window for a .ths output, log2 (default 13)\n"
    "  --lookahead <bits>      heatshrink look-ahead, log2 (default 6)\n"
    "  -h, --help              this text\n"
    "Paths in the folder may be given relative to it or as paths that lie inside it;\n"
    "the manifest names them relative to the folder.\n";

// Thrown to leave option parsing when help is asked for. It does not derive from std::exception,
// so main can tell it from an error and exit with 0.
struct UsageRequested {};

// Filled by parse_options. Until its final pass, paths holds the arguments as typed; afterwards
// each value is relative to folder and lies inside it, which make_manifest relies on when it joins
// the two.
struct Options {
    std::map<std::string, std::string> paths; // manifest key -> relative path
    unsigned long target = K47_HW_TARGET;
    std::string name;
    unsigned window_sz2 = TAR_HEATSHRINK_DEFAULT_WINDOW_SZ2;
    unsigned lookahead_sz2 = TAR_HEATSHRINK_DEFAULT_LOOKAHEAD_SZ2;
    fs::path folder;
    fs::path output;
};

// Ends the run from any depth: main catches the exception, prints the message with the program's
// name and returns 1.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) fail("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Base 0 lets strtoul pick the radix from the prefix: "16" and "0x10" both give 16, while "010"
// gives 8. The whole text must be consumed, so an empty string or "12k" is refused.
unsigned long parse_number(const char* text, const char* what) {
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 0);
    if(!*text || *end) fail(std::string("bad number for ") + what + ": " + text);
    return value;
}

// A path of an image as the manifest names it: relative to the folder, inside it. A path
// given from elsewhere (an absolute one, say) is taken when it lies in the folder; the
// device knows only the package, never the host's paths.
std::string path_in_folder(const fs::path& folder, const std::string& given) {
    // Both sides are made canonical before they are compared, so symbolic links and ".." cannot
    // make one place look like two. The weak form accepts parts that do not exist, which matters
    // because main checks the folder only after parsing.
    const fs::path base = fs::weakly_canonical(fs::absolute(folder));
    // A relative argument is taken against the folder, not the working directory.
    const fs::path path = fs::path(given).is_absolute() ? fs::path(given) : base / given;
    const fs::path rel = fs::weakly_canonical(path).lexically_relative(base);
    const std::string text = rel.generic_string();
    // With the folder /w/pkg, "/w/pkg/fw/s.bin" becomes "fw/s.bin", while "../s.bin" resolves to
    // /w/s.bin, comes out as "../s.bin" and is refused. The result is empty when the two paths
    // share no root, and "." when the argument is the folder itself.
    if(rel.empty() || text == "." || text.rfind("..", 0) == 0) {
        fail(given + " is not in the folder " + folder.string() + ": the images go into the package with the folder");
    }
    return text;
}

// Options and positional arguments may come in any order. An option given twice keeps its last
// value.
Options parse_options(int argc, char** argv) {
    static const std::map<std::string, std::string> path_options = {
        {"--stage", "updater_stage"},
        {"--resources", "updater_resources"},
        {"--sil-fw", "updater_sil_fw"},
        {"--sil-radio-fw", "updater_sil_radio_fw"},
        {"--dfu", "updater_dfu"},
    };
    Options options;
    std::vector<std::string> positional;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg == "-h" || arg == "--help") throw UsageRequested{};
        if(arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        // Every option past this point takes a value, so the next argument is consumed before the
        // option's name is looked up, even if it begins with "--".
        if(i + 1 >= argc) fail("missing value for " + arg);
        const char* value = argv[++i];
        if(path_options.count(arg)) {
            options.paths[path_options.at(arg)] = value;
        } else if(arg == "--target") {
            options.target = parse_number(value, "--target");
        } else if(arg == "--name") {
            options.name = value;
        } else if(arg == "--window") {
            options.window_sz2 = (unsigned)parse_number(value, "--window");
        } else if(arg == "--lookahead") {
            options.lookahead_sz2 = (unsigned)parse_number(value, "--lookahead");
        } else {
            fail("unknown option " + arg);
        }
    }
    if(positional.size() != 2) fail("a folder and an output are needed (update_packager --help)");
    options.folder = positional[0];
    options.output = positional[1];
    if(!options.paths.count("updater_stage")) fail("--stage is required (update_packager --help)");
    // Has to wait until the loop is done, because the folder may stand after the options on the
    // command line.
    for(auto& [key, path] : options.paths) path = path_in_folder(options.folder, path);
    // Remembered before the default is filled in, so that the error below blames the right source.
    // An empty --name counts as not given.
    const bool named = !options.name.empty();
    if(!named) {
        fs::path folder = fs::absolute(options.folder).lexically_normal();
        // Normalizing "." in /w/pkg gives "/w/pkg/", whose filename is empty too; the parent path
        // then yields "pkg" in both cases.
        if(folder.filename().empty()) folder = folder.parent_path(); // given with a trailing '/'
        options.name = folder.filename().string();
    }
    if(options.name.empty() || options.name.size() > name_max) {
        fail((named ? "--name" : std::string("the folder's name (give --name)")) + " must be 1 to " +
             std::to_string(name_max) + " characters: \"" + options.name + "\"");
    }
    return options;
}

// Checks the images before anything is packed, then builds the JSON text. Keys with no option
// given are left out of the manifest.
std::string make_manifest(const Options& options) {
    for(const auto& [key, rel] : options.paths) {
        const fs::path path = options.folder / rel;
        // The stage has to be a regular file because its bytes are read for the checksum; the
        // other images may also be directories.
        const bool there = key == "updater_stage" ? fs::is_regular_file(path) : fs::exists(path);
        if(!there) fail(key + ": no " + rel + " in the folder " + options.folder.string());
    }
    const auto stage_data = read_file(options.folder / options.paths.at("updater_stage"));
    const uLong crc = crc32(0, stage_data.data(), static_cast<uInt>(stage_data.size()));
    // The smart pointer frees the whole tree, its child items included, even when fail throws
    // below.
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), &cJSON_Delete);
    cJSON_AddNumberToObject(root.get(), "version", 1);
    cJSON_AddNumberToObject(root.get(), "target", (double)options.target);
    // A double holds every 32-bit integer exactly, so the checksum survives cJSON's number type
    // unchanged.
    cJSON_AddNumberToObject(root.get(), "updater_stage_crc32", (double)crc);
    for(const auto& [key, rel] : options.paths) cJSON_AddStringToObject(root.get(), key.c_str(), rel.c_str());
    cJSON_AddStringToObject(root.get(), "update_name", options.name.c_str());
    // cJSON allocates this string separately from the tree, so it is copied and then released with
    // cJSON_free.
    char* text = cJSON_Print(root.get());
    if(!text) fail("cannot print the manifest");
    std::string out = text;
    cJSON_free(text);
    return out;
}

// ustar blocks; names too long for the name field get a GNU long-name entry before them.
class TarWriter {
public:
    void add_file(const std::string& name, const std::vector<uint8_t>& data) {
        add_entry(name, '0', 0644, data);
    }
    // The slash is added before the length test in add_entry, so a directory name of 99 bytes
    // already takes a long-name entry.
    void add_directory(const std::string& name) {
        add_entry(name + "/", '5', 0755, {});
    }
    // Two zero blocks mark the end of a tar archive. The buffer is moved out, so this is the last
    // call on a writer.
    std::vector<uint8_t> finish() {
        out_.insert(out_.end(), 2 * tar_block, 0);
        return std::move(out_);
    }

private:
    void add_entry(const std::string& name, char type, unsigned mode, const std::vector<uint8_t>& data) {
        // The long-name entry carries the full name and its NUL as data, and applies to the header
        // that follows it. That header still gets the first 99 bytes, for readers that do not know
        // the extension.
        if(name.size() >= tar_name_field) {
            std::vector<uint8_t> long_name(name.begin(), name.end());
            long_name.push_back(0);
            put_header("././@LongLink", 'L', 0644, long_name.size());
            put_data(long_name);
        }
        put_header(name.substr(0, tar_name_field - 1), type, mode, data.size());
        put_data(data);
    }

    // Expects a name of at most 99 bytes; the zeroed block supplies its NUL. Numbers are octal
    // text, and owner, group and time are fixed at 0 so that the same input gives the same bytes.
    void put_header(const std::string& name, char type, unsigned mode, size_t size) {
        // The size field has room for 11 octal digits, which ends at 8 GiB minus one byte.
        if(size > 077777777777ULL) fail("entry too large: " + name);
        uint8_t h[tar_block] = {};
        memcpy(h, name.data(), name.size());
        snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", mode);
        snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0u);
        snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0u);
        snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", (unsigned long long)size);
        snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0u);
        h[156] = static_cast<uint8_t>(type);
        // The literal is split because "\000" would be read as a single octal escape instead of a
        // NUL followed by two digits.
        memcpy(h + 257, "ustar\0" "00", 8);
        // The checksum is defined over the header with its own field read as spaces, so this must
        // come before the sum. The final print writes six digits and a NUL, leaving the eighth
        // byte a space.
        memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for(uint8_t b : h) sum += b;
        snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        out_.insert(out_.end(), h, h + tar_block);
    }

    void put_data(const std::vector<uint8_t>& data) {
        out_.insert(out_.end(), data.begin(), data.end());
        // Fills up to a whole block: 513 bytes get 511 zeros. The outer remainder makes it 0 for
        // 1024 bytes or for empty data, where a full extra block would otherwise appear.
        out_.insert(out_.end(), (tar_block - data.size() % tar_block) % tar_block, 0);
    }

    std::vector<uint8_t> out_;
};

// The manifest is added first, so a reader meets it before any image.
std::vector<uint8_t> make_tar(const Options& options, const std::string& manifest) {
    TarWriter tar;
    tar.add_file(manifest_name, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    // Sorted, so that a folder's entry comes before its contents and packages are reproducible.
    std::vector<fs::path> entries;
    for(const auto& e : fs::recursive_directory_iterator(options.folder)) entries.push_back(e.path());
    // Paths compare element by element, which keeps a folder's contents right behind it; as plain
    // strings, "a.txt" would fall between "a" and "a/b".
    std::sort(entries.begin(), entries.end());
    for(const auto& path : entries) {
        const std::string rel = fs::relative(path, options.folder).generic_string();
        // A second entry of that name would clash with the generated one. Only the top level is
        // concerned, since the whole relative path is compared.
        if(rel == manifest_name) fail(std::string("the folder already holds ") + manifest_name);
        if(fs::is_directory(path)) {
            tar.add_directory(rel);
        } else if(fs::is_regular_file(path)) {
            tar.add_file(rel, read_file(path));
        } else {
            fail("not a file or folder: " + path.string());
        }
    }
    return tar.finish();
}

std::vector<uint8_t> heatshrink_compress(const std::vector<uint8_t>& data, unsigned window_sz2, unsigned lookahead_sz2) {
    // Checked before narrowing to a byte, where 269 would turn into 13. The encoder applies its
    // own tighter limits and returns null when they are not met.
    if(window_sz2 > 255 || lookahead_sz2 > 255) fail("window or look-ahead out of range");
    heatshrink_encoder* hse = heatshrink_encoder_alloc((uint8_t)window_sz2, (uint8_t)lookahead_sz2);
    if(!hse) fail("heatshrink cannot take this window and look-ahead");
    std::vector<uint8_t> out;
    const uint32_t magic = TAR_HEATSHRINK_MAGIC;
    // The header is 7 bytes: the magic with its lowest byte first, the version, then the two sizes
    // the decoder needs.
    for(int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(magic >> (8 * i)));
    out.push_back(TAR_HEATSHRINK_VERSION);
    out.push_back(static_cast<uint8_t>(window_sz2));
    out.push_back(static_cast<uint8_t>(lookahead_sz2));

    uint8_t buf[4096];
    // Empties the encoder's pending output, a buffer at a time. It has to run after each sink,
    // because the encoder takes no new input while it still has output to give.
    auto drain = [&]() {
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
            if(res < 0) fail("heatshrink poll failed");
            out.insert(out.end(), buf, buf + n);
        } while(res == HSER_POLL_MORE);
    };
    size_t at = 0;
    while(at < data.size()) {
        size_t sunk = 0;
        // Takes only as much as fits in the encoder's input buffer and reports it in sunk, hence
        // the loop. The cast is needed because the C interface lacks const; the data is only read.
        if(heatshrink_encoder_sink(hse, const_cast<uint8_t*>(data.data()) + at, data.size() - at, &sunk) < 0) {
            fail("heatshrink sink failed");
        }
        at += sunk;
        drain();
    }
    // Finishing tells the encoder that no input follows. It is repeated, with a drain each time,
    // until the last bits are out; an error also ends the loop and is tested after the encoder is
    // freed.
    HSE_finish_res fin;
    while((fin = heatshrink_encoder_finish(hse)) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    if(fin < 0) fail("heatshrink finish failed");
    return out;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        if(!fs::is_directory(options.folder)) fail("not a folder: " + options.folder.string());
        // The package is complete in memory before the output is opened, so a failed build leaves
        // an existing output file untouched.
        std::vector<uint8_t> package = make_tar(options, make_manifest(options));
        // The match is exact: any other ending, ".THS" included, gives a plain tar.
        if(options.output.extension() == ".ths") {
            package = heatshrink_compress(package, options.window_sz2, options.lookahead_sz2);
        }
        std::ofstream out(options.output, std::ios::binary);
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
        // The stream does not throw by itself; this one test catches a failed open as well as a
        // failed write.
        if(!out.flush()) fail("cannot write " + options.output.string());
        return 0;
    } catch(const UsageRequested&) {
        fputs(usage_text, stdout);
        return 0;
    } catch(const std::exception& e) {
        fprintf(stderr, "update_packager: %s\n", e.what());
        return 1;
    }
}
