// The packet-error-rate tests' link to the co-processor's command line. Each kind (BLE,
// Wi-Fi) has at most one link: a link thread that holds the pipe to the bridge and its
// session, and a worker that assembles the reply lines and parses them.
#include "per_cli.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_intercom.h"
#include "pipe.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"

namespace {

constexpr uint32_t kFlagExit = 1u << 0;
constexpr uint32_t kFlagData = 1u << 1;
constexpr size_t kRxBufferSize = 1024;
constexpr size_t kPipeSize = 1024;
constexpr size_t kPipeChunk = 512;
constexpr uint32_t kStartDeadlineMs = 5000;
// The link thread's set-up is bounded by the bridge's own 100 ms for an open.
constexpr uint32_t kLinkReadyMs = 5000;
constexpr uint32_t kRxPutMs = 100;
// How long a line for the co-processor waits for room in the pipe: the bridge takes it at
// once while the session is on; after that (the co-processor closed it) nobody does.
constexpr uint32_t kTxRoomMs = 1000;
constexpr uint32_t kTxPollMs = 10;

enum PerCliCounter { CounterStartApp, CounterTxDones, CounterCrcFail, CounterCrcPass, CounterRssi, CounterCount };
constexpr const char* kKeys[CounterCount] = {"start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:", "rssi:"};

struct PerCliKind {
    const char* tag;          // log tag of the link
    const char* app_tag;      // log tag of the application's lines
    const char* program;      // the co-processor's test program
    const char* worker_name;  // thread names
    const char* loop_name;
};
constexpr PerCliKind kBle = {"BlePerCli", "BlePerTest", "ble_per_test", "BLE_CLI_Worker", "BLE_CLI_event_loop"};
constexpr PerCliKind kWifi = {"WifiPerCli", "WifiPerTest", "wifi_rf_test", "WiFi_CLI_Worker", "WiFi_CLI_event_loop"};

struct CliCommandSlCli {
    const PerCliKind* kind;
    VexaStreamBuffer* rx_buffer;
    VexaThread* thread;             // the worker
    VexaThread* thread_event_loop;  // the link thread
    VexaString* rx_msg;
    PerCliUpdateCallback update;
    void* context;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    VexaEventLoop* event_loop;
    VexaSemaphore* ready;    // the link thread's hand-shake: the pipe is watched (or the open failed)
    VexaSemaphore* started;  // the program confirmed its start
    bool ready_taken;
    bool session;            // the bridge took our pipe
    // Written by the worker, read by the application's thread, each whole in a critical
    // section: the chip has no 64-bit atomic access.
    PerCliCounters counters;
};

CliCommandSlCli* ble_per_cli_instance = nullptr;
CliCommandSlCli* wifi_per_cli_instance = nullptr;

PerCliCounters counters_of(const CliCommandSlCli* link) {
    PerCliCounters c = {};
    if(link == nullptr) return c;
    VEXA_CRITICAL_ENTER();
    c = link->counters;
    VEXA_CRITICAL_EXIT();
    return c;
}

void counters_set(CliCommandSlCli* link, const PerCliCounters& counters) {
    VEXA_CRITICAL_ENTER();
    link->counters = counters;
    VEXA_CRITICAL_EXIT();
}

void counters_zero(CliCommandSlCli* link) {
    counters_set(link, PerCliCounters{});
}

bool counters_started(const CliCommandSlCli* link) {
    return counters_of(link).start_app != 0;
}

// Reads one word starting at `*at` (blanks before it skipped) into `word`; false when none.
bool read_word(const char** at, char* word, size_t size) {
    const char* p = *at;
    while(*p == ' ') p++;
    if(*p == '\0') return false;
    size_t n = 0;
    while(*p != '\0' && *p != ' ') {
        if(n + 1 < size) word[n++] = *p;
        p++;
    }
    word[n] = '\0';
    *at = p;
    return true;
}

// `word` as a whole decimal int32 (an optional sign, then digits only).
bool decimal_int32(const char* word, int32_t* out) {
    const char* p = word;
    const bool negative = *p == '-';
    if(*p == '-' || *p == '+') p++;
    if(*p == '\0') return false;
    int64_t value = 0;
    for(; *p != '\0'; p++) {
        if(*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if(value > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if(negative) value = -value;
    if(value > INT32_MAX || value < INT32_MIN) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Never waits for long on a pipe nobody reads: what finds no room within kTxRoomMs is
// dropped with a warning.
void data_tx(CliCommandSlCli* link, const char* data, size_t length) {
    vexa_check(link);
    vexa_check(data && length > 0);
    const uint32_t deadline = vexa_get_tick() + vexa_ms_to_ticks(kTxRoomMs);
    size_t sent = 0;
    while(sent < length) {
        if(pipe_state(link->own_pipe) == PipeStateBroken) break;
        size_t room = pipe_spaces_available(link->own_pipe);
        if(room == 0) {
            if(static_cast<int32_t>(deadline - vexa_get_tick()) <= 0) break;
            vexa_delay_ms(kTxPollMs);
            continue;
        }
        if(room > length - sent) room = length - sent;
        sent += pipe_send(link->own_pipe, data + sent, room);
    }
    if(sent < length) {
        VEXA_LOG_W(link->kind->tag, "Co-processor does not read: %u bytes dropped",
                   static_cast<unsigned>(length - sent));
    }
}

void send_line(CliCommandSlCli* link, const char* command) {
    char text[32];
    const int n = snprintf(text, sizeof(text), "%s\r\n", command);
    vexa_check(n > 0 && static_cast<size_t>(n) < sizeof(text));
    data_tx(link, text, static_cast<size_t>(n));
    VEXA_LOG_D(link->kind->app_tag, "%s", command);
}

// Link thread: data from the co-processor goes to the worker through rx_buffer.
void cli_uart_data_from_pipe(PipeSide* pipe, void* context) {
    auto* link = static_cast<CliCommandSlCli*>(context);
    uint8_t chunk[kPipeChunk];
    size_t n = pipe_bytes_available(pipe);
    if(n > sizeof(chunk)) n = sizeof(chunk);
    if(n == 0) return;
    const size_t got = pipe_receive(pipe, chunk, n);
    vexa_check(got == n, "Short receive from the co-processor");
    // The worker drains the buffer at once; one that no longer does (it is ending) must not hold
    // this thread, which the closing joins.
    const size_t put = vexa_stream_buffer_send(link->rx_buffer, chunk, n, kRxPutMs);
    if(put < n) VEXA_LOG_W(link->kind->tag, "Reply bytes dropped: %u", static_cast<unsigned>(n - put));
    vexa_thread_flags_set(vexa_thread_get_id(link->thread), kFlagData);
}

int32_t link_thread(void* context) {
    auto* link = static_cast<CliCommandSlCli*>(context);
    link->event_loop = vexa_event_loop_alloc();
    PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    link->own_pipe = pipe.alices_side;
    link->shell_pipe = pipe.bobs_side;
    auto* bridge = static_cast<CliIntercom*>(vexa_record_open(RECORD_CLI_INTERCOM));
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, link->shell_pipe);
    // A session someone else holds (an "sl_cli" terminal) or a link that did not take the open:
    // the test finds no program, which its start reports.
    link->session = status == CliIntercomSpawnStatusOk;
    if(!link->session) VEXA_LOG_E(link->kind->tag, "Co-processor command line not opened: %d", static_cast<int>(status));
    pipe_attach_to_event_loop(link->own_pipe, link->event_loop);
    pipe_set_callback_context(link->own_pipe, link);
    pipe_set_data_arrived_callback(link->own_pipe, cli_uart_data_from_pipe, static_cast<VexaEventLoopEvent>(0));
    VEXA_LOG_D(link->kind->tag, "Start event loop");
    vexa_semaphore_release(link->ready);
    vexa_event_loop_run(link->event_loop);

    VEXA_LOG_D(link->kind->tag, "Stopping event loop");
    pipe_set_data_arrived_callback(link->own_pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_detach_from_event_loop(link->own_pipe);
    // Our side gone, the bridge closes the session on the co-processor and the join returns.
    pipe_free(link->own_pipe);
    link->own_pipe = nullptr;
    if(link->session) cli_intercom_join(bridge);
    pipe_free(link->shell_pipe);
    link->shell_pipe = nullptr;
    vexa_event_loop_free(link->event_loop);
    link->event_loop = nullptr;
    vexa_record_close(RECORD_CLI_INTERCOM);
    return 0;
}

bool parse_msg(CliCommandSlCli* link, const char* line, const char* separator) {
    PerCliCounters counters = counters_of(link);
    if(!per_cli_parse_line(&counters, line, separator)) return false;
    counters_set(link, counters);
    return true;
}

void worker_line(CliCommandSlCli* link) {
    const bool was_started = counters_started(link);
    if(parse_msg(link, vexa_string_get_cstr(link->rx_msg), " ")) {
        const PerCliCounters counters = counters_of(link);
        if(link->update != nullptr) link->update(&counters, link->context);
        if(!was_started && counters.start_app != 0) vexa_semaphore_release(link->started);
    }
    vexa_string_reset(link->rx_msg);
}

int32_t worker_thread(void* context) {
    auto* link = static_cast<CliCommandSlCli*>(context);
    VEXA_LOG_I(link->kind->tag, "Start");
    while(true) {
        const uint32_t flags = vexa_thread_flags_wait(kFlagExit | kFlagData, VexaFlagWaitAny, VexaWaitForever);
        vexa_check((flags & VexaFlagError) == 0);
        if(flags & kFlagData) {
            uint8_t bytes[kRxBufferSize];
            const size_t n = vexa_stream_buffer_receive(link->rx_buffer, bytes, sizeof(bytes), 0);
            for(size_t i = 0; i < n; i++) {
                if(bytes[i] == '\r') continue;
                if(bytes[i] == '\n' || bytes[i] == 0x1B) {
                    worker_line(link);
                } else {
                    vexa_string_push_back(link->rx_msg, static_cast<char>(bytes[i]));
                }
            }
            // More may have come than one read takes.
            if(vexa_stream_buffer_bytes_available(link->rx_buffer) > 0)
                vexa_thread_flags_set(vexa_thread_get_id(link->thread), kFlagData);
        }
        if(flags & kFlagExit) {
            vexa_event_loop_stop(link->event_loop);
            VEXA_LOG_I(link->kind->tag, "Stop");
            return 0;
        }
    }
}

void wait_ready(CliCommandSlCli* link, uint32_t timeout_ms) {
    if(link->ready_taken) return;
    if(vexa_semaphore_acquire(link->ready, timeout_ms) == VexaStatusOk) link->ready_taken = true;
}

void link_close(CliCommandSlCli** slot);

// Opens the link of `kind` into `*slot`; whether the program confirmed its start. A link whose
// start failed (no session, or no program within 5 s) is closed again before this returns.
// False at once when a link exists.
bool link_open(CliCommandSlCli** slot, const PerCliKind* kind, PerCliUpdateCallback update, void* context,
               bool show_zeros) {
    if(*slot != nullptr) return false;
    const uint32_t deadline = vexa_get_tick() + vexa_ms_to_ticks(kStartDeadlineMs);
    auto* link = new CliCommandSlCli();
    link->kind = kind;
    link->update = update;
    link->context = context;
    counters_zero(link);
    link->rx_buffer = vexa_stream_buffer_alloc(kRxBufferSize, 1);
    link->rx_msg = vexa_string_alloc();
    link->ready = vexa_semaphore_alloc(1, 0);
    link->started = vexa_semaphore_alloc(1, 0);
    link->thread = vexa_thread_alloc_ex(kind->worker_name, 2048, worker_thread, link);
    vexa_thread_start(link->thread);
    link->thread_event_loop = vexa_thread_alloc_ex(kind->loop_name, 2048, link_thread, link);
    vexa_thread_start(link->thread_event_loop);
    *slot = link;

    auto left = [deadline] {
        const int32_t ticks = static_cast<int32_t>(deadline - vexa_get_tick());
        return ticks > 0 ? static_cast<uint32_t>(ticks) : 0u;
    };
    // Instead of a pause: the link thread says when its pipe is watched.
    wait_ready(link, left());
    // No session: nobody would read what the test sends.
    bool started = link->ready_taken && link->session;
    if(started) {
        if(show_zeros && update != nullptr) {
            const PerCliCounters zeros = counters_of(link);
            update(&zeros, context);
        }
        send_line(link, kind->program);
        if(!counters_started(link)) vexa_semaphore_acquire(link->started, left());
        started = counters_started(link);
    }
    if(!started) link_close(slot);
    return started;
}

void link_close(CliCommandSlCli** slot) {
    CliCommandSlCli* link = *slot;
    if(link == nullptr) return;
    wait_ready(link, kLinkReadyMs);
    vexa_check(link->ready_taken, "Link thread did not start");
    vexa_thread_flags_set(vexa_thread_get_id(link->thread), kFlagExit);
    vexa_thread_join(link->thread);
    vexa_thread_free(link->thread);
    // The link thread still uses the record while it closes the session: wait for it.
    vexa_thread_join(link->thread_event_loop);
    vexa_thread_free(link->thread_event_loop);
    VEXA_LOG_D(link->kind->tag, "Stop event loop");
    vexa_string_free(link->rx_msg);
    vexa_stream_buffer_free(link->rx_buffer);
    vexa_semaphore_free(link->ready);
    vexa_semaphore_free(link->started);
    delete link;
    *slot = nullptr;
}

int block_printf(char* out, size_t size, size_t* used, const char* format, ...) __attribute__((format(printf, 4, 5)));
int block_printf(char* out, size_t size, size_t* used, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *used, size - *used, format, args);
    va_end(args);
    vexa_check(n >= 0 && *used + static_cast<size_t>(n) < size, "Parameter block too long");
    *used += static_cast<size_t>(n);
    return n;
}

// Hands a settings block to the test program, logs it and shows the counters as they stand.
void block_send(CliCommandSlCli* link, const char* block, size_t length) {
    data_tx(link, block, length);
    VEXA_LOG_D(link->kind->app_tag, "%s", block);
    const PerCliCounters counters = counters_of(link);
    if(link->update != nullptr) link->update(&counters, link->context);
}

}  // namespace

extern "C" BlePerCliSettings ble_per_cli_settings_default(void) {
    BlePerCliSettings s;
    s.mode_work = 0;
    s.mode = 0;
    s.channel = 0;
    s.rate = 1;
    s.payload_len = 32;
    s.payload_type = 0;
    s.hopping = 0;
    s.tx_power = 127;
    return s;
}

extern "C" WifiPerCliSettings wifi_per_cli_settings_default(void) {
    WifiPerCliSettings s;
    s.mode_work = "burst";
    s.mode = 0;
    s.channel = 1;
    s.rate = "6";
    s.tx_power = 127;
    return s;
}

extern "C" bool per_cli_parse_line(PerCliCounters* counters, const char* line, const char* separator) {
    vexa_check(counters && line && separator && separator[0] != '\0');
    const char* at = strstr(line, separator);
    at = at != nullptr ? at + strlen(separator) : line;
    char key[32];
    if(!read_word(&at, key, sizeof(key))) return false;
    size_t index = 0;
    while(index < CounterCount && strcmp(key, kKeys[index]) != 0) index++;
    if(index == CounterCount) return false;
    char word[32];
    int32_t value = 0;
    bool numeric = false;
    if(read_word(&at, word, sizeof(word))) {
        numeric = decimal_int32(word, &value);
        if(!numeric) value = 0;
    }
    switch(index) {
    case CounterStartApp: counters->start_app += static_cast<uint64_t>(static_cast<int64_t>(value)); break;
    case CounterTxDones: counters->tx_dones += static_cast<uint64_t>(static_cast<int64_t>(value)); break;
    case CounterCrcFail: counters->crc_fail_cnt += static_cast<uint64_t>(static_cast<int64_t>(value)); break;
    case CounterCrcPass: counters->crc_pass_cnt += static_cast<uint64_t>(static_cast<int64_t>(value)); break;
    default:
        // A signal strength that is not a number leaves the last one.
        if(numeric) counters->rssi = value;
        break;
    }
    return true;
}

extern "C" size_t ble_per_cli_block(const BlePerCliSettings* s, char* out, size_t size) {
    vexa_check(s && out && size > 0);
    size_t used = 0;
    block_printf(out, size, &used, "%s %d\r\n", "channel", s->channel);
    block_printf(out, size, &used, "%s %d\r\n", "phy_rate", s->rate);
    block_printf(out, size, &used, "%s %d\r\n", "payload_len", s->payload_len);
    block_printf(out, size, &used, "%s %d\r\n", "payload_type", s->payload_type);
    block_printf(out, size, &used, "%s %d\r\n", "mode", s->mode_work);
    block_printf(out, size, &used, "%s %d\r\n", "hopping", s->hopping);
    block_printf(out, size, &used, "%s %d\r\n", "tx_power", s->tx_power);
    if(s->mode == 0) {
        block_printf(out, size, &used, "%s\r\n", "tx");
    } else if(s->mode == 1) {
        block_printf(out, size, &used, "%s\r\n", "rx");
    } else {
        vexa_crash("Invalid mode");
    }
    return used;
}

extern "C" size_t wifi_per_cli_block(const WifiPerCliSettings* s, char* out, size_t size) {
    vexa_check(s && s->mode_work && s->rate && out && size > 0);
    size_t used = 0;
    block_printf(out, size, &used, "%s %d\r\n", "set_power", s->tx_power);
    block_printf(out, size, &used, "%s %s\r\n", "set_rate", s->rate);
    block_printf(out, size, &used, "%s %d\r\n", "set_channel", s->channel);
    block_printf(out, size, &used, "%s %s\r\n", "set_mode", s->mode_work);
    if(s->mode == 0) {
        block_printf(out, size, &used, "%s\r\n", "tx_start");
    } else if(s->mode == 1) {
        block_printf(out, size, &used, "%s 1000\r\n", "rx");
    } else {
        vexa_crash("Invalid mode");
    }
    return used;
}

/* BLE */

extern "C" bool ble_per_cli_init(PerCliUpdateCallback update, void* context) {
    return link_open(&ble_per_cli_instance, &kBle, update, context, false);
}

extern "C" void ble_per_cli_start(BlePerCliSettings settings) {
    CliCommandSlCli* link = ble_per_cli_instance;
    if(link == nullptr) return;
    counters_zero(link);
    char block[256];
    block_send(link, block, ble_per_cli_block(&settings, block, sizeof(block)));
}

extern "C" void ble_per_cli_stop(void) {
    if(ble_per_cli_instance == nullptr) return;
    send_line(ble_per_cli_instance, "stop");
    vexa_delay_ms(500);
}

extern "C" void ble_per_cli_deinit(void) {
    if(ble_per_cli_instance == nullptr) return;
    send_line(ble_per_cli_instance, "exit");
    vexa_delay_ms(500);
    VEXA_LOG_D(kBle.app_tag, "End APP");
    link_close(&ble_per_cli_instance);
}

extern "C" bool ble_per_cli_is_running(void) { return ble_per_cli_instance != nullptr; }

extern "C" PerCliCounters ble_per_cli_counters(void) { return counters_of(ble_per_cli_instance); }

extern "C" void ble_per_cli_data_tx(const char* data, size_t length) { data_tx(ble_per_cli_instance, data, length); }

extern "C" bool ble_per_cli_parse_msg(VexaString* line, const char* separator) {
    vexa_check(line);
    if(ble_per_cli_instance == nullptr) return false;
    return parse_msg(ble_per_cli_instance, vexa_string_get_cstr(line), separator);
}

/* Wi-Fi */

extern "C" bool wifi_per_cli_start(PerCliUpdateCallback update, void* context, WifiPerCliSettings settings) {
    if(!link_open(&wifi_per_cli_instance, &kWifi, update, context, true)) return false;
    char block[256];
    block_send(wifi_per_cli_instance, block, wifi_per_cli_block(&settings, block, sizeof(block)));
    return true;
}

extern "C" void wifi_per_cli_stop(void) {
    if(wifi_per_cli_instance == nullptr) return;
    send_line(wifi_per_cli_instance, "tx_stop");
    vexa_delay_ms(1000);
    send_line(wifi_per_cli_instance, "exit");
    vexa_delay_ms(500);
    VEXA_LOG_D(kWifi.app_tag, "End APP");
    link_close(&wifi_per_cli_instance);
}

extern "C" bool wifi_per_cli_is_running(void) { return wifi_per_cli_instance != nullptr; }

extern "C" PerCliCounters wifi_per_cli_counters(void) { return counters_of(wifi_per_cli_instance); }

extern "C" void wifi_per_cli_data_tx(const char* data, size_t length) { data_tx(wifi_per_cli_instance, data, length); }

extern "C" bool wifi_per_cli_parse_msg(VexaString* line, const char* separator) {
    vexa_check(line);
    if(wifi_per_cli_instance == nullptr) return false;
    return parse_msg(wifi_per_cli_instance, vexa_string_get_cstr(line), separator);
}
