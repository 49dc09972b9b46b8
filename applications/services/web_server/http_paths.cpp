// The rules every path or name taken from a request passes before it is joined to a folder
// of the card: shared by the storage, asset and display routes.
#include "web_server_i.h"

#include <cstring>

extern "C" {

bool http_storage_path_is_sane(const char* path) {
    if(strlen(path) >= HTTP_STORAGE_PATH_SIZE) return false;
    if(strncmp(path, "/ext", 4) != 0 || (path[4] != '\0' && path[4] != '/')) return false;
    return mg_path_is_sane(path);
}

bool http_asset_name_is_sane(const char* name) {
    return name[0] != '\0' && strlen(name) < HTTP_ASSET_NAME_SIZE && mg_path_is_sane(name) &&
           strchr(name, '/') == nullptr && strcmp(name, ".") != 0;
}

bool http_asset_path_is_sane(const char* path) {
    return mg_path_is_sane(path) && path[0] != '/' && strcmp(path, ".") != 0;
}

}  // extern "C"
