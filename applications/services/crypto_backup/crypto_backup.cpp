// The crypto-backup client: one transfer at a time on intercom channel 6, the
// sealed backup file on "/bkp", and the command's four subcommands.
#include "crypto_backup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

#include "cli.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "intercom.h"
#include "storage.h"
#include "vexa_hal_device_key.h"
#include "vexa_hal_random.h"

#define TAG "CryptoBackup"

// Events go out and come in as raw struct copies, so the struct must match the channel's event
// size exactly: crypto_backup_event_read refuses other sizes, and data_tx sends sizeof(*event).
static_assert(sizeof(CryptoBackupEvent) == CRYPTO_BACKUP_EVENT_SIZE, "channel-6 event");

// One transfer's state, shared by the command's thread and the intercom receive thread. The
// command's thread sends a request through `step` and sleeps on the semaphore; the receive thread
// latches the answer and wakes it, while read chunks collect in `rx_buffer`. The flags and
// counters change inside critical sections because both threads touch them.
struct CryptoBackup {
    Intercom* intercom;
    VexaStreamBuffer* rx_buffer;
    uint32_t cmd;                 /**< the answer latched for the step in flight */
    bool latched;
    // Starts at zero with the client and is not reset afterwards, so one client serves one read.
    // As the buffer is emptied only at the end, this also equals the bytes held while the read
    // runs.
    uint32_t received;            /**< data bytes taken by the read */
    bool refused;                 /**< a chunk did not fit and was dropped */
    // Holds one token at most. It is given once per step, by the first answer.
    VexaSemaphore* access_semaphore;
};

namespace {

// Start of the sealed file: these 4 bytes, one version byte, three zero bytes, then the 12-byte
// nonce at offset 8. Seal writes this layout and unseal relies on the same offsets.
constexpr uint8_t kMagic[4] = {'K', '4', '7', 'S'};
/** Sealed under the device secret itself (an older build's files, read only). */
constexpr uint8_t kVersionSecret = 1;
/** Sealed under the backup's own key, derived from the device secret. */
constexpr uint8_t kVersion = 2;
// Both the pause between looks at the buffer and the amount taken from the read's time budget per
// look.
constexpr uint32_t kProgressStepMs = 100;
/** How long freeing a client waits for a receive callback still inside it (it never waits). */
constexpr uint32_t kCallbackDrainMs = 1000;

// The receive callback's context: it outlives every client, so a callback that the link's
// receive thread had already begun when the client went finds no client instead of freed
// memory, and freeing waits until no callback is inside a client.
struct Receiver {
    // Read and changed only in critical sections, so a callback sees either a live client or null.
    CryptoBackup* client;  // the client the callback serves, or none
    // Counts callbacks across clients, so deinit waits for whichever is running, not just for its
    // own.
    uint32_t inside;       // callbacks inside a client now
};
// Static storage is what makes this address a lasting callback context; clients come and go on the
// heap.
Receiver receiver;

void crypto_backup_client_rx(CryptoBackup* client, const void* data, size_t size);

// Intercom receive thread.
void crypto_backup_client_rx_callback(const void* data, size_t size, void* context) {
    // Registration passes `&receiver` as the context, never a client, so another value here means
    // the callback was wired up differently.
    vexa_check(context == &receiver);
    CryptoBackup* client;
    {
        VEXA_CRITICAL_ENTER();
        client = receiver.client;
        // Counted in the same critical section that reads the pointer. Were the two split, deinit
        // could run between them, see zero callbacks inside, and free the client this callback is
        // about to use.
        if(client != nullptr) receiver.inside++;
        VEXA_CRITICAL_EXIT();
    }
    if(client == nullptr) return;
    crypto_backup_client_rx(client, data, size);
    VEXA_CRITICAL_ENTER();
    // From here on deinit may free the client, so nothing after this line may touch it.
    receiver.inside--;
    VEXA_CRITICAL_EXIT();
}

// Intercom receive thread: latches the first answer of a step, files the chunks of a read,
// and never waits.
void crypto_backup_client_rx(CryptoBackup* client, const void* data, size_t size) {
    CryptoBackupEvent event;
    uint32_t received;
    {
        VEXA_CRITICAL_ENTER();
        received = client->received;
        VEXA_CRITICAL_EXIT();
    }
    // The event is copied to the stack and classified against the bytes taken so far. The snapshot
    // of `received` cannot go stale, since this receive path is the only place that raises it.
    switch(crypto_backup_event_read(data, size, received, &event)) {
    case CryptoBackupEventChunk:
        {
            VEXA_CRITICAL_ENTER();
            client->received += event.data_size;
            VEXA_CRITICAL_EXIT();
        }
        // A zero timeout keeps the receive thread from blocking. The bytes fit because the event
        // check caps the running total at CRYPTO_BACKUP_USER_DATA_SIZE, which is also the buffer's
        // capacity.
        if(event.data_size > 0) vexa_stream_buffer_send(client->rx_buffer, event.data, event.data_size, 0);
        break;
    case CryptoBackupEventOversize: {
        VEXA_CRITICAL_ENTER();
        // The count stays as it was, so later chunks that fit are still taken. The read reports
        // this flag in the log and judges success by the number of bytes held.
        client->refused = true;
        VEXA_CRITICAL_EXIT();
        break;
    }
    case CryptoBackupEventAnswer: {
        bool first;
        {
            VEXA_CRITICAL_ENTER();
            // A second answer within the same step changes nothing: the first command stays and no
            // extra token is given, so it cannot wake the next step early.
            first = !client->latched;
            if(first) {
                client->latched = true;
                client->cmd = event.cmd;
            }
            VEXA_CRITICAL_EXIT();
        }
        // Released after `cmd` is stored, so the woken `step` reads the answer that woke it.
        if(first) vexa_semaphore_release(client->access_semaphore);
        break;
    }
    // Reached for a broken event: a wrong size or a command that is no answer and no chunk.
    default: vexa_crash(NULL);
    }
}

// Waits without limit for room on the channel. A short send ends in vexa_check, so `step` can
// report a timeout only for a missing answer, not for a stuck send.
void crypto_backup_client_data_tx(CryptoBackup* client, const CryptoBackupEvent* event) {
    vexa_check(intercom_tx(client->intercom, IntercomChannelCryptoBackup, event, sizeof(*event), VexaWaitForever) ==
               sizeof(*event));
}

// Timeout means no answer came in time, Failed means one came and it was not an Ask. The two are
// kept apart so that `report` can print different messages.
enum class Step { Ok, Timeout, Failed };

// Sends one request and waits for its answer.
Step step(CryptoBackup* client, CryptoBackupCmd cmd, uint32_t address = 0, const uint8_t* data = nullptr,
          uint32_t size = 0) {
    // Zeroed on allocation, so a request without data, or with less than a full chunk, sends zeros
    // in the unused part and not old heap contents.
    CryptoBackupEvent* event = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
    event->cmd = cmd;
    event->address = address;
    event->data_size = size;
    if(size) memcpy(event->data, data, size);
    // Takes away a token left behind by an answer that came after an earlier step had timed out.
    // With it still there, the wait below would return at once, before this request was answered.
    while(vexa_semaphore_acquire(client->access_semaphore, 0) == VexaStatusOk) {
    }
    {
        VEXA_CRITICAL_ENTER();
        // Opens the latch before the request is sent. Done afterwards, a fast answer could be
        // wiped out or ignored and the step would time out.
        client->latched = false;
        client->cmd = CryptoBackupCmdError;
        VEXA_CRITICAL_EXIT();
    }
    crypto_backup_client_data_tx(client, event);
    free(event);
    if(vexa_semaphore_acquire(client->access_semaphore, CRYPTO_BACKUP_STEP_TIMEOUT_MS) != VexaStatusOk)
        return Step::Timeout;
    // Only Ask counts as success. Write and Nack also latch and wake this thread, but end as
    // Failed.
    return client->cmd == CryptoBackupCmdAsk ? Step::Ok : Step::Failed;
}

// Turns a step's result into a bool and prints the matching message, or nothing on Ok, so callers
// can chain steps with `&&` and `||`.
bool report(Step s, const char* timeout, const char* failed) {
    if(s == Step::Timeout) printf("%s", timeout);
    if(s == Step::Failed) printf("%s", failed);
    return s == Step::Ok;
}

bool nwp_init(CryptoBackup* client) {
    return report(step(client, CryptoBackupCmdNwpInit), "\x1b[31mError: NWP initialization timeout\r\n\x1b[0m",
                  "\x1b[31mError: NWP initialization failed\r\n\x1b[0m");
}

bool nwp_deinit(CryptoBackup* client) {
    return report(step(client, CryptoBackupCmdNwpDeinit), "\r\n\x1b[31mError: NWP deinitialization timeout\r\n\x1b[0m",
                  "\r\n\x1b[31mError: NWP deinitialization failed\r\n\x1b[0m");
}

// ---- the sealing key ----

static_assert(CRYPTO_BACKUP_KEY_SIZE == VEXA_HAL_DEVICE_KEY_SIZE, "one key size");

// The backup's own key, derived from the device secret; `make` draws and programs the secret
// when there is none yet.
bool sealing_key(uint8_t key[CRYPTO_BACKUP_KEY_SIZE], bool make) {
    // With `make` false this has no lasting effect on the device when the secret is missing; the
    // caller just gets false. `seal_into` passes true, the reading path passes false.
    if(vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_BACKUP, key, make)) return true;
    if(make) VEXA_LOG_E(TAG, "Sealing key could not be stored");
    return false;
}

// The key a file of `version` was sealed with; false without a device secret.
bool key_of_version(uint8_t version, uint8_t key[CRYPTO_BACKUP_KEY_SIZE]) {
    // Version 1 takes the secret itself, any other value the derived key. An unknown version such
    // as 7 also gets the derived key here and is turned away later by crypto_backup_unseal.
    if(version == kVersionSecret) return vexa_hal_device_secret(key, false);
    return sealing_key(key, false);
}

// ---- files ----

Storage* open_storage() { return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE)); }

// Opens a new backup file, then has `fill` make its bytes (at most `size`), then writes them.
// The file opens first, so nothing `fill` does (programming OTP) happens for a file that
// cannot be written; a file not written whole is removed.
bool file_write_bytes(uint8_t* bytes, size_t size, bool (*fill)(uint8_t* bytes, const void* context),
                      const void* context) {
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    bool ok = false;
    // CREATE_NEW fails when the file exists, so a new backup cannot overwrite an older one; that
    // has to be removed first.
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE, FSAM_WRITE, FSOM_CREATE_NEW)) {
        VEXA_LOG_E(TAG, "File already exists");
    } else {
        ok = fill(bytes, context);
        if(ok) {
            ok = storage_file_write(file, bytes, size) == size;
            if(!ok) VEXA_LOG_E(TAG, "Failed to write data to file");
        }
        // A failed close counts as a failed write, even if the write itself returned the full
        // size. The file is closed before it may be removed.
        if(!storage_file_close(file)) ok = false;
        if(!ok) storage_simply_remove(storage, CRYPTO_BACKUP_FILE);  // never leave half a backup
    }
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
    return ok;
}

// The whole file, at most the sealed size plus one byte (so a longer file shows as wrong).
bool file_read_bytes(uint8_t* bytes, size_t capacity, size_t* size) {
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXA_LOG_E(TAG, "Failed to open file");
    } else {
        *size = storage_file_read(file, bytes, capacity);
        // True means the file opened, whatever its length. The caller judges `*size`: with a
        // capacity of the sealed size plus one, a file ten bytes too long yields sealed size plus
        // one and so matches no valid length.
        ok = true;
        storage_file_close(file);
    }
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
    return ok;
}

} // namespace

extern "C" {

// Sorts a raw event without side effects beyond filling `event`. The size is checked before the
// copy, so a short message is not read past its end. `event` is left untouched for a wrong size,
// but is filled for an unknown command.
CryptoBackupEventKind crypto_backup_event_read(const void* data, size_t size, uint32_t received,
                                               CryptoBackupEvent* event) {
    if(size != CRYPTO_BACKUP_EVENT_SIZE) return CryptoBackupEventBroken;
    memcpy(event, data, sizeof(*event));
    switch(event->cmd) {
    case CryptoBackupCmdRead:
        // The test of `received` against the full size must precede the subtraction: these are
        // unsigned, so a larger `received` would wrap to a huge remainder and let the chunk
        // through. With 100 bytes of room left, a chunk of 100 passes and one of 101 is oversize.
        if(event->data_size > CRYPTO_BACKUP_CHUNK || received > CRYPTO_BACKUP_USER_DATA_SIZE ||
           event->data_size > CRYPTO_BACKUP_USER_DATA_SIZE - received)
            return CryptoBackupEventOversize;
        return CryptoBackupEventChunk;
    case CryptoBackupCmdWrite:
    case CryptoBackupCmdAsk:
    case CryptoBackupCmdNack: return CryptoBackupEventAnswer;
    default: return CryptoBackupEventBroken;
    }
}

// Writes header, ciphertext and tag in that order, so `out` must hold CRYPTO_BACKUP_SEALED_SIZE
// bytes and `plain` the full user data. The nonce must differ for each seal under the same key,
// since AES-GCM loses its protection when one repeats.
bool crypto_backup_seal(const uint8_t key[CRYPTO_BACKUP_KEY_SIZE], const uint8_t nonce[12], const uint8_t* plain,
                        uint8_t* out) {
    memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = out[6] = out[7] = 0;
    memcpy(out + 8, nonce, 12);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    // The key length is in bits, so 256 means 32 bytes. The header is passed as additional data:
    // it stays readable in the file, yet changing it, for example the version byte, makes the tag
    // check fail on opening.
    bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
              mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, CRYPTO_BACKUP_USER_DATA_SIZE, nonce, 12, out,
                                        CRYPTO_BACKUP_SEAL_HEADER, plain, out + CRYPTO_BACKUP_SEAL_HEADER,
                                        CRYPTO_BACKUP_SEAL_TAG,
                                        out + CRYPTO_BACKUP_SEAL_HEADER + CRYPTO_BACKUP_USER_DATA_SIZE) == 0;
    mbedtls_gcm_free(&gcm);
    return ok;
}

// The length alone picks the route: exactly the user data size is a plain file, copied without any
// check or use of `key`; the sealed size goes through authentication; the rest is refused. Callers
// must therefore look at which result came back, because Legacy fills `plain` too.
CryptoBackupOpen crypto_backup_unseal(const uint8_t key[CRYPTO_BACKUP_KEY_SIZE], const uint8_t* file, size_t size,
                                      uint8_t* plain) {
    if(size == CRYPTO_BACKUP_USER_DATA_SIZE) {
        memcpy(plain, file, size);
        return CryptoBackupOpenLegacy;
    }
    if(size != CRYPTO_BACKUP_SEALED_SIZE || memcmp(file, kMagic, 4) != 0 ||
       (file[4] != kVersion && file[4] != kVersionSecret))
        return CryptoBackupOpenRefused;
    // Decrypts into a scratch buffer, so `plain` is written only once the tag has matched and
    // keeps its old contents on refusal.
    uint8_t* out = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    const bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
                    mbedtls_gcm_auth_decrypt(&gcm, CRYPTO_BACKUP_USER_DATA_SIZE, file + 8, 12, file,
                                             CRYPTO_BACKUP_SEAL_HEADER,
                                             file + CRYPTO_BACKUP_SEAL_HEADER + CRYPTO_BACKUP_USER_DATA_SIZE,
                                             CRYPTO_BACKUP_SEAL_TAG, file + CRYPTO_BACKUP_SEAL_HEADER, out) == 0;
    mbedtls_gcm_free(&gcm);
    if(ok) memcpy(plain, out, CRYPTO_BACKUP_USER_DATA_SIZE);
    // The scratch copy holds the user data in the clear, so it is wiped before going back to the
    // heap, where a plain memset could be optimized away.
    mbedtls_platform_zeroize(out, CRYPTO_BACKUP_USER_DATA_SIZE);
    free(out);
    return ok ? CryptoBackupOpenSealed : CryptoBackupOpenRefused;
}

// Pair this with crypto_backup_client_deinit, which closes the record and frees everything taken
// here. The zeroed struct gives the counters and flags their starting values.
CryptoBackup* crypto_backup_client_init(void) {
    auto* client = static_cast<CryptoBackup*>(calloc(1, sizeof(CryptoBackup)));
    client->access_semaphore = vexa_semaphore_alloc(1, 0);
    client->intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    client->rx_buffer = vexa_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
    {
        VEXA_CRITICAL_ENTER();
        // Published before the callback is registered, so the first event already finds its
        // client, with semaphore and buffer in place.
        receiver.client = client;  // the newest client is served, as the channel's callback was
        VEXA_CRITICAL_EXIT();
    }
    intercom_set_rx_callback(client->intercom, IntercomChannelCryptoBackup, crypto_backup_client_rx_callback,
                             &receiver);
    return client;
}

// Teardown runs in a fixed order: hide the client from new callbacks, unregister, wait out those
// already inside, then free. Freeing before the wait would pull the semaphore or buffer from under
// a running callback.
void crypto_backup_client_deinit(CryptoBackup* client) {
    vexa_check(client);
    bool ours;
    {
        VEXA_CRITICAL_ENTER();
        // False when a newer client has taken over; then the registration belongs to that one and
        // must stay.
        ours = receiver.client == client;
        if(ours) receiver.client = nullptr;
        VEXA_CRITICAL_EXIT();
    }
    // One atomic step: callback and context go together (another client's stays).
    if(ours) intercom_set_rx_callback(client->intercom, IntercomChannelCryptoBackup, nullptr, nullptr);
    // A callback the receive thread began before may still be inside: it never waits, so this
    // is short; no later one finds the client.
    uint32_t waited = 0;
    while(true) {
        uint32_t inside;
        {
            VEXA_CRITICAL_ENTER();
            inside = receiver.inside;
            VEXA_CRITICAL_EXIT();
        }
        if(inside == 0) break;
        // With a limit of 1000 and 1 ms per round, `waited` runs from 0 to 999 and the check fails
        // on the next round, after about a second. Stopping there is preferred to freeing memory
        // still in use.
        vexa_check(waited++ < kCallbackDrainMs, "Receive callback did not return");
        vexa_delay_ms(1);
    }
    vexa_record_close(RECORD_INTERCOM);
    vexa_semaphore_free(client->access_semaphore);
    vexa_stream_buffer_free(client->rx_buffer);
    free(client);
}

// Brings the data over in stages: init, a read request with its answer, then chunks collected
// until the buffer is full or the time is used up. `buffer` is written only when the full size has
// arrived.
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size) {
    vexa_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* client = crypto_backup_client_init();
    if(!nwp_init(client)) {
        crypto_backup_client_deinit(client);
        return false;
    }
    if(!report(step(client, CryptoBackupCmdRead), "\x1b[31mError: User data read timeout\r\n\x1b[0m",
               "\x1b[31mError: User data read failed\r\n\x1b[0m")) {
        crypto_backup_client_deinit(client);
        return false;
    }
    int32_t budget = CRYPTO_BACKUP_STEP_TIMEOUT_MS;
    // The answer to the read request does not mean the data is complete, so the buffer is polled.
    // Chunks that came earlier already count, and if all are there the loop is skipped.
    while(vexa_stream_buffer_bytes_available(client->rx_buffer) < CRYPTO_BACKUP_USER_DATA_SIZE && budget > 0) {
        vexa_delay_ms(kProgressStepMs);
        const size_t held = vexa_stream_buffer_bytes_available(client->rx_buffer);
        // Whole-number division rounds down: half the data shows 50%, and a remaining budget of
        // 4900 ms shows 4 s.
        printf("\rProgress: %d%%, timeout: %ld s ", static_cast<int>(held * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               static_cast<long>(budget / 1000));
        fflush(stdout);
        // Counts the pauses, not the clock, so time spent printing is not charged to the budget.
        budget -= kProgressStepMs;
    }
    // The result is dropped on purpose: a failed deinit prints its error, but the bytes already
    // held decide whether the read succeeded.
    const bool deinit = nwp_deinit(client);
    (void)deinit;
    bool ok = false;
    const size_t held = vexa_stream_buffer_bytes_available(client->rx_buffer);
    if(client->refused) VEXA_LOG_E(TAG, "A data chunk that did not fit was dropped");
    if(held == CRYPTO_BACKUP_USER_DATA_SIZE) {
        printf("\rProgress: 100%% ");
        fflush(stdout);
        puts("\r");
        ok = vexa_stream_buffer_receive(client->rx_buffer, buffer, size, 0) == size;
    } else {
        printf("\x1b[31mError: Failed to receive all data, received only %d bytes\r\n\x1b[0m", static_cast<int>(held));
    }
    crypto_backup_client_deinit(client);
    return ok;
}

// Wipes the stored user data, then writes it chunk by chunk, waiting for an answer to each. After
// the wipe the old contents are gone, so the caller has to have checked `buffer` beforehand;
// restore does so by reading the file first.
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size) {
    vexa_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* client = crypto_backup_client_init();
    if(!nwp_init(client) ||
       !report(step(client, CryptoBackupCmdUserDataWipe), "\x1b[31mError: User data wipe timeout\r\n\x1b[0m",
               "\x1b[31mError: User data wipe failed\r\n\x1b[0m")) {
        crypto_backup_client_deinit(client);
        return false;
    }
    uint32_t sent = 0;
    bool all = true;
    // Every round sends a full chunk from `buffer + offset`, so the user data size has to be a
    // multiple of CRYPTO_BACKUP_CHUNK; otherwise the last round would read past the buffer.
    for(uint32_t offset = 0; offset < size; offset += CRYPTO_BACKUP_CHUNK) {
        if(!report(step(client, CryptoBackupCmdWrite, offset, buffer + offset, CRYPTO_BACKUP_CHUNK),
                   "\x1b[31mError: User data write timeout\r\n\x1b[0m",
                   "\x1b[31mError: User data write failed\r\n\x1b[0m")) {
            // Stops at the first chunk that fails, but still goes on to the deinit below.
            all = false;
            break;
        }
        sent += CRYPTO_BACKUP_CHUNK;
        printf("\rProgress: %d%%, write: %u bytes ", static_cast<int>(sent * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               static_cast<unsigned>(sent));
        fflush(stdout);
    }
    if(all) printf("\rProgress: 100%%, write: %u bytes\r\n", static_cast<unsigned>(CRYPTO_BACKUP_USER_DATA_SIZE));
    const bool deinit = nwp_deinit(client);
    crypto_backup_client_deinit(client);
    // Unlike the read, a failed deinit makes the whole write fail.
    return all && deinit;
}

// Seals the user data into the file's bytes, once the file is open: the device secret is
// drawn and programmed only then.
bool seal_into(uint8_t* sealed, const void* context) {
    uint8_t key[CRYPTO_BACKUP_KEY_SIZE];
    if(!sealing_key(key, true)) return false;
    uint8_t nonce[12];
    // A fresh random nonce per backup keeps two backups under the same key from sharing one. It is
    // no secret and is stored in the header.
    vexa_hal_random_fill_buf(nonce, sizeof(nonce));
    const bool ok = crypto_backup_seal(key, nonce, static_cast<const uint8_t*>(context), sealed);
    mbedtls_platform_zeroize(key, sizeof(key));
    return ok;
}

bool crypto_backup_client_file_write(const uint8_t* buffer, size_t size) {
    vexa_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    uint8_t* sealed = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_SEALED_SIZE));
    const bool ok = file_write_bytes(sealed, CRYPTO_BACKUP_SEALED_SIZE, seal_into, buffer);
    mbedtls_platform_zeroize(sealed, CRYPTO_BACKUP_SEALED_SIZE);
    free(sealed);
    return ok;
}

// Reads and checks the file in one go. `unsealed` only lets a plain file through; a file of the
// sealed size must still authenticate when it is true. On false, `buffer` must not be used.
bool crypto_backup_client_file_read_unsealed(uint8_t* buffer, size_t size, bool unsealed) {
    vexa_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    // The extra byte makes an overlong file show up as a wrong length instead of being cut to a
    // valid one.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_SEALED_SIZE + 1));
    size_t got = 0;
    bool ok = file_read_bytes(bytes, CRYPTO_BACKUP_SEALED_SIZE + 1, &got);
    if(ok && got == CRYPTO_BACKUP_USER_DATA_SIZE && !unsealed) {
        // A plain file carries no seal to check: taken only when the user says so.
        VEXA_LOG_E(TAG, "Plain backup refused");
        printf("\x1b[31mError: %s is not sealed; \"crypto_backup restore unsealed\" takes it unchecked\r\n\x1b[0m",
               CRYPTO_BACKUP_FILE);
        ok = false;
    } else if(ok) {
        uint8_t key[CRYPTO_BACKUP_KEY_SIZE];
        // The length test comes first so that byte 4 is looked at only in a file long enough to
        // have a version there.
        const bool have_key = got == CRYPTO_BACKUP_SEALED_SIZE && key_of_version(bytes[4], key);
        // Without a key the file's own bytes stand in, just to pass a valid pointer. A plain or
        // wrongly sized file never gets as far as using it, and for a sealed one the `!have_key`
        // test below refuses whatever this call returns.
        const CryptoBackupOpen open = crypto_backup_unseal(have_key ? key : bytes, bytes, got, buffer);
        mbedtls_platform_zeroize(key, sizeof(key));
        // Tested before `!have_key`, because a plain file has no key either and would otherwise be
        // refused.
        if(open == CryptoBackupOpenLegacy) {
            VEXA_LOG_W(TAG, "Plain backup taken unchecked");
            printf("\x1b[33mWarning: %s is a plain backup; it could not be checked\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        } else if(open == CryptoBackupOpenRefused || !have_key) {
            VEXA_LOG_E(TAG, "Failed to read data from file");
            printf("\x1b[31mError: %s is not a backup of this device, or it was changed\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
            ok = false;
        }
    }
    // For a plain backup these bytes are the user data itself, so they are wiped as well.
    mbedtls_platform_zeroize(bytes, CRYPTO_BACKUP_SEALED_SIZE + 1);
    free(bytes);
    return ok;
}

/** The file's user data into `buffer`, checked before anything is done with it. */
bool crypto_backup_client_file_read(uint8_t* buffer, size_t size) {
    return crypto_backup_client_file_read_unsealed(buffer, size, false);
}

bool crypto_backup_client_file_delete(void) {
    Storage* storage = open_storage();
    const bool ok = storage_simply_remove(storage, CRYPTO_BACKUP_FILE);
    vexa_record_close(RECORD_STORAGE);
    if(!ok) VEXA_LOG_E(TAG, "Failed to delete file");
    return ok;
}

} // extern "C"

namespace {

// Copies the user data from the co-processor into a new sealed file. An existing file makes the
// write fail, so renewing a backup takes a `remove` first.
void crypto_backup_client_create(VexaString* args) {
    (void)args;
    uint8_t* data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    if(crypto_backup_client_read_917_user_data(data, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        if(crypto_backup_client_file_write(data, CRYPTO_BACKUP_USER_DATA_SIZE)) {
            printf("\x1b[32mData successfully created to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
            puts("RET: 0\r");
        } else {
            printf("\x1b[31mError: Failed to create to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
            puts("RET: 1\r");
        }
    }
    mbedtls_platform_zeroize(data, CRYPTO_BACKUP_USER_DATA_SIZE);
    free(data);
}

// The word with which the user asks in so many words for a plain (unsealed) file.
constexpr const char* kUnsealed = "unsealed";

// By now `args` holds what follows the subcommand, and the match is on all of it: `restore
// unsealed` accepts a plain file, while `restore unsealed now` is treated like a bare `restore`.
void crypto_backup_client_restore(VexaString* args) {
    const bool unsealed = vexa_string_equal_str(args, kUnsealed);
    uint8_t* data = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    // The file is read and checked before the write starts, so a missing or refused file leaves
    // the co-processor's data as it was, not wiped.
    if(!crypto_backup_client_file_read_unsealed(data, CRYPTO_BACKUP_USER_DATA_SIZE, unsealed)) {
        printf("\x1b[31mError: Failed to read data from %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 1\r");
    } else if(crypto_backup_client_write_917_user_data(data, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        printf("\x1b[32mData successfully restored to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 0\r");
    } else {
        printf("\x1b[31mError: Failed to restore data to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 1\r");
    }
    mbedtls_platform_zeroize(data, CRYPTO_BACKUP_USER_DATA_SIZE);
    free(data);
}

// Changes neither side: it reads the device and then the file, and compares them byte for byte.
void crypto_backup_client_verify(VexaString* args) {
    const bool unsealed = vexa_string_equal_str(args, kUnsealed);
    uint8_t* device = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    uint8_t* file = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    // Stays false when either read fails, so those cases also end in the failure message and RET:
    // 1.
    bool equal = false;
    if(!crypto_backup_client_read_917_user_data(device, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        printf("\x1b[31mError: Failed to read user data\r\n\x1b[0m");
    } else if(!crypto_backup_client_file_read_unsealed(file, CRYPTO_BACKUP_USER_DATA_SIZE, unsealed)) {
        printf("\x1b[31mError: Failed to read data from file\r\n\x1b[0m");
    } else {
        equal = memcmp(device, file, CRYPTO_BACKUP_USER_DATA_SIZE) == 0;
    }
    if(equal) {
        printf("\x1b[32mData verification successful to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 0\r");
    } else {
        printf("\x1b[31mError: Data verification failed to %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 1\r");
    }
    mbedtls_platform_zeroize(device, CRYPTO_BACKUP_USER_DATA_SIZE);
    mbedtls_platform_zeroize(file, CRYPTO_BACKUP_USER_DATA_SIZE);
    free(device);
    free(file);
}

// Deletes only when the rest of the line is exactly `Yes`; with nothing or anything else it prints
// the warning, returns RET: 1 and leaves the file alone.
void crypto_backup_client_remove(VexaString* args) {
    if(!vexa_string_equal_str(args, "Yes")) {
        printf("\x1b[31mDeleting this file in the future may result in the device not functioning properly.\r\n\x1b[0m");
        puts("RET: 1\r");
        return;
    }
    if(crypto_backup_client_file_delete()) {
        printf("\x1b[32mFile %s removed successfully\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 0\r");
    } else {
        printf("\x1b[31mError: Failed to remove file %s\r\n\x1b[0m", CRYPTO_BACKUP_FILE);
        puts("RET: 1\r");
    }
}

// One subcommand: the word to match, its help text, and a handler that gets the arguments left
// after that word.
struct CliRow {
    const char* name;
    const char* help;
    void (*handler)(VexaString* args);
};

// Both the dispatch and the usage text walk this table, so a new row is enough to add a subcommand
// to both.
const CliRow crypto_backup_client_cli_commands[] = {
    {"create", "create user_data NWP", crypto_backup_client_create},
    {"remove", "remove user_data NWP", crypto_backup_client_remove},
    {"restore", "restore user_data NWP", crypto_backup_client_restore},
    {"verify", "verify user_data NWP", crypto_backup_client_verify},
};

void usage() {
    puts("Usage:\r");
    puts("crypto_backup <cmd> <args>\r");
    puts("Cmd list:\r");
    // Names shorter than 9 characters get two tabs to line up the help column; `restore` with 7 is
    // one of them.
    for(const CliRow& row : crypto_backup_client_cli_commands)
        printf("\t%s%s - %s\r\n", row.name, strlen(row.name) < 9 ? "\t\t" : "\t", row.help);
}

} // namespace

// Takes the first word off `args` and hands the remainder to the matching handler. An empty line
// and an unknown word both end in the usage text, and `word` is freed on either way out.
extern "C" void crypto_backup_client_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    VexaString* word = vexa_string_alloc();
    if(args_read_string_and_trim(args, word)) {
        for(const CliRow& row : crypto_backup_client_cli_commands) {
            if(vexa_string_equal_str(word, row.name)) {
                row.handler(args);
                vexa_string_free(word);
                return;
            }
        }
    }
    usage();
    vexa_string_free(word);
}
