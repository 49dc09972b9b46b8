// The power service: polls the charger once a second (battery presence,
// filtered voltage, charge estimate, battery state), reacts to the charger's
// interrupt line (USB power coming and going), serves requests from its
// queue and carries out power-off and the reboot modes. Only this thread
// touches the charger.
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vexa_hal.h>
#include <vexa_hal_cortex.h>
#include <vexa_hal_gpio.h>
#include <vexa_hal_i2c.h>
#include <vexa_hal_power_reset.h>
#include <vexa_hal_resources.h>

#include <cstdlib>
#include <cstring>

#include "power_i.h"

// Runs everything on one event loop: the periodic tick, the charger interrupt, client requests and
// the USB PD sink's messages are all handled on the same thread, so the shared Power object is
// changed without a mutex. The tick reads the charger, stores the results in info and state and
// publishes events for what changed. The functions at the end run on the callers' threads: they
// queue a message, and most block until the callback has written the answer through the caller's
// pointer. power_alloc must come before power_run, which sets the charger up, creates the record
// and then enters the loop.
#define TAG "Power"

namespace {

VexaHalI2cBusHandle* const charger_bus = &vexa_hal_i2c_handle_1;

// Weight of the old value in the voltage filter: at 4000 mV a reading of 3900 gives 0.9 * 4000 +
// 0.1 * 3900 = 3990 mV.
constexpr float kVoltageFilterAlpha = 0.9f;
// Below this the stored voltage counts as no history, and the next reading is taken over
// unfiltered.
constexpr float kVoltageFilterResetMv = 2500.0f;
constexpr uint32_t kHardwareResetWaitMs = 100;

// The event lives on this stack frame, so a subscriber must copy the type and not keep the
// pointer.
void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {(uint8_t)type};
    vexa_pubsub_publish(power->event_pubsub, &event);
}

// Termination falls under default: a full battery counts as not charging and is reported through
// is_full_charged instead.
bool status_is_charging(const Bq25798ChargerStatus& status) {
    switch(status.chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

// The Stop event of a state and its Start event.
struct StateEvents {
    PowerEventType start;
    PowerEventType stop;
};

// The initializers follow the field order, start before stop. Normal shares the return after the
// switch, so a value outside the enum gets the Normal pair too.
StateEvents state_events(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateLow:
        return {PowerEventBatteryLowStart, PowerEventBatteryLowStop};
    case PowerBatteryStateCritical:
        return {PowerEventBatteryCriticalStart, PowerEventBatteryCriticalStop};
    case PowerBatteryStateNormal:
        break;
    }
    return {PowerEventBatteryNormalStart, PowerEventBatteryNormalStop};
}

// Stop of the old state goes out before Start of the new one, and the field changes in between.
// Normal to Low publishes BatteryNormalStop, then BatteryLowStart. The initial Normal state set in
// power_alloc is not announced this way, which is why a late subscriber asks with
// power_get_battery_state.
void power_battery_state_transition(Power* power, PowerBatteryState next) {
    VEXA_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(next));
    power_publish(power, state_events(power->battery_state).stop);
    power->battery_state = next;
    power_publish(power, state_events(next).start);
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool is_charging) {
    const PowerBatteryState next = power_battery_next_state(power->battery_state, voltage_mv, is_charging);
    if(next != power->battery_state) power_battery_state_transition(power, next);
}

// present_text is read only when ready is true, so a caller reporting a missing battery may pass
// nullptr.
void power_set_battery_ready(Power* power, bool ready, const char* present_text) {
    power->state.battery_ready = ready;
    power_publish(power, ready ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    VEXA_LOG_I(TAG, "%s", ready ? present_text : "Battery is not present");
}

// The poll and the charger interrupt both read VBUS: whichever sees a change first announces it.
bool power_store_usb_connected(Power* power, bool connected) {
    const bool changed = connected != power->state.usb_connected;
    power->state.usb_connected = connected;
    return changed;
}

// A poll whose reads failed: the charger is given up after a few in a row.
void power_charger_failed(Power* power) {
    power->charger_failures++;
    // The failures before the limit only log a warning, and the last good readings stay in info. A
    // successful poll sets the count back to 0, so only failures in a row add up.
    if(power->charger_failures < POWER_CHARGER_FAILURES_MAX) {
        VEXA_LOG_W(TAG, "Charger read failed (%lu)", (unsigned long)power->charger_failures);
        return;
    }
    VEXA_LOG_E(TAG, "Charger lost");
    // Clearing this flag stops the polls and the interrupt handling, which also means ChargerLost
    // is published once. Only power_run sets the flag, so the charger is not tried again until the
    // service restarts.
    power->state.charger_alive = false;
    power_publish(power, PowerEventChargerLost);
}

// Works in three steps: read the charger with the bus held, turn the readings into info while
// publishing changes, then derive the battery state from the filtered voltage. Later steps rely on
// earlier ones: battery_ready decides whether the voltage means anything, and the charge estimate
// needs both the voltage and is_charging.
void power_update_info(Power* power) {
    if(!power->state.charger_alive) return;

    Bq25798ChargerStatus status = {};
    Bq25798AdcValues adc = {};
    vexa_hal_i2c_acquire(charger_bus);
    // The reads are chained through ok, so the first failure skips the rest. The debug status is
    // stored only when the fault read worked as well, and the measurements are used only if all
    // three succeeded.
    bool ok = bq25798_get_charger_status(charger_bus, &status);
    ok = ok && bq25798_get_charger_fault(charger_bus, &power->info.debug.charger_fault);
    if(ok) power->info.debug.charger_status = status;
    ok = ok && bq25798_get_adc_values(charger_bus, &adc);
    // Released before anything is published, because subscribers run inside the publish call and
    // would otherwise run with the bus held.
    vexa_hal_i2c_release(charger_bus);
    if(!ok) {
        power_charger_failed(power);
        return;
    }
    power->charger_failures = 0;

    if(!power->state.battery_ready && status.vbat_present_stat) {
        power_set_battery_ready(power, true, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power_set_battery_ready(power, false, nullptr);
    }

    if(power_store_usb_connected(power, status.vbus_present)) power_publish(power, PowerEventUsbConnectionStateUpdate);

    PowerInfo& info = power->info;
    // Without a battery there is nothing to filter, estimate or warn about: what the charger
    // measures at its battery pins then is no battery's voltage.
    const bool battery = power->state.battery_ready;
    info.is_battery_absent = !battery;
    // Zeroing the voltage also resets the filter, so the next battery starts from its own first
    // reading rather than being averaged with the old one.
    if(!battery) {
        adc.bat_v = 0;
        adc.bat_i = 0;
        info.voltage_battery = 0.0f;
    } else if(info.voltage_battery < kVoltageFilterResetMv) {
        info.voltage_battery = (float)adc.bat_v;
    } else {
        info.voltage_battery = kVoltageFilterAlpha * info.voltage_battery + (1.0f - kVoltageFilterAlpha) * (float)adc.bat_v;
    }
    const uint32_t voltage_mv = (uint32_t)info.voltage_battery;

    const bool is_charging = status_is_charging(status);
    // The stored value is compared first, so subscribers hear about changes and not about each
    // poll. The field is updated before the event goes out.
    if(is_charging != info.is_charging) {
        info.is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    const uint8_t charge = battery ? power_get_battery_charge(voltage_mv, adc.bat_i, is_charging) : 0;
    if(charge != info.charge) {
        info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }

    // The limits and the enable flag below are the values this service remembers, not values read
    // back from the charger. A request changes them at once, but info shows them only after the
    // next successful poll.
    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = (float)adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // The PD sink starts once the charger charges at full strength.
    if(!power->state.pd_initialized &&
       (status.chg_stat == Bq25798ChargerStatusChargeStatFast || status.chg_stat == Bq25798ChargerStatusChargeStatTaper ||
        status.chg_stat == Bq25798ChargerStatusChargeStatTopOff ||
        status.chg_stat == Bq25798ChargerStatusChargeStatTermination)) {
        VEXA_LOG_I(TAG, "Initializing USB PD");
        // Cleared only in power_run, so the sink is started once per run of the service. Trickle
        // and pre-charge do not start it; termination does, which covers a battery that is already
        // full at start-up.
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    if(battery) {
        // The filtered voltage keeps a single dip from raising a warning: at 3400 mV one reading
        // of 3000 gives 3360 mV, still above the 3300 mV limit for Low.
        power_process_battery_state(power, voltage_mv, is_charging);
    } else if(power->battery_state != PowerBatteryStateNormal) {
        // A warning raised for a battery that has gone ends with it.
        power_battery_state_transition(power, PowerBatteryStateNormal);
    }
}

// A new usable supply from the PD sink: log it with the source's list, keep
// the PD information, move from 5 V to 9 V where the source offers more, and
// set the charger's input current limit.
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    VEXA_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", (double)voltage_mv / 1000.0, (double)current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    VEXA_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number,
               (double)caps.passive_mode_current / 1000.0);
    // Bounded by the reported count and by the array size, since the count may be larger than the
    // number of entries kept. The stored cap_number below is clamped in the same way.
    for(uint32_t i = 0; i < caps.cap_number && i < POWER_PD_CAP_MAX; i++) {
        const PowerPdCapability& c = caps.cap[i];
        if(c.is_fixed) {
            VEXA_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", c.pdo_id, (double)c.voltage_min / 1000.0,
                       (double)c.current_max / 1000.0);
        } else {
            VEXA_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", c.pdo_id, (double)c.voltage_min / 1000.0,
                       (double)c.voltage_max / 1000.0, (double)c.current_max / 1000.0);
        }
    }
    PowerPdInfo& info = power->pd_info;
    info.voltage_set = voltage_mv;
    info.current_max = current_ma;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.passive_mode_current = caps.passive_mode_current;
    info.cap_number = (uint8_t)(caps.cap_number < POWER_PD_CAP_MAX ? caps.cap_number : POWER_PD_CAP_MAX);
    memcpy(info.cap, caps.cap, sizeof(info.cap));

    // The 5000 mV test also ends the exchange: once the sink reports 9000 mV, this function runs
    // again and does not ask a second time.
    if(voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    }

    // Remembered even when the charger is not alive, because the poll reports it in info and the
    // interrupt handler writes it again when USB power appears.
    power->input_current_limit = current_ma;
    if(power->state.charger_alive) {
        vexa_hal_i2c_acquire(charger_bus);
        bq25798_set_input_current_limit(charger_bus, current_ma);
        vexa_hal_i2c_release(charger_bus);
    }
}

void power_tick_callback(void* context) { power_update_info(static_cast<Power*>(context)); }

// Indexed by bit number, so the order must match the flag word. A nullptr marks a bit that is
// skipped in the log.
constexpr const char* kIrqFlagTexts[32] = {
    "\tVbus present",        "\tAC1 present",       "\tAC2 present",         "\tPower good",
    "\tPoor source",         "\tWatchdog",          "\tVindpm Votg",         "\tIindpm Iotg",
    "\tBC1.2 done",          "\tVbat present",      "\tThermal regulation",  nullptr,
    "\tVbus status",         nullptr,               "\tICO status",          "\tCharge status",
    "\tTop off timer",       "\tPre charge timer",  "\tTrickle charge timer", "\tFast charge timer",
    "\tVsys min regulation", "\tADC done",          "\tDP DM done",          nullptr,
    "\tThermal shutdown",    "\tThermal warm",      "\tThermal cool",        "\tThermal cold",
    "\tVbat OTG low",        nullptr,               nullptr,                 nullptr,
};

void power_log_irq_flags(uint32_t flags) {
    VEXA_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for(uint32_t bit = 0; bit < 32; bit++) {
        if((flags & (1UL << bit)) && kIrqFlagTexts[bit] != nullptr) VEXA_LOG_D(TAG, "%s", kIrqFlagTexts[bit]);
    }
}

// Runs on the service thread after power_gpio_isr released the semaphore. It reads the flags and
// the status in one bus session, so a USB change is noticed without waiting for the next poll.
void power_on_interrupt(void* object, void* context) {
    (void)object;
    Power* power = static_cast<Power*>(context);
    // The loop calls this because the semaphore is available and nothing else here takes it, so a
    // wait of 0 must succeed. It is taken before the alive check, so the signal is consumed even
    // after the charger was given up.
    vexa_check(vexa_semaphore_acquire(power->gpio_semaphore, 0) == VexaStatusOk);
    if(!power->state.charger_alive) return;

    vexa_hal_i2c_acquire(charger_bus);
    uint32_t flags = 0;
    Bq25798ChargerStatus status = {};
    // The status is read only if the flags came through; ok therefore means both are valid.
    const bool ok = bq25798_get_charger_irq_flags(charger_bus, &flags) &&
                    bq25798_get_charger_status(charger_bus, &status);
    bool usb_changed = false;
    if(ok) {
        power_log_irq_flags(flags);
        // Bit 0 is the "Vbus present" flag of the table above. It tells that something happened on
        // VBUS, while the status says whether power is there now. A supply that is present gets
        // the remembered input limit written again.
        if(flags & 1U) {
            if(status.vbus_present) bq25798_set_input_current_limit(charger_bus, power->input_current_limit);
            usb_changed = power_store_usb_connected(power, status.vbus_present);
        }
    } else {
        VEXA_LOG_W(TAG, "Charger interrupt: read failed");
    }
    // Done on the failure path too, while the bus is still held.
    bq25798_adc_enable(charger_bus, true);
    vexa_hal_i2c_release(charger_bus);
    if(usb_changed) power_publish(power, PowerEventUsbConnectionStateUpdate);
}

// Interrupt context: it only signals, and the I2C work is left to the service thread. The context
// is the semaphore itself, not the Power object, as registered in power_run.
void power_gpio_isr(void* context) { vexa_semaphore_release(static_cast<VexaSemaphore*>(context)); }

void power_charger_switch(Bq25798PowerSwitch mode) {
    vexa_hal_i2c_acquire(charger_bus);
    bq25798_power_switch(charger_bus, mode);
    vexa_hal_i2c_release(charger_bus);
}

// Only the two 917 modes return, and the caller waiting in power_call is then released. The other
// cases have no break because their last call does not come back.
void power_handle_reboot(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        power_charger_switch(Bq25798PowerReset);
        // Gives the charger time to cut the power. Code that still runs after the wait means the
        // reset did not happen, so it crashes rather than answer the caller.
        vexa_delay_ms(kHardwareResetWaitMs);
        vexa_crash("Should never happen");
    case PowerRebootNormal:
        // The co-processor has to be reset first, as nothing runs after the system reset.
        vexa_hal_power_reset_917(false);
        vexa_hal_cortex_system_reset();
    case PowerRebootNormalU5:
        vexa_hal_cortex_system_reset();
    case PowerRebootNormal917:
        vexa_hal_power_reset_917(false);
        return;
    case PowerRebootDfuU5:
        vexa_hal_deinit_early();
        vexa_hal_cortex_jump(VexaHalCortexJumpDFU);
    case PowerRebootDfu917:
        vexa_hal_power_reset_917(true);
        return;
    }
    // Reached by a mode value that matches no case.
    vexa_crash("Fatal Error");
}

// Handles one request per call. The pointers in the message refer to variables of the calling
// thread, which stay valid because that thread is blocked on the lock. Results must therefore be
// written before the unlock at the end, and the pointers must not be kept after it.
void power_message_callback(void* object, void* context) {
    (void)object;
    Power* power = static_cast<Power*>(context);
    PowerMessage msg;
    vexa_check(vexa_message_queue_get(power->message_queue, &msg, 0) == VexaStatusOk);
    switch(msg.type) {
    case PowerMessageTypeOff:
        power_charger_switch(Bq25798PowerOff);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(msg.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        *msg.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *msg.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *msg.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        power->charger_enabled = *msg.param_bool;
        vexa_hal_i2c_acquire(charger_bus);
        bq25798_charge_enable(charger_bus, power->charger_enabled);
        vexa_hal_i2c_release(charger_bus);
        break;
    case PowerMessageTypeSetChargeCurrent:
        // The sign is tested first, so the cast to unsigned cannot turn a negative value into a
        // large one.
        vexa_check(*msg.param_int >= 0 && (uint32_t)*msg.param_int <= POWER_CHARGE_CURRENT_LIMIT_MAX_MA);
        power->charger_current_limit = (uint32_t)*msg.param_int;
        vexa_hal_i2c_acquire(charger_bus);
        bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
        vexa_hal_i2c_release(charger_bus);
        break;
    case PowerMessageTypeGetBatteryState:
        *msg.battery_state = power->battery_state;
        break;
    case PowerMessageTypePdGetInfo:
        *msg.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // A request that comes too early is dropped, yet the caller is released as usual and is
        // not told. The current in the message is not used; 0 is passed on.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, msg.pd_mode.voltage, 0);
        }
        break;
    default:
        vexa_crash("Fatal Error");
    }
    // power_off sends its message without a lock, so a null lock means nobody is waiting.
    if(msg.lock != nullptr) vexa_api_lock_unlock(msg.lock);
}

// calloc clears the whole object, so the failure counter, the PD information and the flags start
// at 0. The callbacks subscribed here do not run before power_run enters the loop, which is why
// event_pubsub can be created last.
Power* power_alloc() {
    Power* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = vexa_event_loop_alloc();
    // At most one count, initially none: several interrupts before the loop gets to them merge
    // into a single pass of power_on_interrupt.
    power->gpio_semaphore = vexa_semaphore_alloc(1, 0);
    power->message_queue = vexa_message_queue_alloc(POWER_QUEUE_SIZE, sizeof(PowerMessage));
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_DEFAULT_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_LIMIT_MAX_MA;
    power->charger_enabled = true;
    power->state.battery_ready = false;
    power->info.is_charging = false;
    power->info.charge = 0;
    power->battery_state = PowerBatteryStateNormal;
    vexa_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, VexaEventLoopEventIn,
                                            power_message_callback, power);
    // The sink creates its own queue and hands it back here. Subscribing it to this loop makes its
    // handler run on the service thread, which power_on_usb_pd_update depends on.
    VexaMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vexa_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VexaEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    vexa_event_loop_tick_set(power->event_loop, vexa_ms_to_ticks(POWER_TICK_MS), power_tick_callback, power);
    power->event_pubsub = vexa_pubsub_alloc();
    return power;
}

// The interrupt is armed before the charger is set up, so an edge during the set-up is kept in the
// semaphore and handled once the loop runs. The bus is held for the whole set-up, and the record
// is created only after it.
__attribute__((noreturn)) void power_run(Power* power) {
    VEXA_LOG_I(TAG, "Configuring interrupt source");
    vexa_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, VexaEventLoopEventIn,
                                        power_on_interrupt, power);
    vexa_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vexa_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power->gpio_semaphore);

    VEXA_LOG_I(TAG, "Initializing charger");
    vexa_hal_i2c_acquire(charger_bus);
    power->state.charger_alive = bq25798_init(charger_bus);
    if(power->state.charger_alive) {
        VEXA_LOG_I(TAG, "Charger is ready");
        // The reset comes before the configuration and the charge limits further down, since it
        // would undo settings written earlier.
        bq25798_reset(charger_bus);
        bq25798_set_cfg(charger_bus);
    } else {
        VEXA_LOG_E(TAG, "Charger is absent");
    }

    // Stays zeroed when the charger is absent, so USB power and battery then both start as not
    // present.
    Bq25798ChargerStatus status = {};
    if(power->state.charger_alive) bq25798_get_charger_status(charger_bus, &status);
    power->state.usb_connected = status.vbus_present;
    power_set_battery_ready(power, status.vbat_present_stat, "Battery is present");

    power->state.pd_initialized = false;
    // Below the filter's reset limit, so the first poll takes the measured voltage as it is.
    power->info.voltage_battery = 0.0f;

    if(power->state.charger_alive) {
        bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
        bq25798_set_charge_voltage_limit(charger_bus, POWER_CHARGE_VOLTAGE_LIMIT_MV);
    }
    vexa_hal_i2c_release(charger_bus);

    // Clients find the service through this record, so they cannot reach it half set up. Requests
    // arriving before the loop starts wait in the queue.
    vexa_record_create(RECORD_POWER, power);
    VEXA_LOG_I(TAG, "Running event loop");
    vexa_event_loop_run(power->event_loop);
    vexa_crash("Power event loop returned");
}

// Puts a request carrying a fresh lock and waits until the service answered it.
void power_call(Power* power, PowerMessage* msg) {
    vexa_check(power != nullptr);
    msg->lock = vexa_api_lock_alloc_locked();
    vexa_check(vexa_message_queue_put(power->message_queue, msg, VexaWaitForever) == VexaStatusOk);
    // The service's unlock ends this wait. On the service thread itself it would never end,
    // because that thread is the one that has to unlock.
    vexa_api_lock_wait_unlock_and_free(msg->lock);
}

bool power_ask_bool(Power* power, PowerMessageType type) {
    bool value = false;
    PowerMessage msg = {};
    msg.type = type;
    msg.param_bool = &value;
    power_call(power, &msg);
    return value;
}

}  // namespace

extern "C" {

int32_t power_srv_app(void* context) {
    (void)context;
    power_run(power_alloc());
}

// Asks for the USB state first, which blocks, then queues the power-off without a lock. True
// therefore means that the request was queued, not that the power is already off.
bool power_off(Power* power) {
    if(power_is_usb_connected(power)) return false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeOff;
    vexa_check(vexa_message_queue_put(power->message_queue, &msg, VexaWaitForever) == VexaStatusOk);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeReboot;
    msg.reboot_mode = mode;
    power_call(power, &msg);
}

void power_get_info(Power* power, PowerInfo* info) {
    vexa_check(info != nullptr);
    PowerMessage msg = {};
    msg.type = PowerMessageTypeGetInfo;
    msg.power_info = info;
    power_call(power, &msg);
}

bool power_is_usb_connected(Power* power) { return power_ask_bool(power, PowerMessageTypeIsUsbConnected); }

bool power_is_battery_ready(Power* power) { return power_ask_bool(power, PowerMessageTypeIsBatteryReady); }

PowerBatteryState power_get_battery_state(Power* power) {
    PowerBatteryState state = PowerBatteryStateNormal;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeGetBatteryState;
    msg.battery_state = &state;
    power_call(power, &msg);
    return state;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeChargeEnable;
    // Points at this function's own parameter, which is valid because power_call returns only
    // after the service has read it.
    msg.param_bool = &enable;
    power_call(power, &msg);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    // Checked in the caller's thread before the cast, so a wrong value stops the caller that
    // passed it and the value fits an int32_t.
    vexa_check(current_ma <= POWER_CHARGE_CURRENT_LIMIT_MAX_MA);
    int32_t value = (int32_t)current_ma;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeSetChargeCurrent;
    msg.param_int = &value;
    power_call(power, &msg);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    vexa_check(info != nullptr);
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdGetInfo;
    msg.pd_info = info;
    power_call(power, &msg);
}

// Returns once the request was handled, not once the voltage changed. The outcome shows up later
// in power_get_pd_info.
void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdRequest;
    msg.pd_mode.voltage = voltage_mv;
    msg.pd_mode.current = 0;
    power_call(power, &msg);
}

// The sink reports on this very thread: the update is handled at once, so it
// never waits for room in the service's own queue.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    vexa_check(power != nullptr);
    power_handle_pd_update(power, voltage_mv, current_ma);
}

VexaPubSub* power_get_pubsub(Power* power) {
    vexa_check(power != nullptr);
    // Read without a message because the pointer does not change after power_alloc, so this call
    // does not block.
    return power->event_pubsub;
}

}  // extern "C"
