// The command "crypto_backup" over the intercom service and the emulator's user-data store
// on channel 6, with the storage service over a card image, on the kernel's manual clock:
// each scenario's exact output and what the co-processor was asked and holds afterwards.
#include <gtest/gtest.h>

#include <mbedtls/gcm.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/thread.h"
#include "crypto_backup.h"
#include "intercom_test_support.h"
#include "sim/coprocessor/crypto.h"
#include "storage_test_support.h"
#include "vexa_hal_device_key.h"
#include "vexa_hal_random.h"

using namespace intercom_test;
using sim::coprocessor::CryptoCmd;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kFile = CRYPTO_BACKUP_FILE;
const std::string kCreated = "\x1b[32mData successfully created to " + kFile + "\r\n\x1b[0mRET: 0\r\n";
const std::string kRestored = "\x1b[32mData successfully restored to " + kFile + "\r\n\x1b[0mRET: 0\r\n";
const std::string kDone = "\rProgress: 100%, write: 20480 bytes\r\n";

struct CryptoRig {
    Rig* link;
    sim::coprocessor::CryptoService* store;
    Storage* storage;
};

Bytes pattern(uint32_t seed) {
    Bytes b(CRYPTO_BACKUP_USER_DATA_SIZE);
    uint32_t x = seed | 1;
    for(auto& v : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

void with_backup(const std::function<void(CryptoRig&)>& body) {
    storage_test::CardImage card;
    RigOptions options;
    options.keys = false;
    with_link(options, [&](Rig& link) {
        vexa_hal_random_init();
        auto store = sim::coprocessor::crypto_service_make();
        link.coprocessor->add_service(store);
        store->set_store(pattern(7));
        CryptoRig rig{&link, store.get(), storage_test::service_start(card.path())};
        ASSERT_TRUE(advance_until(link, [&] { return storage_sd_status(rig.storage, "/ext") == FSE_OK; }, 2000));
        body(rig);
    });
}

struct Output {
    std::mutex m;
    std::string text;
    static void write(const char* data, size_t size, void* context) {
        auto* o = static_cast<Output*>(context);
        std::lock_guard<std::mutex> lock(o->m);
        o->text.append(data, size);
    }
};

// Runs the command with `args` on a firmware thread and returns what it printed.
std::string command(CryptoRig& rig, const char* args, uint32_t limit_ms = 40000) {
    Output out;
    Worker worker;
    worker.body = [&] {
        vexa_thread_set_stdout_callback(Output::write, &out);
        VexaString* a = vexa_string_alloc_set_str(args);
        crypto_backup_client_command(nullptr, a, nullptr);
        vexa_string_free(a);
        vexa_thread_stdout_flush();
    };
    worker_start(worker, "crypto_backup");
    EXPECT_TRUE(advance_until(*rig.link, [&] { return worker.done.load(); }, limit_ms)) << args;
    if(worker.done) worker_join(worker);
    std::lock_guard<std::mutex> lock(out.m);
    return out.text;
}

// A read's output: the chunks come a millisecond apart after the Ask, so one wait of 100 ms
// sees them all.
std::string read_progress(bool waited = true) {
    return std::string(waited ? "\rProgress: 100%, timeout: 15 s " : "") + "\rProgress: 100% \r\n";
}

std::string write_progress(unsigned chunks) {
    std::string s;
    char line[64];
    for(unsigned i = 1; i <= chunks; i++) {
        snprintf(line, sizeof(line), "\rProgress: %u%%, write: %u bytes ", i * 512 * 100 / 20480, i * 512);
        s += line;
    }
    return s;
}

void unlock(CryptoRig& rig, bool writable) { storage_backup_set_readonly(rig.storage, !writable); }

std::optional<std::string> file(CryptoRig& rig) { return storage_test::read_file(rig.storage, kFile.c_str()); }

// The OTP bytes of the device secret; all 0xFF while none is programmed.
Bytes otp_secret() {
    Bytes b(VEXA_HAL_DEVICE_KEY_SIZE);
    vexa_hal_flash_read_otp(VEXA_HAL_OTP_SEALING_KEY_BASE, b.data(), static_cast<uint16_t>(b.size()));
    return b;
}

bool otp_blank() { return otp_secret() == Bytes(VEXA_HAL_DEVICE_KEY_SIZE, 0xFF); }

// A file as an older build sealed it: version 1, under the device secret itself.
std::string sealed_by_an_older_build(const Bytes& plain) {
    const Bytes secret = otp_secret();
    std::string out("K47S\x01\0\0\0", 8);
    const std::string nonce(12, '\x5a');
    out += nonce;
    out.resize(CRYPTO_BACKUP_SEALED_SIZE);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    EXPECT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, secret.data(), 256), 0);
    EXPECT_EQ(mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), bytes + 8, 12, bytes,
                                        CRYPTO_BACKUP_SEAL_HEADER, plain.data(), bytes + CRYPTO_BACKUP_SEAL_HEADER,
                                        CRYPTO_BACKUP_SEAL_TAG,
                                        bytes + CRYPTO_BACKUP_SEAL_HEADER + plain.size()),
              0);
    mbedtls_gcm_free(&gcm);
    return out;
}

std::vector<CryptoCmd> restore_commands(unsigned writes) {
    std::vector<CryptoCmd> c = {CryptoCmd::NwpInit, CryptoCmd::UserDataWipe};
    for(unsigned i = 0; i < writes; i++) c.push_back(CryptoCmd::Write);
    c.push_back(CryptoCmd::NwpDeinit);
    return c;
}

} // namespace

// Create seals the store into the file (not a byte of it in the clear); after a wipe,
// restore writes 40 chunks at their addresses; verify compares.
TEST(CryptoBackup, CreateRestoreAndVerify) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        EXPECT_EQ(command(rig, "create"), read_progress() + kCreated);
        EXPECT_EQ(rig.store->commands(), (std::vector<CryptoCmd>{CryptoCmd::NwpInit, CryptoCmd::Read, CryptoCmd::NwpDeinit}));
        const auto sealed = file(rig);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), CRYPTO_BACKUP_SEALED_SIZE);
        EXPECT_EQ(sealed->substr(0, 5), std::string("K47S\x02"));
        const Bytes plain = pattern(7);
        EXPECT_EQ(sealed->find(std::string(plain.begin(), plain.begin() + 16)), std::string::npos);
        EXPECT_EQ(log_text().find(std::string(plain.begin(), plain.begin() + 16)), std::string::npos);

        unlock(rig, false);
        rig.store->set_store(Bytes(CRYPTO_BACKUP_USER_DATA_SIZE, 0));
        EXPECT_EQ(command(rig, "restore"), write_progress(40) + kDone + kRestored);
        EXPECT_EQ(rig.store->store(), plain);
        std::vector<uint32_t> addresses;
        for(uint32_t a = 0; a < 20480; a += 512) addresses.push_back(a);
        EXPECT_EQ(rig.store->write_addresses(), addresses);
        const auto c = rig.store->commands();
        EXPECT_EQ(std::vector<CryptoCmd>(c.begin() + 3, c.end()), restore_commands(40));

        EXPECT_EQ(command(rig, "verify"),
                  read_progress() + "\x1b[32mData verification successful to " + kFile + "\r\n\x1b[0mRET: 0\r\n");
        Bytes changed = plain;
        changed[20000] ^= 1;
        rig.store->set_store(changed);
        EXPECT_EQ(command(rig, "verify"),
                  read_progress() + "\x1b[31mError: Data verification failed to " + kFile + "\r\n\x1b[0mRET: 1\r\n");
    });
}

// While "/bkp" is read-only, and when the file exists, create fails and leaves the file; OTP
// is programmed only once a backup file is open.
TEST(CryptoBackup, CreateRefusesAReadOnlyVolumeAndAnExistingFile) {
    with_backup([](CryptoRig& rig) {
        const std::string failed = "\x1b[31mError: Failed to create to " + kFile + "\r\n\x1b[0mRET: 1\r\n";
        EXPECT_EQ(command(rig, "create"), read_progress() + failed);
        EXPECT_EQ(log_count("File already exists"), 1u);
        EXPECT_FALSE(file(rig));
        EXPECT_TRUE(otp_blank());
        unlock(rig, true);
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), "older"));
        EXPECT_EQ(command(rig, "create"), read_progress() + failed);
        EXPECT_EQ(file(rig), std::string("older"));
        EXPECT_TRUE(otp_blank());
        ASSERT_TRUE(storage_simply_remove(rig.storage, kFile.c_str()));
        EXPECT_EQ(command(rig, "create"), read_progress() + kCreated);
        EXPECT_FALSE(otp_blank());
    });
}

// One key per purpose: the file is sealed under the backup's own key, derived from the device
// secret with its label, neither under the secret itself nor under the Wi-Fi passphrase's key.
// A file an older build sealed under the secret itself is still restored, checked.
TEST(CryptoBackup, TheFileIsSealedUnderTheBackupsOwnKeyAndOlderFilesStillOpen) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        ASSERT_EQ(command(rig, "create"), read_progress() + kCreated);
        const std::string sealed = *file(rig);
        const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.data());
        Bytes plain(CRYPTO_BACKUP_USER_DATA_SIZE);
        uint8_t key[VEXA_HAL_DEVICE_KEY_SIZE];
        ASSERT_TRUE(vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_BACKUP, key, false));
        EXPECT_EQ(crypto_backup_unseal(key, bytes, sealed.size(), plain.data()), CryptoBackupOpenSealed);
        EXPECT_EQ(plain, pattern(7));
        ASSERT_TRUE(vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_WIFI, key, false));
        EXPECT_EQ(crypto_backup_unseal(key, bytes, sealed.size(), plain.data()), CryptoBackupOpenRefused);
        const Bytes secret = otp_secret();
        EXPECT_EQ(crypto_backup_unseal(secret.data(), bytes, sealed.size(), plain.data()), CryptoBackupOpenRefused);

        const Bytes older = pattern(13);
        std::string v1 = sealed_by_an_older_build(older);
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), v1));
        EXPECT_EQ(command(rig, "restore"), write_progress(40) + kDone + kRestored);
        EXPECT_EQ(rig.store->store(), older);
        // Still checked: a flipped bit, or the version byte changed, is refused.
        for(size_t at : {size_t{4}, size_t{300}}) {
            std::string changed = v1;
            changed[at] ^= 0x03;
            ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), changed));
            rig.store->set_store(pattern(9));
            EXPECT_EQ(command(rig, "restore"), "\x1b[31mError: " + kFile +
                                                   " is not a backup of this device, or it was changed\r\n\x1b[0m"
                                                   "\x1b[31mError: Failed to read data from " + kFile +
                                                   "\r\n\x1b[0mRET: 1\r\n") << at;
            EXPECT_EQ(rig.store->store(), pattern(9));
        }
    });
}

// A Nack to the twentieth Write stops the sending; NwpDeinit still goes.
TEST(CryptoBackup, ANackAtChunkTwentyFailsTheRestore) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        ASSERT_EQ(command(rig, "create"), read_progress() + kCreated);
        rig.store->set_knobs({.nack_write_chunk = 20});
        EXPECT_EQ(command(rig, "restore"), write_progress(19) + "\x1b[31mError: User data write failed\r\n\x1b[0m" +
                                               "\x1b[31mError: Failed to restore data to " + kFile +
                                               "\r\n\x1b[0mRET: 1\r\n");
        const auto c = rig.store->commands();
        EXPECT_EQ(std::vector<CryptoCmd>(c.begin() + 3, c.end()), restore_commands(20));
    });
}

// A read whose chunks stop at 10,240 bytes counts its budget down to 0 s, still sends
// NwpDeinit, and reports what came.
TEST(CryptoBackup, AReadStoppingHalfWayReportsWhatCame) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        rig.store->set_knobs({.truncate_at = 10240});
        const std::string out = command(rig, "create");
        std::string expected;
        char line[64];
        for(long budget = 15000; budget > 0; budget -= 100) {
            snprintf(line, sizeof(line), "\rProgress: 50%%, timeout: %ld s ", budget / 1000);
            expected += line;
        }
        expected += "\x1b[31mError: Failed to receive all data, received only 10240 bytes\r\n\x1b[0m";
        EXPECT_EQ(out, expected);
        EXPECT_EQ(rig.store->commands(), (std::vector<CryptoCmd>{CryptoCmd::NwpInit, CryptoCmd::Read, CryptoCmd::NwpDeinit}));
        EXPECT_FALSE(file(rig));
    });
}

// A co-processor that never answers NwpInit: 15 s on the device's clock, then the
// time-out and nothing more asked.
TEST(CryptoBackup, AnUnansweredNwpInitTimesOut) {
    with_backup([](CryptoRig& rig) {
        rig.store->set_knobs({.silence = true});
        EXPECT_EQ(command(rig, "create"), "\x1b[31mError: NWP initialization timeout\r\n\x1b[0m");
        EXPECT_EQ(rig.store->commands(), std::vector<CryptoCmd>{CryptoCmd::NwpInit});
    });
}

// A file changed on the card is refused before anything is wiped; a plain file is refused too,
// unless the user asks for it in so many words ("restore unsealed"), and then restored with a
// warning that it could not be checked.
TEST(CryptoBackup, ATamperedFileIsRefusedBeforeTheWipeAndAPlainOneOnlyWhenAskedFor) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        ASSERT_EQ(command(rig, "create"), read_progress() + kCreated);
        std::string sealed = *file(rig);
        sealed[100] ^= 0x20;
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), sealed));
        rig.store->set_store(pattern(9));
        EXPECT_EQ(command(rig, "restore"), "\x1b[31mError: " + kFile +
                                               " is not a backup of this device, or it was changed\r\n\x1b[0m"
                                               "\x1b[31mError: Failed to read data from " + kFile +
                                               "\r\n\x1b[0mRET: 1\r\n");
        EXPECT_EQ(rig.store->commands().size(), 3u);  // the create's only
        EXPECT_EQ(rig.store->store(), pattern(9));

        const Bytes plain = pattern(11);
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), std::string(plain.begin(), plain.end())));
        const std::string refused = "\x1b[31mError: " + kFile +
                                    " is not sealed; \"crypto_backup restore unsealed\" takes it unchecked\r\n\x1b[0m"
                                    "\x1b[31mError: Failed to read data from " + kFile + "\r\n\x1b[0mRET: 1\r\n";
        for(const char* args : {"restore", "restore yes", "restore Unsealed", "restore unsealed now"}) {
            EXPECT_EQ(command(rig, args), refused) << args;
            EXPECT_EQ(rig.store->commands().size(), 3u) << args;
            EXPECT_EQ(rig.store->store(), pattern(9)) << args;
        }
        EXPECT_EQ(command(rig, "restore unsealed"), "\x1b[33mWarning: " + kFile +
                                                        " is a plain backup; it could not be checked\r\n\x1b[0m" +
                                                        write_progress(40) + kDone + kRestored);
        EXPECT_EQ(rig.store->store(), plain);
    });
}

// Remove takes the exact word; the usage lists the subcommands.
TEST(CryptoBackup, RemoveNeedsTheExactWordAndTheUsageListsTheSubcommands) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), "x"));
        const std::string warning =
            "\x1b[31mDeleting this file in the future may result in the device not functioning properly.\r\n\x1b[0m"
            "RET: 1\r\n";
        EXPECT_EQ(command(rig, "remove"), warning);
        EXPECT_EQ(command(rig, "remove yes"), warning);
        EXPECT_TRUE(file(rig));
        EXPECT_EQ(command(rig, "remove Yes"), "\x1b[32mFile " + kFile + " removed successfully\r\n\x1b[0mRET: 0\r\n");
        EXPECT_FALSE(file(rig));
        ASSERT_TRUE(storage_test::write_file(rig.storage, kFile.c_str(), "x"));
        unlock(rig, false);
        EXPECT_EQ(command(rig, "remove Yes"), "\x1b[31mError: Failed to remove file " + kFile + "\r\n\x1b[0mRET: 1\r\n");
        EXPECT_TRUE(file(rig));
        const std::string usage = "Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
                                  "\tcreate\t\t - create user_data NWP\r\n\tremove\t\t - remove user_data NWP\r\n"
                                  "\trestore\t\t - restore user_data NWP\r\n\tverify\t\t - verify user_data NWP\r\n";
        EXPECT_EQ(command(rig, "other"), usage);
        EXPECT_EQ(command(rig, ""), usage);
    });
}

// Chunks that all come at once (no pacing) are read whole.
TEST(CryptoBackup, ZeroPacingStillSucceeds) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        rig.store->set_knobs({.pacing_ms = 0});
        // The chunks may all be in before the first look, or not.
        const std::string out = command(rig, "create");
        EXPECT_TRUE(out == read_progress(true) + kCreated || out == read_progress(false) + kCreated) << out;
        EXPECT_TRUE(file(rig));
    });
}

// A chunk larger than its field, injected into a read, is refused on the receive thread
// without a wait; the read goes on with the real chunks.
TEST(CryptoBackup, AnOversizeChunkIsRefusedWithoutHoldingTheLink) {
    with_backup([](CryptoRig& rig) {
        unlock(rig, true);
        rig.store->set_knobs({.pacing_ms = 20});
        Output out;
        Worker worker;
        worker.body = [&] {
            vexa_thread_set_stdout_callback(Output::write, &out);
            VexaString* a = vexa_string_alloc_set_str("create");
            crypto_backup_client_command(nullptr, a, nullptr);
            vexa_string_free(a);
            vexa_thread_stdout_flush();
        };
        worker_start(worker, "crypto_backup");
        ASSERT_TRUE(advance_until(*rig.link, [&] { return rig.store->commands().size() == 2; }, 1000));
        advance(*rig.link, 30);
        std::vector<uint8_t> big = sim::coprocessor::crypto_event(CryptoCmd::Read, 0, pattern(1).data(), 512);
        big[8] = 0x58, big[9] = 0x02;  // 600 bytes claimed
        rig.link->coprocessor->send(6, big);
        ASSERT_TRUE(advance_until(*rig.link, [&] { return worker.done.load(); }, 20000));
        worker_join(worker);
        EXPECT_EQ(log_count("A data chunk that did not fit was dropped"), 1u);
        EXPECT_NE(out.text.find(kCreated), std::string::npos) << out.text;
    });
}
