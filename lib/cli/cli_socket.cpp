#include "cli_socket.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "cli_main_commands.h"
#include "cli_shell.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/containers.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "network.h"
#include "toolbox/api_access.h"

#define TAG "CliSocketServer"

namespace {

constexpr u8_t kBacklog = 255;
constexpr size_t kPipeSize = 1024;
constexpr size_t kPieceSize = 1024;
constexpr size_t kBatchMax = 65535;
constexpr uint32_t kClientStack = 2048;
constexpr uint32_t kRxRetryMs = 10;
constexpr int kKeyTries = 3;
// After a wrong key nothing more is read for a while: guessing costs a second a try.
constexpr uint32_t kWrongKeyDelayMs = 1000;
// A key prompt not answered within this is closed, and at most kPromptsMax connections wait
// at the prompt at once: one more closes the one that has waited longest. Each of them is
// the first the stack lets go when a newcomer finds every TCP connection taken (their
// priority is the lowest until the key or the peer lets them in).
uint32_t key_prompt_timeout_ms = CLI_SOCKET_KEY_PROMPT_TIMEOUT_MS;
constexpr size_t kPromptsMax = CLI_SOCKET_KEY_PROMPTS_MAX;
// Clients (threads, pipes, shells) alive at once, those still ending included: a connection
// the stack let go for a newcomer takes a while to end, and a flood of newcomers must not
// pile them up. Loopback and the USB computer may have a few more.
constexpr size_t kClientsMax = MEMP_NUM_TCP_PCB + 8;
constexpr size_t kClientsPrivilegedExtra = 4;
constexpr u32_t kSweepMs = 100;
constexpr u32_t kListenerRetryMs = 1000;
constexpr uint32_t kListenerLogEvery = 60;

enum : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    CliSocketClientEventRxPending = 8,  // bytes wait for room in the pipe toward the shell
    CliSocketClientEventPromptEvicted = 16,  // a newer connection at the key prompt took its place
    CliSocketClientEventAll = 0x1F,
};

struct CliSocketClient {
    struct tcp_pcb* socket;
    VexaSemaphore* tcpip_semaphore;
    VexaSemaphore* tx_semaphore;  // count 1 while a TCP write is in flight
    VexaEventLoop* event_loop;
    PipeSide* own;
    PipeSide* shell_side;
    CliRegistry* registry;
    CliShell* shell;
    VexaEventFlag* event_flag;
    VexaEventLoopTimer* rx_retry;
    VexaEventLoopTimer* gate_delay;
    VexaEventLoopTimer* gate_timeout;
    char peer[16];
    u16_t peer_port;
    uint32_t peer_address;
    uint32_t local_address;  // the device's end: which interface it came in on

    // Received bytes the pipe had no room for yet: held, and not yet acknowledged to
    // TCP, so the peer's window closes instead of the TCP/IP thread waiting (its thread).
    struct pbuf* backlog;
    u16_t backlog_offset;

    // Where the telnet command filter stands (TelnetState).
    uint8_t telnet_state;

    // Writes to TCP wait for the previous one; the data callback is off meanwhile.
    bool output_paused;

    // The access key prompt, before the shell exists.
    ApiAccessSettings access;
    bool gate_attached;
    int wrong_keys;
    char typed[API_ACCESS_KEY_LENGTH_MAX + 1];
    size_t typed_length;
    bool typed_too_long;
    bool after_cr;
    bool closing;
    bool privileged;  // loopback or the USB computer (set at the accept)
};

// The connections at the key prompt, the longest waiting first (under prompts_lock).
VexaMutex* prompts_lock = nullptr;
VexaVector<CliSocketClient*>* prompts = nullptr;

std::atomic<size_t> clients_alive{0};

// Threads of ended clients, freed once the kernel has finished with them.
VexaMutex* ended_lock = nullptr;
VexaVector<VexaThread*>* ended = nullptr;

void tcpip_done(CliSocketClient* client) {
    vexa_semaphore_release(client->tcpip_semaphore);
}

/** Runs `call` on the TCP/IP thread and waits for it. */
void on_tcpip(CliSocketClient* client, tcpip_callback_fn call) {
    vexa_check(tcpip_callback(call, client) == ERR_OK);
    vexa_check(vexa_semaphore_acquire(client->tcpip_semaphore, VexaWaitForever) == VexaStatusOk);
}

void signal(CliSocketClient* client, uint32_t events) {
    vexa_event_flag_set(client->event_flag, events);
}

// ---- TCP/IP thread ----

// Telnet clients open port 23 with option negotiation (IAC, 0xFF, then a command and
// maybe an option, or a subnegotiation up to IAC SE). Its bytes are not keys: passed
// on they would read as Ctrl+C and others. They are dropped; IAC IAC stands for 0xFF.
enum TelnetState : uint8_t {
    TelnetStateData = 0,
    TelnetStateCommand,
    TelnetStateOption,
    TelnetStateSub,
    TelnetStateSubCommand,
};

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kSe = 0xF0;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kWill = 0xFB;

size_t telnet_filter(uint8_t* state, uint8_t* bytes, size_t length) {
    size_t kept = 0;
    for(size_t i = 0; i < length; i++) {
        const uint8_t b = bytes[i];
        switch(*state) {
        case TelnetStateData:
            if(b == kIac) {
                *state = TelnetStateCommand;
            } else {
                bytes[kept++] = b;
            }
            break;
        case TelnetStateCommand:
            if(b == kIac) {
                bytes[kept++] = b;
                *state = TelnetStateData;
            } else if(b == kSb) {
                *state = TelnetStateSub;
            } else {
                *state = b >= kWill ? TelnetStateOption : TelnetStateData;
            }
            break;
        case TelnetStateOption: *state = TelnetStateData; break;
        case TelnetStateSub: *state = b == kIac ? TelnetStateSubCommand : TelnetStateSub; break;
        case TelnetStateSubCommand: *state = b == kSe ? TelnetStateData : TelnetStateSub; break;
        }
    }
    return kept;
}

void drop_backlog(CliSocketClient* client) {
    if(client->backlog) pbuf_free(client->backlog);
    client->backlog = nullptr;
    client->backlog_offset = 0;
}

void deliver_backlog(CliSocketClient* client) {
    size_t delivered = 0;
    while(client->backlog) {
        const u16_t remaining = static_cast<u16_t>(client->backlog->tot_len - client->backlog_offset);
        if(pipe_state(client->own) == PipeStateBroken) {
            // The shell has gone: nobody reads these bytes.
            delivered += remaining;
            drop_backlog(client);
            break;
        }
        const size_t room = pipe_spaces_available(client->own);
        if(room == 0) break;
        const u16_t piece = static_cast<u16_t>(std::min({static_cast<size_t>(remaining), room, kPieceSize}));
        uint8_t buffer[kPieceSize];
        pbuf_copy_partial(client->backlog, buffer, piece, client->backlog_offset);
        const size_t keys = telnet_filter(&client->telnet_state, buffer, piece);
        if(keys) pipe_send(client->own, buffer, keys);
        delivered += piece;
        client->backlog_offset = static_cast<u16_t>(client->backlog_offset + piece);
        if(client->backlog_offset == client->backlog->tot_len) drop_backlog(client);
    }
    while(delivered > 0 && client->socket) {
        const u16_t part = static_cast<u16_t>(std::min<size_t>(delivered, 0xFFFF));
        tcp_recved(client->socket, part);
        delivered -= part;
    }
    if(client->backlog) signal(client, CliSocketClientEventRxPending);
}

err_t on_receive(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)pcb;
    (void)err;
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    if(p == nullptr) {
        signal(client, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    if(client->backlog) {
        pbuf_cat(client->backlog, p);
    } else {
        client->backlog = p;
        client->backlog_offset = 0;
    }
    deliver_backlog(client);
    return ERR_OK;
}

void on_error(void* arg, err_t err) {
    (void)err;
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    client->socket = nullptr;
    signal(client, CliSocketClientEventDisconnected);
}

err_t on_sent(void* arg, struct tcp_pcb* pcb, u16_t length) {
    (void)pcb;
    (void)length;
    signal(static_cast<CliSocketClient*>(arg), CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

// The callbacks are in place from the accept on (so nothing the peer sends early is
// lost); once the client's loop watches its flag, what happened meanwhile is told again.
void install_callbacks(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    if(client->socket == nullptr) signal(client, CliSocketClientEventDisconnected);
    deliver_backlog(client);
    tcpip_done(client);
}

// Let in: from now on the stack keeps this connection when a newcomer finds every one taken.
void promote(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    if(client->socket) tcp_setprio(client->socket, client->privileged ? TCP_PRIO_MAX : TCP_PRIO_NORMAL);
    tcpip_done(client);
}

void retry_delivery(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    deliver_backlog(client);
    tcpip_done(client);
}

void socket_teardown(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    drop_backlog(client);
    if(client->socket) {
        tcp_arg(client->socket, nullptr);
        tcp_recv(client->socket, nullptr);
        tcp_sent(client->socket, nullptr);
        tcp_err(client->socket, nullptr);
        err_t err = tcp_close(client->socket);
        if(err != ERR_OK) {
            VEXA_LOG_W(TAG, "tcp_close failed with err %d, aborting", err);
            tcp_abort(client->socket);
        }
        client->socket = nullptr;
    }
    tcpip_done(client);
}

// One batch from the shell's output to TCP; pauses the output while nothing can go.
void copy_to_socket(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    struct tcp_pcb* pcb = client->socket;
    if(pcb == nullptr) {
        VEXA_LOG_E(TAG, "Socket is null, not copying sh->cl");
        client->output_paused = true;
    } else if(pcb->state != ESTABLISHED) {
        VEXA_LOG_E(TAG, "%s:%d not established: %d", client->peer, client->peer_port, pcb->state);
        client->output_paused = true;
    } else {
        const size_t space = std::min<size_t>(tcp_sndbuf(pcb), kBatchMax);
        const size_t waiting = pipe_bytes_available(client->own);
        const size_t batch = std::min(space, waiting);
        if(batch == 0 || vexa_semaphore_get_count(client->tx_semaphore) > 0) {
            client->output_paused = true;
        } else {
            vexa_semaphore_release(client->tx_semaphore);
            uint8_t* buffer = static_cast<uint8_t*>(malloc(batch));
            pipe_receive(client->own, buffer, batch);
            const u8_t flags = TCP_WRITE_FLAG_COPY | (waiting > batch ? TCP_WRITE_FLAG_MORE : 0);
            err_t err = tcp_write(pcb, buffer, static_cast<u16_t>(batch), flags);
            free(buffer);
            if(err != ERR_OK) {
                VEXA_LOG_E(TAG, "tcp_write error: %d", err);
                signal(client, CliSocketClientEventDisconnected);
            } else if((err = tcp_output(pcb)) != ERR_OK) {
                VEXA_LOG_E(TAG, "tcp_output error: %d", err);
                signal(client, CliSocketClientEventDisconnected);
            }
        }
    }
    tcpip_done(client);
}

// ---- client thread ----

void shell_output(PipeSide* pipe, void* context);

void pause_output(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own, nullptr, static_cast<VexaEventLoopEvent>(0));
}

void resume_output(CliSocketClient* client) {
    client->output_paused = false;
    pipe_set_data_arrived_callback(client->own, shell_output, static_cast<VexaEventLoopEvent>(0));
}

// Once closing, the loop ends when the shell's output has all gone to TCP.
void finish_when_sent(CliSocketClient* client) {
    if(client->closing && pipe_bytes_available(client->own) == 0 &&
       vexa_semaphore_get_count(client->tx_semaphore) == 0) {
        vexa_event_loop_stop(client->event_loop);
    }
}

void shell_output(PipeSide* pipe, void* context) {
    (void)pipe;
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    on_tcpip(client, copy_to_socket);
    if(client->output_paused) pause_output(client);
}

void shell_gone(PipeSide* pipe, void* context) {
    // Reported once; what the shell wrote last still goes out before the connection closes.
    pipe_set_broken_callback(pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    signal(static_cast<CliSocketClient*>(context), CliSocketClientEventShellExit);
}

void start_shell(CliSocketClient* client) {
    on_tcpip(client, promote);
    client->registry = static_cast<CliRegistry*>(vexa_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_side, client->registry);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);
}

void gate_say(CliSocketClient* client, const char* text) {
    pipe_send(client->shell_side, text, strlen(text));
}

void prompt_leave(CliSocketClient* client) {
    vexa_mutex_acquire(prompts_lock, VexaWaitForever);
    for(size_t i = 0; i < prompts->size(); i++) {
        if((*prompts)[i] != client) continue;
        prompts->erase(prompts->begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    vexa_mutex_release(prompts_lock);
}

// Joins the connections at the prompt; past kPromptsMax the one waiting longest is told to go.
void prompt_join(CliSocketClient* client) {
    vexa_mutex_acquire(prompts_lock, VexaWaitForever);
    if(prompts->size() >= kPromptsMax) {
        CliSocketClient* oldest = prompts->front();
        prompts->erase(prompts->begin());
        signal(oldest, CliSocketClientEventPromptEvicted);
    }
    prompts->push_back(client);
    vexa_mutex_release(prompts_lock);
}

void gate_detach(CliSocketClient* client) {
    if(!client->gate_attached) return;
    prompt_leave(client);
    vexa_event_loop_timer_stop(client->gate_timeout);
    pipe_set_data_arrived_callback(client->shell_side, nullptr, static_cast<VexaEventLoopEvent>(0));
    // Detaching a side also drops the loop's watch of the buffer it sends into, which
    // is the one our own side reads: watch it again.
    pipe_detach_from_event_loop(client->shell_side);
    client->gate_attached = false;
    if(!client->output_paused) resume_output(client);
}

void gate_deny(CliSocketClient* client) {
    VEXA_LOG_W(TAG, "Access denied for %s:%d", client->peer, client->peer_port);
    gate_detach(client);
    gate_say(client, "Access denied\r\n");
    client->closing = true;
}

void gate_check_key(CliSocketClient* client) {
    const bool right = !client->typed_too_long &&
                       api_access_key_equal(client->access.key, client->typed, client->typed_length);
    memset(client->typed, 0, sizeof(client->typed));
    client->typed_length = 0;
    client->typed_too_long = false;
    if(right) {
        gate_detach(client);
        gate_say(client, "\r\n");
        start_shell(client);
        return;
    }
    // Keys typed meanwhile wait in the pipe (and the peer's window) until the delay is over.
    client->wrong_keys++;
    pipe_set_data_arrived_callback(client->shell_side, nullptr, static_cast<VexaEventLoopEvent>(0));
    vexa_event_loop_timer_start(client->gate_delay, kWrongKeyDelayMs);
}

void gate_input(PipeSide* pipe, void* context);

void gate_timed_out(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    if(!client->gate_attached) return;
    VEXA_LOG_W(TAG, "Key prompt of %s:%d not answered in time", client->peer, client->peer_port);
    gate_say(client, "\r\nTimed out\r\n");
    gate_deny(client);
}

void gate_delay_over(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    if(!client->gate_attached) return;
    if(client->wrong_keys >= kKeyTries) {
        gate_say(client, "\r\n");
        gate_deny(client);
        return;
    }
    gate_say(client, "\r\nWrong key\r\nAccess key: ");
    pipe_set_data_arrived_callback(client->shell_side, gate_input, static_cast<VexaEventLoopEvent>(0));
}

// The key is typed blind: nothing is echoed and nothing of it is logged.
void gate_input(PipeSide* pipe, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    char c = 0;
    if(pipe_receive(pipe, &c, 1) != 1) return;
    const bool after_cr = client->after_cr;
    client->after_cr = c == '\r';
    if(c == '\r' || (c == '\n' && !after_cr)) {
        gate_check_key(client);
    } else if(c == 0x7F || c == 0x08) {
        if(client->typed_length > 0) client->typed[--client->typed_length] = '\0';
    } else if(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
        if(client->typed_length < API_ACCESS_KEY_LENGTH_MAX) {
            client->typed[client->typed_length++] = c;
        } else {
            client->typed_too_long = true;
        }
    }
}

void open_gate(CliSocketClient* client) {
    if(client->privileged) {
        start_shell(client);
        return;
    }
    api_access_settings_load(API_ACCESS_SETTINGS_PATH, &client->access);
    switch(client->access.mode) {
    case ApiAccessModeEnabled:
        start_shell(client);
        break;
    case ApiAccessModeKeyRequired:
        pipe_attach_to_event_loop(client->shell_side, client->event_loop);
        pipe_set_callback_context(client->shell_side, client);
        pipe_set_data_arrived_callback(client->shell_side, gate_input, static_cast<VexaEventLoopEvent>(0));
        client->gate_attached = true;
        prompt_join(client);
        vexa_event_loop_timer_start(client->gate_timeout, key_prompt_timeout_ms);
        gate_say(client, "Access key: ");
        break;
    default:
        gate_deny(client);
        break;
    }
}

void client_events(void* object, void* context) {
    (void)object;
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = vexa_event_flag_clear(client->event_flag, CliSocketClientEventAll);
    if(events & CliSocketClientEventTcpTxDone) {
        vexa_semaphore_acquire(client->tx_semaphore, 0);
        if(client->output_paused) resume_output(client);
        finish_when_sent(client);
    }
    if(events & CliSocketClientEventRxPending) vexa_event_loop_timer_start(client->rx_retry, kRxRetryMs);
    if((events & CliSocketClientEventPromptEvicted) && client->gate_attached) {
        gate_say(client, "\r\n");
        gate_deny(client);
    }
    if(events & CliSocketClientEventDisconnected) {
        pipe_set_data_arrived_callback(client->own, nullptr, static_cast<VexaEventLoopEvent>(0));
        vexa_event_loop_stop(client->event_loop);
    } else if(events & CliSocketClientEventShellExit) {
        client->closing = true;
        finish_when_sent(client);
    }
}

void rx_retry(void* context) {
    on_tcpip(static_cast<CliSocketClient*>(context), retry_delivery);
}

int32_t client_thread(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    client->event_loop = vexa_event_loop_alloc();
    // Level-triggered: bits set before the subscription are not lost; the callback clears them.
    vexa_event_loop_subscribe_event_flag(client->event_loop, client->event_flag, VexaEventLoopEventIn, client_events,
                                         client);
    client->rx_retry = vexa_event_loop_timer_alloc(client->event_loop, rx_retry, VexaEventLoopTimerTypeOnce, client);
    client->gate_delay =
        vexa_event_loop_timer_alloc(client->event_loop, gate_delay_over, VexaEventLoopTimerTypeOnce, client);
    client->gate_timeout =
        vexa_event_loop_timer_alloc(client->event_loop, gate_timed_out, VexaEventLoopTimerTypeOnce, client);
    pipe_attach_to_event_loop(client->own, client->event_loop);
    pipe_set_callback_context(client->own, client);
    pipe_set_data_arrived_callback(client->own, shell_output, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(client->own, shell_gone, static_cast<VexaEventLoopEvent>(0));

    on_tcpip(client, install_callbacks);
    open_gate(client);

    VEXA_LOG_D(TAG, "Started for %s:%d", client->peer, client->peer_port);
    vexa_event_loop_run(client->event_loop);
    if(client->socket) {
        VEXA_LOG_D(TAG, "Stopped for %s:%d", client->peer, client->peer_port);
    } else {
        VEXA_LOG_D(TAG, "Stopped for %s:%d", "NULL", 0);
    }

    on_tcpip(client, socket_teardown);
    gate_detach(client);
    pipe_set_data_arrived_callback(client->own, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(client->own, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_detach_from_event_loop(client->own);
    pipe_free(client->own);
    if(client->shell) {
        cli_shell_join(client->shell);
        cli_shell_free(client->shell);
        vexa_record_close(RECORD_CLI);
    } else {
        pipe_free(client->shell_side);  // the gate closed the connection before a shell began
    }
    vexa_semaphore_free(client->tcpip_semaphore);
    vexa_semaphore_free(client->tx_semaphore);
    vexa_event_loop_timer_free(client->rx_retry);
    vexa_event_loop_timer_free(client->gate_delay);
    vexa_event_loop_timer_free(client->gate_timeout);
    vexa_event_loop_unsubscribe(client->event_loop, client->event_flag);
    vexa_event_flag_free(client->event_flag);
    vexa_event_loop_free(client->event_loop);
    memset(&client->access, 0, sizeof(client->access));
    delete client;
    clients_alive--;
    return 0;
}

void free_ended_threads(void* context);

void free_ended_threads(void* context) {
    (void)context;
    vexa_mutex_acquire(ended_lock, VexaWaitForever);
    size_t kept = 0;
    for(VexaThread* thread : *ended) {
        if(vexa_thread_get_state(thread) == VexaThreadStateStopped) {
            vexa_thread_free(thread);
        } else {
            (*ended)[kept++] = thread;
        }
    }
    ended->resize(kept);
    vexa_mutex_release(ended_lock);
    // A thread whose end is still being recorded is looked at again shortly.
    sys_untimeout(free_ended_threads, nullptr);
    if(kept > 0) sys_timeout(kSweepMs, free_ended_threads, nullptr);
}

// Runs on the thread reaper, before the thread reads as Stopped: the thread is
// freed later, by the next accept or the sweep this schedules.
void client_thread_state(VexaThread* thread, VexaThreadState state, void* context) {
    (void)context;
    if(state != VexaThreadStateStopped) return;
    vexa_mutex_acquire(ended_lock, VexaWaitForever);
    ended->push_back(thread);
    vexa_mutex_release(ended_lock);
    tcpip_try_callback(free_ended_threads, nullptr);
}

err_t on_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
    (void)arg;
    free_ended_threads(nullptr);
    if(err != ERR_OK || pcb == nullptr) {
        VEXA_LOG_E(TAG, "Error accepting connection: %d", err);
        return ERR_VAL;
    }
    const bool privileged = api_access_is_privileged_peer(ip_2_ip4(&pcb->local_ip)->addr, ip_2_ip4(&pcb->remote_ip)->addr);
    if(clients_alive >= kClientsMax + (privileged ? kClientsPrivilegedExtra : 0)) {
        VEXA_LOG_D(TAG, "Refused: %u clients still running", static_cast<unsigned>(clients_alive.load()));
        return ERR_MEM;  // the stack resets the connection
    }
    clients_alive++;
    CliSocketClient* client = new CliSocketClient();
    client->socket = pcb;
    client->event_flag = vexa_event_flag_alloc();
    client->tcpip_semaphore = vexa_semaphore_alloc(1, 0);
    client->tx_semaphore = vexa_semaphore_alloc(1, 0);
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    client->own = bundle.alices_side;
    client->shell_side = bundle.bobs_side;
    client->peer_address = ip_2_ip4(&pcb->remote_ip)->addr;
    client->local_address = ip_2_ip4(&pcb->local_ip)->addr;
    client->peer_port = pcb->remote_port;
    client->privileged = privileged;
    // Until let in, the first the stack lets go for a newcomer.
    tcp_setprio(pcb, client->privileged ? TCP_PRIO_MAX : TCP_PRIO_MIN);
    ipaddr_ntoa_r(&pcb->remote_ip, client->peer, sizeof(client->peer));
    VEXA_LOG_I(TAG, "Accepted %s:%d", client->peer, client->peer_port);
    tcp_arg(pcb, client);
    tcp_err(pcb, on_error);
    tcp_sent(pcb, on_sent);
    tcp_recv(pcb, on_receive);
    VexaThread* thread = vexa_thread_alloc_ex("CliSocketClient", kClientStack, client_thread, client);
    vexa_thread_set_state_callback(thread, client_thread_state);
    vexa_thread_start(thread);
    return ERR_OK;
}

// Failed set-ups in a row; the first one is logged, then one in kListenerLogEvery.
uint32_t listener_failures = 0;

void listener_setup(void* context);

void listener_failed(struct tcp_pcb* pcb, const char* step, err_t err) {
    if(pcb != nullptr) tcp_close(pcb);  // never listening yet: closing frees it at once
    if(listener_failures % kListenerLogEvery == 0) {
        VEXA_LOG_E(TAG, "Listener on port %u not set up (%s: %d), trying again in %lu ms",
                   static_cast<unsigned>(CLI_SOCKET_PORT), step, static_cast<int>(err),
                   static_cast<unsigned long>(kListenerRetryMs));
    }
    listener_failures++;
    sys_timeout(kListenerRetryMs, listener_setup, nullptr);
}

// A listener that cannot be set up (no memory for its block, the port taken) is tried again
// later; the device goes on without its command line meanwhile.
void listener_setup(void* context) {
    (void)context;
    struct tcp_pcb* pcb = tcp_new();
    if(pcb == nullptr) return listener_failed(nullptr, "tcp_new", ERR_MEM);
    // A session this device closed leaves its port in TIME-WAIT for a while; a reset
    // meanwhile must still find its listener at once.
    ip_set_option(pcb, SOF_REUSEADDR);
    const err_t bound = tcp_bind(pcb, IP_ADDR_ANY, CLI_SOCKET_PORT);
    if(bound != ERR_OK) return listener_failed(pcb, "tcp_bind", bound);
    err_t listened = ERR_OK;
    struct tcp_pcb* listener = tcp_listen_with_backlog_and_err(pcb, kBacklog, &listened);
    if(listener == nullptr) return listener_failed(pcb, "tcp_listen", listened);
    tcp_accept(listener, on_accept);
    if(listener_failures > 0) {
        VEXA_LOG_I(TAG, "Started after %lu failed tries", static_cast<unsigned long>(listener_failures));
    } else {
        VEXA_LOG_I(TAG, "Started");
    }
    listener_failures = 0;
}

} // namespace

extern "C" void cli_socket_set_key_prompt_timeout(uint32_t ms) {
    key_prompt_timeout_ms = ms;
}

extern "C" void cli_socket_on_system_start(void) {
    ended_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    ended = new VexaVector<VexaThread*>();
    prompts_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    prompts = new VexaVector<CliSocketClient*>();
    vexa_record_open(RECORD_NETWORK);
    vexa_check(tcpip_callback(listener_setup, nullptr) == ERR_OK);
}
