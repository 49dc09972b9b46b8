/*
 * Runs scripts of file-system operations and checks the text rows that come back. ops_generate
 * draws a random script and, while applying each operation to an in-memory tree, writes down the
 * row it predicts. ops_run_library carries out the same lines through FatFs calls, and
 * ops_run_oracle passes them to a Node.js program working on a copy of the image. The comparison
 * functions pair rows purely by position, so the runners and the model must agree on the number of
 * rows and on their exact text. ops_compare_model first sorts listings and trees, while
 * ops_compare_exact also holds the two sides to the same order.
 */
#include "fatfs_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "fatfs_test_support.h"
#include "ff.h"

namespace fattest {

// Two lower-case digits per byte, high half first, so "a/" becomes "612f". The unsigned loop
// variable matters: a negative char shifted right would index before the digit table.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Hex keeps names with spaces in one word, since words() splits script lines at white space.
std::string op_path(const char* op, const std::string& path) { return std::string(op) + " " + hex(path); }

namespace {

// Reverses hex(). The bound i + 1 < size skips an odd last digit and avoids the wrap-around that
// size() - 1 would give for an empty string.
std::string unhex(const std::string& h) {
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return r;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string t;
    while (in >> t) w.push_back(t);
    return w;
}

// Pads to eight digits, so hashes with leading zeros keep the same width and rows can be compared
// as plain text.
std::string fnv_text(const uint8_t* p, size_t n) {
    char b[16];
    snprintf(b, sizeof b, "%08" PRIx32, ops_fnv(p, n));
    return b;
}

// Depth-first dump: a directory's own row comes before the rows of its contents, as in
// Model::tree. A directory that cannot be opened adds a row with its error code and the walk goes
// on with the next one.
void lib_walk(const std::string& p, Results& rows) {
    DIR dir;
    FRESULT r = f_opendir(&dir, p.c_str());
    if (r != FR_OK) {
        rows.push_back("tree " + p + " opendir " + std::to_string(r));
        return;
    }
    // The names are gathered first and the directory closed, so the recursion below never holds
    // more than one DIR open, however deep the tree is.
    std::vector<std::pair<std::string, bool>> names;
    FILINFO fi;
    while (f_readdir(&dir, &fi) == FR_OK && fi.fname[0]) names.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
    f_closedir(&dir);
    std::vector<uint8_t> buf(1 << 16);
    for (const auto& [name, is_dir] : names) {
        // The walk starts at "0:/", which already ends in a slash; deeper paths do not and need
        // one added.
        std::string child = (p.back() == '/') ? p + name : p + "/" + name;
        if (is_dir) {
            rows.push_back("tree " + child + " d");
            lib_walk(child, rows);
            continue;
        }
        FIL f;
        f_open(&f, child.c_str(), FA_READ);
        uint64_t size = f_size(&f);
        // ops_fnv cannot continue from an earlier hash, so the whole file is collected before
        // hashing. The row shows the size from f_size, while the hash covers the bytes actually
        // read.
        std::vector<uint8_t> all;
        UINT br;
        while (f_read(&f, buf.data(), (UINT)buf.size(), &br) == FR_OK && br > 0) all.insert(all.end(), buf.begin(), buf.begin() + br);
        f_close(&f);
        rows.push_back("tree " + child + " f " + std::to_string(size) + " " + fnv_text(all.data(), all.size()));
    }
}

} // namespace

// The i >> 9 term makes neighbouring 512-byte blocks differ. Since 512 * 7 is a multiple of 256,
// the other terms alone would repeat in each block. With seed 1, byte 0 is 31 and byte 512 is 32,
// so a misplaced sector changes the hash.
void ops_pattern(uint8_t* out, uint32_t len, uint32_t seed) {
    for (uint32_t i = 0; i < len; i++) out[i] = (uint8_t)((seed * 31 + i * 7 + (i >> 9)) & 0xFF);
}

// 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. With n equal to 0 the pointer is
// not read and the result is 811c9dc5, the hash shown in rows for empty files and failed reads.
uint32_t ops_fnv(const uint8_t* p, size_t n) {
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

// Each non-blank script line adds exactly one row, except "tree", which adds one per entry and so
// none on an empty volume. The mount row comes first and belongs to no script line.
Results ops_run_library(FATFS* fs, const Script& script) {
    Results out;
    // Static storage starts zeroed and keeps its state from one call to the next, so a slot may
    // still hold what an earlier script left there.
    static FIL files[64];
    std::vector<uint8_t> buf(1 << 16);
    // The last argument 1 mounts at once, so a bad volume shows up in this row and not in the
    // first file operation.
    out.push_back("mount " + std::to_string(f_mount(fs, "0:", 1)));
    for (const std::string& line : script) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string& op = w[0];
        // Slot numbers wrap at 64, so slot 65 is slot 1.
        auto slot = [&]() -> FIL* { return &files[std::stoi(w[1]) % 64]; };
        // Takes the word index because the path is word 3 of "open" but word 1 elsewhere. A
        // missing word gives just "0:".
        auto path = [&](size_t i) { return "0:" + (i < w.size() ? unhex(w[i]) : std::string()); };
        char row[128];
        if (op == "open") {
            out.push_back("open " + w[1] + " " + std::to_string(f_open(slot(), path(3).c_str(), (BYTE)std::stoi(w[2]))));
        } else if (op == "write") {
            // The length must fit the 65536-byte buffer; ops_generate stays below 60000 for writes
            // and below 65536 for reads.
            uint32_t len = (uint32_t)std::stoul(w[2]);
            ops_pattern(buf.data(), len, (uint32_t)std::stoul(w[3]));
            UINT bw = 0;
            FRESULT r = f_write(slot(), buf.data(), len, &bw);
            out.push_back("write " + w[1] + " " + std::to_string(r) + " " + std::to_string(r == FR_OK ? bw : 0));
        } else if (op == "read") {
            UINT br = 0;
            FRESULT r = f_read(slot(), buf.data(), (UINT)std::stoul(w[2]), &br);
            // A failed read counts as no bytes, so the hash does not depend on what was left in
            // the buffer.
            if (r != FR_OK) br = 0;
            out.push_back("read " + w[1] + " " + std::to_string(r) + " " + std::to_string(br) + " " + fnv_text(buf.data(), br));
        } else if (op == "seek") {
            FIL* f = slot();
            FRESULT r = f_lseek(f, std::stoull(w[2]));
            // Position and size are read back after the call, so a seek that was clipped or that
            // enlarged the file is visible in the row.
            snprintf(row, sizeof row, "seek %s %d %" PRIu64 " %" PRIu64, w[1].c_str(), (int)r, (uint64_t)f_tell(f),
                     (uint64_t)f_size(f));
            out.push_back(row);
        } else if (op == "trunc") {
            FIL* f = slot();
            FRESULT r = f_truncate(f);
            snprintf(row, sizeof row, "trunc %s %d %" PRIu64, w[1].c_str(), (int)r, (uint64_t)f_size(f));
            out.push_back(row);
        } else if (op == "sync") {
            out.push_back("sync " + w[1] + " " + std::to_string(f_sync(slot())));
        } else if (op == "close") {
            out.push_back("close " + w[1] + " " + std::to_string(f_close(slot())));
        } else if (op == "mkdir") {
            out.push_back("mkdir " + std::to_string(f_mkdir(path(1).c_str())));
        } else if (op == "unlink") {
            out.push_back("unlink " + std::to_string(f_unlink(path(1).c_str())));
        } else if (op == "stat") {
            FILINFO fi;
            FRESULT r = f_stat(path(1).c_str(), &fi);
            if (r != FR_OK) {
                out.push_back("stat " + std::to_string(r));
            } else if (fi.fattrib & AM_DIR) {
                out.push_back("stat 0 d");
            } else {
                // The size comes from the directory entry, which for an open file can lag behind
                // its real length. The model follows this with Node::synced.
                out.push_back("stat 0 f " + std::to_string(fi.fsize));
            }
        } else if (op == "opendir") {
            DIR d;
            FRESULT r = f_opendir(&d, path(1).c_str());
            if (r == FR_OK) f_closedir(&d);
            out.push_back("opendir " + std::to_string(r));
        } else if (op == "ls") {
            DIR d;
            FRESULT r = f_opendir(&d, path(1).c_str());
            std::string names;
            if (r == FR_OK) {
                FILINFO fi;
                bool first = true;
                while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
                    names += (first ? "" : "|") + std::string(fi.fname) + ((fi.fattrib & AM_DIR) ? "/" : "");
                    first = false;
                }
                f_closedir(&d);
            }
            out.push_back("ls " + std::to_string(r) + " " + names);
        } else if (op == "remount") {
            // Unregistering the volume first makes the next mount read its structures from the
            // drive again instead of relying on state kept in fs.
            f_mount(nullptr, "0:", 0);
            out.push_back("remount " + std::to_string(f_mount(fs, "0:", 1)));
        } else if (op == "free") {
            DWORD n = 0;
            FATFS* pfs;
            FRESULT r = f_getfree("0:", &n, &pfs);
            out.push_back("free " + std::to_string(r) + " " + std::to_string(r == FR_OK ? n : 0));
        } else if (op == "label") {
            // Sets the label and reads it back, reporting both result codes. Without a text word
            // the name is only "0:", which asks FatFs to remove the label.
            FRESULT r = f_setlabel(("0:" + unhex(w.size() > 1 ? w[1] : "")).c_str());
            char lab[40] = "";
            FRESULT g = f_getlabel("0:", lab, nullptr);
            out.push_back("label " + std::to_string(r) + " " + std::to_string(g) + " " + hex(lab));
        } else if (op == "tree") {
            lib_walk("0:/", out);
        } else {
            // Even an unknown operation gives a row, which keeps later rows lined up with their
            // script lines.
            out.push_back("unknown " + op);
        }
    }
    return out;
}

namespace {

// The environment variable, when set, takes precedence over the folder fixed at build time.
std::string oracle_dir() {
    if (const char* e = getenv("FATFS_JS_FATFS_DIR")) return e;
    return K47_JS_FATFS_DIR;
}

std::string oracle_script() { return std::string(FATFS_TEST_SOURCE_DIR) + "/oracle/fatfs_oracle.mjs"; }

} // namespace

// The file check comes first, so node is started only when the module is there.
bool oracle_available() {
    return std::filesystem::exists(oracle_dir() + "/dist/fatfs.js") && run("node --version").status == 0;
}

// args is joined to the command as it stands, so callers quote their own paths, as ops_run_oracle
// does. A missing tool and a non-zero exit both give nullopt.
std::optional<std::string> oracle_call(const std::string& args) {
    if (!oracle_available()) return std::nullopt;
    CmdResult r = run("node " + shq(oracle_script()) + " " + shq(oracle_dir()) + " " + args);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

// Works on a copy because the script changes the volume, and the caller's image must stay as it
// was. A failed copy gives nullopt too, just like a failed oracle run.
std::optional<Results> ops_run_oracle(const std::string& image, const Script& script) {
    TempDir dir;
    std::string copy = dir.file("oracle.img");
    std::string sfile = dir.file("script.txt");
    if (run("cp --sparse=always " + shq(image) + " " + shq(copy)).status != 0) return std::nullopt;
    {
        std::ofstream s(sfile);
        for (const std::string& l : script) s << l << "\n";
    }
    auto out = oracle_call("run " + shq(copy) + " " + shq(sfile));
    if (!out) return std::nullopt;
    Results r;
    std::istringstream in(*out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) r.push_back(line);
    }
    return r;
}

// ---- the model ----------------------------------------------------------------

namespace {

// One file or directory of the model. A directory owns its children through kids, and parent is a
// plain back pointer. Nodes live on the heap, so pointers held by a Handle stay valid when a kids
// vector grows.
struct Node {
    bool dir = false;
    std::string name;
    std::string data;
    // As long as data at all times, with '1' for a defined byte and '0' for one that a seek past
    // the end brought in without writing it.
    std::string known; // per byte: 1 when its value is defined
    // Size the directory entry is expected to show: updated by sync and close, and set to 0 when
    // the file is created or overwritten. "stat" predicts this value, not data.size().
    uint64_t synced = 0;
    std::vector<std::unique_ptr<Node>> kids;
    Node* parent = nullptr;
};

// Letters beyond ASCII that the names use, lower and upper case (UTF-8).
const std::pair<const char*, const char*> kCasePairs[] = {
    {"é", "É"}, {"ș", "Ș"}, {"ț", "Ț"}, {"ă", "Ă"}, {"ư", "Ư"}, {"ờ", "Ờ"}, {"ƀ", "Ƀ"},
    {"ɓ", "Ɓ"}, {"ǆ", "Ǆ"}, {"ⲁ", "Ⲁ"}, {"ⲃ", "Ⲃ"}, {"ⰰ", "Ⰰ"}, {"ⴀ", "Ⴀ"},
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// tolower works byte by byte and handles the ASCII letters; the multi-byte letters are then
// swapped as whole UTF-8 sequences from kCasePairs.
std::string to_lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    for (const auto& [lower, upper] : kCasePairs) s = replace_all(s, upper, lower);
    return s;
}

std::string to_upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    for (const auto& [lower, upper] : kCasePairs) s = replace_all(s, lower, upper);
    return s;
}

std::string fold(const std::string& s) { return to_lower(s); }

// Model side of one script slot. pos never passes the size of the node: seeks enlarge or clip
// first, truncation cuts at pos, and a file is open in only one slot at a time. node may dangle
// once open is false, so open is tested before it is used.
struct Handle {
    Node* node = nullptr;
    uint64_t pos = 0;
    int mode = 0;
    bool open = false;
    // Set by the first attempt to open the slot, even a failed one, and never cleared.
    bool used = false;
};

class Model {
public:
    Model() { root_.dir = true; }

    // Parent directory of `path` and the last component; result FR_OK or FR_NO_PATH.
    FRESULT parent(const std::string& path, Node** dir, std::string* leaf) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : path) {
            if (c == '/') {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
        Node* d = &root_;
        // Every component but the last must be an existing directory. On FR_NO_PATH the outputs
        // are left unset, so callers test the result before using them. Empty components are
        // dropped, so "/a//b" means "a" and "b".
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            Node* n = child(d, parts[i]);
            if (!n || !n->dir) return FR_NO_PATH;
            d = n;
        }
        *dir = d;
        *leaf = parts.empty() ? "" : parts.back();
        return FR_OK;
    }

    // Names match without regard to case but keep the spelling they were created with: "readme"
    // finds "README". Returns nullptr when there is no match.
    static Node* child(Node* d, const std::string& name) {
        for (auto& k : d->kids) {
            if (fold(k->name) == fold(name)) return k.get();
        }
        return nullptr;
    }

    // Does not look for duplicates, so callers first make sure that child() finds nothing.
    Node* add(Node* d, const std::string& name, bool dir) {
        auto n = std::make_unique<Node>();
        n->dir = dir;
        n->name = name;
        n->parent = d;
        d->kids.push_back(std::move(n));
        return d->kids.back().get();
    }

    // Destroys the node and everything below it. The node must have a parent, which rules out the
    // root, and no open Handle may point into it.
    static void remove(Node* n) {
        auto& v = n->parent->kids;
        v.erase(std::find_if(v.begin(), v.end(), [&](auto& k) { return k.get() == n; }));
    }

    void tree(Node* d, const std::string& p, Results& rows) {
        for (auto& k : d->kids) {
            std::string child = (p.back() == '/') ? p + k->name : p + "/" + k->name;
            if (k->dir) {
                rows.push_back("tree " + child + " d");
                tree(k.get(), child, rows);
            } else {
                // A single undefined byte makes the hash unpredictable, so the row ends in "*"
                // while its path and size are still checked. An empty file counts as fully known.
                bool all_known = k->known.find('0') == std::string::npos;
                rows.push_back("tree " + child + " f " + std::to_string(k->data.size()) + " " +
                               (all_known ? fnv_text((const uint8_t*)k->data.data(), k->data.size()) : "*"));
            }
        }
    }

    Node root_;
};

// A short list makes repeated use of a name likely, which is what produces existing files, clashes
// and lookups in another case. A non-ASCII letter that is not in kCasePairs would keep its case in
// vary_case.
const char* const kNames[] = {
    "alpha.txt", "Beta.TXT", "gamma", "a long file name with spaces.dat", "Long Name 1.txt", "Long Name 2.txt",
    "Long Name 3.txt", "Long Name 4.txt", "Long Name 5.txt", "Long Name 6.txt", "Long Name 7.txt", "x",
    "README", "data.bin", "notes.md", "caf\xc3\xa9 menu.txt", "dir one", "Sub", "more.dirs.here", "z9",
    "Bucureșți.txt", "țară", "Trường dir", "ⲁⲃ notes.md", "ⰰ.bin", "ⴀ data", "ƀɓǆ",
};

// A quarter of the names become upper case, a quarter lower case, and half stay as they are.
std::string vary_case(std::mt19937& rng, std::string s) {
    switch (rng() % 4) {
    case 0:
        s = to_upper(s);
        break;
    case 1:
        s = to_lower(s);
        break;
    default:
        break;
    }
    return s;
}

} // namespace

// Each round draws an operation, applies it to the model and records script line and predicted row
// together. Rounds whose outcome the model does not cover are skipped with continue, so the script
// can hold fewer than count operations. The same arguments give the same script.
Generated ops_generate(uint32_t seed, size_t count, size_t batch) {
    std::mt19937 rng(seed);
    Model m;
    Generated g;
    Handle h[4];
    g.expected.push_back("mount 0");
    auto emit = [&](const std::string& line, const std::string& want) {
        g.script.push_back(line);
        g.expected.push_back(want);
    };
    // Plain modulo on mt19937, whose sequence the C++ standard fixes; the standard distributions
    // may differ between libraries and would change the script for a seed. n must not be 0.
    auto rnd = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    std::vector<std::string> dirs = {""};
    // Rebuilt before each use, since directories come and go. The root is the empty string, so
    // joining with "/" gives "/name", and the list is never empty.
    auto collect_dirs = [&]() {
        dirs.clear();
        std::vector<std::pair<Node*, std::string>> st = {{&m.root_, ""}};
        while (!st.empty()) {
            auto [n, p] = st.back();
            st.pop_back();
            dirs.push_back(p);
            for (auto& k : n->kids) {
                if (k->dir) st.push_back({k.get(), p + "/" + k->name});
            }
        }
    };
    auto random_path = [&]() {
        collect_dirs();
        std::string base = dirs[rnd((uint32_t)dirs.size())];
        // No entry of kNames has this name, so about one path in twenty leads to FR_NO_PATH.
        if (rnd(20) == 0) base += "/missing dir";
        std::string name = vary_case(rng, kNames[rnd(sizeof kNames / sizeof kNames[0])]);
        return base + "/" + name;
    };
    auto is_open = [&](Node* n) {
        for (auto& x : h) {
            if (x.open && x.node == n) return true;
        }
        return false;
    };
    // Climbs from each open file to the root, so it finds open files at any depth below n, and n
    // itself.
    auto open_below = [&](Node* n) {
        for (auto& x : h) {
            for (Node* p = x.open ? x.node : nullptr; p; p = p->parent) {
                if (p == n) return true;
            }
        }
        return false;
    };
    // Callers pass only open slots. Closing writes the final size to the directory entry, hence
    // the update of synced.
    auto close_slot = [&](int s) {
        if (h[s].open) h[s].node->synced = h[s].node->data.size();
        h[s].open = false;
        emit("close " + std::to_string(s), "close " + std::to_string(s) + " 0");
    };
    for (size_t i = 0; i < count; i++) {
        // With batch 50, rounds 49, 99 and so on dump the tree in place of an operation; 0 turns
        // the dumps off. Files are closed first because the library's walk opens them again and
        // depends on the sizes in the directory.
        if (batch && i % batch == batch - 1) {
            for (int s = 0; s < 4; s++) {
                if (h[s].open) close_slot(s);
            }
            Results rows;
            m.tree(&m.root_, "0:/", rows);
            g.script.push_back("tree");
            g.expected.insert(g.expected.end(), rows.begin(), rows.end());
            continue;
        }
        uint32_t pick = rnd(100);
        int s = (int)rnd(4);
        std::string ss = std::to_string(s);
        Handle& hd = h[s];
        // For a closed slot, the picks 0 to 64 (write to close) turn into a close in one case of
        // ten and an open otherwise.
        if (!hd.open && pick < 65) pick = rnd(10) == 0 ? 60 : 70; // mostly open a closed slot
        if (pick < 28 && hd.open) { // write
            uint32_t len = rnd(8) == 0 ? rnd(60000) : rnd(1600);
            uint32_t sd = rnd(1000);
            // Result 7 is FR_DENIED: the slot was opened without write access, and the model stays
            // unchanged.
            if (!(hd.mode & FA_WRITE)) {
                emit("write " + ss + " " + std::to_string(len) + " " + std::to_string(sd), "write " + ss + " 7 0");
                continue;
            }
            std::string bytes(len, 0);
            ops_pattern((uint8_t*)bytes.data(), len, sd);
            Node* n = hd.node;
            // Because pos is never beyond the end, all bytes added here lie inside the range being
            // written, so marking them '1' is right.
            if (n->data.size() < hd.pos + len) {
                n->data.resize(hd.pos + len);
                n->known.resize(hd.pos + len, '1');
            }
            n->data.replace(hd.pos, len, bytes);
            n->known.replace(hd.pos, len, std::string(len, '1'));
            hd.pos += len;
            emit("write " + ss + " " + std::to_string(len) + " " + std::to_string(sd),
                 "write " + ss + " 0 " + std::to_string(len));
        } else if (pick < 38 && hd.open) { // read
            uint32_t len = rnd(4) == 0 ? rnd(65536) : rnd(2000);
            if (!(hd.mode & FA_READ)) {
                emit("read " + ss + " " + std::to_string(len), "read " + ss + " 7 0 " + fnv_text(nullptr, 0));
                continue;
            }
            Node* n = hd.node;
            uint64_t avail = n->data.size() - hd.pos;
            uint32_t got = (uint32_t)std::min<uint64_t>(len, avail);
            // The hash is predicted only if every byte read is defined; otherwise the row ends in
            // "*". The count is checked either way, and pos advances by it.
            bool known = n->known.compare(hd.pos, got, std::string(got, '1')) == 0;
            std::string sum = known ? fnv_text((const uint8_t*)n->data.data() + hd.pos, got) : "*";
            hd.pos += got;
            emit("read " + ss + " " + std::to_string(len), "read " + ss + " 0 " + std::to_string(got) + " " + sum);
        } else if (pick < 48 && hd.open) { // seek
            Node* n = hd.node;
            uint64_t size = n->data.size();
            uint64_t ofs;
            switch (rnd(4)) {
            case 0: ofs = size; break;
            case 1: ofs = size + rnd(20000); break;
            default: ofs = size ? rnd((uint32_t)size + 1) : 0; break;
            }
            // FatFs clips a seek past the end when the file is not writable. Clipping the offset
            // beforehand keeps the script line and the predicted row the same.
            if (ofs > size && !(hd.mode & FA_WRITE)) ofs = size;
            // On a writable file, the seek itself enlarges the file. The new bytes hold whatever
            // the clusters contained, so they are marked '0' until written.
            if (ofs > size) {
                n->data.resize(ofs);
                n->known.resize(ofs, '0');
            }
            hd.pos = ofs;
            emit("seek " + ss + " " + std::to_string(ofs),
                 "seek " + ss + " 0 " + std::to_string(ofs) + " " + std::to_string(n->data.size()));
        } else if (pick < 53 && hd.open) { // truncate
            Node* n = hd.node;
            if (!(hd.mode & FA_WRITE)) {
                emit("trunc " + ss, "trunc " + ss + " 7 " + std::to_string(n->data.size()));
                continue;
            }
            if (hd.pos < n->data.size()) {
                n->data.resize(hd.pos);
                n->known.resize(hd.pos);
            }
            emit("trunc " + ss, "trunc " + ss + " 0 " + std::to_string(n->data.size()));
        } else if (pick < 57 && hd.open) { // sync
            hd.node->synced = hd.node->data.size();
            emit("sync " + ss, "sync " + ss + " 0");
        } else if (pick < 65) { // close (also of a closed slot: an invalid object)
            // Result 9, FR_INVALID_OBJECT, is predicted only for slots this script has already
            // tried to open, since the library's slots outlive a single script.
            if (!hd.used) continue;
            if (hd.open) {
                close_slot(s);
            } else {
                emit("close " + ss, "close " + ss + " 9");
            }
        } else if (pick < 80) { // open
            if (hd.open) continue;
            std::string p = random_path();
            static const int kModes[] = {FA_OPEN_EXISTING, FA_CREATE_NEW, FA_CREATE_ALWAYS, FA_OPEN_ALWAYS,
                                         FA_OPEN_APPEND};
            // The access part is 1, 2 or 3, that is FA_READ, FA_WRITE or both. FA_OPEN_APPEND with
            // both gives 48 | 3 = 51.
            int mode = kModes[rnd(5)] | (int)(1 + rnd(3)); // read, write or both
            Node* d;
            std::string leaf;
            FRESULT r = m.parent(p, &d, &leaf);
            Node* n = r == FR_OK ? Model::child(d, leaf) : nullptr;
            if (n && is_open(n)) continue; // one open per file
            if (r == FR_OK) {
                // FA_OPEN_APPEND includes the FA_OPEN_ALWAYS bit, so append modes create missing
                // files as well.
                bool create = mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
                // The directory test comes before the FR_EXIST test: FA_CREATE_NEW on a
                // directory's name is predicted as FR_DENIED.
                if (n && n->dir) {
                    r = create ? FR_DENIED : FR_NO_FILE;
                } else if (n) {
                    if (mode & FA_CREATE_NEW) r = FR_EXIST;
                } else {
                    r = create ? FR_OK : FR_NO_FILE;
                    if (create) n = m.add(d, leaf, false);
                }
            }
            hd.used = true;
            if (r == FR_OK) {
                if ((mode & FA_CREATE_ALWAYS) && !(mode & FA_CREATE_NEW)) {
                    n->data.clear();
                    n->known.clear();
                    n->synced = 0;
                }
                hd.node = n;
                hd.mode = mode;
                hd.open = true;
                // The whole mask is compared because FA_OPEN_ALWAYS shares a bit with it: 16 & 48
                // is 16, not 48, so that mode starts at position 0.
                hd.pos = ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) ? n->data.size() : 0;
            }
            emit("open " + ss + " " + std::to_string(mode) + " " + hex(p), "open " + ss + " " + std::to_string(r));
        } else if (pick < 88) { // mkdir
            std::string p = random_path();
            Node* d;
            std::string leaf;
            FRESULT r = m.parent(p, &d, &leaf);
            if (r == FR_OK) {
                if (Model::child(d, leaf)) {
                    r = FR_EXIST;
                } else {
                    m.add(d, leaf, true);
                }
            }
            emit(op_path("mkdir", p), "mkdir " + std::to_string(r));
        } else if (pick < 95) { // unlink
            std::string p = random_path();
            Node* d;
            std::string leaf;
            FRESULT r = m.parent(p, &d, &leaf);
            Node* n = r == FR_OK ? Model::child(d, leaf) : nullptr;
            if (r == FR_OK && !n) r = FR_NO_FILE;
            // Removing an open file, or a directory with one below it, is left out of the script.
            // This also keeps the node pointers of open handles valid.
            if (n && (is_open(n) || open_below(n))) continue;
            // Must come before the removal, because Model::remove would delete the whole subtree.
            if (n && n->dir && !n->kids.empty()) r = FR_DENIED;
            if (r == FR_OK) Model::remove(n);
            emit(op_path("unlink", p), "unlink " + std::to_string(r));
        } else if (pick < 97) { // stat
            std::string p = random_path();
            Node* d;
            std::string leaf;
            FRESULT r = m.parent(p, &d, &leaf);
            Node* n = r == FR_OK ? Model::child(d, leaf) : nullptr;
            if (r == FR_OK && !n) r = FR_NO_FILE;
            std::string want = "stat " + std::to_string(r);
            if (n) want += n->dir ? " d" : " f " + std::to_string(n->synced);
            emit(op_path("stat", p), want);
        } else if (pick < 99) { // ls
            collect_dirs();
            std::string p = dirs[rnd((uint32_t)dirs.size())];
            Node* d;
            std::string leaf;
            // The added "/x" is never looked up; it makes parent() return the directory p itself.
            m.parent(p + "/x", &d, &leaf);
            std::string names;
            for (auto& k : d->kids) names += (names.empty() ? "" : "|") + k->name + (k->dir ? "/" : "");
            emit(op_path("ls", p.empty() ? "/" : p), "ls 0 " + names);
        } else { // remount, with every file closed
            // Mounting again invalidates open file objects, and sizes not yet synced would be
            // lost, so every slot is closed first.
            for (int k = 0; k < 4; k++) {
                if (h[k].open) close_slot(k);
            }
            emit("remount", "remount 0");
        }
    }
    for (int s = 0; s < 4; s++) {
        if (h[s].open) close_slot(s);
    }
    Results rows;
    m.tree(&m.root_, "0:/", rows);
    g.script.push_back("tree");
    g.expected.insert(g.expected.end(), rows.begin(), rows.end());
    return g;
}

namespace {

// Sort the names of "ls" lines and each run of "tree" lines.
Results normalise(Results r) {
    for (std::string& line : r) {
        if (line.rfind("ls ", 0) == 0) {
            // Finds the blank after the result code: in "ls 0 b|a/" it is at index 4, and the line
            // becomes "ls 0 a/|b".
            size_t sp = line.find(' ', 3);
            if (sp == std::string::npos) continue;
            std::vector<std::string> names;
            std::string cur;
            // The extra "|" makes the loop store the last name too.
            for (char c : line.substr(sp + 1) + "|") {
                if (c == '|') {
                    names.push_back(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            std::sort(names.begin(), names.end());
            std::string joined;
            for (auto& n : names) joined += (joined.empty() ? "" : "|") + n;
            line = line.substr(0, sp) + " " + joined;
        }
    }
    // Sorts each unbroken run of tree rows and steps over other rows one at a time. Paths within a
    // dump differ, so a final "*" in place of a hash does not affect the order.
    for (size_t i = 0; i < r.size();) {
        size_t j = i;
        while (j < r.size() && r[j].rfind("tree ", 0) == 0) j++;
        std::sort(r.begin() + (long)i, r.begin() + (long)j);
        i = (j == i) ? i + 1 : j;
    }
    return r;
}

} // namespace

std::string ops_compare_model(const Results& got_raw, const Results& want_raw) {
    Results got = normalise(got_raw), want = normalise(want_raw);
    // Runs to the longer list, so a missing or surplus row shows up as "<end>" instead of going
    // unnoticed.
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
        std::string g = i < got.size() ? got[i] : "<end>", w = i < want.size() ? want[i] : "<end>";
        bool same = g == w;
        if (!same && w.size() >= 2 && w.compare(w.size() - 2, 2, " *") == 0) {
            // the model does not know the last field (bytes never written)
            size_t cut = g.rfind(' ');
            same = cut != std::string::npos && g.substr(0, cut) == w.substr(0, w.size() - 2);
        }
        if (!same) return "line " + std::to_string(i) + ": library \"" + g + "\", model \"" + w + "\"";
    }
    return "";
}

namespace {

// True when `model` holds, in the run of tree lines around line i, the file
// of tree line `line` with content the model does not know ("*"): bytes never
// written, whose stale contents may differ (upstream's clock, for one, runs).
bool unknown_content(const Results& model, size_t i, const std::string& line) {
    auto is_tree = [&](size_t k) { return k < model.size() && model[k].compare(0, 5, "tree ") == 0; };
    size_t cut = line.rfind(' ');
    if (line.compare(0, 5, "tree ") != 0 || cut == std::string::npos || !is_tree(i)) return false;
    // Keeps path and size and replaces the hash: "tree 0:/x f 5 1234abcd" is looked up as "tree
    // 0:/x f 5 *".
    const std::string want = line.substr(0, cut) + " *";
    // Searches the whole run in both directions, because the model lists entries in its own order
    // and the row need not be at index i.
    size_t a = i, b = i;
    while (a > 0 && is_tree(a - 1)) a--;
    while (is_tree(b)) b++;
    for (size_t k = a; k < b; k++) {
        if (model[k] == want) return true;
    }
    return false;
}

} // namespace

std::string ops_compare_exact(const Results& got, const Results& want, const Script& script, const Results* model) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
        std::string g = i < got.size() ? got[i] : "<end>", w = i < want.size() ? want[i] : "<end>";
        // Excuses only a tree row whose hash alone differs and whose content the model marks as
        // unknown. Differing "read" rows are still reported.
        if (g != w && model && g.rfind(' ') != std::string::npos &&
            g.substr(0, g.rfind(' ')) == w.substr(0, w.rfind(' ')) && unknown_content(*model, i, g)) {
            continue;
        }
        if (g != w) {
            std::string ctx;
            // Results start with the mount line; before any tree dump, line i answers script line i - 1.
            if (i >= 1 && i - 1 < script.size()) ctx += "  for \"" + script[i - 1] + "\"\n";
            // Shows up to three rows before the difference. The test i >= 3 keeps the unsigned
            // subtraction from wrapping near the start.
            for (size_t k = i >= 3 ? i - 3 : 0; k < i && k < got.size(); k++) ctx += "  " + got[k] + "\n";
            return "line " + std::to_string(i) + ": library \"" + g + "\", upstream \"" + w + "\"\n" + ctx;
        }
    }
    return "";
}

} // namespace fattest
