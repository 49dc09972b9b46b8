/**
 * @file applications.h
 * The firmware's tables of services, applications and on-start hooks. The
 * tables themselves are generated at build time from the modules the build
 * has: a service or application that is not built yet has no row.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli_command.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvantaInternalApplicationFlagDefault = 0,
    OrvantaInternalApplicationFlagInsomniaSafe = 1,
} OrvantaInternalApplicationFlag;

typedef struct {
    VexaThreadCallback app;
    const char* name; /**< thread name or display name */
    const char* appid;
    size_t stack_size;
    OrvantaInternalApplicationFlag flags;
} OrvantaInternalApplication;

typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} OrvantaInternalCommandApplication;

typedef void (*OrvantaInternalOnStartHook)(void);

extern const OrvantaInternalApplication ORVANTA_SERVICES[];
extern const size_t ORVANTA_SERVICES_COUNT;

extern const OrvantaInternalApplication ORVANTA_SYSTEM_APPS[];
extern const size_t ORVANTA_SYSTEM_APPS_COUNT;

extern const OrvantaInternalApplication ORVANTA_APPS[];
extern const size_t ORVANTA_APPS_COUNT;

extern const OrvantaInternalApplication ORVANTA_DEBUG_APPS[];
extern const size_t ORVANTA_DEBUG_APPS_COUNT;

extern const OrvantaInternalApplication ORVANTA_SETTINGS_APPS[];
extern const size_t ORVANTA_SETTINGS_APPS_COUNT;

extern const OrvantaInternalOnStartHook ORVANTA_ON_SYSTEM_START[];
extern const size_t ORVANTA_ON_SYSTEM_START_COUNT;

/** The built-in commands, registered by the command registry. */
extern const OrvantaInternalCommandApplication ORVANTA_CLI_COMMANDS[];
extern const size_t ORVANTA_CLI_COMMANDS_COUNT;

/** The application started after the on-start hooks; empty in this build. */
extern const char ORVANTA_AUTORUN_APP_NAME[];

/** Starts every row of ORVANTA_SERVICES in table order, waiting for none. */
void orvanta_init_services(void);

#ifdef __cplusplus
}
#endif
