/**
 * @file json_config.h
 * Small settings kept in a JSON file holding one object of top-level keys. Reads answer
 * with a default for what is missing or mistyped and store that default; the file is
 * written back when the instance is freed if anything changed, so a broken file heals.
 */
#pragma once

#include "core/string.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    /** The file was empty or not a JSON object, or the key was absent or of another type. */
    JsonConfigStatusMissing = 1,
    /** Opening or reading the file failed, or the write-back failed. */
    JsonConfigStatusError = 2,
} JsonConfigStatus;

/** Settings files above this size are refused, never read into memory. */
#define JSON_CONFIG_FILE_SIZE_MAX 16384u

JsonConfig* json_config_alloc(void);

/** Writes back if anything changed, frees everything; the write-back status (Ok when none). */
JsonConfigStatus json_config_free(JsonConfig* inst);

/**
 * Reads the file, creating it empty when missing. After Error the instance holds no
 * document and may only be freed.
 */
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

/** The value when the key holds a number; else Missing, and a given default is stored and returned. */
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default);

/** The value when the key holds a string; else Missing, and a given default is stored and returned. */
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, VexaString* val, const char* val_default);

/** Replace the key's item; always Ok. */
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);

/**
 * One-shot reads on their own instance: on Error the default (if any) is handed out and
 * the file left alone; otherwise the read's status, and a used default is saved.
 */
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_single_number(
    const char* file_path,
    const char* key,
    float* val,
    const float* val_default);

/** One-shot writes: Error when the file cannot be read, else the write-back's status. */
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val);

#ifdef __cplusplus
}
#endif
