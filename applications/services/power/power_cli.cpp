// The command "power": the battery, charger and USB Power Delivery state, charging, power-off
// and reboots, all through the power service's operations on the record "power".
#include "power.h"

#include "cli.h"
#include "core/kernel.h"
#include "core/record.h"
#include "toolbox/property.h"

#include <stdio.h>

namespace {

// Takes the first word off the argument string to choose a subcommand and leaves the rest for that
// branch to parse. Words and numbers are checked here before the service is called, and a bad one
// prints a usage line instead. The two info commands fetch a copy of the service's data and print
// it as dotted keys with values. The record and the strings are held for the whole command and
// released at its single exit, so the branches must not return early.
void power_cli_print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tinfo\t - power information\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\tboot\t - reboot to DFU bootloader\r\n");
    printf("\tch\t - charge on/off\r\n");
    printf("\tch_current\t - charge current limit\r\n");
    printf("\tpd_info\t - USB PD info\r\n");
    printf("\tpd_set\t - Request USB PD profile\r\n");
}

// Called by property_value_out for each finished pair; the key is padded to 30 columns so that the
// values line up.
void power_cli_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

// A printer of "."-joined keys; free with power_cli_properties_free.
PropertyValueContext power_cli_properties() {
    PropertyValueContext ctx = {};
    ctx.key = vexa_string_alloc();
    ctx.value = vexa_string_alloc();
    ctx.out = power_cli_property;
    ctx.sep = '.';
    return ctx;
}

void power_cli_properties_free(PropertyValueContext* ctx) {
    vexa_string_free(ctx->key);
    vexa_string_free(ctx->value);
}

// Prints a copy of what the last successful poll stored; no measurement is started by the command.
void power_cli_info(Power* power) {
    PowerInfo info = {};
    power_get_info(power, &info);
    PropertyValueContext ctx = power_cli_properties();
    // A full battery is no longer charging: the charger reports termination, not a charge phase.
    const char* state = info.is_full_charged     ? "charged"
                        : info.is_charging       ? "charging"
                        : info.is_battery_absent ? "no battery"
                                                 : "discharging";
    // The number after the format tells how many of the following arguments are parts of the key;
    // the rest feed the format. Here 2 with "BAT" and "level" prints the key BAT.level, so the
    // number must change together with the key parts.
    property_value_out(&ctx, "%s", 1, "state", state);
    property_value_out(&ctx, "%u%%", 2, "BAT", "level", static_cast<unsigned>(info.charge));
    // The filtered voltage is a float and is cut to whole millivolts.
    property_value_out(&ctx, "%u mV", 2, "BAT", "voltage", static_cast<unsigned>(info.voltage_battery));
    property_value_out(&ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info.current_battery));
    // The thermistor reading as a percentage of its reference, not a temperature.
    property_value_out(&ctx, "%.1f%%", 2, "BAT", "NTC", static_cast<double>(info.temperature_battery));
    property_value_out(&ctx, "%u mV", 2, "USB", "voltage", static_cast<unsigned>(info.voltage_usb));
    property_value_out(&ctx, "%u mA", 2, "USB", "current", static_cast<unsigned>(info.current_usb));
    property_value_out(&ctx, "%u mA", 2, "USB", "current_limit", static_cast<unsigned>(info.charge_ilim_usb));
    property_value_out(&ctx, "%u", 2, "charger", "enabled", static_cast<unsigned>(info.charge_enabled));
    property_value_out(&ctx, "%u mA", 2, "charger", "current_limit",
                       static_cast<unsigned>(info.charge_ilim_battery));
    property_value_out(&ctx, "%.1fC", 2, "charger", "temperature", static_cast<double>(info.temperature_charger));
    const uint8_t* status = info.debug.charger_status.data;
    property_value_out(&ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", status[0], status[1],
                       status[2], status[3], status[4]);
    const uint8_t* fault = info.debug.charger_fault.data;
    property_value_out(&ctx, "%02X, %02X", 2, "charger", "fault_raw", fault[0], fault[1]);
    // Fault byte 0 from bit 7 down, then byte 1's bits 7, 6, 5, 4 and 2.
    static const char* const fault0[] = {"IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP",
                                         "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
    // The names run from bit 7 down, so entry i belongs to bit 7 - i. A byte of 0x40 shows 1 for
    // VBUS_OVP (i = 1, bit 6) and 0 for the others.
    for(unsigned i = 0; i < 8; i++) {
        property_value_out(&ctx, "%u", 3, "charger", "fault", fault0[i], (fault[0] >> (7 - i)) & 1u);
    }
    // Carries explicit bit numbers because the named bits are not contiguous: bit 3 lies between
    // OTG_UVP and THERM_SHUT and is not printed.
    static const struct {
        const char* name;
        unsigned bit;
    } fault1[] = {{"VSYS_SHORT", 7}, {"VSYS_OVP", 6}, {"OTG_OVP", 5}, {"OTG_UVP", 4}, {"THERM_SHUT", 2}};
    for(const auto& f : fault1) {
        property_value_out(&ctx, "%u", 3, "charger", "fault", f.name, (fault[1] >> f.bit) & 1u);
    }
    power_cli_properties_free(&ctx);
}

void power_cli_pd_info(Power* power) {
    PowerPdInfo info = {};
    power_get_pd_info(power, &info);
    PropertyValueContext ctx = power_cli_properties();
    property_value_out(&ctx, "%u", 2, "PD", "cc_line", static_cast<unsigned>(info.cc_line));
    property_value_out(&ctx, "%u mA", 2, "PD", "passive_current_limit",
                       static_cast<unsigned>(info.passive_mode_current));
    property_value_out(&ctx, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(info.voltage_set));
    property_value_out(&ctx, "%u mA", 2, "PD", "current", static_cast<unsigned>(info.current_max));
    property_value_out(&ctx, "%u", 2, "PD", "mode_id", static_cast<unsigned>(info.cap_id));
    property_value_out(&ctx, "%u", 2, "PD", "capabilities_number", static_cast<unsigned>(info.cap_number));
    // Clamped again before indexing, so the loop stays inside the array whatever count the
    // structure carries.
    const unsigned count = info.cap_number < POWER_PD_CAP_MAX ? info.cap_number : POWER_PD_CAP_MAX;
    for(unsigned i = 0; i < count; i++) {
        const PowerPdCapability& cap = info.cap[i];
        // Just large enough: "cap_", up to three digits of a uint8_t and the terminator make 8
        // characters.
        char name[8];
        snprintf(name, sizeof(name), "cap_%u", static_cast<unsigned>(cap.pdo_id));
        // A fixed supply has one voltage to show, while a programmable one is shown as its range.
        if(cap.is_fixed) {
            property_value_out(&ctx, "FIX %u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_max),
                               static_cast<unsigned>(cap.current_max));
        } else {
            property_value_out(&ctx, "PPS %u-%u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_min),
                               static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
        }
    }
    power_cli_properties_free(&ctx);
}

// The first attempt comes after a short wait; later ones, made after a refusal, are a second
// apart. The wait itself is cut into slices of kOffWatchMs so that the session is watched in
// between.
constexpr uint32_t kOffFirstTryMs = 100;
constexpr uint32_t kOffRetryMs = 1000;
constexpr uint32_t kOffWatchMs = 100;

// Waits `ms`, watching the session: false once it asked to stop (Ctrl+C) or went away.
bool power_cli_off_wait(PipeSide* pipe, uint32_t ms) {
    // Checks before each slice and once more after the last one. A wait of 1000 ms makes ten
    // checks 100 ms apart plus the final one, so Ctrl+C is noticed after about 100 ms instead of a
    // full second.
    for(uint32_t waited = 0; waited < ms; waited += kOffWatchMs) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
        vexa_delay_ms(kOffWatchMs);
    }
    return !cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

// The wait is the left side of the loop condition, so a session that ended or pressed Ctrl+C stops
// the loop without another power_off call. Otherwise the loop ends when power_off accepts the
// request.
void power_cli_off(PipeSide* pipe, Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    // Pushes the message out now, as the loop below may wait for a long time without printing
    // anything.
    fflush(stdout);
    // Refused while USB power is present; the device switches off once it is taken away.
    // Nobody is left to take it away once the session has gone.
    uint32_t wait_ms = kOffFirstTryMs;
    while(power_cli_off_wait(pipe, wait_ms) && !power_off(power)) wait_ms = kOffRetryMs;
}

// One word among `words` as its reboot mode; false for anything else.
struct PowerCliMode {
    const char* word;
    PowerRebootMode mode;
};

// With empty_is_first a missing word selects modes[0], so the order of the table decides the
// default. When the result is false, mode is left as it was and must not be used.
bool power_cli_mode(VexaString* args, const PowerCliMode* modes, size_t count, bool empty_is_first,
                    PowerRebootMode* mode) {
    VexaString* word = vexa_string_alloc();
    const bool read = args_read_string_and_trim(args, word);
    bool found = false;
    if(!read && empty_is_first) {
        *mode = modes[0].mode;
        found = true;
    }
    // Does not run when no word was read. A match does not leave the loop early, which is harmless
    // as the words in a table differ.
    for(size_t i = 0; read && i < count; i++) {
        if(vexa_string_equal_str(word, modes[i].word)) {
            *mode = modes[i].mode;
            found = true;
        }
    }
    vexa_string_free(word);
    return found;
}

// An integer from `min` to `max`, or the usage line.
bool power_cli_number(VexaString* args, const char* args_text, const char* cmd, const char* usage, int32_t min,
                      int32_t max, int32_t* value) {
    // Splits missing input from wrong input: an empty string prints the plain usage, anything
    // unreadable or out of range goes through cli_print_usage with the original text.
    if(vexa_string_size(args) == 0) {
        // Nothing given: the usage alone; there is no option to call illegal.
        printf("usage: %s %s", cmd, usage);
        return false;
    }
    // The range is tested only after a successful read. "power ch 2" reads as a number but lies
    // outside 0 to 1, so it ends in the usage line.
    if(args_read_int_and_trim(args, value) && *value >= min && *value <= max) return true;
    cli_print_usage(cmd, usage, args_text);
    return false;
}

// Whether the attached source offers `voltage_mv`, as a fixed supply or within a programmable
// one's range; with no list (no source, or none heard yet) the sink is asked all the same.
bool power_cli_pd_offered(Power* power, uint32_t voltage_mv) {
    // Works on the list the service stored at the sink's last update. With a fixed 5000 mV and a
    // programmable 3300 to 11000 mV entry, 9000 is offered through the range and 12000 is not. A
    // fixed entry must match exactly.
    PowerPdInfo info = {};
    power_get_pd_info(power, &info);
    const unsigned count = info.cap_number < POWER_PD_CAP_MAX ? info.cap_number : POWER_PD_CAP_MAX;
    if(count == 0) return true;
    for(unsigned i = 0; i < count; i++) {
        const PowerPdCapability& cap = info.cap[i];
        if(cap.is_fixed ? cap.voltage_max == voltage_mv
                        : voltage_mv >= cap.voltage_min && voltage_mv <= cap.voltage_max)
            return true;
    }
    return false;
}

} // namespace

extern "C" void power_cli_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    // The usage line shows the whole argument string as it came.
    VexaString* args_text = vexa_string_alloc_set(args);
    VexaString* command = vexa_string_alloc();
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    // Points into args_text, so that string has to stay allocated until the last usage line was
    // printed.
    const char* text = vexa_string_get_cstr(args_text);
    int32_t value = 0;
    PowerRebootMode mode = PowerRebootNormal;
    // Removes the command word from args; the branches below see only what follows it.
    if(!args_read_string_and_trim(args, command)) {
        power_cli_print_usage();
    } else if(vexa_string_equal_str(command, "info")) {
        power_cli_info(power);
    } else if(vexa_string_equal_str(command, "off")) {
        power_cli_off(pipe, power);
    } else if(vexa_string_equal_str(command, "reboot")) {
        // "sw" stands first because a bare "power reboot" takes the first entry.
        static const PowerCliMode modes[] = {{"sw", PowerRebootNormal},
                                             {"hw", PowerRebootHardware},
                                             {"u5", PowerRebootNormalU5},
                                             {"917", PowerRebootNormal917}};
        if(power_cli_mode(args, modes, 4, true, &mode)) {
            // Comes back only for "917". For the other words the device restarts while this thread
            // waits, and the clean-up below is not reached.
            power_reboot(power, mode);
        } else {
            cli_print_usage("power reboot", "<sw|hw|u5|917>", text);
        }
    } else if(vexa_string_equal_str(command, "boot")) {
        static const PowerCliMode modes[] = {{"u5", PowerRebootDfuU5}, {"917", PowerRebootDfu917}};
        // Without a default here: entering a ROM loader needs the chip to be named.
        if(power_cli_mode(args, modes, 2, false, &mode)) {
            power_reboot(power, mode);
        } else {
            cli_print_usage("power boot", "<u5|917>", text);
        }
    } else if(vexa_string_equal_str(command, "ch")) {
        if(power_cli_number(args, text, "power ch", "<1|0>", 0, 1, &value)) power_charge_enable(power, value == 1);
    } else if(vexa_string_equal_str(command, "ch_current")) {
        // The upper bound matches the limit the service enforces with vexa_check, so a typing
        // error gives a usage line and not a crash.
        if(power_cli_number(args, text, "power ch_current", "<ma>", 1, 1500, &value)) {
            power_set_charge_current(power, static_cast<uint32_t>(value));
        }
    } else if(vexa_string_equal_str(command, "pd_info")) {
        power_cli_pd_info(power);
    } else if(vexa_string_equal_str(command, "pd_set")) {
        if(power_cli_number(args, text, "power pd_set", "<mv>", 1, 20000, &value)) {
            // An unsuitable voltage is answered here, because power_set_pd_mode returns nothing
            // that would tell the user about it.
            if(power_cli_pd_offered(power, static_cast<uint32_t>(value))) {
                power_set_pd_mode(power, static_cast<uint32_t>(value));
            } else {
                printf("power pd_set: the source does not offer %ld mV (see power pd_info)",
                       static_cast<long>(value));
            }
        }
    } else if(vexa_string_equal_str(command, "pd_list")) {
        // Taken, and nothing to list yet.
    } else {
        // An unknown word gets the same help as an empty command line.
        power_cli_print_usage();
    }
    vexa_record_close(RECORD_POWER);
    vexa_string_free(command);
    vexa_string_free(args_text);
}
