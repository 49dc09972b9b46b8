// The frame's CRC and validity against fixed vectors, the emulator's own
// table-driven CRC and Debian's crcmod as an independent oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "intercom_i.h"
#include "sim/coprocessor/coprocessor.h"

namespace {

// Pins the frame format from three sides: fixed vectors for layout, CRC and validity, frames built
// by the emulator, and CRCs computed by an outside Python process. The hand-made frames come from
// a helper that fills in header and payload and then seals them with the firmware's own checksum,
// so the literal 0xB302 is what ties that checksum to a known value. Random inputs use fixed
// seeds, which makes a failing run repeatable.
IntercomFrame frame_of(uint8_t channel, const std::vector<uint8_t>& data) {
    IntercomFrame f;
    std::memset(&f, 0xEE, sizeof(f));  // padding is not defined
    f.channel = channel;
    f.data_size = static_cast<uint16_t>(data.size());
    // Callers must pass at most 1019 bytes, as nothing here bounds the copy. The guard is for an
    // empty vector, whose data() may be null, which memcpy does not allow even for zero bytes.
    if(!data.empty()) std::memcpy(f.data, data.data(), data.size());
    // Must come last: the CRC covers channel, size and payload.
    f.check = intercom_frame_get_checksum(&f);
    return f;
}

TEST(IntercomFrame, LayoutIsTheWireImage) {
    // 1 byte of channel, 2 of size, 1019 of data and 2 of check make 1024, with no alignment gap
    // before the size at offset 1.
    static_assert(sizeof(IntercomFrame) == 1024);
    static_assert(offsetof(IntercomFrame, data_size) == 1);
    static_assert(offsetof(IntercomFrame, data) == 3);
    static_assert(offsetof(IntercomFrame, check) == 1022);
    const IntercomFrame f = frame_of(3, {1, 2, 3, 4});
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&f);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 4);  // little-endian size
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[1022], 0x02);  // little-endian check 0xB302
    EXPECT_EQ(bytes[1023], 0xB3);
}

TEST(IntercomFrame, CheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(intercom_crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    EXPECT_EQ(sim::coprocessor::frame_crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    EXPECT_EQ(frame_of(3, {1, 2, 3, 4}).check, 0xB302);
    // Three zero header bytes leave a CRC that starts at 0 at 0, although the unused data bytes
    // are 0xEE.
    EXPECT_EQ(frame_of(0, {}).check, 0);
}

TEST(IntercomFrame, ValidityTestsTheSizeFirst) {
    IntercomFrame zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_TRUE(intercom_frame_is_valid(&zero));  // channel 0, empty payload

    struct Case {
        const char* what;
        uint16_t size;
        bool valid;
    };
    const Case cases[] = {{"empty", 0, true}, {"one", 1, true}, {"full", 1019, true}, {"1020", 1020, false},
                          {"1021", 1021, false}, {"0xFFFF", 0xFFFF, false}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntercomFrame f;
        std::memset(&f, 0x5A, sizeof(f));
        f.channel = 1;
        f.data_size = c.size;
        // A check that would match the bytes the CRC might wrongly run over.
        const size_t span = std::min<size_t>(c.size + 3u, sizeof(f) - 2);
        // The span stops where the check begins: 1019 + 3 = 1022 just fits, while 1020 + 3 = 1023
        // is cut to 1022.
        f.check = intercom_crc16(reinterpret_cast<const uint8_t*>(&f), span);
        EXPECT_EQ(intercom_frame_is_valid(&f), c.valid);
    }
    IntercomFrame bad = frame_of(3, {1, 2, 3, 4});
    bad.data[2] ^= 0x10;
    EXPECT_FALSE(intercom_frame_is_valid(&bad));
    IntercomFrame padded = frame_of(3, {1, 2, 3, 4});
    // Four payload bytes end at data[3], so this is the first byte the CRC leaves out.
    padded.data[4] ^= 0xFF;  // past the payload: ignored
    EXPECT_TRUE(intercom_frame_is_valid(&padded));
}

TEST(IntercomFrame, AgreesWithTheEmulatorsFrames) {
    std::mt19937 random(7);
    for(int i = 0; i < 200; i++) {
        // Gives 0 to 1019, the whole range of valid payload sizes.
        const size_t size = random() % 1020;
        std::vector<uint8_t> data(size);
        for(auto& b : data) b = static_cast<uint8_t>(random());
        const auto wire = sim::coprocessor::frame_build(static_cast<uint8_t>(random() % 16), data.data(), size,
                                                        [&] { return static_cast<uint8_t>(random()); });
        IntercomFrame f;
        std::memcpy(&f, wire.data(), sizeof(f));
        EXPECT_TRUE(intercom_frame_is_valid(&f));
    }
}

// crcmod's CRC-16 with polynomial 0x0007 (x^16 + x^2 + x + 1), not reflected.
TEST(IntercomFrame, MatchesCrcmod) {
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> inputs = {{}, {0}, {0xFF}, {0x55, 0xAA}};
    for(int i = 0; i < 100; i++) {
        // Up to 1022 bytes, the header plus a full payload.
        std::vector<uint8_t> d(random() % 1023);
        for(auto& b : d) b = static_cast<uint8_t>(random());
        inputs.push_back(d);
    }
    // The script goes to the shell in single quotes, so it must contain none itself. An empty
    // input becomes an empty line and still gets an answer.
    std::string script = "import crcmod,sys\nf=crcmod.mkCrcFun(0x10007,initCrc=0,rev=False,xorOut=0)\n"
                         "for line in sys.stdin:\n    print(f(bytes.fromhex(line.strip())))\n";
    char path[] = "/tmp/k47-crc-XXXXXX";
    // Replaces the X's in path itself, which the command and the unlink then use.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string hex;
    for(const auto& in : inputs) {
        for(uint8_t b : in) {
            char t[3];
            std::snprintf(t, sizeof(t), "%02x", b);
            hex += t;
        }
        hex += "\n";
    }
    ASSERT_EQ(::write(fd, hex.data(), hex.size()), static_cast<ssize_t>(hex.size()));
    ::close(fd);
    // Debian's python3 carries Debian's crcmod.
    const std::string cmd = "/usr/bin/python3 -c '" + script + "' < " + path;
    // popen gives one direction only, so input comes from the finished file and the pipe carries
    // just the answers.
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for(const auto& in : inputs) {
        unsigned expected = 0;
        // Answers are matched to inputs by order alone, so a missing one ends the test.
        ASSERT_EQ(std::fscanf(p, "%u", &expected), 1) << "crcmod gave no answer (python3-crcmod missing?)";
        EXPECT_EQ(intercom_crc16(in.data(), in.size()), expected);
        EXPECT_EQ(sim::coprocessor::frame_crc16(in.data(), in.size()), expected);
    }
    EXPECT_EQ(::pclose(p), 0);
    ::unlink(path);
}

} // namespace
