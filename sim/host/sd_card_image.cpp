/*
 * Makes the SD card image in the state folder once and leaves an existing one untouched, whatever
 * its size. A new card is created, given the default assets when their folder exists, and closed.
 * A failure on the way deletes the file, since the next run would take a half-made one for a
 * finished card.
 */
#include "sd_card_image.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdimage.h"
#include "sim/board/sd_card.h"

namespace k47sim {

unsigned sd_card_image_mib() {
    const char* env = std::getenv("K47_SD_CARD_MIB");
    if(env == nullptr || *env == '\0') return kSdCardDefaultMiB;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit: "512M" leaves `end` on the M and is
    // refused.
    const unsigned long value = std::strtoul(env, &end, 10);
    // The card counts its size in 512 KiB units; "/bkp" alone takes 256 MiB.
    if(*end != '\0' || value < 300 || value > 1024 * 1024) return 0;
    return static_cast<unsigned>(value);
}

bool sd_card_image_prepare(const std::string& state_dir, unsigned mib) {
    const std::string path = state_dir + "/" + sim::board::kSdCardImageName;
    struct stat st {};
    if(::stat(path.c_str(), &st) == 0) return true;
    // Checked after the existing image, so a bad size does not stop a run that has its card.
    if(mib == 0) {
        std::fprintf(stderr, "k47-sim: K47_SD_CARD_MIB must be a size in MiB from 300 to 1048576\n");
        return false;
    }
    sdimage::Layout layout;
    layout.card_bytes = static_cast<uint64_t>(mib) << 20;
    sdimage::Card card;
    std::string error;
    if(!card.create(path, layout, &error)) {
        std::fprintf(stderr, "k47-sim: cannot create the SD card %s: %s\n", path.c_str(), error.c_str());
        std::remove(path.c_str());
        return false;
    }
    // The build's default assets (sounds, images ...) go onto "/ext".
    if(struct stat assets {}; ::stat(K47_ASSETS_EXT_DIR, &assets) == 0 && !card.copy_in(K47_ASSETS_EXT_DIR, "1:/", &error)) {
        std::fprintf(stderr, "k47-sim: cannot copy the default assets onto the SD card: %s\n", error.c_str());
        card.close();
        std::remove(path.c_str());
        return false;
    }
    card.close();
    std::fprintf(stderr, "k47-sim: created a %u MiB SD card in %s\n", mib, path.c_str());
    return true;
}

}  // namespace k47sim
