// The PD source at the far end of the device's USB-C cable, on the control
// interface: attach and detach on either CC line with its Type-C current,
// its supplies, its answers, hard resets and messages the device's
// peripheral discards. The source's set-up is kept in the state folder, so a
// reset of the firmware finds the cable as it was.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"
#include "sim/board/pd_source.h"
#include "sim/chip/ucpd.h"

namespace {

using Args = std::vector<std::string>;
using sim::board::PdAnswer;
using sim::board::PdSupply;

// The help text registered at the end cuts off the leading "usage: " with substr(7), so that
// prefix must stay seven characters long.
constexpr const char* kUsage =
    "usage: pd [attach cc1|cc2 [default|1.5|3.0] | detach | protocol on|off | supplies <supply>... | "
    "answer accept|reject|wait|silent | hard_reset | announce | get_sink_cap | discard <n> | abort <n> | log]";
constexpr const char* kStateFileName = "pd_source.txt";

// A whole unsigned number within [low, high].
uint32_t whole(const std::string& word, uint32_t low, uint32_t high) {
    // Accepting digits alone keeps out the signs and leading blanks that strtoul would take, and
    // at most six of them (999999) cannot overflow. The empty word is refused too, which is how
    // load() notices a missing number.
    if(word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("not a number: " + word);
    const unsigned long v = std::strtoul(word.c_str(), nullptr, 10);
    if(v < low || v > high)
        throw std::runtime_error(word + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<uint32_t>(v);
}

// "fixed:<mV>:<mA>" or "pps:<min mV>-<max mV>:<mA>".
PdSupply supply_of(const std::string& word) {
    PdSupply s;
    const size_t a = word.find(':');
    // When the first colon is missing b takes a's npos, so the one test below catches either colon
    // missing. In "fixed:9000:3000" a is 5 and b is 10, which gives "fixed", "9000" and "3000"; a
    // third colon stays in the last part, where whole() refuses it.
    const size_t b = a == std::string::npos ? a : word.find(':', a + 1);
    if(b == std::string::npos) throw std::runtime_error("not a supply: " + word);
    const std::string kind = word.substr(0, a), volts = word.substr(a + 1, b - a - 1), amps = word.substr(b + 1);
    s.max_ma = whole(amps, 0, 5000);
    if(kind == "fixed") {
        s.min_mv = s.max_mv = whole(volts, 0, 20000);
    } else if(kind == "pps") {
        const size_t dash = volts.find('-');
        if(dash == std::string::npos) throw std::runtime_error("not a voltage range: " + volts);
        s.programmable = true;
        s.min_mv = whole(volts.substr(0, dash), 0, 21000);
        // The lower voltage is the lower bound for the upper one, so "pps:11000-5000:3000" is
        // refused and min_mv cannot exceed max_mv.
        s.max_mv = whole(volts.substr(dash + 1), s.min_mv, 21000);
    } else {
        throw std::runtime_error("not a supply: " + word);
    }
    return s;
}

// Must stay the inverse of supply_of(), since load() parses these words again. A fixed supply has
// both voltages equal, so min_mv alone describes it.
std::string supply_word(const PdSupply& s) {
    if(s.programmable)
        return "pps:" + std::to_string(s.min_mv) + "-" + std::to_string(s.max_mv) + ":" + std::to_string(s.max_ma);
    return "fixed:" + std::to_string(s.min_mv) + ":" + std::to_string(s.max_ma);
}

// What save() writes apart from the supplies, which it reads back from the source itself.
struct Setup {
    // 0 is detached, 1 is CC1 and 2 is CC2.
    unsigned line = 0;
    uint8_t vstate = sim::chip::UcpdVstate3000mA;
    bool pd = true;
    PdAnswer answer = PdAnswer::Accept;
};
Setup setup;

const char* answer_word(PdAnswer a) {
    switch(a) {
    case PdAnswer::Reject: return "reject";
    case PdAnswer::Wait: return "wait";
    case PdAnswer::Silent: return "silent";
    case PdAnswer::Accept: break;
    }
    return "accept";
}

// Empty when no state folder is set; save() and load() then do nothing, and the set-up lasts only
// as long as the process.
std::string state_file() {
    const char* dir = std::getenv("K47_STATE_DIR");
    if(dir == nullptr || *dir == '\0') return "";
    return std::string(dir) + "/" + kStateFileName;
}

// One line: line vstate protocol answer supply...
void save() {
    const std::string path = state_file();
    if(path.empty()) return;
    // The line goes to a second file that is renamed over the old one, so a reader finds either
    // the old line or the new one, not a part. The inner block ends before the rename so that the
    // stream is flushed and closed first.
    const std::string temp = path + ".new";
    {
        std::ofstream f(temp);
        f << setup.line << ' ' << static_cast<unsigned>(setup.vstate) << ' ' << (setup.pd ? 1 : 0) << ' '
          << answer_word(setup.answer);
        for(const PdSupply& s : sim::board::board_pd_source().supplies()) f << ' ' << supply_word(s);
        f << '\n';
        // Leaves without the rename, so the last good file stays in place.
        if(!f) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

PdAnswer answer_of(const std::string& w) {
    if(w == "accept") return PdAnswer::Accept;
    if(w == "reject") return PdAnswer::Reject;
    if(w == "wait") return PdAnswer::Wait;
    if(w == "silent") return PdAnswer::Silent;
    throw std::runtime_error("not an answer: " + w);
}

void load() {
    const std::string path = state_file();
    if(path.empty()) return;
    std::ifstream f(path);
    std::string text;
    if(!std::getline(f, text)) return;
    try {
        std::istringstream in(text);
        std::string line, vstate, pd, answer, word;
        in >> line >> vstate >> pd >> answer;
        // The whole line is parsed into locals before the source or the global set-up is touched,
        // so a bad word at its end throws with nothing half applied. A missing field arrives as an
        // empty string, which whole() and answer_of() refuse.
        Setup s;
        s.line = whole(line, 0, 2);
        s.vstate = static_cast<uint8_t>(whole(vstate, 1, 3));
        s.pd = pd == "1";
        s.answer = answer_of(answer);
        std::vector<PdSupply> supplies;
        while(in >> word && supplies.size() < 7) supplies.push_back(supply_of(word));
        sim::board::PdSource& source = sim::board::board_pd_source();
        // A line without supplies keeps the source's own set.
        if(!supplies.empty()) source.set_supplies(supplies);
        source.set_pd(s.pd);
        source.set_answer(s.answer);
        // Attaching comes last, so the supplies, protocol and answer are in place before the cable
        // appears.
        if(s.line != 0) source.attach(s.line, s.vstate);
        setup = s;
    } catch(const std::runtime_error&) {
        // a damaged file leaves the source detached with its defaults
    }
}

std::string log_text() {
    const std::vector<std::string> log = sim::board::board_pd_source().log();
    std::string out;
    // Shows the last 64 messages: with 70 in the log, the first one shown is index 6.
    const size_t first = log.size() > 64 ? log.size() - 64 : 0;
    for(size_t i = first; i < log.size(); i++) out += log[i] + "\n";
    if(!out.empty()) out.pop_back();
    return out.empty() ? "(no messages)" : out;
}

// a[0] is the command's own name. The set-up branches check their arguments before changing
// anything, then update both the global set-up and the source, so that the file and the model
// agree. A refused command throws past save() and leaves the file alone.
std::string pd(const Args& a) {
    sim::board::PdSource& source = sim::board::board_pd_source();
    const std::string what = a.size() > 1 ? a[1] : "";
    if(a.size() == 1) return source.status();
    if(what == "attach" && (a.size() == 3 || a.size() == 4)) {
        if(a[2] != "cc1" && a[2] != "cc2") throw std::runtime_error("not a CC line: " + a[2]);
        uint8_t vstate = sim::chip::UcpdVstate3000mA;
        if(a.size() == 4) {
            if(a[3] == "default") vstate = sim::chip::UcpdVstateDefault;
            else if(a[3] == "1.5") vstate = sim::chip::UcpdVstate1500mA;
            else if(a[3] != "3.0") throw std::runtime_error("not a Type-C current: " + a[3]);
        }
        setup.line = a[2] == "cc1" ? 1 : 2;
        setup.vstate = vstate;
        source.attach(setup.line, vstate);
    } else if(what == "detach" && a.size() == 2) {
        setup.line = 0;
        source.detach();
    } else if(what == "protocol" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        setup.pd = a[2] == "on";
        source.set_pd(setup.pd);
    } else if(what == "supplies" && a.size() >= 3 && a.size() <= 9) {
        // Parsing every word before set_supplies() means one bad supply leaves the old set in
        // force. The limit of nine words allows seven supplies, as many as load() reads back.
        std::vector<PdSupply> supplies;
        for(size_t i = 2; i < a.size(); i++) supplies.push_back(supply_of(a[i]));
        source.set_supplies(supplies);
    } else if(what == "answer" && a.size() == 3) {
        setup.answer = answer_of(a[2]);
        source.set_answer(setup.answer);
    } else if(what == "hard_reset" && a.size() == 2) {
        source.hard_reset();
    } else if(what == "announce" && a.size() == 2) {
        source.announce();
    } else if(what == "get_sink_cap" && a.size() == 2) {
        source.send_control(sim::board::PdGetSinkCap);
    } else if((what == "discard" || what == "abort") && a.size() == 3) {
        // This goes to the peripheral's model, not to the source, and is not saved, so a restart
        // does not bring it back.
        sim::chip::ucpd_fail_next_transmit(what == "discard" ? sim::chip::UcpdTxFault::Discard
                                                             : sim::chip::UcpdTxFault::Abort,
                                           whole(a[2], 0, 100));
    } else if(what == "log" && a.size() == 2) {
        return log_text();
    } else {
        throw std::runtime_error(kUsage);
    }
    // Must follow the calls on the source, because the supplies are read back from it. Status and
    // log requests return before this point.
    save();
    return source.status();
}

// Runs during static initialisation. The saved set-up is restored before the command is
// registered, so the first request already sees it.
[[maybe_unused]] const bool registered = [] {
    load();
    k47sim::control_register("pd", std::string(kUsage).substr(7) + ": the PD source at the USB-C cable's far end", pd);
    return true;
}();

}  // namespace
