// The crypto backup's reading of a channel-6 event from the co-processor, on any bytes
// and any count already received: a chunk it takes must fit its field and the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    // The first two bytes choose how much of the user data came before.
    const uint32_t received = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % (CRYPTO_BACKUP_USER_DATA_SIZE + 600);
    data += 2;
    size -= 2;
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    if(size) memcpy(copy, data, size);
    CryptoBackupEvent event;
    const CryptoBackupEventKind kind = crypto_backup_event_read(copy, size, received, &event);
    if(kind != CryptoBackupEventBroken && size != CRYPTO_BACKUP_EVENT_SIZE) abort();
    if(kind == CryptoBackupEventChunk &&
       (event.data_size > CRYPTO_BACKUP_CHUNK || received + event.data_size > CRYPTO_BACKUP_USER_DATA_SIZE))
        abort();
    free(copy);
    return 0;
}
