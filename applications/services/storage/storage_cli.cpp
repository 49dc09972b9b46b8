// The command "storage": file access over the command line for developers and host
// tools (listing, reading and writing, also in raw chunks, copying, hashing,
// extracting archives, formatting).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "core/record.h"
#include "storage.h"
#include "toolbox/dir_walk.h"
#include "toolbox/md5_calc.h"
#include "toolbox/strint.h"
#include "toolbox/tar/tar_archive.h"
#include "power.h"
#include "vexa_hal_nvm.h"

namespace {

// Ctrl+C arrives as an ordinary byte in the pipe, so cmd_write has to look for it itself.
constexpr char kCtrlC = 0x03;
constexpr size_t kReadBlock = 128;
constexpr size_t kWriteBlock = 512;
constexpr size_t kChunkPiece = 1024;
constexpr uint16_t kNameLength = 255;
constexpr uint32_t kRebootDelayMs = 100;
// A read_chunks block is held in memory whole; larger requests are refused.
constexpr uint32_t kChunkBlockMax = 65536;

// A subcommand's handler. Name and path are already taken off the command line, so args holds only
// what follows them; the pipe is for handlers that read input while they run.
typedef void (*StorageCliImpl)(PipeSide* pipe, VexaString* path, VexaString* args);

struct StorageCliCommand {
    const char* command;
    const char* help;
    StorageCliImpl impl;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

// The record is opened per subcommand and closed before returning.
struct StorageHandle {
    // Opened by the initializer and closed by the destructor, so an early return in a handler
    // cannot leave the record open. Files and archives made from it must be freed before it goes
    // out of scope.
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    ~StorageHandle() { vexa_record_close(RECORD_STORAGE); }
};

// Declared ahead because handlers call it, while its body needs the command table, which in turn
// names the handlers.
void print_usage();

// Opens the path for `body`, or prints why it could not; closes it afterwards.
template <class Body>
void with_file(const VexaString* path, FS_AccessMode access, FS_OpenMode mode, Body body) {
    // Declared first, so it is destroyed last, after the file has been closed and freed.
    StorageHandle h;
    File* file = storage_file_alloc(h.storage);
    if(storage_file_open(file, vexa_string_get_cstr(path), access, mode)) {
        body(file);
    } else {
        print_error(storage_file_get_error(file));
    }
    // Also needed after a failed open: such a handle counts as open until it is closed.
    storage_file_close(file);
    storage_file_free(file);
}

void print_entry(const char* name, const FileInfo* info) {
    if(file_info_is_dir(info)) {
        printf("\t[D] %s\r\n", name);
    } else {
        // Prints the low 32 bits of the size, to fit the format: 3000000000 comes out whole, while
        // 4 GiB plus 10 bytes shows as 10b.
        printf("\t[F] %s %lub\r\n", name, static_cast<unsigned long>(info->size & 0xFFFFFFFFU));
    }
}

void cmd_list(PipeSide*, VexaString* path, VexaString*) {
    // The root is no folder on either volume, so its two entries are written out here and the
    // service is not asked.
    if(vexa_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        puts("\t[D] ext\r");
        return;
    }
    StorageHandle h;
    File* dir = storage_file_alloc(h.storage);
    if(storage_dir_open(dir, vexa_string_get_cstr(path))) {
        FileInfo info;
        char name[kNameLength];
        bool any = false;
        while(storage_dir_read(dir, &info, name, kNameLength)) {
            any = true;
            print_entry(name, &info);
        }
        if(!any) puts("\tEmpty\r");
    } else {
        print_error(storage_file_get_error(dir));
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

// Borrows the caller's Storage, which lets cmd_tree walk both volumes under a single open record.
void walk_tree(Storage* storage, const char* path) {
    DirWalk* walk = dir_walk_alloc(storage);
    VexaString* name = vexa_string_alloc();
    if(dir_walk_open(walk, path)) {
        FileInfo info;
        bool any = false;
        DirWalkResult result;
        // The result is kept after the loop because the walk ends for two reasons: a plain end,
        // which prints "Empty" if nothing was found, or an error, which is reported even after
        // some entries were printed.
        while((result = dir_walk_read(walk, name, &info)) == DirWalkOK) {
            any = true;
            print_entry(vexa_string_get_cstr(name), &info);
        }
        if(result == DirWalkError) {
            print_error(dir_walk_get_error(walk));
        } else if(!any) {
            puts("\tEmpty\r");
        }
    } else {
        print_error(dir_walk_get_error(walk));
    }
    vexa_string_free(name);
    dir_walk_free(walk);
}

void cmd_tree(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    // "/" cannot be walked as one tree, so each volume is walked in turn beneath its own heading.
    if(vexa_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        walk_tree(h.storage, STORAGE_BKP_PATH_PREFIX);
        puts("\t[D] ext\r");
        walk_tree(h.storage, STORAGE_EXT_PATH_PREFIX);
    } else {
        walk_tree(h.storage, vexa_string_get_cstr(path));
    }
}

void cmd_stat(PipeSide*, VexaString* path, VexaString*) {
    if(vexa_string_equal_str(path, "/")) {
        puts("Storage\r");
        return;
    }
    StorageHandle h;
    const char* p = vexa_string_get_cstr(path);
    // A volume's root is described by its space instead of a directory entry. The match is exact:
    // "/ext" comes here, while "/ext/" goes on to the stat below.
    if(vexa_string_equal_str(path, STORAGE_EXT_PATH_PREFIX) || vexa_string_equal_str(path, STORAGE_BKP_PATH_PREFIX)) {
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        FS_Error error = storage_common_fs_info(h.storage, p, &total, &free_space, &read_only);
        if(error != FSE_OK) {
            print_error(error);
        } else {
            // Dividing before the cut to 32 bits keeps large cards in range: 8 GiB is 8589934592
            // bytes but only 8388608 KiB.
            printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
                   static_cast<unsigned long>((total / 1024) & 0xFFFFFFFFU),
                   static_cast<unsigned long>((free_space / 1024) & 0xFFFFFFFFU));
        }
        return;
    }
    FileInfo info;
    FS_Error error = storage_common_stat(h.storage, p, &info);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&info)) {
        puts("Directory\r");
    } else {
        printf("File, size: %lub\r\n", static_cast<unsigned long>(info.size & 0xFFFFFFFFU));
    }
}

void cmd_info(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    SDInfo info;
    FS_Error error = storage_sd_info(h.storage, vexa_string_get_cstr(path), &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // Used space is worked out here as total less free. The serial number is padded to at least
    // four hex digits and the month to two, so 0x2a made in March 2021 reads "002a 03/2021".
    printf("Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04lx %02i/%i\r\n",
           info.label, sd_api_get_fs_type_text(static_cast<SDFsType>(info.fs_type)),
           static_cast<unsigned long>(info.kb_total), static_cast<unsigned long>(info.kb_free),
           static_cast<unsigned long>(info.kb_total - info.kb_free), info.manufacturer_id, info.oem_id,
           info.product_name, info.product_revision_major, info.product_revision_minor,
           static_cast<unsigned long>(info.product_serial_number), info.manufacturing_month,
           info.manufacturing_year);
}

void cmd_read(PipeSide*, VexaString* path, VexaString*) {
    with_file(path, FSAM_READ, FSOM_OPEN_EXISTING, [&](File* file) {
        printf("Size: %lu\r\n", static_cast<unsigned long>(storage_file_size(file)));
        // The text goes out with terminal line ends: a line feed without its carriage return
        // gets one, so a raw terminal does not staircase.
        char buffer[kReadBlock];
        // Twice the input block, for the worst case: 128 line feeds in a row become 256 bytes.
        char out[2 * kReadBlock];
        // Lives outside the read loop, so a carriage return that ends one block still pairs with
        // the line feed that starts the next, and no second one is put in.
        char last = 0;
        size_t read;
        while((read = storage_file_read(file, buffer, sizeof(buffer))) > 0) {
            size_t n = 0;
            for(size_t i = 0; i < read; i++) {
                // "a\nb" goes out as "a\r\nb", and "a\r\n" is left as it is. Two line feeds in a
                // row each get their own carriage return, since last is then a line feed.
                if(buffer[i] == '\n' && last != '\r') out[n++] = '\r';
                out[n++] = buffer[i];
                last = buffer[i];
            }
            // Takes an explicit length, so zero bytes in the file do not cut the output short.
            vexa_thread_stdout_write(out, n);
        }
        printf("\r\n");
    });
}

// Sends a file in blocks at the receiver's pace: the size first, then for each block a "Ready?"
// prompt, a wait for one byte, and the raw data. A 2500-byte file with a block of 1024 takes three
// prompts, for 1024, 1024 and 452 bytes.
void cmd_read_chunks(PipeSide* pipe, VexaString* path, VexaString* args) {
    uint32_t block = 0;
    if(strint_to_uint32(vexa_string_get_cstr(args), nullptr, &block, 10) != StrintParseNoError) {
        print_usage();
        return;
    }
    if(block > kChunkBlockMax) {
        printf("Block size too large, at most %lu\r\n", static_cast<unsigned long>(kChunkBlockMax));
        return;
    }
    with_file(path, FSAM_READ, FSOM_OPEN_EXISTING, [&](File* file) {
        uint64_t size = storage_file_size(file);
        printf("Size: %llu\r\n", static_cast<unsigned long long>(size));
        // A block of 0 is accepted and prints the size alone.
        if(block > 0) {
            uint8_t* data = static_cast<uint8_t*>(malloc(block));
            while(size > 0) {
                puts("\r\nReady?\r");
                // Without the flush the prompt could sit in the output buffer while both ends wait
                // for each other.
                fflush(stdout);
                char answer;
                // Whatever byte arrives is the go-ahead; its value is not looked at. A broken pipe
                // ends the transfer.
                if(pipe_receive(pipe, &answer, 1) != 1) break;
                size_t read = storage_file_read(file, data, block);
                // Nothing read while bytes are still due means the read failed; without this exit
                // size would never reach 0 and the prompts would go on.
                if(read == 0) break;
                vexa_thread_stdout_write(reinterpret_cast<const char*>(data), read);
                size -= read;
            }
            free(data);
        }
        puts("\r");
    });
}

// Appends typed text, creating the file if it is missing. Input is gathered into 512-byte blocks,
// so the card gets one write per block instead of one per key, and text reaches the file only when
// a block fills or Ctrl+C ends the input.
void cmd_write(PipeSide* pipe, VexaString* path, VexaString*) {
    with_file(path, FSAM_WRITE, FSOM_OPEN_APPEND, [&](File* file) {
        puts("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r");
        fflush(stdout);
        char block[kWriteBlock];
        size_t collected = 0;
        for(;;) {
            char c;
            if(pipe_receive(pipe, &c, 1) != 1) break;  // broken: what is collected is dropped
            if(c == kCtrlC) {
                // The test of collected skips an empty write when Ctrl+C comes first or right
                // after a full block. A short write counts as a failure.
                if(collected && storage_file_write(file, block, collected) != collected) {
                    print_error(storage_file_get_error(file));
                }
                break;
            }
            block[collected++] = c;
            // Echoes the key, flushed at once so that the typist sees it before the next one.
            putchar(c);
            fflush(stdout);
            // Emptying the block as soon as it is full keeps the index at 511 or less when the
            // next byte is stored.
            if(collected == sizeof(block)) {
                if(storage_file_write(file, block, collected) != collected) {
                    print_error(storage_file_get_error(file));
                    break;
                }
                collected = 0;
            }
        }
        puts("\r");
    });
}

// Appends exactly the announced number of raw bytes. Nothing is echoed and no byte is special, so
// binary data, including the value of Ctrl+C, passes unchanged. A count of 0 still opens the file,
// creating it if missing.
void cmd_write_chunk(PipeSide* pipe, VexaString* path, VexaString* args) {
    uint32_t count = 0;
    if(strint_to_uint32(vexa_string_get_cstr(args), nullptr, &count, 10) != StrintParseNoError) {
        print_usage();
        return;
    }
    with_file(path, FSAM_WRITE, FSOM_OPEN_APPEND, [&](File* file) {
        // Printed only once the file is open, so a host that waits for it does not send data after
        // a failed open.
        puts("Ready\r");
        fflush(stdout);
        uint8_t* piece = static_cast<uint8_t*>(malloc(kChunkPiece));
        while(count > 0) {
            // The last piece is whatever remains: 2500 bytes arrive as 1024, 1024 and 452.
            size_t want = count < kChunkPiece ? count : kChunkPiece;
            size_t got = pipe_receive(pipe, piece, want);
            // Fewer bytes than asked for end the transfer. The incomplete piece is dropped, but
            // pieces written earlier stay in the file.
            if(got != want) break;
            if(storage_file_write(file, piece, got) != got) {
                print_error(storage_file_get_error(file));
                break;
            }
            count -= static_cast<uint32_t>(got);
        }
        free(piece);
    });
}

void cmd_md5(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    File* file = storage_file_alloc(h.storage);
    VexaString* digest = vexa_string_alloc();
    FS_Error error = FSE_OK;
    // The handle goes in closed together with the path; opening it is left to the helper, which
    // reports a failure through error.
    if(md5_string_calc_file(file, vexa_string_get_cstr(path), digest, &error)) {
        printf("%s\r\n", vexa_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    vexa_string_free(digest);
    storage_file_free(file);
}

// Takes the second path off args for copy, rename and extract. It prints the usage itself on
// failure, so callers only skip their work and free their string.
bool read_second_path(VexaString* args, VexaString* out) {
    if(!args_read_probably_quoted_string_and_trim(args, out)) {
        print_usage();
        return false;
    }
    return true;
}

void cmd_copy(PipeSide*, VexaString* path, VexaString* args) {
    VexaString* target = vexa_string_alloc();
    if(read_second_path(args, target)) {
        // Opened only once the arguments have parsed; a usage error never touches the storage
        // record.
        StorageHandle h;
        FS_Error error = storage_common_copy(h.storage, vexa_string_get_cstr(path), vexa_string_get_cstr(target));
        if(error != FSE_OK) print_error(error);
    }
    vexa_string_free(target);
}

void cmd_rename(PipeSide*, VexaString* path, VexaString* args) {
    VexaString* target = vexa_string_alloc();
    if(read_second_path(args, target)) {
        StorageHandle h;
        FS_Error error = storage_common_rename(h.storage, vexa_string_get_cstr(path), vexa_string_get_cstr(target));
        if(error != FSE_OK) print_error(error);
    }
    vexa_string_free(target);
}

void cmd_remove(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    // Removes the one entry named; the API's recursive removal is a separate call that is not used
    // here.
    FS_Error error = storage_common_remove(h.storage, vexa_string_get_cstr(path));
    if(error != FSE_OK) print_error(error);
}

void cmd_mkdir(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    FS_Error error = storage_common_mkdir(h.storage, vexa_string_get_cstr(path));
    if(error != FSE_OK) print_error(error);
}

void cmd_timestamp(PipeSide*, VexaString* path, VexaString*) {
    StorageHandle h;
    uint32_t stamp = 0;
    // The value belongs to the whole volume: it is the time of the last change made anywhere on
    // it, so two paths on "/ext" give the same answer.
    if(storage_common_timestamp(h.storage, vexa_string_get_cstr(path), &stamp) == FSE_OK) {
        printf("Timestamp %lu\r\n", static_cast<unsigned long>(stamp));
    } else {
        puts("Invalid arguments\r");
    }
}

// Given to the archive as its file callback, so names are listed during the unpacking and not
// after it.
bool print_tar_entry(const char* name, bool is_directory, void*) {
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void cmd_extract(PipeSide*, VexaString* path, VexaString* args) {
    VexaString* destination = vexa_string_alloc();
    if(read_second_path(args, destination)) {
        StorageHandle h;
        TarArchive* archive = tar_archive_alloc(h.storage);
        const char* p = vexa_string_get_cstr(path);
        if(!tar_archive_open(archive, p, tar_archive_get_mode_for_path(p))) {
            puts("Failed to open archive\r");
        } else {
            tar_archive_set_file_callback(archive, print_tar_entry, nullptr);
            printf("Unpacking to %s\r\n", vexa_string_get_cstr(destination));
            // Taken after the archive is open, so the ticks printed cover the unpacking alone.
            const uint32_t start = vexa_get_tick();
            bool ok = tar_archive_unpack_to(archive, vexa_string_get_cstr(destination), nullptr);
            printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
                   static_cast<unsigned long>(vexa_get_tick() - start));
        }
        // Reached on a failed open too, and has to run while the storage record is still open.
        tar_archive_free(archive);
    }
    vexa_string_free(destination);
}

// Waits for y or n; false for no (printed) or a broken pipe (silent).
bool confirmed(PipeSide* pipe) {
    // Other keys, Enter among them, are passed over without a new prompt. A broken pipe counts as
    // a refusal, so losing the connection never starts a format.
    for(;;) {
        char c;
        if(pipe_receive(pipe, &c, 1) != 1) return false;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') {
            puts("Cancelled.\r");
            return false;
        }
    }
}

void cmd_format(PipeSide* pipe, VexaString* path, VexaString*) {
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", vexa_string_get_cstr(path));
    fflush(stdout);
    // Asked before the record is opened, so a question left unanswered holds nothing.
    if(!confirmed(pipe)) return;
    puts("Formatting, please wait...\r");
    fflush(stdout);
    StorageHandle h;
    FS_Error error = storage_sd_format(h.storage, vexa_string_get_cstr(path));
    if(error != FSE_OK) {
        print_error(error);
    } else {
        puts("Patition was successfully formatted.\r");
    }
}

void cmd_mkfs(PipeSide* pipe, VexaString* path, VexaString*) {
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
           vexa_string_get_cstr(path));
    fflush(stdout);
    if(!confirmed(pipe)) return;
    puts("Creating filesystem, please wait...\r");
    fflush(stdout);
    FS_Error error;
    {
        // The inner scope closes the storage record before the reboot steps; error is declared
        // outside it to outlive it.
        StorageHandle h;
        error = storage_sd_make_filesystem(h.storage, vexa_string_get_cstr(path));
    }
    // A failure stops here, so the settings reset and the reboot follow only a card that was
    // really rebuilt.
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    puts("Filesystem was successfully created.\r");
    vexa_hal_nvm_reset();
    puts("Rebooting...\r");
    fflush(stdout);
    // Leaves the flushed message some time to go out before the reboot cuts the connection.
    vexa_delay_ms(kRebootDelayMs);
    // The normal reboot: the co-processor restarts with the microcontroller.
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vexa_record_close(RECORD_POWER);
}

// Serves both the lookup in storage_command and the usage text, so a new subcommand needs just its
// handler and a row here. Rows are listed to the user in this order.
constexpr StorageCliCommand storage_cli_commands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     cmd_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to read in block",
     cmd_read_chunks},
    {"list", "list files and dirs", cmd_list},
    {"md5", "md5 hash of the file", cmd_md5},
    {"stat", "info about file or dir", cmd_stat},
    {"info", "get FS info", cmd_info},
    {"tree", "list files and dirs, recursive", cmd_tree},
    {"read", "read text from file and print file size and content to cli", cmd_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", cmd_write},
    {"copy", "copy file to new file, <args> must contain new path", cmd_copy},
    {"remove", "delete the file or directory", cmd_remove},
    {"rename", "move file to new file, <args> must contain new path", cmd_rename},
    {"mkdir", "creates a new directory", cmd_mkdir},
    {"timestamp", "last modification timestamp", cmd_timestamp},
    {"extract", "extract tar archive to destination", cmd_extract},
    {"format", "format filesystem on specified partition", cmd_format},
    {"mkfs", "create filesystem, path must be \"/\"", cmd_mkfs},
};

void print_usage() {
    puts("Usage:\r");
    puts("storage <cmd> <path> <args>\r");
    puts("The path must start with /bkp or /ext\r");
    puts("Cmd list:\r");
    for(const StorageCliCommand& row : storage_cli_commands) {
        // Lines the help up for tab stops of eight: "md5" ends at column 11 and takes two tabs to
        // reach 24, while "write_chunk" ends at 19 and needs one.
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) < 9 ? "\t\t" : "\t", row.help);
    }
}

} // namespace

// Entry of the command: splits off the subcommand and its path, finds the row with exactly that
// name and runs its handler. The strings stay owned here, so handlers must not free or keep them.
extern "C" void storage_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    VexaString* name = vexa_string_alloc();
    VexaString* path = vexa_string_alloc();
    const StorageCliCommand* found = nullptr;
    // The order matters, as each read takes its word off args: from "copy /ext/a /ext/b" the
    // handler is left with "/ext/b". A known subcommand without a path fails here and gets the
    // usage text.
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const StorageCliCommand& row : storage_cli_commands) {
            if(vexa_string_equal_str(name, row.command)) {
                found = &row;
                break;
            }
        }
    }
    if(found) {
        found->impl(pipe, path, args);
    } else {
        print_usage();
    }
    vexa_string_free(path);
    vexa_string_free(name);
}
