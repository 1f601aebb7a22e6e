#include "startup/library_table.h"

#include "files/dos_lib.h"
#include "libs/locale_lib.h"
#include "libs/math_lib.h"
#include "libs/memblock_lib.h"
#include "libs/string_lib.h"
#include "libs/system_lib.h"
#include "libs/table_lib.h"
#include "plugins/plugin_lib.h"
#include "runtime/object_library.h"
#include "serialize/serializer.h"

// Every row keeps its place; rows of libraries this program does not contain yet have
// a null init and are passed over at registration.
const LibraryEntry g_library_registry[LIBRARY_REGISTRY_ROWS] = {
    {"string", string_lib_init},    {"math", math_lib_init},       {"graphics", nullptr},
    {"draw", nullptr},      {"moveobject", nullptr}, {"dos", dos_lib_init},
    {"event", nullptr},     {"system", system_lib_init},     {"layers", nullptr},
    {"text", nullptr},      {"anim", nullptr},       {"display", nullptr},
    {"sound", nullptr},     {"brush", nullptr},      {"bgpic", nullptr},
    {"transitionfx", nullptr}, {"sprite", nullptr},  {"memblock", memblock_lib_init},
    {"vectorgraphics", nullptr}, {"icon", nullptr},  {"palette", nullptr},
    {"serial", nullptr},    {"network", nullptr},    {"video", nullptr},
    {"console", nullptr},   {"object", object_lib_init},     {"serialize", serialize_lib_init},
    {"requester", nullptr}, {"time", nullptr},       {"locale", locale_lib_init},
    {"table", table_lib_init},     {"plugin", plugin_lib_init},     {"menu", nullptr},
    {"joystick", nullptr},  {"arexx", nullptr},
};
