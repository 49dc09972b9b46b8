/*
 * Turns charger operations into register transfers on an I2C handle that the caller already holds.
 * Four small access functions add the device address and the time-out and reject a null handle;
 * the other operations reach the bus through them. Changes to single bits are a read followed by a
 * write, so the handle has to stay held across such a call. Configuration runs to its end even
 * after a failed step and reports the combined result, while the readers stop at the first
 * failure. No register value is cached between calls.
 */
#include "bq25798.h"

#include "core/check.h"
#include "core/log.h"

#define TAG "bq25798"

namespace {

constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kEnChg = 1U << 5;
constexpr uint8_t kWdRst = 1U << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kSdrvDly = 1U << 0;
constexpr uint8_t kSdrvCtrlShift = 1;
constexpr uint8_t kSdrvCtrlMask = 3U << 1;
constexpr uint8_t kPfmFwdDis = 1U << 4;
constexpr uint8_t kEnExtilim = 1U << 1;
constexpr uint8_t kEnIbat = 1U << 5;
constexpr uint8_t kSfetPresent = 1U << 7;
constexpr uint8_t kAdcEn = 1U << 7;
constexpr uint8_t kPartNumber = 3;

uint16_t be16(const uint8_t* p) {
    // High byte first, the opposite of the light sensor: 0x0E, 0x80 becomes 3712.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Read, change, write back; false when either access fails.
template <typename Change>
bool update_reg(VexaHalI2cBusHandle* handle, uint8_t reg, Change change) {
    // The callback gets the whole register and returns the whole new value, so bits it does not
    // touch go back as read. If the read fails, nothing is written; otherwise a zero would wipe
    // the other bits.
    uint8_t value = 0;
    if(!bq25798_read_reg_8(handle, reg, &value)) return false;
    return bq25798_write_reg_8(handle, reg, change(value));
}

// One configuration step: a failure is logged and remembered.
void cfg_step(bool ok, uint8_t reg, bool* all_ok) {
    // The access has already happened when this is called, since its result is the argument. The
    // flag is only ever lowered, so a later success cannot hide an earlier failure.
    if(ok) return;
    VEXA_LOG_E(TAG, "set_cfg: register 0x%02X failed", static_cast<unsigned>(reg));
    *all_ok = false;
}

} // namespace

extern "C" bool bq25798_read_mem(VexaHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, size_t len) {
    vexa_check(handle != nullptr);
    return vexa_hal_i2c_read_mem(handle, BQ25798_ADDRESS, mem_addr, data, len, kTimeoutMs);
}

extern "C" bool bq25798_read_reg_8(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t* data) {
    vexa_check(handle != nullptr);
    return vexa_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg_addr, data, kTimeoutMs);
}

extern "C" bool bq25798_write_reg_8(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t data) {
    vexa_check(handle != nullptr);
    return vexa_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg_addr, data, kTimeoutMs);
}

extern "C" bool bq25798_write_reg_16(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint16_t data) {
    vexa_check(handle != nullptr);
    return vexa_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg_addr, data, kTimeoutMs);
}

extern "C" bool bq25798_init(VexaHalI2cBusHandle* handle) {
    // Stays 0 when the read fails, so the log line then shows part 0 and revision 0.
    uint8_t info = 0;
    const bool ret = bq25798_read_reg_8(handle, kRegPartInformation, &info);
    // Part number in bits 5 to 3, revision in bits 2 to 0: 0x19 gives part 3, revision 1.
    const unsigned pn = (info >> 3) & 0x07U;
    const unsigned rev = info & 0x07U;
    VEXA_LOG_I(TAG, "ret: %u pn: %u rev: %u", static_cast<unsigned>(ret), pn, rev);
    return ret && pn == kPartNumber;
}

extern "C" bool bq25798_reset(VexaHalI2cBusHandle* handle) {
    // A plain write is enough, because the other bits of this register return to their defaults
    // with the reset. The board's settings are lost as well, so bq25798_set_cfg has to follow.
    return bq25798_write_reg_8(handle, kRegTermination, kRegRst);
}

extern "C" bool bq25798_set_cfg(VexaHalI2cBusHandle* handle) {
    // There is no early return: each step is tried, so one bad register does not keep the later
    // ones from being set. The steps that use update_reg keep the bits they find, so their final
    // values depend on the state before the call.
    bool ok = true;
    // Watchdog off.
    cfg_step(update_reg(handle, kRegChargerControl1,
                        [](uint8_t v) { return static_cast<uint8_t>((v | kWdRst) & ~kWatchdogMask); }),
             kRegChargerControl1, &ok);
    // Only a change of VBUS presence pulls the interrupt line.
    const uint8_t masks[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    // One write per mask register, 0x28 to 0x2B, so that a failure is logged with the exact
    // register. A set bit silences its source; 0xFE leaves just bit 0 of the first register open.
    for(uint8_t i = 0; i < 4; i++)
        cfg_step(bq25798_write_reg_8(handle, kRegMask0 + i, masks[i]), kRegMask0 + i, &ok);
    cfg_step(bq25798_write_reg_8(handle, kRegAdcControl, kAdcEn), kRegAdcControl, &ok);
    // Ship FET idle, no high-voltage DCP, no 9 V or 12 V requests, no automatic input detection.
    cfg_step(bq25798_write_reg_8(handle, kRegChargerControl2, 0x00), kRegChargerControl2, &ok);
    cfg_step(update_reg(handle, kRegChargerControl3, [](uint8_t v) { return static_cast<uint8_t>(v | kPfmFwdDis); }),
             kRegChargerControl3, &ok);
    // From the reset value 0x16: clearing bit 1 gives 0x14, and setting bits 5 and 7 gives 0xB4.
    cfg_step(update_reg(handle, kRegChargerControl5,
                        [](uint8_t v) {
                            return static_cast<uint8_t>((v & ~kEnExtilim) | kEnIbat | kSfetPresent);
                        }),
             kRegChargerControl5, &ok);
    // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1; TS_COOL 0, TS_WARM 3, BHOT 1, BCOLD 0, TS_IGNORE 0.
    cfg_step(bq25798_write_reg_8(handle, kRegNtcControl0, 0x72), kRegNtcControl0, &ok);
    // The fields pack from the top bit down: 3, 2, 1 are 011 10 01 0, or 0x72, and 0, 3, 1, 0, 0
    // are 00 11 01 0 0, or 0x34.
    cfg_step(bq25798_write_reg_8(handle, kRegNtcControl1, 0x34), kRegNtcControl1, &ok);
    cfg_step(bq25798_set_input_current_limit(handle, 500), kRegInputCurrentLimit, &ok);
    return ok;
}

extern "C" bool bq25798_adc_enable(VexaHalI2cBusHandle* handle, bool enabled) {
    // Writes the whole register, so the remaining ADC settings become 0 in both cases.
    return bq25798_write_reg_8(handle, kRegAdcControl, enabled ? kAdcEn : 0U);
}

extern "C" bool bq25798_get_charger_status(VexaHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vexa_check(status != nullptr);
    // The bytes land directly under the bit-fields, which must therefore be laid out from the
    // lowest bit up. For example 0x1C reading 0x76 is 011 1011 0: chg_stat 3 and vbus_stat 11.
    return bq25798_read_mem(handle, kRegStatus0, status->data, sizeof(status->data));
}

extern "C" bool bq25798_get_charger_fault(VexaHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vexa_check(fault != nullptr);
    return bq25798_read_mem(handle, kRegFault0, fault->data, sizeof(fault->data));
}

extern "C" bool bq25798_get_charger_irq_flags(VexaHalI2cBusHandle* handle, uint32_t* flags) {
    vexa_check(flags != nullptr);
    // The casts to 32 bits before shifting matter for the last byte: 0x80 << 24 would not fit a
    // signed int. As the read clears the registers, the caller must act on every bit it needs from
    // this one result.
    uint8_t r[4] = {};
    if(!bq25798_read_mem(handle, kRegFlag0, r, sizeof(r))) return false;
    *flags = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 | static_cast<uint32_t>(r[2]) << 16 |
             static_cast<uint32_t>(r[3]) << 24;
    return true;
}

// Reads two separate blocks, 0x31 to 0x36 and 0x3B to 0x42. If the second read fails, the USB
// fields and the battery current are already new while the others keep their old values.
extern "C" bool bq25798_get_adc_values(VexaHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vexa_check(values != nullptr);
    uint8_t bus[6] = {};
    if(!bq25798_read_mem(handle, kRegIbusAdc, bus, sizeof(bus))) return false;
    values->usb_i = be16(&bus[0]);
    // Reinterpreted as two's complement: 0xFB2E is 64302 unsigned and -1234 mA signed.
    values->bat_i = static_cast<int16_t>(be16(&bus[2]));
    values->usb_v = be16(&bus[4]);
    uint8_t bat[8] = {};
    if(!bq25798_read_mem(handle, kRegVbatAdc, bat, sizeof(bat))) return false;
    values->bat_v = be16(&bat[0]);
    values->sys_v = be16(&bat[2]);
    // 1024 counts make 100 percent, so 512 counts give 50.
    values->temp_bat_pct = static_cast<float>(be16(&bat[4])) * 0.0976563f;
    // The die temperature is signed (two's complement, 0.5 degrees a step).
    values->temp_charger = static_cast<float>(static_cast<int16_t>(be16(&bat[6]))) * 0.5f;
    return true;
}

extern "C" bool bq25798_set_input_current_limit(VexaHalI2cBusHandle* handle, uint32_t value_ma) {
    vexa_check(value_ma <= 3300U);
    // Division rounds down, so the written limit is never above the requested one: 105 mA becomes
    // 10 steps, or 100 mA.
    return bq25798_write_reg_16(handle, kRegInputCurrentLimit, static_cast<uint16_t>(value_ma / 10U));
}

extern "C" bool bq25798_set_charge_current_limit(VexaHalI2cBusHandle* handle, uint32_t value_ma) {
    vexa_check(value_ma <= 5000U);
    // The largest allowed value, 5000 mA, is 500 steps and fits the 9-bit mask of 511, so the mask
    // never alters an accepted value.
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit, static_cast<uint16_t>((value_ma / 10U) & 0x1FFU));
}

extern "C" bool bq25798_set_charge_voltage_limit(VexaHalI2cBusHandle* handle, uint32_t value_mv) {
    vexa_check(value_mv <= 4200U);
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit, static_cast<uint16_t>((value_mv / 10U) & 0x7FFU));
}

extern "C" bool bq25798_charge_enable(VexaHalI2cBusHandle* handle, bool enabled) {
    return update_reg(handle, kRegChargerControl0, [enabled](uint8_t v) {
        return static_cast<uint8_t>(enabled ? (v | kEnChg) : (v & ~kEnChg));
    });
}

extern "C" bool bq25798_power_switch(VexaHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // Keeps the mode within the two bits it is shifted into.
    vexa_check(mode <= Bq25798PowerReset);
    // The old action is cleared first, or its bits would mix with the new one. Bit 0 is set on
    // each call because bq25798_set_cfg leaves it at 0. From 0x00, Bq25798PowerOff gives (2 << 1)
    // | 1 = 0x05.
    return update_reg(handle, kRegChargerControl2, [mode](uint8_t v) {
        return static_cast<uint8_t>((v & ~kSdrvCtrlMask) | kSdrvDly |
                                    ((static_cast<uint8_t>(mode) << kSdrvCtrlShift) & kSdrvCtrlMask));
    });
}
