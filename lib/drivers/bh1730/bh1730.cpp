/*
 * Sets up the light sensor, reads its two 16-bit channels and converts them to lux. Each bus
 * operation acquires the handle, does its transfers and releases it before returning, on failure
 * too. The raw reads and the lux read share one helper around a single transfer and decode from a
 * local buffer, so the caller's value is written only after success. The conversion is plain
 * arithmetic without bus access. The reads do not check that bh1730_init has run.
 */
#include "bh1730.h"

#include "core/check.h"

namespace {

constexpr uint32_t kTimeoutMs = 50;
constexpr uint8_t kCommand = 0x80; // register access
constexpr uint8_t kRegControl = kCommand | 0x00;
constexpr uint8_t kRegTiming = kCommand | 0x01;
constexpr uint8_t kRegGain = kCommand | 0x07;
constexpr uint8_t kRegData0 = kCommand | 0x14;
constexpr uint8_t kRegData1 = kCommand | 0x16;

constexpr uint8_t kControlPowerAdc = 0x03;
constexpr uint8_t kTiming102ms = 0xDA;
constexpr uint8_t kGainX1 = 0x00;

bool read_words(VexaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    vexa_check(handle != nullptr);
    vexa_hal_i2c_acquire(handle);
    const bool ok = vexa_hal_i2c_read_mem(handle, BH1730_ADDRESS, reg, data, len, kTimeoutMs);
    vexa_hal_i2c_release(handle);
    return ok;
}

uint16_t le16(const uint8_t* p) {
    // Low byte first: 0x34, 0x12 becomes 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool read_raw(VexaHalI2cBusHandle* handle, uint8_t reg, uint16_t* value) {
    vexa_check(value != nullptr);
    uint8_t b[2] = {};
    if(!read_words(handle, reg, b, sizeof(b))) return false;
    *value = le16(b);
    return true;
}

} // namespace

extern "C" bool bh1730_init(VexaHalI2cBusHandle* handle) {
    vexa_check(handle != nullptr);
    vexa_hal_i2c_acquire(handle);
    // The && chain skips the later writes after a failure, yet the single release below still
    // runs.
    const bool ok = vexa_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, kRegControl, kControlPowerAdc, kTimeoutMs) &&
                    vexa_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, kRegTiming, kTiming102ms, kTimeoutMs) &&
                    vexa_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, kRegGain, kGainX1, kTimeoutMs);
    vexa_hal_i2c_release(handle);
    return ok;
}

extern "C" bool bh1730_read_raw_data0(VexaHalI2cBusHandle* handle, uint16_t* value) {
    return read_raw(handle, kRegData0, value);
}

extern "C" bool bh1730_read_raw_data1(VexaHalI2cBusHandle* handle, uint16_t* value) {
    return read_raw(handle, kRegData1, value);
}

extern "C" float bh1730_lux_from_data(uint16_t data0, uint16_t data1) {
    if(data0 == 0U) return 0.0f;
    // The thresholds on the ratio data1 / data0, compared exactly in integers.
    const uint32_t d0 = data0, d1 = data1;
    const float f0 = static_cast<float>(data0), f1 = static_cast<float>(data1);
    float lux;
    // A ratio on a threshold goes to the next row: 100 and 26 give 2600 < 2600, which is false.
    // The largest product, 213 * 65535 = 13958955, fits in 32 bits.
    if(d1 * 100U < 26U * d0) {
        lux = 1.290f * f0 - 2.733f * f1;
    } else if(d1 * 100U < 55U * d0) {
        lux = 0.795f * f0 - 0.859f * f1;
    } else if(d1 * 100U < 109U * d0) {
        lux = 0.510f * f0 - 0.345f * f1;
    } else if(d1 * 100U < 213U * d0) {
        lux = 0.276f * f0 - 0.130f * f1;
    } else {
        return 0.0f;
    }
    lux = lux * 102.6f / 102.5696f;
    // The last row dips just below zero for a ratio just under 2.13.
    return lux < 0.0f ? 0.0f : lux;
}

extern "C" bool bh1730_read_lux(VexaHalI2cBusHandle* handle, float* value) {
    vexa_check(value != nullptr);
    // DATA1 starts two registers after DATA0, so four bytes cover both channels without giving up
    // the bus between them.
    uint8_t b[4] = {};
    if(!read_words(handle, kRegData0, b, sizeof(b))) return false;
    *value = bh1730_lux_from_data(le16(&b[0]), le16(&b[2]));
    return true;
}
