// The input service's name texts, for the command's tests while the service is
// not part of this build.
#include "core/check.h"
#include "input.h"

extern "C" const char* input_get_key_name(InputKey key) {
    static const char* const names[InputKeyMAX] = {
        "InputKeyUp", "InputKeyDown", "InputKeyRight", "InputKeyLeft", "InputKeyOk", "InputKeyBack",
        "InputKeyStart", "InputKeyZolt", "InputKeyStatus", "InputKeyOff", "InputKeyApps", "InputKeySettings",
    };
    vexa_check(key < InputKeyMAX);
    return names[key];
}

extern "C" const char* input_get_type_name(InputType type) {
    static const char* const names[InputTypeMAX] = {
        "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
    };
    vexa_check(type < InputTypeMAX);
    return names[type];
}
