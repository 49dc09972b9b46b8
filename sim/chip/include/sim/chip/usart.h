// The far ends of the USART models: what a port sends goes to its sink, and
// bytes and line errors arrive through usart_receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim::chip {

enum class UsartPort { Usart1, Usart2, Usart3, Uart4, Uart5, Usart6, Count };

enum UsartLineError : uint32_t {
    UsartLineErrorNone = 0,
    UsartLineErrorParity = 1u << 0,
    UsartLineErrorFraming = 1u << 1,
    UsartLineErrorNoise = 1u << 2,
};

// Receives each byte the port puts on its TX line (on the model's thread).
using UsartSink = std::function<void(uint8_t byte)>;

// Replaces the port's sink. USART6 starts with one writing to standard output.
void usart_set_sink(UsartPort port, UsartSink sink);

// A byte arrives on the port's RX line, with the line errors it carries. A byte
// arriving on a full receive FIFO is lost and sets the overrun flag. Returns
// false while the port's receiver is off (the byte is lost too).
bool usart_receive(UsartPort port, uint8_t byte, uint32_t errors = UsartLineErrorNone);

// The peer's RTS seen on the port's CTS input: while false, a port with CTS
// flow control holds its transmitter.
void usart_set_cts(UsartPort port, bool clear_to_send);

// Whether the port's RTS asks the peer to send (false while its receive FIFO is full).
bool usart_rts(UsartPort port);

// Whether the port's receiver is on and its FIFO has room (what a peer on a
// port without flow-control pins waits for; the RTS listener tells when to look).
bool usart_rx_room(UsartPort port);
// Whether the port's receiver hands what it gets to the DMA (receiver on, receive DMA
// requests enabled).
bool usart_rx_dma(UsartPort port);

// Called (without the port's lock) whenever the receive FIFO gives a byte up
// or the receiver is switched or flushed: a peer that waits for RTS looks again.
using UsartRtsListener = std::function<void()>;
void usart_set_rts_listener(UsartPort port, UsartRtsListener listener);

// Called (without the port's lock) when the firmware starts auto-baud detection:
// a peer that has sent its 0x55 frame answers with usart_auto_baud_complete.
using UsartAutoBaudListener = std::function<void()>;
void usart_set_auto_baud_listener(UsartPort port, UsartAutoBaudListener listener);

// The port's bit time in kernel-clock cycles, times two (prescaler, BRR and
// oversampling); 0 before BRR is set. Two ports run at the same rate when
// these are equal, so a peer compares rates without knowing the clock.
uint64_t usart_divisor_x2(UsartPort port);

// A paced port's wire carries a byte in its time at the baud rate in device time (start,
// data and stop bits; the SysTick's device time, real-time or manual): the transmit FIFO
// drains at that rate, and a peer sends its next byte only once usart_wire_ready says the
// wire is free (always on a port that is not paced; when it said no, the RTS listener tells
// when to look again). Off by default (instantaneous). `usart_wire_busy`: bytes wait for
// the wire, or a peer was held by it.
void usart_set_paced(UsartPort port, bool paced);
bool usart_wire_ready(UsartPort port);
bool usart_wire_busy(UsartPort port);

// The peer answers auto-baud detection: completes it (true) or fails it.
void usart_auto_baud_complete(UsartPort port, bool ok);

}  // namespace sim::chip
