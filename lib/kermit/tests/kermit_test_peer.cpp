#include "kermit_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kermit_test {

namespace {

constexpr uint8_t soh = 0x01;
constexpr uint8_t cr = 0x0D;

uint8_t chr(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}

uint32_t unchr(uint8_t c) {
    return static_cast<uint32_t>(c) - 32;
}

// Type-1 block check: the low six bits of the sum with its top two bits folded in.
uint8_t block_check(const uint8_t* begin, const uint8_t* end) {
    uint32_t s = 0;
    for(const uint8_t* p = begin; p != end; ++p) s += *p;
    return chr((s + ((s >> 6) & 3)) & 63);
}

int32_t link_read(void* context, uint8_t* buffer, size_t size) {
    Link* link = static_cast<Link*>(context);
    link->read_sizes.push_back(size);
    if(link->read_result_override != 0) return link->read_result_override;
    const size_t n = std::min(size, link->source.size() - link->position);
    if(n > 0) std::memcpy(buffer, link->source.data() + link->position, n);
    link->position += n;
    return static_cast<int32_t>(n);
}

int32_t link_send(void* context, const uint8_t* bytes, size_t size) {
    Link* link = static_cast<Link*>(context);
    link->line.insert(link->line.end(), bytes, bytes + size);
    return static_cast<int32_t>(size) - link->send_shortfall;
}

} // namespace

std::vector<WirePacket> decode_packets(const Bytes& line, size_t* offset) {
    std::vector<WirePacket> packets;
    size_t i = *offset;
    while(i < line.size()) {
        if(line[i] != soh) {
            ADD_FAILURE() << "byte " << i << " outside a packet: " << int(line[i]);
            break;
        }
        const size_t start = i + 1; // the check covers LEN onwards
        if(line.size() - i < 6) {
            ADD_FAILURE() << "truncated packet at " << i;
            break;
        }
        WirePacket p;
        const uint32_t len = unchr(line[i + 1]);
        p.seq = static_cast<uint8_t>(unchr(line[i + 2]));
        p.type = static_cast<char>(line[i + 3]);
        size_t data_begin;
        size_t data_size;
        if(len == 0) {
            p.extended = true;
            if(line.size() - i < 9) {
                ADD_FAILURE() << "truncated extended packet at " << i;
                break;
            }
            p.length_field = unchr(line[i + 4]) * 95 + unchr(line[i + 5]);
            EXPECT_EQ(line[i + 6], block_check(&line[start], &line[i + 6])) << "header check at " << i;
            EXPECT_GE(p.length_field, 1u);
            data_begin = i + 7;
            data_size = p.length_field - 1;
        } else {
            p.length_field = len;
            EXPECT_GE(len, 3u);
            data_begin = i + 4;
            data_size = len - 3;
        }
        if(line.size() < data_begin + data_size + 2) {
            ADD_FAILURE() << "packet at " << i << " runs past the line";
            break;
        }
        p.data.assign(line.begin() + data_begin, line.begin() + data_begin + data_size);
        const size_t check_at = data_begin + data_size;
        EXPECT_EQ(line[check_at], block_check(&line[start], &line[check_at])) << "check at " << i;
        EXPECT_EQ(line[check_at + 1], cr) << "end of packet at " << i;
        packets.push_back(std::move(p));
        i = check_at + 2;
    }
    *offset = i;
    return packets;
}

Bytes unprefix(const Bytes& data) {
    Bytes out;
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t c = data[i];
        if(c == '#') {
            if(i + 1 == data.size()) {
                ADD_FAILURE() << "prefix at the end of a packet";
                break;
            }
            c = data[++i];
            const uint8_t low = c & 0x7F;
            if(low >= 0x3F && low <= 0x5F) c ^= 0x40; // a control sent as a printable
        }
        out.push_back(c);
    }
    return out;
}

Bytes packet(char type, uint8_t seq, const std::string& data) {
    Bytes p{soh, chr(static_cast<uint32_t>(data.size()) + 3), chr(seq), static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(block_check(p.data() + 1, p.data() + p.size()));
    p.push_back(cr);
    return p;
}

std::string init_ack_data(uint8_t maxl, uint32_t maxlx, size_t extra) {
    std::string d;
    d += static_cast<char>(chr(maxl));
    d += "( @-#Y1 \" ";
    d += static_cast<char>(chr(maxlx / 95));
    d += static_cast<char>(chr(maxlx % 95));
    static const char more[] = "0+++J\"U1@!~";
    for(size_t i = 0; i < extra; i++) d += more[i % (sizeof(more) - 1)];
    return d;
}

kermit_io_t Link::io() const {
    return kermit_io_t{link_read, link_send};
}

std::vector<WirePacket> run_transfer(kermit_t* kermit, Link& link, const std::string& init_data, bool* fed_ok) {
    std::vector<WirePacket> all;
    *fed_ok = true;
    EXPECT_TRUE(kermit_start(kermit, 5));
    size_t offset = 0;
    // Every acknowledgement draws exactly one packet until the break is acknowledged;
    // the bound only keeps a broken sender from looping for ever.
    for(int round = 0; round < 1000000 && kermit_is_active(kermit); round++) {
        std::vector<WirePacket> fresh = decode_packets(link.line, &offset);
        if(fresh.size() != 1) {
            ADD_FAILURE() << fresh.size() << " packets after one acknowledgement";
            break;
        }
        const WirePacket& p = fresh.front();
        all.push_back(p);
        const Bytes ack = packet('Y', p.seq, p.type == 'S' ? init_data : std::string());
        if(!kermit_feed_serial_data(kermit, ack.data(), ack.size())) {
            *fed_ok = false;
            break;
        }
    }
    return all;
}

Bytes reassemble(const std::vector<WirePacket>& packets) {
    Bytes out;
    for(const WirePacket& p : packets) {
        if(p.type != 'D') continue;
        const Bytes part = unprefix(p.data);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace kermit_test
