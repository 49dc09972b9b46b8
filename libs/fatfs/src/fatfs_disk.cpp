// The library's disk functions over attached block devices.
#include "fatfs_disk.h"

#include "diskio.h"

// The card's layout: volume 0 on partition 1, volume 1 on partition 2 of
// physical drive 0.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace {

FatfsBlockDevice g_devices[FATFS_DISK_DRIVES];
FatfsDiskClock g_clock;
void* g_clock_ctx;

// The gate for the disk functions below: null for a drive number out of range, an empty slot, or a
// device whose ready callback reports no medium. A device without that callback counts as ready.
const FatfsBlockDevice* device_of(BYTE pdrv) {
    if (pdrv >= FATFS_DISK_DRIVES || !g_devices[pdrv].api) return nullptr;
    const FatfsBlockDevice* d = &g_devices[pdrv];
    if (d->api->ready && !d->api->ready(d->ctx)) return nullptr;
    return d;
}

} // namespace

void fatfs_disk_attach(BYTE pdrv, const FatfsBlockDevice* device) {
    if (pdrv >= FATFS_DISK_DRIVES) return;
    // Only the record is copied; the callback table and the context it points to must outlive the
    // attachment.
    g_devices[pdrv] = device ? *device : FatfsBlockDevice{nullptr, nullptr};
}

void fatfs_disk_set_clock(FatfsDiskClock clock, void* ctx) {
    g_clock = clock;
    g_clock_ctx = ctx;
}

DWORD get_fattime(void) { return g_clock ? g_clock(g_clock_ctx) : FATFS_DISK_DEFAULT_TIME; }

// Devices need no start-up here, so initialising is the same question as the status.
DSTATUS disk_initialize(BYTE pdrv) { return disk_status(pdrv); }

DSTATUS disk_status(BYTE pdrv) { return device_of(pdrv) ? 0 : STA_NOINIT; }

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const FatfsBlockDevice* d = device_of(pdrv);
    if (!d) return RES_NOTRDY;
    uint32_t n = d->api->sector_count(d->ctx);
    // The first test keeps n - sector from wrapping, and comparing count with the rest avoids an
    // overflow in sector + count. With n = 100, sector 98 allows a count of up to 2.
    if (sector >= n || count > n - sector) return RES_PARERR;
    return d->api->read(d->ctx, buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const FatfsBlockDevice* d = device_of(pdrv);
    if (!d) return RES_NOTRDY;
    uint32_t n = d->api->sector_count(d->ctx);
    if (sector >= n || count > n - sector) return RES_PARERR;
    return d->api->write(d->ctx, buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const FatfsBlockDevice* d = device_of(pdrv);
    if (!d) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        // A device without a sync callback counts as synced.
        return (!d->api->sync || d->api->sync(d->ctx)) ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = d->api->sector_count(d->ctx);
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = FF_MAX_SS;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = d->api->block_size ? d->api->block_size(d->ctx) : 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}
