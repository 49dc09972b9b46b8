// "gpio", "factory_reset" and "otp": registered only while the debug flag is set.
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "cli_device_commands.h"
#include "core/kernel.h"
#include "core/record.h"
#include "k47_device.h"
#include "power.h"
#include "storage.h"
#include "vexa_hal_flash.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_resources.h"

namespace {

// Ties the name typed on the command line to the pin it switches.
struct NamedPin {
    const char* name;
    const GpioPin* pin;
};

// The only pins the command can reach; the usage text lists them in this order.
const NamedPin gpios[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};
constexpr size_t kGpioCount = sizeof(gpios) / sizeof(gpios[0]);

constexpr uint32_t kRebootDelayMs = 100;

constexpr uint32_t kOtpRegionSize = 128;
struct OtpRegion {
    const char* name;
    uint32_t base;
};
// The regions adjoin: each base is 0x80, or 128 bytes, above the one before, which matches
// kOtpRegionSize.
constexpr OtpRegion kOtpRegions[] = {
    {"OTP1", 0x0BFA0000u},
    {"OTP2", 0x0BFA0080u},
    {"OTP3", 0x0BFA0100u},
    {"OTP4", 0x0BFA0180u},
};

void gpio_usage() {
    puts("Usage:\r");
    puts("gpio <pin_name> <0|1>\t - Set gpio value\r");
    printf("Pins: ");
    // A comma follows every name but the last.
    for(size_t i = 0; i < kGpioCount; i++) printf(i + 1 < kGpioCount ? "%s, " : "%s", gpios[i].name);
    printf("\r\n");
}

void otp_usage() {
    puts("Usage:\r");
    puts("otp <cmd>\r");
    puts("Cmd list:\r");
    puts("\tdump - dump OTP content\r");
    puts("\tprogram - program OTP\r");
}

// Takes the region name off `args`, so that the data, if any, comes next. Gives null when the name
// is absent or not an exact match, upper case included; otherwise the result points into the
// constant table and outlives the word freed here.
const OtpRegion* otp_region(VexaString* args) {
    VexaString* word = vexa_string_alloc();
    const OtpRegion* found = nullptr;
    if(args_read_string_and_trim(args, word)) {
        for(const OtpRegion& region : kOtpRegions) {
            if(vexa_string_equal_str(word, region.name)) found = &region;
        }
    }
    vexa_string_free(word);
    return found;
}

// Reads the whole 32-bit word that holds the byte and shifts the byte out, lowest address in the
// lowest bits. Offset 5 is word 1 shifted by 8, so bits 8 to 15.
uint8_t otp_byte(uint32_t address) {
    const uint32_t offset = address - K47_OTP_BASE;
    const uint32_t word = OTP->WORD[offset / 4u];
    return static_cast<uint8_t>(word >> ((offset % 4u) * 8u));
}

// Unprogrammed OTP reads as 0xFF, so a single other byte means that the region has been used.
bool otp_region_blank(const OtpRegion& region) {
    for(uint32_t i = 0; i < kOtpRegionSize; i++) {
        if(otp_byte(region.base + i) != 0xFF) return false;
    }
    return true;
}

void otp_dump(VexaString* args) {
    const OtpRegion* region = otp_region(args);
    if(!region) {
        puts("Usage:\r");
        puts("otp dump <OTP1/OTP2/OTP3/OTP4>\r");
        return;
    }
    // Eight rows of 16 bytes cover the 128 bytes of a region.
    for(uint32_t row = 0; row < kOtpRegionSize; row += 16) {
        for(uint32_t i = 0; i < 16; i++) {
            const uint32_t at = region->base + row + i;
            // The backup sealing key never leaves the device.
            if(at >= VEXA_HAL_OTP_SEALING_KEY_BASE && at < VEXA_HAL_OTP_SEALING_KEY_BASE + VEXA_HAL_OTP_SEALING_KEY_SIZE)
                printf("-- ");
            else
                printf("%02X ", otp_byte(at));
        }
        printf("\r\n");
    }
}

// Gives -1 for anything but 0 to 9 and A to F; lower-case letters are refused too.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper-case hex, two digits a byte, 1 to 128 bytes; false on anything else.
bool otp_parse_data(VexaString* args, uint8_t* data, uint16_t* length) {
    VexaString* word = vexa_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    const size_t size = vexa_string_size(word);
    // These limits come before any write: an even size keeps text[i + 1] inside the word, and at
    // most 128 bytes fit the caller's buffer. A missing word has size 0 and fails here as well.
    ok = ok && size > 0 && size % 2 == 0 && size / 2 <= kOtpRegionSize;
    const char* text = vexa_string_get_cstr(word);
    for(size_t i = 0; ok && i < size; i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        ok = high >= 0 && low >= 0;
        // "4F" gives 4 and 15, joined to 0x4F. A bad digit further on ends the loop with the
        // earlier bytes already stored, so `data` counts only when the result is true.
        if(ok) data[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    if(ok) *length = static_cast<uint16_t>(size / 2);
    vexa_string_free(word);
    return ok;
}

void otp_program(PipeSide* pipe, VexaString* args) {
    const OtpRegion* region = otp_region(args);
    uint8_t data[kOtpRegionSize];
    uint16_t length = 0;
    // The region has to be read first, as both calls take their word from the front of `args`.
    // Everything is parsed before the question, so a typing error never gets as far as the
    // confirmation.
    if(!region || !otp_parse_data(args, data, &length)) {
        puts("Usage:\r");
        puts("otp program <OTP1/OTP2/OTP3/OTP4>  <data>\r");
        return;
    }
    puts("Warning! This operation is irreversible! Are you sure? y/n\r");
    // Without the flush the question could still sit in the buffer while the command waits for the
    // answer.
    fflush(stdout);
    if(!cli_device_commands_confirm(pipe)) return;
    puts("Programming OTP...\r");
    // A region is written once: one that is not blank any more is never written again.
    const bool done = otp_region_blank(*region) && vexa_hal_flash_program_otp(region->base, data, length);
    // The error text covers both a region that was already written, where programming is not
    // attempted, and a failed write.
    puts(done ? "Done\r" : "Programming error\r");
}

} // namespace

extern "C" void cli_command_gpio(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    VexaString* name = vexa_string_alloc();
    const NamedPin* pin = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const NamedPin& candidate : gpios) {
            if(vexa_string_equal_str(name, candidate.name)) pin = &candidate;
        }
    }
    vexa_string_free(name);
    int32_t value = -1;
    // The pin is tested first, so a number is read only after a known name. The value has to be 0
    // or 1; a missing one, like any other number, leads to the usage text and no pin is changed.
    if(!pin || !args_read_int_and_trim(args, &value) || (value != 0 && value != 1)) {
        gpio_usage();
        return;
    }
    vexa_hal_gpio_write(pin->pin, value == 1);
    printf("Pin %s => %u\r\n", pin->name, static_cast<unsigned>(value));
}

extern "C" void cli_command_factory_reset(PipeSide* pipe, VexaString* args, void* context) {
    (void)args;
    (void)context;
    puts("Warning! This will wipe all the data from the device! Are you sure? y/n\r");
    fflush(stdout);
    // Up to this point nothing has been changed, so a refusal just ends the command.
    if(!cli_device_commands_confirm(pipe)) return;
    puts("Performing factory reset...\r");
    puts("Format EMMC...\r");
    fflush(stdout);
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, "/ext");
    vexa_record_close(RECORD_STORAGE);
    if(error == FSE_OK) {
        puts("EMMC was successfully formatted.\r");
    } else {
        printf("Error: %s\r\n", storage_error_get_desc(error));
    }
    // Reached after a failed format too: the error is printed, then the non-volatile settings are
    // reset and the device restarts in either case.
    vexa_hal_nvm_reset();
    puts("Done\r\nRebooting...\r");
    fflush(stdout);
    // Gives the flushed messages time to reach the terminal before the reboot cuts the connection.
    vexa_delay_ms(kRebootDelayMs);
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vexa_record_close(RECORD_POWER);
}

extern "C" void cli_command_otp(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    VexaString* word = vexa_string_alloc();
    // Takes only the subcommand; the region and data stay in `args` for the function that handles
    // it.
    const bool have_word = args_read_string_and_trim(args, word);
    if(have_word && vexa_string_equal_str(word, "dump")) {
        otp_dump(args);
    } else if(have_word && vexa_string_equal_str(word, "program")) {
        // Programming needs the pipe for its confirmation, which a dump does without.
        otp_program(pipe, args);
    } else {
        otp_usage();
    }
    vexa_string_free(word);
}
