// The board's SD card: a card over a sparse image file with the identity
// registers, state machine and responses of an SD card, behind the SDMMC1
// host's command layer (targets/k47/chip k47_sdmmc.h, which this model
// implements). Tests insert, remove and break it here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::board {

// The file of the card in the device's state folder.
constexpr const char* kSdCardImageName = "sd_card.img";

struct SdCardIdentity {
    bool emmc = false;          // an eMMC device (sector addressed) instead of an SD card
    bool high_capacity = true;  // SDHC/SDXC (block addresses); false: SDSC (byte addresses)
    uint8_t manufacturer_id = 0x1B;
    char oem_id[3] = "SM";
    char product_name[6] = "K47SD";
    uint8_t revision = 0x12;  // major in the high nibble
    uint32_t serial = 0x4B470001;
    uint8_t month = 6;
    uint16_t year = 2025;
    uint8_t uhs_speed_grade = 1;  // 0: a plain high-speed card
    bool locked = false;
};

// Inserts the card whose blocks are the image at `path` (its size a whole
// number of 512-byte blocks, at least 1 MiB). False when it cannot be opened.
bool sd_card_insert(const std::string& path, const SdCardIdentity& identity = {});
// Takes the card out: no command gets an answer any more.
void sd_card_remove();
// The card in the state folder, if one is there and none was inserted yet.
void sd_card_insert_default();

enum class SdCardFault {
    None,
    DataCrc,       // the block after `after_blocks` fails its CRC
    DataTimeout,   // the card stops sending or taking data there
    NoCompletion,  // the transfer never ends (no flag at all)
};
// Breaks the next data transfer of a block command.
void sd_card_fail_transfer(SdCardFault fault, uint32_t after_blocks = 0);
// Block commands touching `block` are answered with OUT_OF_RANGE.
void sd_card_fail_block(uint32_t block);
// Clears every injected fault.
void sd_card_clear_faults();

struct SdCardStats {
    uint32_t block_commands = 0;       // CMD17, CMD18, CMD24, CMD25 sent
    uint32_t last_command = 0;         // index of the last block command
    uint32_t last_argument = 0;        // its address argument
    uint32_t last_blocks = 0;          // blocks its data phase carried
    uint32_t blocks_read = 0;
    uint32_t blocks_written = 0;
};
SdCardStats sd_card_stats();
void sd_card_stats_reset();

// The card's capacity in blocks as its CSD gives it (0 without a card).
uint32_t sd_card_blocks();

// For the power going: when no block command's data phase is open on the card and
// `quiet()` (asked with the card held) says the device has nothing under way, the card
// takes no command from then on and true is returned; otherwise false and nothing
// changes. Once held it stays held: the caller ends the process.
bool sd_card_hold_if(const std::function<bool()>& quiet);

}  // namespace sim::board
