// The co-processor updater's reading of the ROM boot loader's text on any byte
// stream: the dialogue walked as the updater walks it (the state each prompt leads
// to, the Kermit sender started on a small image at the firmware prompt and fed the
// replies, the verdict read from what the transfer left), the input arriving in
// pieces whose sizes the first byte chooses, as the serial line delivers them. The
// same byte picks the image's kind and the probe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kermit.h"
#include "sl_updater_dialogue.h"

namespace {

struct Source {
    size_t left;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    const size_t n = size < s->left ? size : s->left;
    for(size_t i = 0; i < n; i++) buffer[i] = static_cast<uint8_t>(s->left - i);
    s->left -= n;
    return static_cast<int32_t>(n);
}

int32_t send(void*, const uint8_t*, size_t size) {
    return static_cast<int32_t>(size);
}

void check_c_string(const VexaString* s) {
    if(strlen(vexa_string_get_cstr(s)) != vexa_string_size(s)) abort();
}

struct Walk {
    Si917BootloaderState state;
    Si917BootloaderMode mode;
    bool nwp;
    bool over;
    VexaString* text;
    VexaString* version;
    kermit_t* kermit;
};

// One step of the updater's loop on the text held; the state each prompt leads to.
void step(Walk& w) {
    if(w.state == Si917BootloaderStateKermitSend) {
        if(!sl_updater_kermit_feed(w.kermit, w.text)) {
            w.over = true;
        } else if(!kermit_is_active(w.kermit)) {
            w.state = Si917BootloaderStateWaitInstall;
        }
        return;
    }
    const size_t before = vexa_string_size(w.text);
    const SlUpdaterPrompt prompt = sl_updater_read(w.text, w.state, w.mode, w.nwp, w.version);
    // A prompt found consumes the whole text; the probe's line keeps what follows it.
    if(prompt != SlUpdaterPromptNone && prompt != SlUpdaterPromptVersion && vexa_string_size(w.text) != 0) abort();
    if(prompt == SlUpdaterPromptNone && vexa_string_size(w.text) > before) abort();
    switch(prompt) {
    case SlUpdaterPromptNone: break;
    case SlUpdaterPromptEnterU: w.state = Si917BootloaderStateBoot; break;
    case SlUpdaterPromptVersion:
        check_c_string(w.version);
        if(strncmp(vexa_string_get_cstr(w.version), "BootLoader Version", 18) != 0) abort();
        if(strchr(vexa_string_get_cstr(w.version), '\r') != nullptr) abort();
        w.state = Si917BootloaderStateInstallSuccess;
        break;
    case SlUpdaterPromptMenu: w.state = Si917BootloaderStateChangeBaudRate; break;
    case SlUpdaterPromptBaudList: w.state = Si917BootloaderStateChangeBaudRateNewLeader; break;
    case SlUpdaterPromptBaudUpdated: w.state = Si917BootloaderStateSetImageType; break;
    case SlUpdaterPromptNextCommand: w.state = Si917BootloaderStateSetImageSlot; break;
    case SlUpdaterPromptImageNumber: w.state = Si917BootloaderStateKermitInit; break;
    case SlUpdaterPromptSendFirmware:
        w.state = Si917BootloaderStateKermitSend;
        if(!kermit_start(w.kermit, 2)) w.over = true;
        break;
    case SlUpdaterPromptInstallSuccess: w.state = Si917BootloaderStateInstallSuccess; break;
    case SlUpdaterPromptInstallFail: w.state = Si917BootloaderStateInstallFail; break;
    }
    if(w.state == Si917BootloaderStateInstallSuccess || w.state == Si917BootloaderStateInstallFail) w.over = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const uint8_t choice = data[0];
    const size_t piece = 1 + (choice >> 2) % 64;
    data++;
    size--;
    Source source{100};
    const kermit_io_t io = {read_source, send};
    Walk w{};
    w.state = Si917BootloaderStateInit;
    w.nwp = (choice & 1) != 0;
    w.mode = (choice & 2) != 0 ? Si917BootloaderModeProbe : Si917BootloaderModeDefault;
    w.text = vexa_string_alloc();
    w.version = vexa_string_alloc();
    w.kermit = kermit_alloc(&io, &source);
    for(size_t at = 0; at < size && !w.over;) {
        const size_t n = size - at < piece ? size - at : piece;
        // The receive handler keeps the text a C string: NULs are dropped.
        for(size_t i = 0; i < n; i++)
            if(data[at + i] != 0) vexa_string_push_back(w.text, static_cast<char>(data[at + i]));
        at += n;
        // The updater looks again at the text left after a step that changed the state.
        for(bool again = true; again && !w.over;) {
            const Si917BootloaderState before = w.state;
            step(w);
            check_c_string(w.text);
            again = w.state != before && w.state != Si917BootloaderStateChangeBaudRateNewLeader &&
                    vexa_string_size(w.text) != 0;
        }
    }
    kermit_free(w.kermit);
    vexa_string_free(w.version);
    vexa_string_free(w.text);
    return 0;
}
