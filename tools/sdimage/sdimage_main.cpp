// sdimage: build and inspect SD-card images for the device.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdimage.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  sdimage create IMAGE SIZE [--first SECTORS] [--format any|fat|fat32|exfat] [--block SECTORS]\n"
    "                 [--label1 TEXT] [--label2 TEXT] [--bkp DIR] [--ext DIR]\n"
    "      new card of SIZE bytes (suffix K, M or G): partition 1 of SECTORS (default 524288) sectors,\n"
    "      partition 2 the rest; both formatted; DIR's contents copied into /bkp or /ext\n"
    "  sdimage copy IMAGE DIR PATH       copy the contents of host folder DIR into PATH\n"
    "  sdimage ls IMAGE [PATH] [-r]      list PATH (default /ext), recursively with -r\n"
    "  sdimage extract IMAGE PATH DIR    copy the contents of PATH into host folder DIR\n"
    "  sdimage info IMAGE                partitions and volumes\n"
    "PATH is /bkp/... or /ext/... (or the library's 0:/... and 1:/...).\n";

// Status 2 means a bad command line; `report` gives 1 when the work itself fails.
int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// "/bkp/x" -> "0:/x", "/ext/x" -> "1:/x"; library paths pass unchanged.
bool volume_path(const std::string& in, std::string* out) {
    // The position in this table is the volume number.
    static const char* const kNames[] = {"/bkp", "/ext"};
    for (int v = 0; v < 2; v++) {
        size_t n = strlen(kNames[v]);
        // The name must be followed by a slash or the end, so "/extra" is not taken for "/ext".
        // With n = 4, "/ext/web" becomes "1:/web" and plain "/ext" becomes "1:/".
        if (in.compare(0, n, kNames[v]) == 0 && (in.size() == n || in[n] == '/')) {
            *out = std::to_string(v) + ":/" + (in.size() > n + 1 ? in.substr(n + 1) : "");
            return true;
        }
    }
    if (in.size() >= 2 && (in[0] == '0' || in[0] == '1') && in[1] == ':') {
        *out = in;
        return true;
    }
    // The message is printed here, so callers return 2 directly without going through `report`.
    fprintf(stderr, "sdimage: %s: not on /bkp or /ext\n", in.c_str());
    return false;
}

// Reads a decimal number with at most one suffix letter, in powers of 1024: "8G" is 8 * 1073741824
// = 8589934592 bytes, or 16777216 sectors. Whether the size is whole sectors is left to
// `Card::create`.
bool parse_size(const char* s, uint64_t* out) {
    char* end;
    unsigned long long v = strtoull(s, &end, 10);
    // No digits were read, as for an empty argument or a lone "M".
    if (end == s) return false;
    uint64_t mul = 1;
    if (*end == 'K' || *end == 'k') mul = 1024, end++;
    else if (*end == 'M' || *end == 'm') mul = 1024ull * 1024, end++;
    else if (*end == 'G' || *end == 'g') mul = 1024ull * 1024 * 1024, end++;
    // Text left after the suffix is refused, so "8GB" is an error and not 8G.
    if (*end) return false;
    *out = v * mul;
    return true;
}

// Turns a result into the exit status, and prints the message on failure alone so that standard
// output holds just the listing.
int report(bool ok, const std::string& error) {
    if (ok) return 0;
    fprintf(stderr, "sdimage: %s\n", error.c_str());
    return 1;
}

const char* type_text(BYTE t) {
    switch (t) {
    case FS_FAT12: return "FAT12";
    case FS_FAT16: return "FAT16";
    case FS_FAT32: return "FAT32";
    case FS_EXFAT: return "EXFAT";
    default: return "UNKNOWN";
    }
}

// Reads all options before it touches the image file, so a bad option leaves an existing file as
// it was. Unset options keep the defaults of `Layout`.
int cmd_create(int argc, char** argv) {
    if (argc < 4) return usage();
    sdimage::Layout layout;
    if (!parse_size(argv[3], &layout.card_bytes)) return usage();
    std::string dirs[2];
    for (int i = 4; i < argc; i++) {
        std::string opt = argv[i];
        // Each option takes a value, so a name in last place ends in the usage text whatever it
        // is.
        if (i + 1 >= argc) return usage();
        // Steps over the value, and the loop's own increment then lands on the next option name.
        const char* val = argv[++i];
        if (opt == "--first") {
            layout.first_sectors = (uint32_t)strtoul(val, nullptr, 10);
        } else if (opt == "--block") {
            layout.block_size = (uint32_t)strtoul(val, nullptr, 10);
        } else if (opt == "--format") {
            std::string f = val;
            if (f == "any") layout.fmt = FM_ANY;
            else if (f == "fat") layout.fmt = FM_FAT;
            else if (f == "fat32") layout.fmt = FM_FAT32;
            else if (f == "exfat") layout.fmt = FM_EXFAT;
            else return usage();
        } else if (opt == "--label1") {
            layout.label[0] = val;
        } else if (opt == "--label2") {
            layout.label[1] = val;
        } else if (opt == "--bkp") {
            dirs[0] = val;
        } else if (opt == "--ext") {
            dirs[1] = val;
        } else {
            return usage();
        }
    }
    // The destructor closes the card on each return below, which is also what syncs a new image to
    // disk.
    sdimage::Card card;
    std::string error;
    if (!card.create(argv[2], layout, &error)) return report(false, error);
    // `dirs[0]` goes to volume 0 (/bkp) and `dirs[1]` to volume 1 (/ext). Copying while the new
    // card is still open lets one sync cover the format and the files.
    for (int v = 0; v < 2; v++) {
        if (!dirs[v].empty() && !card.copy_in(dirs[v], std::to_string(v) + ":/", &error)) return report(false, error);
    }
    return 0;
}

// The path is translated before the image is opened, so a wrong path costs no access to the card.
int cmd_copy(int argc, char** argv) {
    if (argc != 5) return usage();
    std::string dest;
    if (!volume_path(argv[4], &dest)) return 2;
    sdimage::Card card;
    std::string error;
    // Opened writable, unlike in the other commands that take an existing image. The copy runs
    // after a successful open, so `error` belongs to the step that failed.
    bool ok = card.open(argv[2], false, &error) && card.copy_in(argv[3], dest, &error);
    return report(ok, error);
}

int cmd_ls(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string path = "1:/";
    bool recursive = false;
    // "-r" and the path may come in either order, and if several paths are given the last one
    // counts.
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "-r")) recursive = true;
        else if (!volume_path(argv[i], &path)) return 2;
    }
    sdimage::Card card;
    std::string error;
    // The rows are printed as `list` finds them, so a failure partway leaves the earlier rows on
    // standard output and returns 1.
    bool ok = card.open(argv[2], true, &error) &&
              card.list(path, recursive,
                        [](const std::string& p, const FILINFO& fi) {
                            if (fi.fattrib & AM_DIR) {
                                // The width of 12 matches the size column below, and the trailing
                                // slash marks a folder.
                                printf("%12s  %s/\n", "<dir>", p.c_str());
                            } else {
                                // The library's size type depends on its configuration, so it is
                                // widened to match the fixed format.
                                printf("%12" PRIu64 "  %s\n", (uint64_t)fi.fsize, p.c_str());
                            }
                        },
                        &error);
    return report(ok, error);
}

// Arguments run source first, so the card path is `argv[3]` here, where `cmd_copy` has it in
// `argv[4]`.
int cmd_extract(int argc, char** argv) {
    if (argc != 5) return usage();
    std::string src;
    if (!volume_path(argv[3], &src)) return 2;
    sdimage::Card card;
    std::string error;
    bool ok = card.open(argv[2], true, &error) && card.extract(src, argv[4], &error);
    return report(ok, error);
}

// A volume that cannot be read gets its result code on its line and the loop goes on, so the other
// partition is still shown and the status stays 0.
int cmd_info(int argc, char** argv) {
    if (argc != 3) return usage();
    sdimage::Card card;
    std::string error;
    if (!card.open(argv[2], true, &error)) return report(false, error);
    for (int v = 0; v < 2; v++) {
        std::string drive = std::to_string(v) + ":";
        DWORD nfree = 0;
        FATFS* fs = nullptr;
        // This call mounts the volume if needed and points `fs` at its filled-in state. The fields
        // read below are valid after FR_OK alone.
        FRESULT res = f_getfree(drive.c_str(), &nfree, &fs);
        printf("%s (%s): ", v == 0 ? "/bkp" : "/ext", drive.c_str());
        if (res != FR_OK) {
            printf("%s\n", sdimage::result_text(res));
            continue;
        }
        char label[34] = "";
        DWORD vsn = 0;
        f_getlabel(drive.c_str(), label, &vsn);
        // `csize` counts sectors: 8 sectors make a cluster of 4096 bytes.
        uint64_t cluster = (uint64_t)fs->csize * 512;
        // The first two FAT entries stand for no cluster, hence the minus 2. With `n_fatent` 1002
        // and 4096-byte clusters the total is 1000 * 4096 / 1024 = 4000 KiB. The product is taken
        // in 64 bits before dividing, so large volumes fit and clusters under 1 KiB do not round
        // to zero.
        printf("%s, start %" PRIu32 ", cluster %" PRIu64 " bytes, total %" PRIu64 " KiB, free %" PRIu64
               " KiB, label \"%s\", serial %08" PRIX32 "\n",
               type_text(fs->fs_type), (uint32_t)fs->volbase, cluster,
               (uint64_t)(fs->n_fatent - 2) * cluster / 1024, (uint64_t)nfree * cluster / 1024, label,
               (uint32_t)vsn);
    }
    return 0;
}

} // namespace

// Passes the whole argument list on, so in each command `argv[2]` is the image and the counts
// include the program and command names.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "create") return cmd_create(argc, argv);
    if (cmd == "copy") return cmd_copy(argc, argv);
    if (cmd == "ls") return cmd_ls(argc, argv);
    if (cmd == "extract") return cmd_extract(argc, argv);
    if (cmd == "info") return cmd_info(argc, argv);
    return usage();
}
