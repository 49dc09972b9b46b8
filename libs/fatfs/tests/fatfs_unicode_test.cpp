// Names in every script: case-insensitive lookups, exFAT name hashes and the
// up-case table, checked against exfatprogs (mkfs.exfat, whose table other
// systems hash with; fsck.exfat, which checks each hash against the table on
// the volume) and a second exFAT writer (exfat_peer.py).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// Two spellings of one name that are equal once up-cased, so a directory can hold only one of
// them. The first may itself contain capitals, as in "Bucureșți.txt".
struct CasePair {
    const char* lower;
    const char* upper;
};

// Latin Extended-B, Romanian, Vietnamese, Coptic, Glagolitic, Georgian.
const CasePair kNames[] = {
    {"Bucureșți.txt", "BUCUREȘȚI.TXT"}, {"țară.txt", "ȚARĂ.TXT"},  {"Trường.txt", "TRƯỜNG.TXT"},
    {"ƀɓǆ ǉ.txt", "ɃƁǄ Ǉ.TXT"},         {"ⲁⲃⲅ.txt", "ⲀⲂⲄ.TXT"},    {"ⰰⰱⰲ.txt", "ⰀⰁⰂ.TXT"},
    {"ⴀⴁⴂ.txt", "ႠႡႢ.TXT"},
};

std::string peer_script() { return std::string(FATFS_TEST_SOURCE_DIR) + "/exfat_peer.py"; }

// The offset is the volume's first byte within the image, not a sector. The script prints one name
// per line, and blank lines are dropped, so an empty directory gives an empty vector.
std::vector<std::string> peer_names(const std::string& image, uint64_t offset) {
    CmdResult r = run("python3 " + shq(peer_script()) + " names " + shq(image) + " " + std::to_string(offset), false);
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Returns an empty string when the check exits with 0 and the tool's output otherwise, so
// comparing the result with "" puts the report into the failure message. The -n option keeps the
// check from repairing the image.
std::string fsck_exfat(const std::string& image) {
    CmdResult r = run("fsck.exfat -n " + shq(image));
    return r.status == 0 ? "" : r.out;
}

// The file system is made directly on the file, without a partition table, so the volume starts at
// byte 0.
std::string make_exfat_image(const TempDir& dir, const char* name) {
    std::string img = dir.file(name);
    EXPECT_EQ(run("truncate -s 300M " + shq(img)).status, 0);
    CmdResult mk = run("mkfs.exfat " + shq(img));
    EXPECT_EQ(mk.status, 0) << mk.out;
    return img;
}

// With the default mode an existing name gives FR_EXIST, which makes this a test for name clashes
// as well. The result of f_close counts too, because closing is what writes the file's directory
// entry back.
FRESULT create(const std::string& path, BYTE mode = FA_WRITE | FA_CREATE_NEW) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (r == FR_OK) r = f_close(&f);
    return r;
}

// A lookup of `stored` in another case finds it (stat gives the stored name on
// exFAT; on FAT, as upstream, the name looked up).
void expect_found(const std::string& lookup, const std::string& stored, bool exfat = true) {
    FILINFO fi;
    // A fatal assertion leaves only this helper; the calling test carries on with its next name.
    ASSERT_EQ(f_stat(("0:/" + lookup).c_str(), &fi), FR_OK) << lookup;
    EXPECT_EQ(std::string(fi.fname), exfat ? stored : lookup) << lookup;
    FIL f;
    EXPECT_EQ(f_open(&f, ("0:/" + lookup).c_str(), FA_READ), FR_OK) << lookup;
    f_close(&f);
    // Creating under the other spelling has to hit the existing entry. If the lookup missed it, a
    // second file with an equivalent name would appear.
    EXPECT_EQ(create("0:/" + lookup), FR_EXIST) << lookup;
}

TEST(ExfatNames, WrittenByAnotherImplementationOnMkfsExfatVolumeOpenInEitherCase) {
    TempDir dir;
    std::string img = make_exfat_image(dir, "vol.img");
    std::string cmd = "python3 " + shq(peer_script()) + " create " + shq(img) + " 0";
    for (const CasePair& n : kNames) cmd += " " + shq(n.lower);
    CmdResult w = run(cmd);
    ASSERT_EQ(w.status, 0) << w.out;
    ASSERT_EQ(fsck_exfat(img), ""); // the peer's hashes agree with the volume's table
    {
        VolumePartition whole(0);
        Card card(img);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        for (const CasePair& n : kNames) {
            expect_found(n.lower, n.lower);
            expect_found(n.upper, n.lower);
        }
        // Deleting through the upper-case spelling must remove the entries stored in the other
        // case; the directory read below then has to find nothing.
        for (const CasePair& n : kNames) EXPECT_EQ(f_unlink((std::string("0:/") + n.upper).c_str()), FR_OK) << n.upper;
        DIR d;
        FILINFO fi;
        ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
        ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
        // f_readdir reports the end of a directory as FR_OK with an empty name.
        EXPECT_STREQ(fi.fname, "");
        f_closedir(&d);
        f_mount(nullptr, "0:", 0);
    }
    EXPECT_EQ(fsck_exfat(img), "");
    EXPECT_TRUE(peer_names(img, 0).empty());
}

// The library writes in upper case; fsck.exfat checks the hashes, the peer
// reads the names back, and lookups in lower case find them.
void library_writes_upper(const std::string& img, uint32_t offset_sectors) {
    {
        Card card(img);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        EXPECT_EQ(card.fs(0)->fs_type, FS_EXFAT);
        // All names are created before the first lookup, so each lookup has to pick its file out
        // of the full directory.
        for (const CasePair& n : kNames) ASSERT_EQ(create(std::string("0:/") + n.upper), FR_OK) << n.upper;
        for (const CasePair& n : kNames) expect_found(n.lower, n.upper);
        f_mount(nullptr, "0:", 0);
    }
    // Sets make the comparison independent of directory order.
    std::set<std::string> want, got;
    for (const CasePair& n : kNames) want.insert(n.upper);
    // The cast comes before the multiplication: in 32 bits the byte offset would wrap to 0 at
    // 8388608 sectors (4 GiB).
    for (const std::string& s : peer_names(img, (uint64_t)offset_sectors * 512)) got.insert(s);
    EXPECT_EQ(got, want);
}

TEST(ExfatNames, WrittenByTheLibraryOnMkfsExfatVolumePassFsckAndOpenInEitherCase) {
    TempDir dir;
    std::string img = make_exfat_image(dir, "vol.img");
    VolumePartition whole(0);
    library_writes_upper(img, 0);
    EXPECT_EQ(fsck_exfat(img), "");
}

TEST(ExfatNames, WrittenByTheLibraryOnItsOwnVolumePassFsckAndOpenInEitherCase) {
    TempDir dir;
    std::string img = dir.file("card.img");
    {
        Card card(img, 1100000);
        ASSERT_EQ(card_layout(524288, FM_EXFAT), FR_OK);
    }
    // The partition start is read from the MBR after formatting, so the peer looks for the volume
    // where the layout really put it.
    library_writes_upper(img, mbr_partition(img, 1).start);
    EXPECT_EQ(fsck_partition(img, mbr_partition(img, 1), true, dir.file("part.img")), "");
}

TEST(FatNames, OtherCaseNamesTheSameFile) {
    TempDir dir;
    std::string img = dir.file("card.img");
    {
        Card card(img, 400000);
        ASSERT_EQ(card_layout(131072, FM_ANY), FR_OK);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        EXPECT_EQ(card.fs(0)->fs_type, FS_FAT16);
        for (const CasePair& n : kNames) ASSERT_EQ(create(std::string("0:/") + n.lower), FR_OK) << n.lower;
        for (const CasePair& n : kNames) expect_found(n.upper, n.lower, false);
        // On FAT, f_stat echoes the name looked up, so only a directory listing shows that the
        // stored spelling survived.
        std::set<std::string> want, listed;
        for (const CasePair& n : kNames) want.insert(n.lower);
        DIR d;
        FILINFO fi;
        ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
        while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) listed.insert(fi.fname);
        f_closedir(&d);
        EXPECT_EQ(listed, want);
        EXPECT_EQ(create("0:/Ⲁ.txt"), FR_OK);
        EXPECT_EQ(create("0:/ⲁ.txt"), FR_EXIST);
        // Files and directories share one set of names, so a directory clashes with the file too,
        // here with both the stem and the extension in another case than stored.
        EXPECT_EQ(f_mkdir("0:/ⲁ.TXT"), FR_EXIST);
        f_mount(nullptr, "0:", 0);
    }
    EXPECT_EQ(fsck_partition(img, mbr_partition(img, 1), false, dir.file("part.img")), "");
}

// ---- the whole mapping ----------------------------------------------------------

// The up-case table of an exFAT volume at byte `offset` of `image`: raw bytes.
std::string upcase_table_bytes(const std::string& image, uint64_t offset) {
    std::ifstream f(image, std::ios::binary);
    // Positions are relative to the volume. The result has n bytes whatever is read; bytes past
    // the end of the image stay zero.
    auto at = [&](uint64_t pos, size_t n) {
        std::string b(n, '\0');
        f.seekg((std::streamoff)(offset + pos));
        f.read(b.data(), (std::streamsize)n);
        return b;
    };
    // Little-endian. Each char goes through uint8_t first, since a signed 0x90 would otherwise
    // widen to 0xFFFFFF90 and spoil the higher bytes.
    auto u32 = [](const std::string& b, size_t i) {
        return (uint32_t)(uint8_t)b[i] | (uint32_t)(uint8_t)b[i + 1] << 8 | (uint32_t)(uint8_t)b[i + 2] << 16 |
               (uint32_t)(uint8_t)b[i + 3] << 24;
    };
    std::string boot = at(0, 512);
    // The boot sector stores the cluster size as a shift of 512-byte sectors: 3 gives 4096 bytes.
    uint64_t cluster = 512ull << (uint8_t)boot[109];
    uint64_t heap = (uint64_t)u32(boot, 88) * 512;
    // Cluster numbers start at 2, so with 4096-byte clusters, cluster 5 lies 12288 bytes into the
    // heap.
    std::string root = at(heap + (u32(boot, 96) - 2) * cluster, 512);
    // Looks through the first 16 directory entries of 32 bytes for the up-case table's entry,
    // which holds the first cluster and the length in bytes. The table is read as one run from
    // there, without following a cluster chain.
    for (size_t i = 0; i < 512; i += 32) {
        if ((uint8_t)root[i] == 0x82) return at(heap + (u32(root, i + 20) - 2) * cluster, u32(root, i + 24));
    }
    return "";
}

std::vector<WCHAR> expand_table(const std::string& raw) {
    std::vector<WCHAR> w, map;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) w.push_back((WCHAR)((uint8_t)raw[i] | (uint8_t)raw[i + 1] << 8));
    // The index in the map is the character and the value its upper case. The word 0xFFFF followed
    // by a count stands for that many characters mapping to themselves: 0xFFFF, 0x0061, 0x0041
    // fills 0 to 0x60 with their own values, then maps 0x61 to 0x41. A 0xFFFF as the last word has
    // no count and is an ordinary value.
    for (size_t i = 0; i < w.size() && map.size() < 0x10000; i++) {
        if (w[i] == 0xFFFF && i + 1 < w.size()) {
            for (WCHAR k = w[++i]; k; k--) map.push_back((WCHAR)map.size());
        } else {
            map.push_back(w[i]);
        }
    }
    return map;
}

// One 16-bit unit needs three bytes at most. U+0219 takes the middle branch and gives C8 99;
// U+2C80 takes the last and gives E2 B2 80.
std::string utf8(WCHAR c) {
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6);
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xE0 | c >> 12);
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

TEST(UpcaseTable, FormattedExfatVolumesCarryTheTableMkfsExfatWrites) {
    TempDir dir;
    std::string theirs = upcase_table_bytes(make_exfat_image(dir, "theirs.img"), 0);
    std::string img = dir.file("card.img");
    {
        Card card(img, 1100000);
        ASSERT_EQ(card_layout(524288, FM_EXFAT), FR_OK);
    }
    for (int n = 1; n <= 2; n++) {
        std::string ours = upcase_table_bytes(img, (uint64_t)mbr_partition(img, n).start * 512);
        // The fixed size also rules out two empty strings, which upcase_table_bytes returns when
        // it finds no table and which would compare equal below.
        EXPECT_EQ(ours.size(), 5836u) << "partition " << n;
        EXPECT_TRUE(ours == theirs) << "partition " << n;
    }
}

// Every character with an upper case, in a name, is found by the name in
// upper case (and by its other lower-case forms) on FAT and exFAT; the
// expected mapping is the table mkfs.exfat writes.
class EveryCasedCharacter : public ::testing::TestWithParam<BYTE> {};

TEST_P(EveryCasedCharacter, IsFoundThroughItsUpperCase) {
    TempDir dir;
    std::vector<WCHAR> up = expand_table(upcase_table_bytes(make_exfat_image(dir, "theirs.img"), 0));
    // A table that was not found expands to an empty map, so this stops the test before up is
    // indexed.
    ASSERT_EQ(up.size(), 0x10000u);
    std::map<WCHAR, std::vector<WCHAR>> lowers; // upper case -> its lower-case forms
    // ASCII is left out. Several characters may share one upper case, hence a list for each; the
    // ascending scan makes forms[0] the lowest code.
    for (uint32_t c = 0x80; c < 0x10000; c++) {
        if (up[c] != c) lowers[up[c]].push_back((WCHAR)c);
    }
    ASSERT_GT(lowers.size(), 700u);
    std::string img = dir.file("card.img");
    {
        Card card(img, 1300000);
        ASSERT_EQ(card_layout(1200000, GetParam()), FR_OK);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        ASSERT_EQ(f_mkdir("0:/cased"), FR_OK);
        int i = 0;
        for (const auto& [upper, forms] : lowers) {
            // The running number makes each group's name unique, so a hit can come only from this
            // group's file and a wrong mapping cannot collide with another group.
            std::string base = "0:/cased/" + std::to_string(i++) + " ";
            // Only the first form is stored; the upper case and the remaining forms must all lead
            // to this one file.
            ASSERT_EQ(create(base + utf8(forms[0])), FR_OK) << std::hex << forms[0];
            FILINFO fi;
            EXPECT_EQ(f_stat((base + utf8(upper)).c_str(), &fi), FR_OK) << std::hex << forms[0] << " " << upper;
            for (WCHAR other : forms) {
                EXPECT_EQ(f_stat((base + utf8(other)).c_str(), &fi), FR_OK) << std::hex << other;
            }
        }
        f_mount(nullptr, "0:", 0);
    }
    EXPECT_EQ(fsck_partition(img, mbr_partition(img, 1), GetParam() == FM_EXFAT, dir.file("part.img")), "");
}

INSTANTIATE_TEST_SUITE_P(Types, EveryCasedCharacter, ::testing::Values(FM_FAT32, FM_EXFAT),
                         [](const ::testing::TestParamInfo<BYTE>& i) {
                             // The returned text becomes the end of the test's name, where
                             // googletest accepts no spaces or punctuation and needs a different
                             // name for each parameter.
                             return std::string(i.param == FM_EXFAT ? "Exfat" : "Fat32");
                         });

} // namespace
