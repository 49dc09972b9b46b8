// The asset routes ("/api/assets/upload"): a file streamed into
// "/ext/assets/<app_id>/", and an application's asset folder removed.
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

// Handles uploads and removals of application assets under one URI, told apart by method. An
// upload is decided when the headers arrive, so its body can go to storage as it comes in, while a
// removal runs on the complete request. Both take their names from the query and check them before
// using the resulting path. The allocated handler list is the context that the two callbacks at
// the end pass to the dispatcher.
#define TAG "HttpAssets"

namespace {

// A name variable of 1 to 31 characters with no NUL decoded inside it.
bool asset_name(struct mg_http_message* hm, const char* var, char* out, size_t size) {
    if(hm->query.len == 0) return false;
    const int n = mg_http_get_var(&hm->query, var, out, size);
    // mg_http_get_var returns the decoded length, so "a%00b" gives 3 while strlen gives 1, and the
    // name is refused. Without this the path would silently end at the NUL.
    return n > 0 && strlen(out) == (size_t)n;
}


// Returns false without replying when the path goes on after the route. Otherwise it replies
// itself on a refusal and leaves the rest to the streaming helper.
bool assets_upload_hdr(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    char app_id[HTTP_ASSET_NAME_SIZE];
    char file[HTTP_ASSET_NAME_SIZE];
    if(!asset_name(hm, "app_id", app_id, sizeof(app_id)) || !asset_name(hm, "file", file, sizeof(file))) {
        VEXA_LOG_I(TAG, "Upload len = %u path = -", (unsigned)hm->body.len);
        http_reply_error(c, 400, "Bad Request");
        http_conn_stop_at_headers(c, hm);
        return true;
    }
    VexaString* path = vexa_string_alloc_printf("%s/%s/%s", HTTP_ASSETS_ROOT, app_id, file);
    // The path is built before this check so that the log can show what was refused. A missing
    // name answers 400, but an unacceptable one answers 500, like a file that cannot be opened.
    if(!http_asset_name_is_sane(app_id) || !http_asset_name_is_sane(file)) {
        VEXA_LOG_I(TAG, "Upload len = %u path = %s", (unsigned)hm->body.len, vexa_string_get_cstr(path));
        vexa_string_free(path);
        http_reply_error(c, 500, "Failed to open file for writing");
        http_conn_stop_at_headers(c, hm);
        return true;
    }
    const bool done = http_storage_stream_to_file(c, hm, vexa_string_get_cstr(path), TAG, "Upload");
    vexa_string_free(path);
    return done;
}

bool assets_delete(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    char app_id[HTTP_ASSET_NAME_SIZE];
    // An empty app_id must not get through: the path would then be the assets root, and the
    // recursive removal would take the folders of all applications.
    if(!asset_name(hm, "app_id", app_id, sizeof(app_id)) || !http_asset_name_is_sane(app_id)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    VexaString* path = vexa_string_alloc_printf("%s/%s", HTTP_ASSETS_ROOT, app_id);
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool by_long_name = http_storage_names_by_long_name(storage, vexa_string_get_cstr(path));
    // The && keeps the removal from running unless the name check has accepted the path; either
    // failure ends in the same 400.
    const bool removed = by_long_name && storage_simply_remove_recursive(storage, vexa_string_get_cstr(path));
    vexa_record_close(RECORD_STORAGE);
    vexa_string_free(path);
    if(removed) http_reply_ok(c);
    else http_reply_error(c, 400, "Bad Request");
    return true;
}

const HttpHandler handlers_assets[] = {
    {.uri = "upload", .method = "POST", .type = HttpHandlerCustom, .on_headers = assets_upload_hdr},
    {.uri = "upload", .method = "DELETE", .type = HttpHandlerCustom, .on_request = assets_delete},
};

}  // namespace

extern "C" {

// Creates the assets root up front. The zeroed list is owned by the caller until
// http_api_assets_free.
void* http_api_assets_alloc(void) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, HTTP_ASSETS_ROOT);
    vexa_record_close(RECORD_STORAGE);
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_assets, sizeof(handlers_assets) / sizeof(handlers_assets[0]));
    return list;
}

void http_api_assets_free(void* context) {
    free(context);
}

bool http_api_assets_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

bool http_api_assets_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_headers(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

}  // extern "C"
