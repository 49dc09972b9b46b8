// The loader's synchronous requests: each waits until the loader thread has served it.
#include "loader_i.h"

#include "core/check.h"

namespace {

// Must not be called on the loader thread, which would wait for itself. The put blocks while the
// single queue slot is taken. Pointers inside the message stay valid because the caller is held
// here until they have been used.
void loader_send(Loader* loader, LoaderMessage* message) {
    vexa_check(loader);
    // Created locked before the message is queued, as the loader may answer at once.
    message->api_lock = vexa_api_lock_alloc_locked();
    vexa_check(vexa_message_queue_put(loader->queue, message, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(message->api_lock);
}

// `application_name` is null for the types that do not use it.
bool loader_send_bool(Loader* loader, LoaderMessageType type, VexaString* application_name) {
    bool result = false;
    LoaderMessage message = {};
    message.type = type;
    message.application_name = application_name;
    message.bool_value = &result;
    loader_send(loader, &message);
    return result;
}

}  // namespace

extern "C" {

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, VexaString* error_message) {
    // Checked on the caller's thread, so the crash points at the caller rather than at the loader.
    vexa_check(name);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    message.start = {name, args, error_message};
    message.status_value = &status;
    loader_send(loader, &message);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    loader_send(loader, &message);
    return status;
}

bool loader_is_locked(Loader* loader) {
    return loader_send_bool(loader, LoaderMessageTypeIsLocked, nullptr);
}

bool loader_get_application_name(Loader* loader, VexaString* name) {
    vexa_check(name);
    return loader_send_bool(loader, LoaderMessageTypeGetApplicationName, name);
}

// Sends no message: the hub is set before the record is created and stays the same, so reading it
// needs no turn on the loader thread.
VexaPubSub* loader_get_pubsub(Loader* loader) {
    vexa_check(loader);
    return loader->pubsub;
}

}  // extern "C"
