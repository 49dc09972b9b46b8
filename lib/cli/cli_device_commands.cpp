// "audio", "display", "status_lights", "light_sensor" and "date": the board's devices
// through their services, the light sensor and the clock through the board layer.
#include "cli_device_commands.h"

#include <stdio.h>

#include "audio.h"
#include "back_display.h"
#include "cli.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "front_display.h"
#include "gui.h"
#include "image.h"
#include "status_lights.h"
#include "storage.h"
#include "vexa_hal_light_sensor.h"
#include "vexa_hal_rtc.h"

namespace {

// Between two polls the image command sleeps this long, so Ctrl+C or a lost connection is noticed
// within roughly 50 ms while other threads keep the processor.
constexpr uint32_t kShowPollMs = 50;
constexpr int32_t kBrightnessMax = 100;
// Lies outside 0 to 100, so it cannot be confused with a level. Only the word "auto" yields it: a
// typed 255 is capped to 100 like other large numbers.
constexpr int32_t kBrightnessAuto = 255;
constexpr int32_t kColorMax = 255;

// Usage texts go out line by line, each ending in "\r\n".
void print_lines(const char* const* lines, size_t count) {
    for(size_t i = 0; i < count; i++) printf("%s\r\n", lines[i]);
}

// Holds the storage record just for this one query. The answer can be outdated by the time the
// file is opened, so callers still check the result of playing or loading it.
bool file_exists(const char* path) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    vexa_record_close(RECORD_STORAGE);
    return exists;
}

void audio_usage() {
    static const char* const kLines[] = {"Usage:", "audio start <path>", "audio stop"};
    print_lines(kLines, sizeof(kLines) / sizeof(kLines[0]));
}

void display_usage() {
    static const char* const kLines[] = {
        "Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n",
        "Actions:",
        "\tshow <path_file> - show image from path_file",
        "\tbrightness <0-100|auto> - set display brightness value or 'auto'",
    };
    print_lines(kLines, sizeof(kLines) / sizeof(kLines[0]));
}

// Shows the image on the display's System layer, over everything else, until Ctrl+C.
void display_show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    if(!file_exists(path)) {
        printf("Error! File not found '%s'\r\n", path);
        return;
    }
    Gui* gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    // The widget is created and given its source under the GUI lock. The lock must be dropped
    // before the waiting loop, or the GUI would stay locked for as long as the image is up.
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool shown = image_set_source(image, path);
    gui_unlock(gui);
    // A source that cannot be loaded skips the wait but not the cleanup: both branches go on to
    // free the widget and close the record.
    if(!shown) {
        printf("Error! Unable to set '%s' as image source\r\n", path);
    } else {
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexa_delay_ms(kShowPollMs);
    }
    // Freeing the widget changes the GUI's tree again, so the lock is taken a second time. The
    // record is closed last because gui is used until then.
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    vexa_record_close(RECORD_GUI);
}

// Expects args to hold just the value, the display and action words having been consumed. Bad
// input returns before a service is opened, so the current brightness stays as it was.
void display_brightness(bool front, VexaString* args) {
    int32_t value = kBrightnessAuto;
    // For "auto" the parsing is skipped and value keeps its initial 255.
    if(!vexa_string_equal_str(args, "auto")) {
        if(!args_read_int_and_trim(args, &value)) {
            printf("Error! Unable to parse '%s' as brightness value \r\n", vexa_string_get_cstr(args));
            return;
        }
        // The services take 0..100 or 255 for automatic: a negative value is no setting.
        if(value < 0) {
            display_usage();
            return;
        }
        // Too large a number is capped instead of refused: 150 becomes 100, while -1 has already
        // ended in the usage text.
        if(value > kBrightnessMax) value = kBrightnessMax;
    }
    // The value is now 0 to 100 or exactly 255, so the narrowing to a byte loses nothing.
    const uint8_t brightness = static_cast<uint8_t>(value);
    if(front) {
        FrontDisplaySrv* display = static_cast<FrontDisplaySrv*>(vexa_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(display, brightness);
        vexa_record_close(RECORD_FRONT_DISPLAY);
    } else {
        BackDisplaySrv* display = static_cast<BackDisplaySrv*>(vexa_record_open(RECORD_BACK_DISPLAY));
        back_display_set_brightness(display, brightness);
        vexa_record_close(RECORD_BACK_DISPLAY);
    }
}

void status_lights_usage() {
    static const char* const kLines[] = {"Usage:", "status_lights <0-255> <0-255> <0-255>"};
    print_lines(kLines, sizeof(kLines) / sizeof(kLines[0]));
}

} // namespace

// Takes the action word first and, for "start", a single further word as the path. Both strings
// are freed on every route through the branches, which is why no branch returns early.
extern "C" void cli_command_audio(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    VexaString* word = vexa_string_alloc();
    if(args_read_string_and_trim(args, word)) {
        if(vexa_string_equal_str(word, "start")) {
            VexaString* path = vexa_string_alloc();
            if(args_read_string_and_trim(args, path)) {
                // This text is taken from path, so path may be freed only after the last use of
                // file, including the error messages.
                const char* file = vexa_string_get_cstr(path);
                // Checking first lets the user tell a missing file from one the audio service
                // refuses to play.
                if(!file_exists(file)) {
                    printf("File %s does not exist\r\n", file);
                } else {
                    Audio* audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
                    if(!audio_play_file(audio, file)) printf("Failed to play file %s\r\n", file);
                    vexa_record_close(RECORD_AUDIO);
                }
            }
            vexa_string_free(path);
        } else if(vexa_string_equal_str(word, "stop")) {
            Audio* audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
            audio_stop(audio);
            vexa_record_close(RECORD_AUDIO);
        } else {
            printf("Invalid command %s\r\n", vexa_string_get_cstr(word));
            audio_usage();
        }
    }
    vexa_string_free(word);
}

// Splits off the display and the action, then hands the rest of args to the action. For "display
// front brightness 40", which is "front", action is "brightness" and args is left with "40".
extern "C" void cli_command_display(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    VexaString* which = vexa_string_alloc();
    VexaString* action = vexa_string_alloc();
    const bool have_which = args_read_string_and_trim(args, which);
    // The second read is skipped when the first fails. The action then stays empty, and the test
    // on have_action leads to the usage text.
    const bool have_action = have_which && args_read_string_and_trim(args, action);
    const bool front = vexa_string_equal_str(which, "front");
    const bool back = vexa_string_equal_str(which, "back");
    if(!have_action || !(front || back)) {
        display_usage();
    } else if(vexa_string_equal_str(action, "show")) {
        // Everything left in args is the path, so a path with spaces in it stays whole, unlike the
        // one-word path of "audio start".
        display_show(pipe, front ? GuiDisplayIdFront : GuiDisplayIdBack, vexa_string_get_cstr(args));
    } else if(vexa_string_equal_str(action, "brightness")) {
        display_brightness(front, args);
    } else {
        display_usage();
    }
    vexa_string_free(action);
    vexa_string_free(which);
}

// Reads all three channels before it contacts the service, so a bad third number leaves the lights
// unchanged instead of applying part of a colour.
extern "C" void cli_command_status_lights(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    int32_t rgb[3] = {0, 0, 0};
    for(int32_t& channel : rgb) {
        // The range is tested only after a successful parse. Both 0 and 255 are accepted; 256 or
        // -1 gives the usage text, which keeps the later casts to a byte exact.
        if(!args_read_int_and_trim(args, &channel) || channel < 0 || channel > kColorMax) {
            status_lights_usage();
            return;
        }
    }
    // Zero-initialised so that fields not set below reach the service as zero and not as stack
    // contents.
    StatusLightsCommand command = {};
    command.preset = StatusLightsPresetStaticColor;
    command.color.r = static_cast<uint8_t>(rgb[0]);
    command.color.g = static_cast<uint8_t>(rgb[1]);
    command.color.b = static_cast<uint8_t>(rgb[2]);
    StatusLights* lights = static_cast<StatusLights*>(vexa_record_open(RECORD_STATUS_LIGHTS));
    status_lights_send_command(lights, &command);
    vexa_record_close(RECORD_STATUS_LIGHTS);
}

extern "C" void cli_command_light_sensor(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    // The reads run in this order and stop at the first failure. Nothing is printed until all
    // three have succeeded, so the output never mixes real readings with the initial zeros.
    if(!vexa_hal_light_sensor_read_raw(&vexa_hal_i2c_handle_1, VexaHalLightSensorLightWavelength600nm, &data0) ||
       !vexa_hal_light_sensor_read_raw(&vexa_hal_i2c_handle_1, VexaHalLightSensorLightWavelength840nm, &data1) ||
       !vexa_hal_light_sensor_read_lux(&vexa_hal_i2c_handle_1, &lux)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", static_cast<int>(data0));
    printf("data1: %d\r\n", static_cast<int>(data1));
    printf("lux  : %.2f\r\n", static_cast<double>(lux));
}

// Without arguments it prints the clock; with arguments it parses, checks and sets the clock. Each
// rejection returns before the clock is written, so bad input leaves the time untouched.
extern "C" void cli_command_date(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    DateTime datetime = {};
    if(!vexa_string_empty(args)) {
        const char* text = vexa_string_get_cstr(args);
        // The element type must match the %hu conversions below, which write an unsigned short
        // each; parsing straight into the byte fields of DateTime would overrun them.
        unsigned short field[7] = {};
        const int read = sscanf(text, "%hu-%hu-%hu %hu:%hu:%hu %hu", &field[0], &field[1], &field[2], &field[3],
                                &field[4], &field[5], &field[6]);
        // sscanf returns the number of fields converted, so text that ends after the seconds gives
        // 6 and is refused for lack of a weekday. Text with nothing but blanks gives EOF, which is
        // refused too.
        if(read != 7) {
            // The expected format is passed as an argument to %s, so its percent signs are printed
            // as they are and not taken as conversions.
            printf("Invalid datetime format, use `%s`. sscanf %d %s\r\n", "%Y-%m-%d %H:%M:%S %u", read, text);
            return;
        }
        // Every field but the year is a byte: a larger number is out of range, not its low byte.
        for(int i = 1; i < 7; i++) {
            // Without this test a month of 257 (0x101) would be cut to 1 by the cast and pass as a
            // valid month.
            if(field[i] > 0xFF) {
                printf("Invalid datetime data\r\n");
                return;
            }
        }
        datetime.year = field[0];
        datetime.month = static_cast<uint8_t>(field[1]);
        datetime.day = static_cast<uint8_t>(field[2]);
        datetime.hour = static_cast<uint8_t>(field[3]);
        datetime.minute = static_cast<uint8_t>(field[4]);
        datetime.second = static_cast<uint8_t>(field[5]);
        datetime.weekday = static_cast<uint8_t>(field[6]);
        // The test above only protects the casts. Values that fit a byte but make no date, such as
        // month 13, are left for this call to judge.
        if(!datetime_validate_datetime(&datetime)) {
            printf("Invalid datetime data\r\n");
            return;
        }
        // The clock is read back into the same structure after the write, so the line printed
        // reports what the clock holds and not what was typed.
        vexa_hal_rtc_set_datetime(&datetime);
        vexa_hal_rtc_get_datetime(&datetime);
        printf("New datetime is: %.4d-%.2d-%.2d %.2d:%.2d:%.2d %d\r\n", datetime.year, datetime.month, datetime.day,
               datetime.hour, datetime.minute, datetime.second, datetime.weekday);
        return;
    }
    vexa_hal_rtc_get_datetime(&datetime);
    printf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d\r\n", datetime.year, datetime.month, datetime.day, datetime.hour,
           datetime.minute, datetime.second, datetime.weekday);
}

// Reads a byte at a time from standard input, so the command must have its stdio attached. There
// is no overall time limit: it waits until an answer comes or the pipe breaks.
extern "C" bool cli_device_commands_confirm(PipeSide* pipe) {
    constexpr uint32_t kReadMs = 100;
    while(pipe_state(pipe) != PipeStateBroken) {
        char c = 0;
        // The read gives up after 100 ms, which brings the loop back to the pipe test. An
        // unbounded read could miss that the other side has gone.
        if(vexa_thread_stdin_read(&c, 1, kReadMs) != 1) continue;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') {
            printf("\r\nCancelled.\r\n");
            return false;
        }
    }
    // A broken pipe counts as a refusal, so the caller proceeds only on an explicit y or Y.
    return false;
}
