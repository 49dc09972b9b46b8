// The sender against a receiver written in the test: the Send-Init packet, the control
// prefixing, packet sizes within the peer's limits, the order of a transfer, the peer's
// answers it refuses and the contracts that stop the system.
#include "kermit_i.h"
#include "kermit_test_peer.h"
#include "runtime2_support.h"
#include "vexa_test_boot.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

using kermit_test::Bytes;
using kermit_test::Link;
using kermit_test::WirePacket;

// The core booted (once per process) with the log captured.
void booted(const std::function<void()>& body) {
    // Capturing starts before the body, so logged() can find what the sender writes there. Tests
    // also search the text after this call has returned.
    vexa_test_boot([&] {
        vexa_test_log_capture();
        body();
    });
}

// The callbacks get &link as their context, so the link must outlive the sender. The io struct
// ends with this function while the sender is still in use, which works only if kermit_alloc keeps
// the callbacks themselves and not the pointer to them.
kermit_t* sender_over(Link& link) {
    const kermit_io_t io = link.io();
    return kermit_alloc(&io, &link);
}

// A fresh sender over `link` on a booted core.
void with_sender(Link& link, const std::function<void(kermit_t*)>& body) {
    booted([&] {
        // A failed ASSERT_ inside the body returns from the body alone, so kermit_free still runs.
        // The link belongs to the caller, who reads it after the sender is gone.
        kermit_t* kermit = sender_over(link);
        body(kermit);
        kermit_free(kermit);
    });
}

bool logged(const std::string& text) {
    return vexa_test_log_text().find(text) != std::string::npos;
}

void feed(kermit_t* kermit, const Bytes& bytes, bool expected) {
    // One result stands for the whole buffer. The bytes must not be empty, because a size of zero
    // breaks a contract of the call and stops the system.
    EXPECT_EQ(kermit_feed_serial_data(kermit, bytes.data(), bytes.size()), expected);
}

std::vector<WirePacket> sent_packets(const Link& link) {
    // The offset is local, so each call decodes from the first byte of link.line. A test that
    // wants only later packets clears the line first.
    size_t offset = 0;
    return kermit_test::decode_packets(link.line, &offset);
}

// Starts and answers Send-Init with the receiver's usual parameters.
void start_and_accept(kermit_t* kermit, Link& link) {
    // This ASSERT_ leaves only the helper; the calling test goes on even if the start failed.
    ASSERT_TRUE(kermit_start(kermit, 2));
    // Accepting this answer makes the sender send the file header at once as sequence 1, so the
    // next acknowledgement a test feeds has to carry 1.
    feed(kermit, kermit_test::packet('Y', 0, kermit_test::init_ack_data(94, 9024)), true);
    // Drops Send-Init and the file header, so the line then holds only what the test itself
    // provokes.
    link.line.clear();
}

TEST(KermitInit, FreshSenderSendsTheNineteenByteSendInit) {
    Link link;
    with_sender(link, [&](kermit_t* kermit) {
        EXPECT_TRUE(kermit_start(kermit, 2));
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);
        // Send-Init took sequence 0, and the counter has already moved on to the number of the
        // next packet.
        EXPECT_EQ(kermit->seq_counter, 1);
    });
    // Numbers travel as a character 32 higher. 0x30 is length 16: sequence, type, 13 parameters
    // and check. 0x22 after 0x7E is the time-out 2, and the pair 0x7E 0x7E is 94 * 95 + 94 = 9024.
    // The check sums the bytes from the length to the last parameter, 0x3D0, adds its bits 6 and 7
    // (3) and keeps six bits: 0x13, sent as 0x33.
    const Bytes golden{0x01, 0x30, 0x20, 0x53, 0x7E, 0x22, 0x20, 0x40, 0x2D, 0x23,
                       0x4E, 0x31, 0x20, 0x22, 0x20, 0x7E, 0x7E, 0x33, 0x0D};
    EXPECT_EQ(link.line, golden);
}

TEST(KermitInit, TimeOutAboveOneCharacterIsSentAsTheLargest) {
    Link link;
    with_sender(link, [&](kermit_t* kermit) { EXPECT_TRUE(kermit_start(kermit, 200)); });
    ASSERT_EQ(link.line.size(), 19u);
    // Byte 5 is the time-out. 200 + 32 would not fit a printable character, so the value is held
    // at 94, and 94 + 32 is '~'.
    EXPECT_EQ(link.line[5], '~');
}

TEST(KermitInit, ShortSendIsAFailure) {
    Link link;
    link.send_shortfall = 1;
    with_sender(link, [&](kermit_t* kermit) { EXPECT_FALSE(kermit_start(kermit, 2)); });
}

TEST(KermitInit, ResetStartsAgainFromSequenceZero) {
    Link link;
    link.source = Bytes(100, 'a');
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        // Half a packet is held when the caller gives up.
        feed(kermit, Bytes{0x01, '#', '!'}, true);
        // The mark, length 3 and sequence 1 fed above leave a packet begun. The reset has to drop
        // it, or the first bytes of the next answer would be taken as its remainder.
        kermit_reset_state(kermit);
        EXPECT_EQ(kermit->rx.contents, nullptr);
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
        link.line.clear();
        EXPECT_TRUE(kermit_start(kermit, 2));
    });
    ASSERT_EQ(link.line.size(), 19u);
    // Byte 2 is the sequence, and 0x20 stands for 0. Without the reset of the counter the new
    // Send-Init would carry on from the old transfer's number.
    EXPECT_EQ(link.line[2], 0x20);
}

// ---- parameters from the receiver ----

struct AckCase {
    const char* name;
    // The data characters of the acknowledgement, without mark, length, sequence, type or check.
    std::string data;
    uint32_t max_len;
    uint32_t max_ext_len;
};

class KermitAckOfInit : public testing::TestWithParam<AckCase> {};

TEST_P(KermitAckOfInit, FieldsAreReadByPosition) {
    const AckCase c = GetParam();
    Link link;
    with_sender(link, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        link.line.clear();
        feed(kermit, kermit_test::packet('Y', 0, c.data), true);
        EXPECT_EQ(kermit->max_packet_length, c.max_len);
        EXPECT_EQ(kermit->max_ext_packet_length, c.max_ext_len);
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    });
    const auto packets = sent_packets(link);
    // The header follows within the same feed call that accepts the parameters; no further call is
    // needed to get it sent.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 'F');
    EXPECT_EQ(packets[0].seq, 1);
    EXPECT_EQ(std::string(packets[0].data.begin(), packets[0].data.end()), "FIRMWA.RPS");
    EXPECT_TRUE(logged("Established max len: " + std::to_string(c.max_len) +
                       ", max ext len: " + std::to_string(c.max_ext_len)));
}

// The normal limit is the first character: '~' is 126 - 32 = 94. The extended limit is two digits
// in base 95 at positions 11 and 12: "J*" is 42 * 95 + 10 = 4000 and "J)" is 42 * 95 + 9 = 3999.
// The characters after position 12 must not disturb the result. The smallest case leaves room for
// exactly the ten-character name and for one prefixed byte.
INSTANTIATE_TEST_SUITE_P(
    Receivers, KermitAckOfInit,
    testing::Values(AckCase{"Thirteen", kermit_test::init_ack_data(94, 9024), 94, 9024},
                    // What G-Kermit 2.01 and C-Kermit 10 answer on a serial line.
                    AckCase{"GKermit", "~' @-#Y1~*!J*0+++J\"U1@", 94, 4000},
                    AckCase{"CKermit", "~/ @-#Y1~^>J)0___F\"U1@", 94, 3999},
                    AckCase{"SmallestThatFits", kermit_test::init_ack_data(13, 3, 4), 13, 3}),
    [](const testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST(KermitAckOfInit, TwelveCharactersFailYetTheHeaderGoes) {
    Link link;
    with_sender(link, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        link.line.clear();
        // Twelve characters end between the two digits of the extended limit, so that limit cannot
        // be read.
        feed(kermit, kermit_test::packet('Y', 0, kermit_test::init_ack_data(94, 9024).substr(0, 12)), false);
        // The call returns false, yet the state has moved on and the header is on the line. A
        // caller must not take false to mean that nothing was sent; the extended limit stays at
        // the 9024 of a fresh sender.
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    });
    EXPECT_TRUE(logged("Invalid ACK packet size: 12"));
    const auto packets = sent_packets(link);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 'F');
}

struct SmallPeerCase {
    const char* name;
    std::string data;
    const char* message;
};

class KermitSmallPeer : public testing::TestWithParam<SmallPeerCase> {};

TEST_P(KermitSmallPeer, FailsWithoutSendingAnything) {
    const SmallPeerCase c = GetParam();
    Link link;
    link.source = Bytes(10, 0x55);
    with_sender(link, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        link.line.clear();
        // Both limits are checked before the file header is built, so a receiver that could never
        // take the data is turned down before it opens a file.
        feed(kermit, kermit_test::packet('Y', 0, c.data), false);
    });
    EXPECT_TRUE(link.line.empty());
    EXPECT_TRUE(logged(c.message)) << vexa_test_log_text();
}

// The length counts sequence, type and check besides the data, so the ten-character name needs 10
// + 3 = 13 and 12 is one short. An extended packet must hold a byte that may take two characters
// plus the check, which makes 3 the least. A receiver that offers no long packets, limit 0, fails
// the same way, as file data goes only in extended packets.
INSTANTIATE_TEST_SUITE_P(
    Limits, KermitSmallPeer,
    testing::Values(
        SmallPeerCase{"NormalTooShortForTheName", kermit_test::init_ack_data(12, 9024),
                      "Peer max len 12 is too small for the file header"},
        SmallPeerCase{"ExtendedTooShortForOneByte", kermit_test::init_ack_data(94, 2),
                      "Peer max ext len 2 is too small for a data byte"},
        SmallPeerCase{"NoLongPackets", kermit_test::init_ack_data(94, 0),
                      "Peer max ext len 0 is too small for a data byte"}),
    [](const testing::TestParamInfo<SmallPeerCase>& info) { return std::string(info.param.name); });

TEST(KermitAckOfInit, UnprintableLengthFieldIsRefused) {
    Link link;
    std::string data = kermit_test::init_ack_data(94, 9024);
    // Position 11 is the high digit of the extended limit. 0x9F - 32 is 127, above the largest
    // digit 94, so the field is refused instead of giving a limit of more than 12,000.
    data[11] = static_cast<char>(0x9F);
    with_sender(link, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        feed(kermit, kermit_test::packet('Y', 0, data), false);
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    });
    EXPECT_TRUE(logged("Invalid ACK packet length fields"));
}

// ---- control prefixing ----

struct EncodingCase {
    uint8_t byte;
    Bytes wire;
};

class KermitEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(KermitEncoding, ByteGoesAsItsCharacters) {
    const EncodingCase c = GetParam();
    Link link;
    link.source = Bytes{c.byte};
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        // Acknowledging the header, sequence 1, triggers the first read of the source and the
        // first data packet.
        feed(kermit, kermit_test::packet('Y', 1, ""), true);
    });
    const auto packets = sent_packets(link);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 'D');
    // Even a single byte of file data goes in an extended packet.
    EXPECT_TRUE(packets[0].extended);
    EXPECT_EQ(packets[0].data, c.wire);
    EXPECT_EQ(kermit_test::unprefix(packets[0].data), Bytes{c.byte});
}

// A control character becomes '#' and the byte with bit 6 flipped: 0x0D gives 0x4D, 0x7F gives
// 0x3F, 0x8D gives 0xCD. '#' itself is doubled unchanged. In the upper half only 0x80 to 0x9F are
// prefixed: 0xA3 and 0xFF go plain, although they are '#' and 0x7F with the top bit set. No byte
// takes more than two characters, which the sizing of reads relies on.
INSTANTIATE_TEST_SUITE_P(
    Table, KermitEncoding,
    testing::Values(EncodingCase{0x00, {0x23, 0x40}}, EncodingCase{0x0D, {0x23, 0x4D}},
                    EncodingCase{0x1F, {0x23, 0x5F}}, EncodingCase{0x20, {0x20}},
                    EncodingCase{0x23, {0x23, 0x23}}, EncodingCase{0x41, {0x41}},
                    EncodingCase{0x7E, {0x7E}}, EncodingCase{0x7F, {0x23, 0x3F}},
                    EncodingCase{0x80, {0x23, 0xC0}}, EncodingCase{0x8D, {0x23, 0xCD}},
                    EncodingCase{0x9F, {0x23, 0xDF}}, EncodingCase{0xA0, {0xA0}},
                    EncodingCase{0xA3, {0xA3}}, EncodingCase{0xFF, {0xFF}}),
    [](const testing::TestParamInfo<EncodingCase>& info) {
        // The test framework accepts only letters, digits and underscores in these names and wants
        // them unique, hence the hex form, such as x0D.
        char name[8];
        snprintf(name, sizeof(name), "x%02X", info.param.byte);
        return std::string(name);
    });

// ---- whole transfers ----

TEST(KermitTransfer, KilobyteGoesAsOnePacketThenEofAndBreak) {
    Link link;
    link.source = Bytes(1024, 'k');
    std::vector<WirePacket> packets;
    bool fed = false;
    with_sender(link, [&](kermit_t* kermit) {
        packets = kermit_test::run_transfer(kermit, link, kermit_test::init_ack_data(94, 9024), &fed);
        EXPECT_FALSE(kermit_is_active(kermit));
    });
    EXPECT_TRUE(fed);
    std::string order;
    for(const WirePacket& p : packets) order += p.type + std::to_string(p.seq) + " ";
    // The second read finds the source empty, and that turns the answer to D2 into the end-of-file
    // packet Z3. Its acknowledgement brings the break B4, and the acknowledgement of that ends the
    // transfer.
    EXPECT_EQ(order, "S0 F1 D2 Z3 B4 ");
    // The read asks for what a fully prefixed packet can carry within LENX 9024.
    EXPECT_EQ(link.read_sizes, (std::vector<size_t>{4511, 4511}));
    EXPECT_EQ(kermit_test::reassemble(packets), link.source);
    EXPECT_TRUE(logged("EOF packet"));
    EXPECT_TRUE(logged("File transfer done"));
}

struct EscapedRunCase {
    const char* name;
    uint32_t maxlx;
    size_t data_packets;
};

class KermitAllEscaped : public testing::TestWithParam<EscapedRunCase> {};

TEST_P(KermitAllEscaped, EveryPacketStaysWithinTheExtendedLimit) {
    const EscapedRunCase c = GetParam();
    Link link;
    // Values 0 to 31 all take two characters, the worst case for the packet size. 4512 is one byte
    // more than a packet of limit 9024 can carry.
    for(size_t i = 0; i < 4512; i++) link.source.push_back(static_cast<uint8_t>(i % 32)); // all controls
    std::vector<WirePacket> packets;
    bool fed = false;
    with_sender(link, [&](kermit_t* kermit) {
        packets = kermit_test::run_transfer(kermit, link, kermit_test::init_ack_data(94, c.maxlx), &fed);
    });
    EXPECT_TRUE(fed);
    size_t data_packets = 0;
    uint32_t longest = 0;
    for(const WirePacket& p : packets) {
        if(p.type != 'D') continue;
        data_packets++;
        // The field counts the data characters and the check: 1999 prefixed bytes under limit 4000
        // give 1999 * 2 + 1 = 3999.
        EXPECT_LE(p.length_field, c.maxlx);
        longest = std::max(longest, p.length_field);
    }
    EXPECT_EQ(data_packets, c.data_packets);
    // Odd limits leave one character unused, even ones none.
    EXPECT_GE(longest + 1, c.maxlx);
    EXPECT_EQ(kermit_test::reassemble(packets), link.source);
}

// A packet carries (limit - 1) / 2 bytes, rounded down: 4511 for 9024, 1999 for both 4000 and
// 3999, and 1 for 3. So 4512 bytes need 4511 + 1, then 1999 + 1999 + 514, and finally one packet
// for each byte.
INSTANTIATE_TEST_SUITE_P(
    Limits, KermitAllEscaped,
    testing::Values(EscapedRunCase{"Largest", 9024, 2}, EscapedRunCase{"GKermit", 4000, 3},
                    EscapedRunCase{"CKermit", 3999, 3}, EscapedRunCase{"OneBytePerPacket", 3, 4512}),
    [](const testing::TestParamInfo<EscapedRunCase>& info) { return std::string(info.param.name); });

// Random sources through random receiver limits: the decoded packets give the source
// back, every packet keeps to its limit, and the sequence runs on modulo 64.
TEST(KermitProperty, DecodedPacketsGiveTheSourceBack) {
    booted([] {
        // The fixed seed repeats the same rounds on each run, so a round named in a failure can be
        // reproduced.
        std::mt19937 random(4711);
        for(int round = 0; round < 60 && !testing::Test::HasFailure(); round++) {
            // The first three rounds have sizes 0, 1 and 2, so the empty file is certain to be
            // covered; later sizes reach 5999.
            const size_t size = round < 3 ? static_cast<size_t>(round) : random() % 6000;
            // The lower bounds 13 and 3 are the least the sender accepts; anything smaller would
            // be a refusal, not a transfer. The upper ends are 94 and 9024.
            const uint32_t maxl = 13 + random() % 82;
            // Each fourth round keeps the limit at 42 or less. The many small packets this gives
            // carry the sequence past 63 and back to 0.
            const uint32_t maxlx = round % 4 == 0 ? 3 + random() % 40 : 3 + random() % 9022;
            const size_t extra = random() % 20;
            SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(size) + " bytes, MAXL " +
                         std::to_string(maxl) + ", MAXLX " + std::to_string(maxlx));
            Link link;
            for(size_t i = 0; i < size; i++) {
                // Half the rounds lean on the characters that need prefixing.
                const uint8_t b = static_cast<uint8_t>(random());
                // The mask clears bits 5 and 6, which leaves 0x00 to 0x1F and 0x80 to 0x9F, so in
                // the even rounds each byte needs a prefix.
                link.source.push_back(round % 2 ? b : static_cast<uint8_t>(b & 0x9F));
            }
            kermit_t* kermit = sender_over(link);
            bool fed = false;
            const std::vector<WirePacket> packets =
                kermit_test::run_transfer(kermit, link, kermit_test::init_ack_data(maxl, maxlx, extra), &fed);
            EXPECT_FALSE(kermit_is_active(kermit));
            // Freed before the assertions below, since a failed ASSERT_ returns from the lambda at
            // once.
            kermit_free(kermit);
            EXPECT_TRUE(fed);
            EXPECT_EQ(kermit_test::reassemble(packets), link.source);
            // An empty file still takes S, F, Z and B. The check also guards the index size() - 2
            // on the next line.
            ASSERT_GE(packets.size(), 4u);
            EXPECT_EQ(packets[packets.size() - 2].type, 'Z');
            EXPECT_EQ(packets.back().type, 'B');
            for(size_t i = 0; i < packets.size(); i++) {
                const WirePacket& p = packets[i];
                EXPECT_EQ(p.seq, i % 64);
                EXPECT_EQ(p.extended, p.type == 'D');
                // Send-Init goes out before the limits are known.
                const uint32_t limit = p.extended ? maxlx : i == 0 ? 94 : maxl;
                EXPECT_LE(p.length_field, limit);
            }
        }
    });
}

// ---- answers the sender refuses ----

struct RefusalCase {
    const char* name;
    Bytes bytes; // fed after Send-Init was accepted and the header sent (sequence 1)
    bool framing; // a framing fault holds the receive machine in its error state
    std::vector<std::string> messages;
};

Bytes with_check_off(Bytes p) {
    // The check is the last byte but one, before the carriage return. Flipping its lowest bit
    // makes it wrong but leaves the length and the end intact, so only the comparison of the check
    // can fail.
    p[p.size() - 2] = static_cast<uint8_t>(p[p.size() - 2] ^ 1);
    return p;
}

Bytes with_end(Bytes p, uint8_t end) {
    p.back() = end;
    return p;
}

class KermitRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(KermitRefusal, FailsAndSendsNothing) {
    const RefusalCase c = GetParam();
    Link link;
    link.source = Bytes(64, 'r');
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        feed(kermit, c.bytes, false);
        // A refusal does not end the transfer: the sender remains active until the caller resets
        // it.
        EXPECT_TRUE(kermit_is_active(kermit));
        // The next byte: skipped while waiting for a mark, refused in the error state.
        EXPECT_EQ(kermit_feed_byte(kermit, 'x'), !c.framing);
    });
    EXPECT_TRUE(link.line.empty());
    for(const std::string& m : c.messages) EXPECT_TRUE(logged(m)) << m << "\n" << vexa_test_log_text();
}

// The header went out as sequence 1, so an answer with 0 is out of order. Of the length
// characters, '"' is 2, a space is 0 (the mark of an extended packet, which is not accepted from
// the receiver) and 0x7F is 95, one over the limit. In the last case '&' is 6: sequence, type,
// three data bytes and check, so the carriage return falls inside the counted data.
INSTANTIATE_TEST_SUITE_P(
    Answers, KermitRefusal,
    testing::Values(
        RefusalCase{"AckOfAnOlderPacket", kermit_test::packet('Y', 0, ""), false, {"Broken sequencing"}},
        RefusalCase{"Nak", kermit_test::packet('N', 1, ""), false, {"NAK received"}},
        RefusalCase{"ErrorPacket", kermit_test::packet('E', 1, "disk full"), false, {"Unsupported packet type: 'E' (45h)"}},
        RefusalCase{"LengthBelowThree", Bytes{0x01, '"', '!', 'Y', 0x00, 0x0D}, true,
                    {"Invalid packet length: 2 < 3", "Error state", "Invalid state: 0"}},
        RefusalCase{"ExtendedFromThePeer", Bytes{0x01, ' ', '!', 'Y'}, true, {"Invalid packet length: 0 < 3"}},
        RefusalCase{"LengthAboveTheLimit", Bytes{0x01, 0x7F}, true, {"Invalid packet length: 95 > 94"}},
        RefusalCase{"EndIsNotCarriageReturn", with_end(kermit_test::packet('Y', 1, ""), '\n'), true,
                    {"Invalid end of packet"}},
        RefusalCase{"CheckDoesNotMatch", with_check_off(kermit_test::packet('Y', 1, "ok")), true, {"Invalid packet checksum"}},
        RefusalCase{"CarriageReturnInsideTheData", Bytes{0x01, '&', '!', 'Y', 'a', 0x0D, 'b', '!', 0x0D}, true,
                    {"End of packet inside its data"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(KermitRefusal, ErrorStateHoldsUntilReset) {
    Link link;
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        feed(kermit, Bytes{0x01, '"'}, false);
        EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_ERROR);
        // A well-formed acknowledgement with the right sequence is refused too: the receive
        // machine does not look for a new mark until it is reset.
        feed(kermit, kermit_test::packet('Y', 1, ""), false);
        EXPECT_TRUE(link.line.empty());
        kermit_reset_state(kermit);
        EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_WAIT_MARK);
    });
}

TEST(KermitRefusal, AckAfterTheBreakIsOutOfPlace) {
    Link link;
    bool fed = false;
    with_sender(link, [&](kermit_t* kermit) {
        const auto packets = kermit_test::run_transfer(kermit, link, kermit_test::init_ack_data(94, 9024), &fed);
        ASSERT_TRUE(fed);
        // The break's own sequence is used again, so the number fits and the refusal comes from
        // the state alone.
        feed(kermit, kermit_test::packet('Y', packets.back().seq, ""), false);
    });
    EXPECT_TRUE(logged("Invalid state for ACK packet: 6"));
}

TEST(KermitTransfer, BytesBetweenPacketsAreSkipped) {
    Link link;
    link.source = Bytes(10, 's');
    with_sender(link, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        // None of these bytes is the mark 0x01. They go in the same call as the acknowledgement,
        // so skipping them must not lose the packet behind them.
        Bytes noise{'\r', '\n', 'x', 0x00};
        Bytes ack = kermit_test::packet('Y', 0, kermit_test::init_ack_data(94, 9024));
        noise.insert(noise.end(), ack.begin(), ack.end());
        feed(kermit, noise, true);
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    });
}

TEST(KermitTransfer, FailingSourceIsAFailure) {
    Link link;
    link.read_result_override = -5;
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        feed(kermit, kermit_test::packet('Y', 1, ""), false);
    });
    // A negative read must not pass for the end of the source: an end-of-file packet here would
    // let the receiver keep a truncated file as complete.
    EXPECT_TRUE(link.line.empty());
    EXPECT_TRUE(logged("Source read failed: -5"));
}

TEST(KermitTransfer, ShortSendOfADataPacketIsAFailure) {
    Link link;
    link.source = Bytes(10, 's');
    with_sender(link, [&](kermit_t* kermit) {
        start_and_accept(kermit, link);
        // Set only now, so that Send-Init and the file header still go out whole and the data
        // packet is the first to fall short.
        link.send_shortfall = 1;
        feed(kermit, kermit_test::packet('Y', 1, ""), false);
    });
}

// Whatever arrives, the receive machine stays inside its buffers and reports a result.
TEST(KermitRobustness, RandomLineNeverBreaksTheSender) {
    booted([] {
        std::mt19937 random(99);
        for(int round = 0; round < 300; round++) {
            Link link;
            link.source = Bytes(3000, 0x0D);
            kermit_t* kermit = sender_over(link);
            kermit_start(kermit, 2);
            Bytes noise;
            // A third of the rounds begin with an answer to Send-Init, to get the noise past the
            // first state. Its extended limit, round * 31, runs from 0, which is refused, to 9207,
            // above the 9024 that two characters can express.
            if(round % 3 == 0) noise = kermit_test::packet('Y', 0, kermit_test::init_ack_data(13 + round % 82, round * 31));
            const size_t n = random() % 400;
            for(size_t i = 0; i < n; i++) {
                // Mostly framing characters, so many frames get far.
                const uint32_t r = random();
                // A quarter of the bytes are marks, a quarter are printable (0x20 to 0x7E) and can
                // serve as length, sequence or type, and the rest are arbitrary.
                noise.push_back(r % 4 == 0 ? 0x01 : r % 4 == 1 ? static_cast<uint8_t>(0x20 + (r >> 8) % 95)
                                                                   : static_cast<uint8_t>(r >> 16));
            }
            // Feeding byte by byte and ignoring the results lets the noise go on after a refusal.
            // It also copes with empty noise, which kermit_feed_serial_data would not take.
            for(uint8_t b : noise) kermit_feed_byte(kermit, b);
            kermit_free(kermit);
        }
    });
}

// ---- contracts ----

struct KermitCrash {
    const char* name;
    void (*body)();
};

// The test framework runs suites whose names end in DeathTest before the others, so renaming this
// one would change the order.
class KermitDeathTest : public testing::TestWithParam<KermitCrash> {};

TEST_P(KermitDeathTest, StopsTheSystem) {
    runtime2::expect_crash(GetParam().body, "vexa_check failed");
}

kermit_t* crash_sender() {
    // The crash bodies are plain function pointers and cannot capture a link. A static one
    // outlives the sender that points to it.
    static Link link;
    return sender_over(link);
}

INSTANTIATE_TEST_SUITE_P(
    Contracts, KermitDeathTest,
    testing::Values(
        KermitCrash{"NullIo", [] { kermit_alloc(nullptr, nullptr); }},
        KermitCrash{"StartTwice",
                    [] {
                        kermit_t* kermit = crash_sender();
                        kermit_start(kermit, 2);
                        // The first start made the sender active; starting again without a reset
                        // in between breaks the contract.
                        kermit_start(kermit, 2);
                    }},
        KermitCrash{"StartNull", [] { kermit_start(nullptr, 2); }},
        KermitCrash{"FeedNothing",
                    [] {
                        const uint8_t b = 0;
                        kermit_feed_serial_data(crash_sender(), &b, 0);
                    }},
        KermitCrash{"FeedNullBytes", [] { kermit_feed_serial_data(crash_sender(), nullptr, 1); }},
        KermitCrash{"NormalPacketAboveTheLimit",
                    [] {
                        // 92 data bytes and the 3 for sequence, type and check make 95, one over
                        // 94.
                        static const uint8_t data[92] = {};
                        kermit_create_packet(crash_sender(), KERMIT_PACKET_TYPE_DATA, data, sizeof(data));
                    }},
        KermitCrash{"NormalPacketWithoutData",
                    [] { kermit_create_packet(crash_sender(), KERMIT_PACKET_TYPE_DATA, nullptr, 1); }},
        KermitCrash{"ExtendedPacketAboveTheLimit",
                    [] {
                        // 9024 data bytes and the check make 9025, one over the limit.
                        static const uint8_t data[9024] = {};
                        kermit_create_ext_packet(crash_sender(), KERMIT_PACKET_TYPE_DATA, data, sizeof(data));
                    }},
        KermitCrash{"ExtendedPacketWithoutData",
                    [] { kermit_create_ext_packet(crash_sender(), KERMIT_PACKET_TYPE_DATA, nullptr, 0); }},
        KermitCrash{"DataPacketOutsideTheDataState", [] { kermit_encode_file_data_packet(crash_sender()); }},
        KermitCrash{"ReadBeyondTheRequest",
                    [] {
                        // The source claims one byte more than it was asked for. Believing it
                        // would make the encoder read past the end of its buffer.
                        const kermit_io_t io{[](void*, uint8_t*, size_t size) { return static_cast<int32_t>(size + 1); },
                                             [](void*, const uint8_t*, size_t size) { return static_cast<int32_t>(size); }};
                        kermit_t* kermit = kermit_alloc(&io, nullptr);
                        // Set by hand to skip the handshake. Without it the contract on the data
                        // state would fail first and the read would never be tested.
                        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
                        kermit_encode_file_data_packet(kermit);
                    }}),
    [](const testing::TestParamInfo<KermitCrash>& info) { return std::string(info.param.name); });

TEST(KermitLimits, LargestPacketsAreAccepted) {
    Link link;
    with_sender(link, [&](kermit_t* kermit) {
        static const uint8_t data[9023] = {};
        // The counterpart of the crash cases, one byte below each: 91 + 3 = 94 and 9023 + 1 = 9024
        // are just accepted. The packets belong to the caller, who has to free them.
        kermit_packet_free(kermit_create_packet(kermit, KERMIT_PACKET_TYPE_DATA, data, 91));
        kermit_packet_free(kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, data, sizeof(data)));
        EXPECT_EQ(kermit_data_chunk_size(kermit), 4511u);
    });
}

} // namespace
