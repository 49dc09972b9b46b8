// The USB-PD sink inside the power service against the board's PD source
// model on UCPD1, on the manual clock: the dialogue with a source of two
// fixed supplies and a programmable one, the PPS keep-alive, hard resets and
// the fall-back after three, discarded and aborted messages, detach in every
// state, and the Type-C currents on both lines.
#include <gtest/gtest.h>
#include <sim/board/pd_source.h>
#include <sim/chip/ucpd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "power_test_support.h"

namespace {

using power_test::advance;
using power_test::Rig;
using power_test::RigOptions;
using sim::board::PdAnswer;
using sim::board::PdSource;
using sim::board::PdSupply;

// Each entry is {programmable, lowest mV, highest mV, mA}. Its place in the list is the position
// the sink names in a Request: 1 for 5 V, 2 for 9 V, 3 for the 3.3 to 11 V programmable supply.
// The expected log lines and capability ids below depend on this order.
const std::vector<PdSupply> kSupplies = {
    {false, 5000, 5000, 3000},
    {false, 9000, 9000, 2000},
    {true, 3300, 11000, 3000},
};

RigOptions charging() {
    RigOptions o;
    o.scenario.input_mv = 5000;
    o.scenario.battery_mv = 3900;
    o.scenario.battery_ma = 500;  // Fast charge: the first poll starts the sink
    return o;
}

// What the device and the source do without the clock moving: the clock's
// settling waits for the UCPD model's thread as well as for interrupts and
// threads, so once settled it is done or it will not happen (no host-time
// wait, so a loaded host cannot make it late).
bool wait_for(const std::function<bool()>& done) {
    // The condition is tested once after settling, not polled, so one that needs time to pass
    // fails at once unless the caller has moved the clock first.
    power_test::settle();
    return done();
}

// Until the wire is quiet and the power thread has taken all it got.
void quiesce(Rig& rig) {
    // A message seen on the wire may still wait in the sink's queue, and handling it may send an
    // answer. So the wire is waited for, the power thread takes its queue, and both steps run
    // again for that answer. A failed ASSERT leaves only this helper, and the test body goes on.
    ASSERT_TRUE(wait_for([] { return sim::chip::ucpd_idle(); }));
    PowerPdInfo info;
    power_get_pd_info(rig.power, &info);  // a round trip through the power thread
    ASSERT_TRUE(wait_for([] { return sim::chip::ucpd_idle(); }));
    power_get_pd_info(rig.power, &info);
}

PowerPdInfo pd_info(Rig& rig) {
    PowerPdInfo info;
    power_get_pd_info(rig.power, &info);
    return info;
}

// The sink reports a supply at PS_RDY, so this turns true once a contract is in force, not when
// the Request leaves. Without a contract it compares the Type-C values, for example 5000 mV and
// 500 mA when nothing is attached.
bool supply_is(Rig& rig, uint32_t mv, uint32_t ma) {
    const PowerPdInfo info = pd_info(rig);
    return info.voltage_set == mv && info.current_max == ma;
}

// The limit is a 16-bit value in steps of 10 mA, high byte first: 3000 mA is 300 steps, read as
// 0x01 and 0x2C, and 2000 mA is 200 steps, read as 0x00 and 0xC8.
uint32_t input_limit_ma(Rig& rig) { return (rig.charger->reg(0x06) << 8 | rig.charger->reg(0x07)) * 10u; }

// Searching backwards from position 0 can match only at the very start of a line, so "snk Request"
// counts Requests of whatever id and position, but no line that merely contains the words.
size_t count_lines(const std::vector<std::string>& log, const std::string& start) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// The search resumes one character after each hit, so overlapping matches would count separately;
// the texts looked for here do not overlap themselves.
size_t count_text(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The source on CC1 at 3 A with the three supplies, the sink started by the
// first poll, and the contract moved to 9 V.
PdSource& contract_at_9v(Rig& rig, unsigned line = 1) {
    PdSource* source = new PdSource;  // the model's peer for the rest of the process
    source->set_supplies(kSupplies);
    source->attach(line, sim::chip::UcpdVstate3000mA);
    advance(1000);
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // test goes on after a failure, so the captured log is printed here to show where the dialogue
    // stopped.
    EXPECT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); })) << power_test::log_text();
    return *source;
}

TEST(PowerUsbPd, DialogueWithTwoFixedSuppliesAndAProgrammableOne) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource& source = contract_at_9v(rig);
        quiesce(rig);
        // The hard reset comes from the sink's start on a line that is already attached, and it
        // makes the source begin with its capabilities. Each side numbers its own messages: the
        // source runs from 0 to 4 and the sink's two Requests are 0 and 1, while a GoodCRC repeats
        // the id of the message it acknowledges.
        const std::vector<std::string> expected = {
            "src attach CC1",
            "snk HardReset",
            "src Source_Capabilities id 0: fixed 5000 mV 3000 mA, fixed 9000 mV 2000 mA, pps 3300-11000 mV 3000 mA",
            "snk GoodCRC id 0",
            "snk Request id 0 pos 1 fixed 3000 mA (max 3000 mA)",
            "src GoodCRC id 0",
            "src Accept id 1",
            "snk GoodCRC id 1",
            "src PS_RDY id 2",
            "snk GoodCRC id 2",
            "snk Request id 1 pos 2 fixed 2000 mA (max 2000 mA)",
            "src GoodCRC id 1",
            "src Accept id 3",
            "snk GoodCRC id 3",
            "src PS_RDY id 4",
            "snk GoodCRC id 4",
        };
        EXPECT_EQ(source.log(), expected);
        EXPECT_TRUE(source.contract().explicit_contract);
        // Position 2 is the 9 V entry. The first contract was position 1, because the sink answers
        // new capabilities with a 5 V Request before anything higher is asked for.
        EXPECT_EQ(source.contract().position, 2);

        const PowerPdInfo info = pd_info(rig);
        EXPECT_EQ(info.cc_line, 1);
        EXPECT_EQ(info.cap_id, 2);
        // The Type-C current of the line is kept beside the contract: it stays at 3000 mA although
        // the 9 V contract allows only 2000 mA.
        EXPECT_EQ(info.passive_mode_current, 3000u);
        ASSERT_EQ(info.cap_number, 3);
        // The fields are lowest mV, highest mV, mA, position and fixed. Positions count from 1
        // while the array counts from 0.
        const PowerPdCapability expected_caps[3] = {
            {5000, 5000, 3000, 1, true}, {9000, 9000, 2000, 2, true}, {3300, 11000, 3000, 3, false}};
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(info.cap[i].voltage_min, expected_caps[i].voltage_min) << i;
            EXPECT_EQ(info.cap[i].voltage_max, expected_caps[i].voltage_max) << i;
            EXPECT_EQ(info.cap[i].current_max, expected_caps[i].current_max) << i;
            EXPECT_EQ(info.cap[i].pdo_id, expected_caps[i].pdo_id) << i;
            EXPECT_EQ(info.cap[i].is_fixed, expected_caps[i].is_fixed) << i;
        }
        // The charger's input limit follows the contract, so it has come down from the 3000 mA of
        // the 5 V contract to the 2000 mA of the 9 V one.
        EXPECT_EQ(input_limit_ma(rig), 2000u);
        PowerInfo power_info;
        advance(1000);
        power_get_info(rig.power, &power_info);
        EXPECT_EQ(power_info.charge_ilim_usb, 2000u);
    });
    const std::string log = power_test::log_text();
    for(const char* line : {"Initializing USB PD", "USB PD Mode: 5.000V 3.000A", "USB PD Mode: 9.000V 2.000A",
                            "PD Capabilities: 3 (default 3.000A)", "[1] fixed 5.000V 3.000A", "[2] fixed 9.000V 2.000A",
                            "[3] PPS 3.300-11.000V 3.000A", "Request fixed cap 2"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(PowerUsbPd, ProgrammableSupplyIsKeptAliveEveryTenSeconds) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource& source = contract_at_9v(rig);
        quiesce(rig);
        source.clear_log();
        // No fixed supply gives 7000 mV, so the choice falls to the programmable one, whose range
        // of 3300 to 11000 mV covers it.
        power_set_pd_mode(rig.power, 7000);
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 7000, 3000); }));
        quiesce(rig);
        // Voltage field 350 (20 mV), current field 60 (50 mA).
        EXPECT_EQ(count_lines(source.log(), "snk Request id 2 pos 3 pps 7000 mV 3000 mA"), 1u);
        EXPECT_EQ(source.contract().mv, 7000u);
        EXPECT_EQ(input_limit_ma(rig), 3000u);
        // Taken after the move to 7 V has been reported, so that later growth could come only from
        // the keep-alive's own PS_RDY messages.
        const size_t reports = count_text(power_test::log_text(), "USB PD Mode:");

        // The log was cleared before the first 7 V Request, so it holds one Request when round 1
        // begins, two when round 2 begins and three at the end. Settling does not move the clock,
        // so 9990 ms falls just short of the 10000 ms period and the next 10 ms complete it. Each
        // keep-alive restarts the timer, which lets round 2 use the same numbers.
        for(int round = 1; round <= 2; round++) {
            advance(9990);
            quiesce(rig);
            EXPECT_EQ(count_lines(source.log(), "snk Request"), (size_t)round) << "before the period ends";
            advance(10);
            ASSERT_TRUE(wait_for([&] { return count_lines(source.log(), "snk Request") == (size_t)round + 1; }));
            ASSERT_TRUE(wait_for([&] { return count_lines(source.log(), "src PS_RDY") == (size_t)round + 1; }));
            quiesce(rig);
        }
        // The keep-alive's PS_RDY reports nothing new.
        EXPECT_EQ(count_text(power_test::log_text(), "USB PD Mode:"), reports);
        EXPECT_TRUE(supply_is(rig, 7000, 3000));

        // Back to a fixed supply: the keep-alive stops.
        power_set_pd_mode(rig.power, 9000);
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
        const size_t requests = count_lines(source.log(), "snk Request");
        // Twenty seconds span two keep-alive periods, so a timer left running by the fixed Request
        // would show up as further Requests.
        advance(20000);
        quiesce(rig);
        EXPECT_EQ(count_lines(source.log(), "snk Request"), requests);
    });
    EXPECT_NE(power_test::log_text().find("Request PPS cap 3"), std::string::npos);
}

TEST(PowerUsbPd, RequestsThatMatchNothingAndRejectsLeaveTheContract) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource& source = contract_at_9v(rig);
        quiesce(rig);
        source.clear_log();
        power_set_pd_mode(rig.power, 15000);  // nothing offers it: nothing is sent
        quiesce(rig);
        EXPECT_EQ(count_lines(source.log(), "snk Request"), 0u);

        // From here the source refuses what it is asked. The 5 V Request matches position 1 and is
        // really sent, unlike the 15000 mV one, which lies above the highest voltage on offer.
        source.set_answer(PdAnswer::Reject);
        power_set_pd_mode(rig.power, 5000);
        ASSERT_TRUE(wait_for([&] { return count_lines(source.log(), "src Reject") == 1; }));
        quiesce(rig);
        // The sink takes over a new supply only at PS_RDY, which a rejected Request never brings,
        // so the reported values stay those of the 9 V contract.
        EXPECT_TRUE(supply_is(rig, 9000, 2000));
        EXPECT_EQ(count_lines(source.log(), "snk Not_Supported"), 1u);  // a Reject is not handled
    });
    EXPECT_NE(power_test::log_text().find("Unsupported control msg 4"), std::string::npos);
}

TEST(PowerUsbPd, HardResetsReturnTo5VAndTheThirdFallsBackToTypeCCurrent) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource& source = contract_at_9v(rig);
        // Two hard resets are survived: the sink's counter reaches 1 and 2, and only a count above
        // 2 gives up. A completed contract does not clear the counter, so the resets add up
        // although 9 V is reached between them.
        for(int n = 1; n <= 2; n++) {
            quiesce(rig);
            source.hard_reset();
            // Every restart brings two Requests, one for 5 V and one for 9 V. With the two of the
            // first dialogue the log holds 2 + 2 * 1 = 4 after the first reset and 2 + 2 * 2 = 6
            // after the second.
            ASSERT_TRUE(wait_for([&] { return count_lines(source.log(), "snk Request") == 2u + 2u * n; })) << n;
            ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); })) << n;
        }
        quiesce(rig);
        source.clear_log();
        source.hard_reset();
        // The fall-back empties the capability list, while a hard reset that is survived leaves
        // the old list until new capabilities arrive. An empty list therefore marks the third
        // reset as handled.
        ASSERT_TRUE(wait_for([&] { return pd_info(rig).cap_number == 0; }));
        quiesce(rig);
        PowerPdInfo info = pd_info(rig);
        EXPECT_EQ(info.voltage_set, 5000u);
        // This is the Type-C current of the 3 A pull-up on CC1, not the current of a contract.
        EXPECT_EQ(info.current_max, 3000u);
        EXPECT_EQ(info.cap_id, 0);
        EXPECT_EQ(info.cc_line, 1);
        EXPECT_EQ(input_limit_ma(rig), 3000u);
        // PD traffic stays off: the source's new capabilities get no request.
        source.announce();
        quiesce(rig);
        advance(1000);
        quiesce(rig);
        EXPECT_EQ(count_lines(source.log(), "snk Request"), 0u);

        // A new attachment brings PD back.
        source.detach();
        // The interrupt handler switches the line detectors off at each line event and the 500 ms
        // poll switches them on again, so a detach can stay unseen until the next poll.
        advance(500);
        ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == 0; }));
        source.attach(1, sim::chip::UcpdVstate3000mA);
        advance(500);
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
    });
    const std::string log = power_test::log_text();
    // Only hard resets received from the source are logged with this word; the one the sink sends
    // at its own start is not among them.
    EXPECT_EQ(count_text(log, "HRST"), 3u);
    EXPECT_EQ(count_text(log, "Fallback to passive mode"), 1u);
}

struct TxFaultCase {
    sim::chip::UcpdTxFault fault;
    unsigned count;        // the sink's first transmissions that fail (GoodCRC, then the Request)
    bool needs_hard_reset; // the Request itself was lost
};

// One case per process: each starts the kernel.
void tx_fault_case(const TxFaultCase& c) {
    power_test::with_power(charging(), [&](Rig& rig) {
        PdSource* source = new PdSource;
        source->set_supplies(kSupplies);
        // Armed before the attachment and before the clock reaches the sink's start, so that the
        // faults hit the very first messages the sink sends.
        sim::chip::ucpd_fail_next_transmit(c.fault, c.count);
        source->attach(2, sim::chip::UcpdVstate1500mA);
        advance(1000);
        ASSERT_TRUE(wait_for([&] {
            const sim::chip::UcpdStats stats = sim::chip::ucpd_stats();
            // A case uses one kind of fault, so the other counter stays at 0 and the sum equals
            // the number of failed transmissions.
            return stats.discarded + stats.aborted == c.count;
        }));
        quiesce(rig);
        if(c.needs_hard_reset) {
            // The sink does not repeat a Request that was discarded, and the source logs only what
            // reaches it. Nothing moves until the hard reset makes the source offer its
            // capabilities again; by then both faults are used up.
            EXPECT_EQ(count_lines(source->log(), "snk Request"), 0u);
            source->hard_reset();  // the source's answer to a request that never came
        }
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); })) << c.count;
        const sim::chip::UcpdStats stats = sim::chip::ucpd_stats();
        EXPECT_EQ(stats.discarded + stats.aborted, c.count);
        EXPECT_EQ(pd_info(rig).cc_line, 2);
    });
    // A discarded or aborted message frees the transmitter from the interrupt, so the next one
    // goes out without running into the 50 ms limit.
    EXPECT_EQ(power_test::log_text().find("Tx timeout"), std::string::npos);
}

TEST(PowerUsbPd, DiscardedGoodCrcFreesTheTransmitterForTheRequest) {
    tx_fault_case({sim::chip::UcpdTxFault::Discard, 1, false});
}

TEST(PowerUsbPd, AbortedGoodCrcFreesTheTransmitterForTheRequest) {
    tx_fault_case({sim::chip::UcpdTxFault::Abort, 1, false});
}

TEST(PowerUsbPd, DiscardedRequestIsRecoveredByTheSourcesHardReset) {
    tx_fault_case({sim::chip::UcpdTxFault::Discard, 2, true});
}

TEST(PowerUsbPd, TransmissionNeverReportedIsGivenUpAfterItsTimeLimit) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource* source = new PdSource;
        source->set_supplies(kSupplies);
        // The GoodCRC for the capabilities never reports: the Request waits for the line.
        sim::chip::ucpd_fail_next_transmit(sim::chip::UcpdTxFault::Unreported, 1);
        source->attach(1, sim::chip::UcpdVstate3000mA);
        advance(1000);
        ASSERT_TRUE(wait_for([] { return sim::chip::ucpd_stats().unreported == 1; }));
        // The Request waits up to 50 ms for the transmitter that the unreported GoodCRC still
        // holds. 60 ms pass that limit, after which it is sent all the same and the dialogue
        // completes.
        advance(60);
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
    });
    EXPECT_EQ(count_text(power_test::log_text(), "Tx timeout"), 1u);
}

TEST(PowerUsbPd, StartWithoutATypeCEventGoesOnAfterItsBound) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource* source = new PdSource;
        source->set_supplies(kSupplies);
        source->attach(2, sim::chip::UcpdVstate3000mA);
        // Held before the clock moves, so the sink's start finds no event and has to use up its
        // whole waiting time.
        sim::chip::ucpd_hold_typec_events(true);
        advance(1000);
        // The bound is 100 ms from the sink's start, so 150 ms go past it.
        advance(150);  // past the bound: the sink reads the lines as they are
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
        sim::chip::ucpd_hold_typec_events(false);
        // The detectors work again: a detach is seen at the next poll.
        source->detach();
        advance(500);
        // 5000 mV and 500 mA are the values reported for an empty line, so this proves that the
        // detach was noticed.
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 5000, 500); }));
    });
    EXPECT_EQ(count_text(power_test::log_text(), "No Type-C event at start"), 1u);
}

// The point the dialogue has reached when the cable is pulled. Each one leaves different state
// behind in the sink: a Request on its way, a contract, a running keep-alive timer or the passive
// mode.
enum class DetachState { BeforeCapabilities, RequestUnanswered, FixedContract, PpsContract, Passive };

// Brings the sink to the given state, detaches, checks that the sink is back at its idle values
// and silent, then attaches on the other line and expects a full new dialogue free of leftovers.
void detach_case(DetachState state) {
    {
        power_test::with_power(charging(), [&](Rig& rig) {
            PdSource* source = new PdSource;
            source->set_supplies(kSupplies);
            if(state == DetachState::BeforeCapabilities) source->set_pd(false);
            if(state == DetachState::RequestUnanswered) source->set_answer(PdAnswer::Silent);
            source->attach(1, sim::chip::UcpdVstate3000mA);
            advance(1000);
            switch(state) {
            case DetachState::BeforeCapabilities:
            case DetachState::RequestUnanswered:
                // With PD off at the source, an attached line is as far as the sink gets. The
                // silent source also has to receive the 5 V Request, so that the detach falls
                // between the Request and its answer.
                ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == 1; }));
                if(state == DetachState::RequestUnanswered)
                    ASSERT_TRUE(wait_for([&] { return count_lines(source->log(), "snk Request") == 1; }));
                break;
            case DetachState::FixedContract:
                ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
                break;
            case DetachState::PpsContract:
                ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
                power_set_pd_mode(rig.power, 6000);
                ASSERT_TRUE(wait_for([&] { return supply_is(rig, 6000, 3000); }));
                break;
            case DetachState::Passive:
                ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); }));
                // The third hard reset without a line change makes the sink give up PD. Waiting
                // for quiet before each one keeps a reset from cutting into the dialogue the
                // previous one started.
                for(int n = 0; n < 3; n++) {
                    quiesce(rig);
                    source->hard_reset();
                }
                ASSERT_TRUE(wait_for([&] { return pd_info(rig).cap_number == 0; }));
                break;
            }
            quiesce(rig);
            source->detach();
            advance(500);
            ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == 0; }));
            quiesce(rig);
            const PowerPdInfo info = pd_info(rig);
            EXPECT_EQ(info.voltage_set, 5000u);
            EXPECT_EQ(info.current_max, 500u);
            EXPECT_EQ(info.passive_mode_current, 500u);
            EXPECT_EQ(info.cap_number, 0);
            EXPECT_EQ(info.cap_id, 0);
            EXPECT_EQ(input_limit_ma(rig), 500u);
            // Nothing more goes out while detached (the keep-alive included).
            const size_t sent = sim::chip::ucpd_stats().sent;
            advance(1000);
            quiesce(rig);
            EXPECT_EQ(sim::chip::ucpd_stats().sent, sent);

            // Puts back what the first two states changed at the source, so that all five go
            // through the same second half.
            source->set_pd(true);
            source->set_answer(PdAnswer::Accept);
            // The other line is used on purpose: the receiver has to be switched to CC2 for the
            // new dialogue to be heard.
            source->attach(2, sim::chip::UcpdVstate3000mA);
            advance(500);
            ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); })) << static_cast<int>(state);
            EXPECT_EQ(pd_info(rig).cc_line, 2);
            // No keep-alive of the old contract reaches the new source.
            quiesce(rig);
            const size_t requests = count_lines(source->log(), "snk Request");
            // Longer than the 10000 ms keep-alive period, counted from after the new contract, so
            // a timer surviving from a programmable contract would have run out within it.
            advance(10500);
            quiesce(rig);
            EXPECT_EQ(count_lines(source->log(), "snk Request"), requests);
            EXPECT_EQ(source->contract().mv, 9000u);
        });
    }
}

TEST(PowerUsbPd, DetachOfATypeCOnlySource) { detach_case(DetachState::BeforeCapabilities); }
TEST(PowerUsbPd, DetachWithARequestUnanswered) { detach_case(DetachState::RequestUnanswered); }
TEST(PowerUsbPd, DetachWithAFixedContract) { detach_case(DetachState::FixedContract); }
TEST(PowerUsbPd, DetachWithAProgrammableContract) { detach_case(DetachState::PpsContract); }
TEST(PowerUsbPd, DetachInPassiveMode) { detach_case(DetachState::Passive); }

// A host that stalls the UCPD model's thread (20 ms of host time before each
// message it hands on or starts, far beyond the sink's transmit time-out in
// device time): device time waits for the model, so the dialogue, a detach and
// the re-attach run exactly as on a quick host, with no time-out.
TEST(PowerUsbPd, AStalledModelThreadDelaysTheDialogueButNeverTimesItOut) {
    power_test::with_power(charging(), [](Rig& rig) {
        sim::chip::ucpd_delay_thread(std::chrono::milliseconds(20));
        PdSource& source = contract_at_9v(rig);
        quiesce(rig);
        // One Request for 5 V and one for 9 V, the same as without the delay; a repeated dialogue
        // would give more.
        EXPECT_EQ(count_lines(source.log(), "snk Request"), 2u);
        source.detach();
        advance(500);
        ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == 0; }));
        source.attach(2, sim::chip::UcpdVstate3000mA);
        advance(500);
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 9000, 2000); })) << power_test::log_text();
        sim::chip::ucpd_delay_thread(std::chrono::microseconds(0));
        const std::string log = power_test::log_text();
        EXPECT_EQ(count_text(log, "Tx timeout"), 0u) << log;
        // Wider than the check before it: received hard resets and receive errors are logged as
        // warnings too, and none of them may appear.
        EXPECT_EQ(count_text(log, "[W]"), 0u) << log;
    });
}

// A line, the pull-up level seen on it and the current in mA that the level stands for.
struct TypeCCase {
    unsigned line;
    uint8_t vstate;
    uint32_t current_ma;
};

TEST(PowerUsbPd, TypeCOnlySourcesGiveTheirAdvertisedCurrentOnEitherLine) {
    const TypeCCase cases[] = {
        {1, sim::chip::UcpdVstateDefault, 500}, {1, sim::chip::UcpdVstate1500mA, 1500},
        {1, sim::chip::UcpdVstate3000mA, 3000}, {2, sim::chip::UcpdVstateDefault, 500},
        {2, sim::chip::UcpdVstate1500mA, 1500}, {2, sim::chip::UcpdVstate3000mA, 3000},
    };
    power_test::with_power(charging(), [&](Rig& rig) {
        PdSource* source = new PdSource;
        source->set_pd(false);
        advance(1000);  // the sink starts with nothing attached
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 5000, 500); }));
        // All cases share one kernel, so each ends with a detach. The sink reacts to a change of
        // line and not to a new level on the same line; without the detach the second case, again
        // on CC1, would still show 500 mA.
        for(const TypeCCase& c : cases) {
            source->attach(c.line, c.vstate);
            advance(500);
            ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == c.line; })) << c.line << " " << (int)c.vstate;
            quiesce(rig);
            const PowerPdInfo info = pd_info(rig);
            EXPECT_EQ(info.passive_mode_current, c.current_ma) << c.line << " " << (int)c.vstate;
            EXPECT_TRUE(supply_is(rig, 5000, c.current_ma));
            EXPECT_EQ(input_limit_ma(rig), c.current_ma);
            source->detach();
            advance(500);
            ASSERT_TRUE(wait_for([&] { return pd_info(rig).cc_line == 0; }));
        }
        // Both lines pulled up at once is no attachment.
        sim::chip::ucpd_set_cc(1, sim::chip::UcpdVstate3000mA);
        sim::chip::ucpd_set_cc(2, sim::chip::UcpdVstate3000mA);
        advance(1000);
        quiesce(rig);
        EXPECT_EQ(pd_info(rig).cc_line, 0);
        EXPECT_EQ(input_limit_ma(rig), 500u);
    });
}

TEST(PowerUsbPd, SinkAnswersGetSinkCapAndRefusesWhatItDoesNotHandle) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource& source = contract_at_9v(rig);
        quiesce(rig);
        source.send_control(sim::board::PdGetSinkCap);
        ASSERT_TRUE(wait_for([&] { return source.sink_capabilities().size() == 2; }));
        // The low ten bits are the current in 10 mA steps and the next ten the voltage in 50 mV
        // steps. In both words the current is 0x12C = 300, so 3000 mA; the voltages are 100 and
        // 180, so 5000 mV and 9000 mV.
        EXPECT_EQ(source.sink_capabilities(), (std::vector<uint32_t>{0x0401912Cu, 0x0402D12Cu}));
        source.send_control(sim::board::PdPing);
        ASSERT_TRUE(wait_for([&] { return count_lines(source.log(), "snk Not_Supported") == 1; }));
        // A damaged message is logged and dropped without an answer, so the contract must outlive
        // it.
        source.send_corrupt();
        quiesce(rig);
        EXPECT_TRUE(supply_is(rig, 9000, 2000));
    });
    const std::string log = power_test::log_text();
    EXPECT_NE(log.find("Unsupported control msg 5"), std::string::npos);
    EXPECT_NE(log.find("Rx error"), std::string::npos);
}

TEST(PowerUsbPd, OneCapabilityStaysAt5VWithItsCurrentCappedAt3A) {
    power_test::with_power(charging(), [](Rig& rig) {
        PdSource* source = new PdSource;
        // The source offers 5000 mA, more than the sink takes: the capability is cut to 3000 mA
        // when it is read, and the Request is built from the cut value.
        source->set_supplies({{false, 5000, 5000, 5000}});
        source->attach(1, sim::chip::UcpdVstateDefault);
        advance(1000);
        ASSERT_TRUE(wait_for([&] { return source->contract().explicit_contract; }));
        ASSERT_TRUE(wait_for([&] { return supply_is(rig, 5000, 3000); }));
        quiesce(rig);
        EXPECT_EQ(pd_info(rig).cap[0].current_max, 3000u);
        EXPECT_EQ(count_lines(source->log(), "snk Request"), 1u);  // no move to 9 V
        // Without a 9 V entry nothing matches, so the wire stays silent and the count of Requests
        // does not move.
        power_set_pd_mode(rig.power, 9000);
        quiesce(rig);
        EXPECT_EQ(count_lines(source->log(), "snk Request"), 1u);
    });
}

// With no input and 200 mA flowing out of the battery the service does not start the sink. The
// source on CC1 then meets neither messages nor a hard reset, and the line reads 0 because it was
// never looked at.
TEST(PowerUsbPd, SinkIsNotStartedWithoutChargingAndRequestsAreIgnored) {
    RigOptions o;
    o.scenario.input_mv = 0;
    o.scenario.battery_mv = 3800;
    o.scenario.battery_ma = -200;
    power_test::with_power(o, [](Rig& rig) {
        PdSource* source = new PdSource;
        source->set_supplies(kSupplies);
        source->attach(1, sim::chip::UcpdVstate3000mA);
        advance(2000);
        power_set_pd_mode(rig.power, 9000);
        quiesce(rig);
        EXPECT_EQ(sim::chip::ucpd_stats().sent + sim::chip::ucpd_stats().hard_resets_sent, 0u);
        EXPECT_EQ(pd_info(rig).cc_line, 0);
    });
    EXPECT_EQ(power_test::log_text().find("Initializing USB PD"), std::string::npos);
}

}  // namespace
