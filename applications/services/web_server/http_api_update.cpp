// The update route ("/api/update"): an update package (a tar) streamed into
// "/ext/update/upload.tar", unpacked into "/ext/update/<name>", its manifest
// checked, the pointer file written and the boot mode set to Update; the
// device resets once the reply has gone and the connection is closed. One
// upload at a time: a second one while the first runs gets 409.
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <storage.h>
#include <toolbox/path_string.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_config.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "web_server_i.h"

#define TAG "HttpUpdate"

namespace {

constexpr uint32_t kRebootDelayMs = 100;

struct HttpUpdateHandlerCtx {
    Storage* storage;
    VexaString* package_name_param;
    VexaString* temp_tar_path;
    VexaString* final_staging_path;
    VexaString* manifest_full_path;
    void* temp_tar_file_handle;  // the file-system adapter's handle
    size_t total_file_size;
    size_t received_file_size;
    bool file_fully_received;
    bool reboot_initiated;
    bool staging_dir_created;
    struct UpdateJob* job;  // once the package is whole: its unpacking and check
    bool replied;
};

// The connection whose upload runs; only "WebSrv" touches it.
unsigned long upload_in_progress;

void update_close_file(HttpUpdateHandlerCtx* ctx) {
    if(ctx->temp_tar_file_handle) http_fs_get()->cl(ctx->temp_tar_file_handle);
    ctx->temp_tar_file_handle = nullptr;
}

// Ends the request with `code` and drains the connection.
void update_fail(struct mg_connection* c, int code, const char* text) {
    http_reply_error(c, code, text);
    c->is_draining = 1;
}

// The package's unpacking, checking and, when it fails, the removal of what was unpacked run on
// a thread of their own, so the poll loop goes on serving (a package of many small files takes
// the card a while). The thread reports through a wake-up of the connection; a connection that
// closes first leaves the job to finish and clean up alone.
enum UpdateJobState : int { UpdateJobRunning, UpdateJobDone, UpdateJobAbandoned };

struct UpdateJob {
    unsigned long conn_id;
    VexaString* temp_tar_path;
    VexaString* staging;
    VexaString* manifest;
    // What the thread found: 0 and the staging folder kept, or the error reply.
    int code;
    VexaString* text;
    bool staging_kept;
    std::atomic<int> state;
};

// Jobs' threads, each freed by a later upload once it has stopped (a thread that has just said
// it is done may still be on its way out); only "WebSrv" touches them. A job runs while the
// flag is set: its thread clears it last.
VexaThread* update_workers[2];
std::atomic<bool> update_job_active{false};

// Frees the threads that have stopped; false when no slot is left for another.
bool update_workers_reap(void) {
    bool room = false;
    for(VexaThread*& worker : update_workers) {
        if(worker != nullptr && vexa_thread_get_state(worker) == VexaThreadStateStopped) {
            vexa_thread_free(worker);
            worker = nullptr;
        }
        room = room || worker == nullptr;
    }
    return room;
}

void update_job_free(UpdateJob* job) {
    vexa_string_free(job->temp_tar_path);
    vexa_string_free(job->staging);
    vexa_string_free(job->manifest);
    vexa_string_free(job->text);
    job->~UpdateJob();
    free(job);
}

void update_job_fail(UpdateJob* job, int code, const char* text) {
    job->code = code;
    vexa_string_set_str(job->text, text);
}

// Steps 2 to 5 of the completion: staging folder, unpack, manifest, check. False with the
// job's error set.
bool update_job_check(UpdateJob* job, Storage* storage) {
    const char* staging = vexa_string_get_cstr(job->staging);
    if(storage_common_exists(storage, staging)) {
        VEXA_LOG_I(TAG, "Cleaning up directory recursively: %s", staging);
        storage_simply_remove_recursive(storage, staging);
    }
    if(!storage_simply_mkdir(storage, staging)) {
        VEXA_LOG_E(TAG, "Failed to create package directory: %s", staging);
        update_job_fail(job, 500, "Failed to create package directory for update.");
        return false;
    }
    job->staging_kept = true;

    TarArchive* archive = tar_archive_alloc(storage);
    TarArchiveResult result = TarArchiveResultOk;
    bool unpacked = false;
    if(!tar_archive_open(archive, vexa_string_get_cstr(job->temp_tar_path), TarOpenModeRead)) {
        VEXA_LOG_E(TAG, "Failed to open TAR file %s", vexa_string_get_cstr(job->temp_tar_path));
        result = TarArchiveResultWriteFailed;
    } else {
        tar_archive_set_entry_limit(archive, HTTP_UPDATE_ENTRIES_MAX);
        unpacked = tar_archive_unpack_to(archive, staging, nullptr);
        result = tar_archive_get_result(archive);
        if(!unpacked) VEXA_LOG_E(TAG, "Failed to unpack TAR contents to %s", staging);
    }
    tar_archive_free(archive);
    if(!unpacked) {
        // A package the card could have taken, but not as it is: the peer's fault, said so.
        if(result == TarArchiveResultTooManyEntries) {
            VexaString* text = vexa_string_alloc_printf("Update package has more than %u entries",
                                                        (unsigned)HTTP_UPDATE_ENTRIES_MAX);
            update_job_fail(job, 400, vexa_string_get_cstr(text));
            vexa_string_free(text);
        } else if(result == TarArchiveResultBroken) {
            update_job_fail(job, 400, "Update package is broken: an entry is damaged or cut short.");
        } else {
            update_job_fail(job, 500, "Failed to unpack update TAR.");
        }
        return false;
    }

    vexa_string_printf(job->manifest, "%s/%s", staging, HTTP_UPDATE_MANIFEST_NAME);
    const char* manifest = vexa_string_get_cstr(job->manifest);
    if(!storage_file_exists(storage, manifest)) {
        VEXA_LOG_E(TAG, "Manifest file not found: %s", manifest);
        update_job_fail(job, 400, "Bad Request");
        return false;
    }
    VEXA_LOG_I(TAG, "Manifest found: %s", manifest);

    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation validation = update_config_load(config, manifest);
    update_config_free(config);
    if(validation != UpdateConfigValidationOK) {
        const char* text = update_config_validation_get_error_str(validation);
        VEXA_LOG_E(TAG, "Update package validation failed: %s (Code: %d)", text, (int)validation);
        VexaString* reply = vexa_string_alloc_printf("Update package validation failed: %s", text);
        update_job_fail(job, 400, vexa_string_get_cstr(reply));
        vexa_string_free(reply);
        return false;
    }
    VEXA_LOG_I(TAG, "Update package validation successful.");
    return true;
}

// What a failed or abandoned job leaves: the staging folder goes (on this thread, however many
// entries it holds).
void update_job_clean_staging(UpdateJob* job, Storage* storage) {
    if(!job->staging_kept) return;
    VEXA_LOG_I(TAG, "Cleaning up staging directory: %s", vexa_string_get_cstr(job->staging));
    storage_simply_remove_recursive(storage, vexa_string_get_cstr(job->staging));
    job->staging_kept = false;
}

int32_t update_job_run(void* context) {
    auto* job = static_cast<UpdateJob*>(context);
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    if(!update_job_check(job, storage)) update_job_clean_staging(job, storage);
    int running = UpdateJobRunning;
    if(job->state.compare_exchange_strong(running, UpdateJobDone)) {
        // The connection takes the job over at its wake-up (or at its close, if that comes first).
        vexa_record_close(RECORD_STORAGE);
        mg_wakeup(web_srv_get_mgr(), job->conn_id, nullptr, 0);
        update_job_active = false;
        return 0;
    }
    // Nobody waits for the answer any more: what the connection would have removed goes here.
    update_job_clean_staging(job, storage);
    const char* temp = vexa_string_get_cstr(job->temp_tar_path);
    if(storage_file_exists(storage, temp)) {
        VEXA_LOG_I(TAG, "Cleaning up temp file: %s", temp);
        storage_common_remove(storage, temp);
    }
    vexa_record_close(RECORD_STORAGE);
    update_job_free(job);
    update_job_active = false;
    return 0;
}

// Step 1 of the completion, and the job started.
void update_completion(struct mg_connection* c, HttpUpdateHandlerCtx* ctx) {
    VEXA_LOG_I(TAG, "File upload complete. Processing update package.");
    path_concat(HTTP_UPDATE_ROOT, vexa_string_get_cstr(ctx->package_name_param), ctx->final_staging_path);
    void* memory = calloc(1, sizeof(UpdateJob));
    auto* job = new(memory) UpdateJob();
    job->conn_id = c->id;
    job->temp_tar_path = vexa_string_alloc_set(ctx->temp_tar_path);
    job->staging = vexa_string_alloc_set(ctx->final_staging_path);
    job->manifest = vexa_string_alloc();
    job->text = vexa_string_alloc();
    job->state = UpdateJobRunning;
    ctx->job = job;
    VexaThread* worker = vexa_thread_alloc_ex(HTTP_UPDATE_THREAD_NAME, HTTP_UPDATE_THREAD_STACK, update_job_run, job);
    for(VexaThread*& slot : update_workers) {
        if(slot == nullptr) {
            slot = worker;
            break;
        }
    }
    update_job_active = true;
    vexa_thread_start(worker);
}

// "WebSrv": the job has ended; steps 6 and 7 of the completion, or its error reply.
void update_on_wakeup(struct mg_connection* c, void*, size_t) {
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(http_conn_ctx(c)->context);
    if(ctx == nullptr || ctx->job == nullptr || ctx->job->state.load() != UpdateJobDone || ctx->replied) return;
    UpdateJob* job = ctx->job;
    ctx->replied = true;
    ctx->staging_dir_created = job->staging_kept;
    if(job->code != 0) {
        update_fail(c, job->code, vexa_string_get_cstr(job->text));
        VEXA_LOG_E(TAG, "on_data: package handling failed.");
        return;
    }
    if(!update_config_write_pointer_file(ctx->storage, vexa_string_get_cstr(job->manifest))) {
        VEXA_LOG_E(TAG, "Failed to write update pointer file.");
        update_fail(c, 500, "Failed to finalize update configuration.");
        return;
    }
    VEXA_LOG_I(TAG, "Update pointer file written successfully.");
    web_server_arm_update();
    ctx->reboot_initiated = true;
    VEXA_LOG_I(TAG, "Reboot pending");
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    c->is_draining = 1;
}

void update_on_data(struct mg_connection* c, struct mg_iobuf* io) {
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(http_conn_ctx(c)->context);
    if(ctx != nullptr && ctx->job != nullptr) {
        io->len = 0;  // the package is whole and being checked: what else comes is dropped
        return;
    }
    if(ctx == nullptr || ctx->temp_tar_file_handle == nullptr) {
        if(io->len > 0) VEXA_LOG_E(TAG, "on_data: Context or file handle invalid/closed. Draining.");
        io->len = 0;
        c->is_draining = 1;
        return;
    }
    const size_t n = io->len;
    if(n == 0) return;
    VEXA_LOG_D(TAG, "on_data: Received %zu bytes. Total received: %zu / %zu", n, ctx->received_file_size + n,
               ctx->total_file_size);
    if(n > ctx->total_file_size - ctx->received_file_size) {
        VEXA_LOG_E(TAG, "on_data: Received more data than expected. Expected %zu, got %zu more.", ctx->total_file_size,
                   ctx->received_file_size + n - ctx->total_file_size);
        update_fail(c, 413, "Payload Too Large");
        update_close_file(ctx);
        io->len = 0;
        return;
    }
    const size_t written = http_fs_get()->wr(ctx->temp_tar_file_handle, io->buf, n);
    if(written != n) {
        VEXA_LOG_E(TAG, "on_data: Failed to write data to temp TAR file. Wrote %zu of %zu.", written, n);
        update_fail(c, 500, "Failed to save update package (write error).");
        update_close_file(ctx);
        io->len = 0;
        return;
    }
    io->len = 0;
    ctx->received_file_size += n;
    if(ctx->received_file_size < ctx->total_file_size) return;
    VEXA_LOG_I(TAG, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    update_close_file(ctx);
    ctx->file_fully_received = true;
    http_conn_ctx(c)->on_wakeup = update_on_wakeup;
    update_completion(c, ctx);
}

void update_on_close(struct mg_connection* c) {
    ConnectionContext* cc = http_conn_ctx(c);
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(cc->context);
    VEXA_LOG_D(TAG, "on_close");
    bool reboot = false;
    if(ctx) {
        update_close_file(ctx);
        int running = UpdateJobRunning;
        if(ctx->job && ctx->job->state.compare_exchange_strong(running, UpdateJobAbandoned)) {
            // Still unpacking or checking: the job removes the temporary tar and what it unpacked.
            VEXA_LOG_I(TAG, "on_close: the package is still being checked; its job cleans up");
        } else if(ctx->job) {
            ctx->staging_dir_created = ctx->job->staging_kept;
            update_job_free(ctx->job);
            ctx->job = nullptr;
        }
        const char* temp = vexa_string_get_cstr(ctx->temp_tar_path);
        if(ctx->job == nullptr && storage_file_exists(ctx->storage, temp)) {
            VEXA_LOG_I(TAG, "Cleaning up temp file: %s", temp);
            storage_common_remove(ctx->storage, temp);
        }
        if(ctx->job == nullptr && ctx->staging_dir_created && !ctx->reboot_initiated) {
            VEXA_LOG_I(TAG, "Cleaning up staging directory: %s", vexa_string_get_cstr(ctx->final_staging_path));
            storage_simply_remove_recursive(ctx->storage, vexa_string_get_cstr(ctx->final_staging_path));
        }
        reboot = ctx->reboot_initiated;
        vexa_string_free(ctx->package_name_param);
        vexa_string_free(ctx->temp_tar_path);
        vexa_string_free(ctx->final_staging_path);
        vexa_string_free(ctx->manifest_full_path);
        vexa_record_close(RECORD_STORAGE);
        free(ctx);
    }
    if(upload_in_progress == c->id) upload_in_progress = 0;
    memset(cc, 0, sizeof(*cc));
    if(reboot) {
        VEXA_LOG_I(TAG, "Rebooting device now after response sent and connection closed.");
        vexa_delay_ms(kRebootDelayMs);
        web_server_reset_device();
    }
}

// The package name from the query: 1 to 31 characters; absent, empty or longer gives the default.
// False for a name that fails the sanity test.
bool update_package_name(struct mg_http_message* hm, VexaString* out) {
    char name[HTTP_UPDATE_NAME_SIZE];
    const int n = hm->query.len ? mg_http_get_var(&hm->query, "name", name, sizeof(name)) : -1;
    if(n > 0 && strlen(name) == (size_t)n) {
        VEXA_LOG_I(TAG, "on_headers: Update package name from query: '%s'", name);
        // One name below the staging root: no separator, no dot step.
        if(!mg_path_is_sane(name) || strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0) return false;
        // Nor the package's own file: its staging folder would replace the package being read.
        VexaString* staging = vexa_string_alloc_printf("%s/%s", HTTP_UPDATE_ROOT, name);
        VexaString* a = vexa_string_alloc();
        VexaString* b = vexa_string_alloc();
        http_storage_canonical_path(vexa_string_get_cstr(staging), a);
        http_storage_canonical_path(HTTP_UPDATE_ROOT "/" HTTP_UPDATE_TEMP_NAME, b);
        const bool own = vexa_string_equal(a, b);
        vexa_string_free(b);
        vexa_string_free(a);
        vexa_string_free(staging);
        if(own) {
            VEXA_LOG_W(TAG, "on_headers: '%s' names the package's own file", name);
            return false;
        }
        vexa_string_set_str(out, name);
        return true;
    }
    vexa_string_set_str(out, HTTP_UPDATE_DEFAULT_NAME);
    VEXA_LOG_I(TAG, "on_headers: Update package name not provided, using default: '%s'", HTTP_UPDATE_DEFAULT_NAME);
    return true;
}

bool update_refuse(struct mg_connection* c, struct mg_http_message* hm, int code, const char* text) {
    http_reply_error(c, code, text);
    http_conn_stop_at_headers(c, hm);
    return true;
}

bool update_hdr(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    VEXA_LOG_I(TAG, "on_headers: Received update request for URI: %.*s", (int)hm->uri.len, hm->uri.ptr);
    // The last package's job may still be cleaning up after its connection went.
    const bool room = update_workers_reap();
    if(upload_in_progress != 0 || update_job_active || !room) {
        VEXA_LOG_W(TAG, "on_headers: another update upload is in progress");
        return update_refuse(c, hm, 409, "Update already in progress");
    }
    VexaString* name = vexa_string_alloc();
    const bool name_ok = update_package_name(hm, name);
    const size_t declared = mg_http_get_header(hm, "Transfer-Encoding") ? 0 : hm->body.len;
    int code = 0;
    const char* text = "Bad Request";
    if(!name_ok) {
        code = 400;
    } else if(declared == 0) {
        VEXA_LOG_W(TAG, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        code = 400;
    } else if(declared > HTTP_UPDATE_SIZE_MAX) {
        VEXA_LOG_E(TAG, "on_headers: File size %zu exceeds max %u.", declared, (unsigned)HTTP_UPDATE_SIZE_MAX);
        code = 413;
        text = "Payload Too Large";
    } else {
        VEXA_LOG_I(TAG, "on_headers: Expecting file of size: %zu bytes", declared);
    }
    if(code != 0) {
        vexa_string_free(name);
        return update_refuse(c, hm, code, text);
    }

    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(calloc(1, sizeof(HttpUpdateHandlerCtx)));
    ctx->storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    ctx->package_name_param = name;
    ctx->temp_tar_path = vexa_string_alloc_printf("%s/%s", HTTP_UPDATE_ROOT, HTTP_UPDATE_TEMP_NAME);
    ctx->final_staging_path = vexa_string_alloc();
    ctx->manifest_full_path = vexa_string_alloc();
    ctx->total_file_size = declared;
    ConnectionContext* cc = http_conn_ctx(c);
    cc->context = ctx;
    cc->on_close = update_on_close;
    upload_in_progress = c->id;

    if(!storage_dir_exists(ctx->storage, HTTP_UPDATE_ROOT) && !storage_simply_mkdir(ctx->storage, HTTP_UPDATE_ROOT)) {
        VEXA_LOG_E(TAG, "on_headers: Failed to create staging root directory: %s", HTTP_UPDATE_ROOT);
        return update_refuse(c, hm, 500, "Failed to create update staging directory.");
    }
    const char* temp = vexa_string_get_cstr(ctx->temp_tar_path);
    storage_common_remove(ctx->storage, temp);
    // Through the adapter: a path another connection writes is refused at once, never waited for.
    ctx->temp_tar_file_handle = http_fs_get()->op(temp, MG_FS_WRITE);
    if(ctx->temp_tar_file_handle == nullptr) {
        VEXA_LOG_E(TAG, "on_headers: Failed to open temp TAR file for writing: %s", temp);
        return update_refuse(c, hm, 500, "Failed to save update package (file open error).");
    }
    VEXA_LOG_I(TAG, "on_headers: Opened temp TAR file for writing: %s", temp);
    cc->raw.on_data = update_on_data;
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = nullptr;
    update_on_data(c, &c->recv);
    return true;
}

}  // namespace

extern "C" bool http_api_update_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm,
                                             void* context) {
    (void)context;
    return update_hdr(rest, c, hm, nullptr);
}
