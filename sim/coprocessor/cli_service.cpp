// Channel 4 of the emulator: the co-processor's own command line, as the
// firmware's bridge reaches it. One session at a time, a line editor that
// echoes, and a few commands.
#include <cstdio>

#include "sim/coprocessor/rom_loader.h"
#include "sim/coprocessor/services.h"

namespace sim::coprocessor {
namespace {

// The top two bits of a message's first byte carry the type and the low six the count of text
// bytes that follow, hence the limit of 63. For example, 0x83 is Data (2) with three bytes after
// it.
constexpr uint8_t kTypeOpen = 0, kTypeClose = 1, kTypeData = 2;
constexpr size_t kDataMax = 63;
constexpr const char* kPrompt = "\r\n917>: ";
constexpr size_t kLineMax = 128;

// Pads the key to 30 columns so that the colons line up. The buffer leaves room for 125 characters
// of value; a longer one is cut and loses its line ending.
std::string property(const char* key, const std::string& value) {
    char text[160];
    std::snprintf(text, sizeof(text), "%-30s: %s\r\n", key, value.c_str());
    return text;
}

}  // namespace

// Replies gather in `out` while the lock is held and go out after it is released, the text ahead
// of the close message so that the last output still belongs to the session.
void CliService::on_frame(const uint8_t* data, size_t size) {
    std::string out;
    bool close = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        // An empty frame gets type 3, which the next check refuses, so data[0] is not read when
        // there is none.
        const uint8_t type = size > 0 ? data[0] >> 6 : 3;
        const size_t length = size > 0 ? data[0] & 0x3F : 0;
        // The length must match the frame exactly, and Open and Close must have length 0 while
        // Data must not. A bare 0x80, Data without text, counts as malformed.
        if(size != length + 1 || type > kTypeData || (type != kTypeData) != (length == 0)) {
            malformed_++;
            return;
        }
        if(type == kTypeOpen) {
            if(open_) return;  // one session at a time
            open_ = true;
            sessions_++;
            line_.clear();
            out = kPrompt;
        } else if(type == kTypeClose) {
            open_ = false;
            line_.clear();
            // Leaving the session also ends a running test program, so the next session starts at
            // the shell.
            program_end_locked();
        } else if(open_) {
            // Bytes that follow the line "exit" in the same frame are dropped. Data without an
            // open session is ignored and not counted as malformed.
            for(size_t i = 1; i < size && !close; i++) type_locked(data[i], out, close);
            if(close) open_ = false;
        }
    }
    if(!out.empty()) send_text(out);
    if(close) send_close();
}

void CliService::on_boot_sync() {
    // A co-processor that booted again has no session.
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
    line_.clear();
    program_end_locked();
}

// Handles one typed byte. Only a carriage return completes a line; a line feed matches no branch,
// so CR LF runs one line, not two.
void CliService::type_locked(uint8_t byte, std::string& out, bool& close) {
    if(byte == '\r') {
        out += "\r\n";
        const std::string line = line_;
        line_.clear();
        lines_.push(line);
        run_locked(line, out, close);
        // A test program takes the lines that follow without a prompt of the shell's.
        if(!close && program_ == Program::None) out += kPrompt;
    } else if(byte == 0x7F || byte == 0x08) {
        if(!line_.empty()) {
            line_.pop_back();
            // Steps back, overwrites the character with a space and steps back again. Nothing is
            // echoed when the line is empty, which keeps the prompt intact.
            out += "\b \b";
        }
    } else if(byte == 0x03) {
        line_.clear();
        out += std::string("^C") + kPrompt;
    } else if(byte >= 0x20 && byte < 0x7F && line_.size() < kLineMax) {
        line_ += static_cast<char>(byte);
        out += static_cast<char>(byte);
    }
}

// A running program gets the line first, even an empty one or "exit"; shell commands count only
// when none runs.
void CliService::run_locked(const std::string& line, std::string& out, bool& close) {
    if(program_ != Program::None) {
        program_line_locked(line, out);
        return;
    }
    if(line.empty()) return;
    if(line == "help") {
        out += "help          this list\r\ndevice_info   the co-processor's properties\r\n"
               "ble_per_test  the BLE packet-error-rate test program\r\n"
               "wifi_rf_test  the Wi-Fi packet-error-rate test program\r\n"
               "exit          close this session\r\n";
    } else if(line == "ble_per_test") {
        program_start_locked(Program::Ble, out);
    } else if(line == "wifi_rf_test") {
        program_start_locked(Program::Wifi, out);
    } else if(line == "device_info") {
        const LinkStats s = coprocessor->stats();
        const std::string installed = coprocessor->rom_loader().running_version();
        out += property("917_firmware", "k47-sim emulator");
        out += property("917_firmware_version", installed.empty() ? "(as shipped)" : installed);
        out += property("917_boots", std::to_string(s.boots));
        out += property("917_link_syncs", std::to_string(s.syncs));
        out += property("917_link_frames_in", std::to_string(s.frames_in));
        out += property("917_link_frames_out", std::to_string(s.frames_out));
        out += property("917_cli_sessions", std::to_string(sessions_));
    } else if(line == "exit") {
        close = true;
    } else {
        out += "Unknown command: " + line + "\r\n";
    }
}

// Splits text into messages of at most 63 bytes: 150 bytes leave as 63, 63 and 24, with first
// bytes 0xBF, 0xBF and 0x98.
void CliService::send_text(const std::string& text) {
    for(size_t at = 0; at < text.size(); at += kDataMax) {
        const size_t n = std::min(kDataMax, text.size() - at);
        std::vector<uint8_t> message{static_cast<uint8_t>(kTypeData << 6 | n)};
        message.insert(message.end(), text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + n));
        coprocessor->send(channel(), message);
    }
}

void CliService::send_close() {
    coprocessor->send(channel(), std::vector<uint8_t>{static_cast<uint8_t>(kTypeClose << 6)});
}

bool CliService::session_open() {
    std::lock_guard<std::mutex> lk(m_);
    return open_;
}

uint64_t CliService::sessions() {
    std::lock_guard<std::mutex> lk(m_);
    return sessions_;
}

uint64_t CliService::malformed() {
    std::lock_guard<std::mutex> lk(m_);
    return malformed_;
}

std::vector<std::string> CliService::lines() {
    std::lock_guard<std::mutex> lk(m_);
    return lines_.snapshot();
}

std::shared_ptr<CliService> cli_service_make() { return std::make_shared<CliService>(); }

}  // namespace sim::coprocessor
