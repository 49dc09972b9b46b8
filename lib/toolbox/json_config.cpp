#include "json_config.h"

#include "json_config_i.h"
#include "json_depth.h"

#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

// A fresh empty object that will be written at free: the file heals itself.
JsonConfigStatus json_config_start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    vexa_check(inst->root);
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

#define TAG "JsonConfig"

// "/data" is the calling service's own folder: the log says whose, since several services
// keep a file of the same name there.
void json_config_log_replaced(const JsonConfig* inst, const char* reason) {
    const char* path = inst->file_path;
    const bool own = strncmp(path, "/data", 5) == 0 && (path[5] == '\0' || path[5] == '/');
    if(own) {
        VEXA_LOG_E(TAG, "Settings file %s of %s %s: replaced", path,
            vexa_thread_get_appid(vexa_thread_get_current_id()), reason);
    } else {
        VEXA_LOG_E(TAG, "Settings file %s %s: replaced", path, reason);
    }
}

// The file's text into the instance; anything unusable starts an empty document that is
// written back at free, so the file heals (and the log says so).
JsonConfigStatus json_config_load(JsonConfig* inst) {
    char* raw = nullptr;
    size_t size = 0;
    const JsonConfigFileRead read = json_config_file_read(inst->file_path, JSON_CONFIG_FILE_SIZE_MAX, &raw, &size);
    const std::unique_ptr<char, decltype(&std::free)> text(raw, &std::free);
    switch(read) {
    case JsonConfigFileReadOk:
        break;
    case JsonConfigFileReadMissing:
        return json_config_start_empty(inst);
    case JsonConfigFileReadTooLarge: {
        // Unreadable for us, so as broken as bad syntax: it heals the same way.
        char reason[48];
        snprintf(reason, sizeof(reason), "is above the limit of %u bytes", JSON_CONFIG_FILE_SIZE_MAX);
        json_config_log_replaced(inst, reason);
        return json_config_start_empty(inst);
    }
    case JsonConfigFileReadError:
        return JsonConfigStatusError;
    }
    if(size == 0) {
        json_config_log_replaced(inst, "is empty");
        return json_config_start_empty(inst);
    }
    if(!json_depth_within(text.get(), size, JSON_DEPTH_LIMIT)) {
        // Broken for us: parsing it would overrun the reading thread's stack.
        char reason[48];
        snprintf(reason, sizeof(reason), "nests deeper than %u levels", JSON_DEPTH_LIMIT);
        json_config_log_replaced(inst, reason);
        return json_config_start_empty(inst);
    }
    cJSON* root = cJSON_ParseWithLength(text.get(), size);
    // Only an object holds settings; anything else is as broken as bad syntax.
    if(!cJSON_IsObject(root)) {
        json_config_log_replaced(inst, root ? "holds no object" : "is not valid JSON");
        cJSON_Delete(root);
        VEXA_LOG_E(TAG, "Settings file %s is not a JSON object: replaced", inst->file_path);
        return json_config_start_empty(inst);
    }
    inst->root = root;
    return JsonConfigStatusOk;
}

cJSON* json_config_document(JsonConfig* inst, const char* key) {
    vexa_check(inst);
    vexa_check(key);
    vexa_check(inst->root, "JsonConfig has no document");
    return inst->root;
}

void json_config_replace(JsonConfig* inst, const char* key, cJSON* item) {
    cJSON* root = json_config_document(inst, key);
    vexa_check(item);
    cJSON_DeleteItemFromObjectCaseSensitive(root, key);
    cJSON_AddItemToObject(root, key, item);
    inst->write_pending = true;
}

JsonConfigStatus json_config_save(JsonConfig* inst) {
    char* text = cJSON_Print(inst->root);
    // No text (out of memory) leaves the file empty, as an empty document would.
    const bool written = json_config_file_write(inst->file_path, text ? text : "", text ? strlen(text) : 0);
    if(text) cJSON_free(text);
    return written ? JsonConfigStatusOk : JsonConfigStatusError;
}

} // namespace

void json_config_init(void) {
    // In the firmware image these are the firmware heap's (the image redirects them).
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}

JsonConfig* json_config_alloc(void) {
    auto* inst = static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
    vexa_check(inst);
    return inst;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    vexa_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(inst->write_pending && inst->root) status = json_config_save(inst);
    free(inst->file_path);
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    vexa_check(inst);
    vexa_check(file_path);
    vexa_check(!inst->file_path, "JsonConfig opened twice");
    inst->file_path = strdup(file_path);
    vexa_check(inst->file_path);
    // Never kept open between open and free, so services do not hold each other's files.
    return json_config_load(inst);
}

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default) {
    vexa_check(val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json_config_document(inst, key), key);
    if(cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default) {
    vexa_check(val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json_config_document(inst, key), key);
    if(cJSON_IsNumber(item)) {
        *val = (float)item->valuedouble;
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_number(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, VexaString* val, const char* val_default) {
    vexa_check(val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json_config_document(inst, key), key);
    if(cJSON_IsString(item) && item->valuestring) {
        vexa_string_set_str(val, item->valuestring);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_str(inst, key, val_default);
        vexa_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    json_config_replace(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    json_config_replace(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    vexa_check(val);
    json_config_replace(inst, key, cJSON_CreateString(val));
    return JsonConfigStatusOk;
}

namespace {

// One value read from a file opened just for it: a file that cannot be opened gives the
// default without writing anything.
template <typename T>
JsonConfigStatus json_config_read_single(
    const char* file_path,
    const char* key,
    T* val,
    const T* val_default,
    JsonConfigStatus (*read)(JsonConfig*, const char*, T*, const T*)) {
    vexa_check(val);
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if(status == JsonConfigStatusError) {
        if(val_default) *val = *val_default;
    } else {
        status = read(inst, key, val, val_default);
    }
    json_config_free(inst);
    return status;
}

} // namespace

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default) {
    return json_config_read_single(file_path, key, val, val_default, json_config_read_int);
}

JsonConfigStatus json_config_read_single_number(
    const char* file_path,
    const char* key,
    float* val,
    const float* val_default) {
    return json_config_read_single(file_path, key, val, val_default, json_config_read_number);
}

namespace {

template <typename Write>
JsonConfigStatus json_config_write_single(const char* file_path, Write write) {
    JsonConfig* inst = json_config_alloc();
    if(json_config_open(inst, file_path) == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    write(inst);
    return json_config_free(inst);
}

} // namespace

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    return json_config_write_single(file_path, [&](JsonConfig* inst) { json_config_write_int(inst, key, val); });
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val) {
    return json_config_write_single(file_path, [&](JsonConfig* inst) { json_config_write_number(inst, key, val); });
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val) {
    return json_config_write_single(file_path, [&](JsonConfig* inst) { json_config_write_str(inst, key, val); });
}
