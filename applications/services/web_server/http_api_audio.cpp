// The audio routes ("/api/audio/..."): an asset sound played and stopped, the
// volume read and set.
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

namespace {

// Turns audio requests into calls on the web server's audio functions and their results into HTTP
// replies. Every handler first declines a path that continues beyond its route by returning false
// with nothing sent; from then on it sends exactly one reply and returns true. This helper returns
// true as well, so that a handler can refuse and leave in one statement. Bad parameters answer
// 400, and an audio service that cannot serve a stop or volume request answers 503.
bool bad_request(struct mg_connection* c) {
    http_reply_error(c, 400, "Bad Request");
    return true;
}

// A query variable of 1 to size - 1 characters with no NUL decoded inside it.
bool query_text(struct mg_http_message* hm, const char* name, char* out, size_t size) {
    if(hm->query.len == 0) return false;
    const int n = mg_http_get_var(&hm->query, name, out, size);
    // A missing, empty or too long value gives n of 0 or less. Comparing with strlen refuses
    // "a%00b", which decodes to 3 bytes but ends after 1 as a C string.
    return n > 0 && strlen(out) == (size_t)n;
}

bool audio_play(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    char app_id[HTTP_ASSET_NAME_SIZE];
    char path[HTTP_ASSET_NAME_SIZE];
    if(!query_text(hm, "app_id", app_id, sizeof(app_id)) || !query_text(hm, "path", path, sizeof(path))) {
        return bad_request(c);
    }
    // Both stay inside the application's asset folder.
    if(!http_asset_name_is_sane(app_id) || !http_asset_path_is_sane(path)) return bad_request(c);
    VexaString* file = vexa_string_alloc_printf("%s/%s/%s", HTTP_ASSETS_ROOT, app_id, path);
    const bool started = web_server_audio_play(vexa_string_get_cstr(file));
    vexa_string_free(file);
    // A sound that cannot be started answers 400 like a bad parameter, not 503 as in audio_stop.
    if(!started) return bad_request(c);
    http_reply_ok(c);
    return true;
}

bool audio_stop(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    if(web_server_audio_stop()) http_reply_ok(c);
    else http_reply_error(c, 503, "Service Unavailable");
    return true;
}

bool volume_read(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    float volume = 0;
    if(!web_server_audio_volume_get(&volume)) {
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    // Single precision and cut, not rounded: a volume set to 53 reads back as 52.
    const float percent = volume * 100.0f;
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n", (unsigned long)percent);
    return true;
}

bool volume_set(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    // Room for four characters: "100" and "0050" fit, while "00100" is too long and is refused by
    // query_text.
    char text[5];
    if(!query_text(hm, "volume", text, sizeof(text))) return bad_request(c);
    const unsigned value = http_query_percent(text);
    // http_query_percent reports text that is no percentage with a value this test must also
    // catch, so HTTP_QUERY_NOT_A_PERCENT has to stay above 100.
    if(value > 100) return bad_request(c);
    // The audio side works with a fraction, so 25 is passed on as 0.25 and 100 as 1.0.
    if(web_server_audio_volume_set((float)value / 100.0f)) http_reply_ok(c);
    else http_reply_error(c, 503, "Service Unavailable");
    return true;
}

const HttpHandler handlers_audio[] = {
    {.uri = "play", .method = "POST", .type = HttpHandlerCustom, .on_request = audio_play},
    {.uri = "play", .method = "DELETE", .type = HttpHandlerCustom, .on_request = audio_stop},
    {.uri = "volume", .method = "GET", .type = HttpHandlerCustom, .on_request = volume_read},
    {.uri = "volume", .method = "POST", .type = HttpHandlerCustom, .on_request = volume_set},
};

}  // namespace

extern "C" {

void* http_api_audio_alloc(void) {
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_audio, sizeof(handlers_audio) / sizeof(handlers_audio[0]));
    return list;
}

void http_api_audio_free(void* context) {
    // Frees only the list; the handler table is static.
    free(context);
}

}  // extern "C"
