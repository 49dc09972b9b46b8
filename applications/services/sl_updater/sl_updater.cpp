// The co-processor's firmware update through its ROM boot loader: the dialogue is
// driven by what the loader says (prompts found anywhere in the text received) and
// by an inactivity watchdog, on an event loop of the calling thread.
#include "sl_updater.h"
#include "sl_updater_dialogue.h"

#include <kermit.h>

#include <atomic>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/stream_buffer.h"
#include "intercom.h"
#include "storage.h"
#include "vexa_hal_power_reset.h"
#include "vexa_hal_serial.h"
#include "vexa_hal_serial_control.h"

// Runs one blocking dialogue with the co-processor's boot loader, either to upload and install an
// image or only to probe for its version. Both entry points meet in sl_update_inner_run, which
// takes USART2, resets the chip and runs the event loop until some handler stops it. Bytes go from
// the receive interrupt through a stream buffer into rx_string on the loop thread, where each
// recognised prompt sends an answer and moves bootloader_state on. Stopping the loop carries no
// verdict: a run succeeded only if the state is then Si917BootloaderStateInstallSuccess.
#define TAG "SlUpdater"

namespace {

// The loop thread has to drain the buffer before it fills, or the interrupt drops bytes. At ten
// bits per byte, 512 bytes last about 44 ms at 115200 baud but only about 5.5 ms at 921600.
constexpr size_t kRxBufferSize = 512;
constexpr uint32_t kWatchdogMs = 3000;
constexpr uint32_t kStartBaud = 115200;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint8_t kKermitTimeoutSeconds = 2;
// A loader that keeps talking without moving the dialogue on never lets the watchdog
// expire: each step of the dialogue (each Kermit packet) must be over within this.
constexpr uint32_t kStepLimitMs = 10000;
constexpr uint32_t kIntercomOpenMs = 1000;

struct SlUpdaterBaudeRate {
    char choice;
    uint32_t baudrate;
};

// Indexed by baud_throttle, so the order of the rows matters: a higher throttle is a slower link.
// The character is what the loader's own list expects and does not follow that order; throttle 3,
// for example, sends '5' and sets 115200.
constexpr SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUD_ROWS] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

} // namespace

// Lives across several runs. The loop, buffers, Kermit state and file object last from alloc to
// free, while the intercom and the serial handle are held only during a run.
struct SlUpdater {
    VexaEventLoop* event_loop;
    VexaStreamBuffer* rx_buffer;
    // Text received but not yet consumed; prompts and Kermit packets may arrive in pieces, so it
    // is kept between callbacks and emptied at the start of a run.
    VexaString* rx_string;
    // Belongs to the caller of sl_update_probe and is not freed here.
    VexaString* bootloader_version;
    // Non-null exactly while a run holds the port; the receive callback and sl_updater_run use it
    // as the sign that a run is in progress.
    VexaHalSerialHandle* serial_handle;
    VexaEventLoopTimer* idle_timer;
    Intercom* intercom;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Written by the receive interrupt, read by the loop thread and the caller.
    std::atomic<uint32_t> rx_overflow;
    // The overflow total at the last log line, so that a loss is logged once and not again at each
    // later arrival.
    uint32_t rx_overflow_logged;
    // An absolute tick, compared only when bytes arrive; a silent loader is left to idle_timer.
    uint32_t step_deadline;
    uint32_t activity_tick;  // when the loop thread last finished handling what arrived
    uint64_t firmware_size;
};

namespace {

int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t size);
int32_t kermit_comms_send(void* context, const uint8_t* bytes, size_t size);

// Shared by all updaters; each callback finds its own through the context given to kermit_alloc.
const kermit_io_t kermit_io = {kermit_src_file_read, kermit_comms_send};

void sl_updater_step_deadline_restart(SlUpdater* updater, uint32_t ms) {
    updater->step_deadline = vexa_get_tick() + ms;
}

// Changes of state during a run go through here, because each one must also restart the step
// limit. With an install time-out of 60 s, waiting for the verdict gets 3000 + 60 * 1000 = 63000
// ms, which leaves room for the short watchdog interval that passes before the long one begins.
void sl_updater_set_state(SlUpdater* updater, Si917BootloaderState state) {
    updater->bootloader_state = state;
    const uint32_t limit = state == Si917BootloaderStateWaitInstall
                               ? kWatchdogMs + updater->install_timeout_seconds * 1000u
                               : kStepLimitMs;
    sl_updater_step_deadline_restart(updater, limit);
}

void sl_updater_stop(SlUpdater* updater) {
    VEXA_LOG_I(TAG, "Stopping event loop, state: %d", updater->bootloader_state);
    vexa_event_loop_stop(updater->event_loop);
}

bool sl_updater_send_char(SlUpdater* updater, char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // One character takes at most about a millisecond at 9600 baud.
    return vexa_hal_serial_tx(updater->serial_handle, &byte, 1, 100) == 1;
}

// Moves both ends to the chosen rate: the loader by its menu character, the port by the table and
// then by measuring the loader's reply. This blocks the loop thread for up to 13 s, during which
// no other handler runs.
void sl_updater_change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[updater->baud_throttle];
    sl_updater_send_char(updater, row.choice);
    VEXA_LOG_I(TAG, "UART Baud Rate speed request sent: %c", row.choice);
    // The choice leaves at the old rate before the port changes.
    vexa_hal_serial_tx_wait_complete(updater->serial_handle, 100);
    vexa_hal_serial_set_baud_rate(updater->serial_handle, row.baudrate);
    VEXA_LOG_I(TAG, "Reference baud set %ld", static_cast<long>(vexa_hal_serial_get_baud_rate(updater->serial_handle)));
    // 'U' is 0x55, alternating zero and one bits, which is the same pattern that the detection
    // below waits to receive.
    sl_updater_send_char(updater, 'U');
    if(vexa_hal_serial_set_auto_baud_rate(updater->serial_handle, VexaHalSerialAutoBaudRateMode0x55Frame,
                                          kAutoBaudTimeoutMs)) {
        VEXA_LOG_I(TAG, "Baud rate auto set %ld",
                   static_cast<long>(vexa_hal_serial_get_baud_rate(updater->serial_handle)));
    } else {
        VEXA_LOG_E(TAG, "Baud rate auto set failed");
    }
    // Set last, so that the 10 s step limit starts after a detection that may itself take 13 s. A
    // failed detection does not end the run: the port is left to the dialogue, which goes on or
    // times out.
    sl_updater_set_state(updater, Si917BootloaderStateChangeBaudRateNewLeader);
}

// Handles at most one prompt. `arrival` is true only for the first pass after new bytes; later
// passes look at leftover text and must not count as fresh output from the loader.
void sl_updater_handle_rx_once(SlUpdater* updater, bool arrival) {
    const bool nwp = updater->is_stack_image;
    const Si917BootloaderState state = updater->bootloader_state;
    switch(state) {
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Until the loader confirms the new rate, each arrival is answered with another 'U',
        // whatever its text, and the text is then still searched for the confirmation.
        if(!arrival) return;
        sl_updater_send_char(updater, 'U');
        VEXA_LOG_I(TAG, "New Leader sent: %c", 'U');
        break;
    case Si917BootloaderStateKermitSend:
        // A failed feed stops the loop with the state still at KermitSend, so the run returns
        // false.
        if(!sl_updater_kermit_feed(updater->kermit, updater->rx_string)) {
            VEXA_LOG_E(TAG, "Kermit error");
            sl_updater_stop(updater);
            return;
        }
        // The install starts with the acknowledgement of the break: its time-out counts
        // from there, even when the loader says nothing more until its verdict.
        if(!kermit_is_active(updater->kermit)) {
            VEXA_LOG_I(TAG, "Kermit upload complete");
            sl_updater_set_state(updater, Si917BootloaderStateWaitInstall);
            if(updater->progress_callback)
                updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0,
                                           updater->progress_callback_context);
        }
        return;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        // Reached in a probe, where the version sets the success state without stopping the loop.
        // The next bytes end it here, or the watchdog does after a silence; the result is success
        // either way.
        if(arrival) sl_updater_stop(updater);
        return;
    default:
        // Relies on InstallFail being the highest valid value of the enumeration; a state added
        // after it would be rejected here.
        if(state > Si917BootloaderStateInstallFail) {
            VEXA_LOG_E(TAG, "Invalid state: %d", state);
            sl_updater_stop(updater);
            return;
        }
        break;
    }

    switch(sl_updater_read(updater->rx_string, state, updater->bootloader_mode, nwp, updater->bootloader_version)) {
    case SlUpdaterPromptNone:
        break;
    case SlUpdaterPromptEnterU:
        sl_updater_send_char(updater, 'U');
        VEXA_LOG_I(TAG, "Leader sent: %c", 'U');
        sl_updater_set_state(updater, Si917BootloaderStateBoot);
        break;
    case SlUpdaterPromptVersion:
        VEXA_LOG_I(TAG, "Probe success");
        sl_updater_set_state(updater, Si917BootloaderStateInstallSuccess);
        break;
    case SlUpdaterPromptMenu:
        sl_updater_send_char(updater, 'b');
        VEXA_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
        sl_updater_set_state(updater, Si917BootloaderStateChangeBaudRate);
        break;
    case SlUpdaterPromptBaudList:
        sl_updater_change_baud_rate(updater);
        break;
    case SlUpdaterPromptBaudUpdated:
        VEXA_LOG_I(TAG, "BL baud rate set to %ld",
                   static_cast<long>(sl_updater_baudrate[updater->baud_throttle].baudrate));
        sl_updater_set_state(updater, Si917BootloaderStateSetImageType);
        break;
    case SlUpdaterPromptNextCommand: {
        vexa_delay_ms(10);
        // The image type and the slot asked for next both follow is_stack_image and must stay
        // paired: 'B' with '0' for the stack image, '4' with '1' otherwise.
        const char type = nwp ? 'B' : '4';
        sl_updater_send_char(updater, type);
        VEXA_LOG_I(TAG, "Image type set to: %c", type);
        sl_updater_set_state(updater, Si917BootloaderStateSetImageSlot);
        break;
    }
    case SlUpdaterPromptImageNumber: {
        const char slot = nwp ? '0' : '1';
        sl_updater_send_char(updater, slot);
        VEXA_LOG_I(TAG, "Image slot set to: %c", slot);
        sl_updater_set_state(updater, Si917BootloaderStateKermitInit);
        break;
    }
    case SlUpdaterPromptSendFirmware:
        VEXA_LOG_W(TAG, "Kermit init");
        // Set before the transfer starts, so that replies go to Kermit and are no longer searched
        // for prompts.
        sl_updater_set_state(updater, Si917BootloaderStateKermitSend);
        if(!kermit_start(updater->kermit, kKermitTimeoutSeconds)) {
            VEXA_LOG_E(TAG, "Kermit error");
            sl_updater_stop(updater);
        }
        break;
    case SlUpdaterPromptInstallSuccess:
        VEXA_LOG_W(TAG, "Install success");
        sl_updater_set_state(updater, Si917BootloaderStateInstallSuccess);
        sl_updater_stop(updater);
        break;
    case SlUpdaterPromptInstallFail:
        VEXA_LOG_E(TAG, "Install failed");
        sl_updater_set_state(updater, Si917BootloaderStateInstallFail);
        sl_updater_stop(updater);
        break;
    }
}

// One dialogue step for what arrived; a step that changes the state looks again at the
// text left (the verdict may come in the burst that ends the transfer).
void sl_updater_handle_rx(SlUpdater* updater) {
    bool arrival = true;
    for(;;) {
        const Si917BootloaderState before = updater->bootloader_state;
        sl_updater_handle_rx_once(updater, arrival);
        arrival = false;
        const Si917BootloaderState now = updater->bootloader_state;
        // A pass that changes nothing must end the loop, or unfinished text would spin here
        // forever. The new-leader state also ends it, since that state needs fresh bytes. When the
        // last acknowledgement and the verdict share a burst, the first pass goes from KermitSend
        // to WaitInstall and the second reads the verdict.
        if(now == before || now == Si917BootloaderStateInstallSuccess || now == Si917BootloaderStateInstallFail ||
           now == Si917BootloaderStateChangeBaudRateNewLeader || vexa_string_size(updater->rx_string) == 0)
            break;
    }
}

void sl_updater_rx_callback(void* object, void* context) {
    (void)object;
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    // Any byte counts as a sign of life, even one that matches no prompt; only the step deadline
    // limits a loader that talks without getting anywhere.
    vexa_event_loop_timer_restart(updater->idle_timer);
    uint8_t chunk[64];
    size_t got = 0;
    while((got = vexa_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t i = 0; i < got; i++) {
            // No prompt and no Kermit packet holds a NUL; the text stays a C string.
            if(chunk[i] != 0) vexa_string_push_back(updater->rx_string, static_cast<char>(chunk[i]));
        }
    }
    const uint32_t overflow = updater->rx_overflow.load(std::memory_order_relaxed);
    if(overflow != updater->rx_overflow_logged) {
        VEXA_LOG_E(TAG, "Receive buffer full: %lu bytes dropped", static_cast<unsigned long>(overflow));
        updater->rx_overflow_logged = overflow;
    }
    if(updater->serial_handle == nullptr) return;  // between runs: nobody listens
    // The signed difference keeps the comparison right when the tick counter wraps: at tick
    // 0xFFFFFFF0 with a deadline of 0x10 it gives -32, so the deadline is still ahead. A
    // successful probe is exempt because it needs no further progress.
    if(static_cast<int32_t>(vexa_get_tick() - updater->step_deadline) >= 0 &&
       updater->bootloader_state != Si917BootloaderStateInstallSuccess) {
        VEXA_LOG_E(TAG, "No progress in state %d", updater->bootloader_state);
        sl_updater_stop(updater);
        return;
    }
    sl_updater_handle_rx(updater);
    // Taken after the handling, not before, so that a long step such as the baud change is not
    // mistaken for silence.
    updater->activity_tick = vexa_get_tick();
}

// Silence is measured twice, by the timer and by activity_tick, so the stop can come almost two
// intervals after the last byte. If a callback starts at 0 and ends at 5 ms, the expiry at 3000
// sees only 2995 ms and restarts; the next one, at 6000, stops the loop.
void sl_update_idle_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_ms = updater->install_timeout_seconds * 1000u;
    // Time the loop thread spent in a step of its own (the 13 s of an automatic baud
    // detection) is no silence of the loader: the watchdog counts from the step's end.
    if(vexa_get_tick() - updater->activity_tick < vexa_event_loop_timer_get_interval(updater->idle_timer)) {
        vexa_event_loop_timer_restart(updater->idle_timer);
        return;
    }
    // The first expiry while waiting for the verdict only lengthens the interval, for example from
    // 3000 to 60000 ms. The next expiry finds the intervals equal and goes on to the stop. A
    // time-out of exactly 3 s gets no extension, as the intervals already match.
    if(updater->bootloader_state == Si917BootloaderStateWaitInstall &&
       vexa_event_loop_timer_get_interval(updater->idle_timer) != install_ms) {
        vexa_event_loop_timer_start(updater->idle_timer, install_ms);
        VEXA_LOG_I(TAG, "Setting install timeout to %d seconds", updater->install_timeout_seconds);
        return;
    }
    VEXA_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(updater);
}

// Runs in interrupt context, so it sends with a zero time-out and counts what does not fit. It
// does no parsing; filling the stream buffer wakes sl_updater_rx_callback on the loop thread.
void sl_updater_serial_rx_isr(VexaHalSerialHandle* handle, VexaHalSerialRxEvent event, void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    vexa_check(handle == updater->serial_handle);
    if(!(event & VexaHalSerialRxEventData)) return;
    while(vexa_hal_serial_rx_available(handle)) {
        const uint8_t byte = vexa_hal_serial_rx(handle);
        if(vexa_stream_buffer_send(updater->rx_buffer, &byte, 1, 0) != 1)
            updater->rx_overflow.fetch_add(1, std::memory_order_relaxed);
    }
}

// Progress follows what Kermit has read from the file, which may be ahead of what the loader has
// acknowledged. At the end of the file nothing is read and nothing is reported.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t size) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    const size_t got = storage_file_read(updater->firmware_file, buffer, size);
    if(updater->progress_callback && got > 0) {
        const uint64_t position = storage_file_tell(updater->firmware_file);
        // The added 1 avoids a division by zero for an empty file and keeps the result below 100,
        // so it fits the byte: 999 of 999 bytes gives 99900 / 1000 = 99.
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                                   static_cast<uint8_t>(position * 100u / (updater->firmware_size + 1u)),
                                   updater->progress_callback_context);
    }
    return static_cast<int32_t>(got);
}

int32_t kermit_comms_send(void* context, const uint8_t* bytes, size_t size) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    VEXA_LOG_T(TAG, "Sending %d bytes", static_cast<int>(size));
    // A packet is the dialogue's progress.
    sl_updater_step_deadline_restart(updater, kStepLimitMs);
    // The longest packet (about 4 KiB) takes 4.3 s at 9600 baud.
    return static_cast<int32_t>(vexa_hal_serial_tx(updater->serial_handle, bytes, size, 5000));
}

// Blocks until the dialogue ends. What is taken here is given back on each way out: intercom error
// handling is switched on again and the record closed even when USART2 cannot be had.
bool sl_update_inner_run(SlUpdater* updater, uint8_t baud_throttle, Si917BootloaderMode mode) {
    // The callers let through a value equal to the number of rows; it is brought down to the last
    // row so that the table is not read past its end.
    updater->baud_throttle = baud_throttle > SL_UPDATER_BAUD_ROWS - 1 ? SL_UPDATER_BAUD_ROWS - 1 : baud_throttle;
    kermit_reset_state(updater->kermit);
    vexa_string_reset(updater->rx_string);
    updater->bootloader_mode = mode;
    sl_updater_set_state(updater, Si917BootloaderStateInit);

    // The bounded wait turns an absent intercom into a failed run instead of a thread that hangs.
    updater->intercom = static_cast<Intercom*>(vexa_record_open_timeout(RECORD_INTERCOM, kIntercomOpenMs));
    if(updater->intercom == nullptr) {
        VEXA_LOG_E(TAG, "No intercom");
        return false;
    }
    intercom_error_handling_disable(updater->intercom);

    VexaHalSerialHandle* handle = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
    if(handle == nullptr) {
        VEXA_LOG_E(TAG, "USART2 is in use");
        intercom_error_handling_enable(updater->intercom);
        vexa_record_close(RECORD_INTERCOM);
        updater->intercom = nullptr;
        return false;
    }
    // Must be set before the interrupt callback is installed, because the interrupt checks its
    // handle against this field.
    updater->serial_handle = handle;
    vexa_hal_serial_init(handle, kStartBaud);
    // What an earlier run left unread belongs to no dialogue.
    uint8_t drop[64];
    while(vexa_stream_buffer_receive(updater->rx_buffer, drop, sizeof(drop), 0) > 0) {
    }
    vexa_hal_serial_set_callback(handle, nullptr, sl_updater_serial_rx_isr, updater);
    vexa_hal_serial_async_rx_start(handle, false);

    // Also brings the interval back to 3 s when an earlier run had lengthened it to the install
    // time-out.
    vexa_event_loop_timer_start(updater->idle_timer, kWatchdogMs);
    updater->activity_tick = vexa_get_tick();
    vexa_hal_power_reset_917(true);
    // After this byte the code sends only in answer to received text. A loader that stays silent
    // leaves the state at Init, and the watchdog ends the run as a failure.
    sl_updater_send_char(updater, '\0');

    vexa_event_loop_run(updater->event_loop);
    vexa_event_loop_timer_stop(updater->idle_timer);
    const bool ok = updater->bootloader_state == Si917BootloaderStateInstallSuccess;

    // Done on success and failure alike, before the intercom's error handling comes back on.
    vexa_hal_power_reset_917(false);
    intercom_error_handling_enable(updater->intercom);
    vexa_record_close(RECORD_INTERCOM);
    updater->intercom = nullptr;
    // Reception is stopped and the callback removed before the handle is released and cleared; an
    // interrupt after the clearing would fail the handle check.
    vexa_hal_serial_async_rx_stop(handle);
    vexa_hal_serial_set_callback(handle, nullptr, nullptr, nullptr);
    vexa_hal_serial_control_release(handle);
    updater->serial_handle = nullptr;
    return ok;
}

} // namespace

extern "C" SlUpdater* sl_updater_alloc(void) {
    VEXA_LOG_I(TAG, "Starting");
    // The parentheses zero the fields that are not set below, among them the overflow counters and
    // the intercom pointer.
    SlUpdater* updater = new SlUpdater();
    updater->event_loop = vexa_event_loop_alloc();
    updater->rx_buffer = vexa_stream_buffer_alloc(kRxBufferSize, 1);
    updater->rx_string = vexa_string_alloc();
    updater->bootloader_version = nullptr;
    updater->serial_handle = nullptr;
    updater->baud_throttle = 0;
    updater->bootloader_state = Si917BootloaderStateInit;
    updater->bootloader_mode = Si917BootloaderModeDefault;
    updater->install_timeout_seconds = 1;
    updater->kermit = kermit_alloc(&kermit_io, updater);
    updater->storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->progress_callback = nullptr;
    updater->progress_callback_context = nullptr;
    updater->idle_timer =
        vexa_event_loop_timer_alloc(updater->event_loop, sl_update_idle_timer_callback, VexaEventLoopTimerTypePeriodic, updater);
    // The subscription outlasts the runs, so the callback has to cope with bytes that come when no
    // port is held.
    vexa_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, VexaEventLoopEventIn,
                                            sl_updater_rx_callback, updater);
    return updater;
}

// The timer and the subscription go before the loop and buffer they refer to, and the file object
// before the storage record it came from.
extern "C" void sl_updater_free(SlUpdater* updater) {
    vexa_check(updater);
    vexa_event_loop_timer_free(updater->idle_timer);
    vexa_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    vexa_string_free(updater->rx_string);
    vexa_stream_buffer_free(updater->rx_buffer);
    vexa_event_loop_free(updater->event_loop);
    kermit_free(updater->kermit);
    storage_file_free(updater->firmware_file);
    vexa_record_close(RECORD_STORAGE);
    delete updater;
    VEXA_LOG_I(TAG, "Stopped");
}

// The callback runs on the thread that is inside sl_updater_run and delays the dialogue while it
// works. It stays set for later runs; null turns reports off. The end of the install is not
// reported, only returned by sl_updater_run.
extern "C" void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                                 void* context) {
    vexa_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

extern "C" bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    vexa_check(updater && firmware_path);
    // Catches a second run started while one is in progress, for instance from the progress
    // callback.
    vexa_check(updater->serial_handle == nullptr);
    vexa_check(baud_throttle <= SL_UPDATER_BAUD_ROWS);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    // Opened before the co-processor is touched, so a missing file fails without resetting it.
    if(!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXA_LOG_E(TAG, "Failed to open firmware file");
        return false;
    }
    updater->firmware_size = storage_file_size(updater->firmware_file);
    const bool ok = sl_update_inner_run(updater, baud_throttle, Si917BootloaderModeDefault);
    storage_file_close(updater->firmware_file);
    return ok;
}

// Needs no firmware file: the run succeeds as soon as the version prompt is recognised. The string
// must stay valid for the whole call.
extern "C" bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, VexaString* version) {
    vexa_check(updater && version);
    vexa_check(baud_throttle <= SL_UPDATER_BAUD_ROWS);
    updater->bootloader_version = version;
    return sl_update_inner_run(updater, baud_throttle, Si917BootloaderModeProbe);
}

// The state is kept after a run until the next one begins, so after a failure it tells how far the
// dialogue got.
extern "C" Si917BootloaderState sl_updater_get_state(const SlUpdater* updater) { return updater->bootloader_state; }

// A total since alloc, not per run. Relaxed order is enough because the count guards no other
// data.
extern "C" uint32_t sl_updater_get_rx_overflow(const SlUpdater* updater) {
    return updater->rx_overflow.load(std::memory_order_relaxed);
}
