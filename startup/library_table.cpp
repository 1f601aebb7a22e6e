/*
 * Ties each script library to a row of one constant table: a name, an init function and a free
 * function. Code that walks the table needs no knowledge of single libraries, since the function
 * pointers in a column share one signature. A null third field means the library has no cleanup to
 * run through the table, so a caller must test it before calling. The array bound is fixed: one
 * row more than LIBRARY_REGISTRY_ROWS does not compile, while one row fewer compiles and leaves a
 * last entry whose name and functions are null.
 */
#include "startup/library_table.h"

#include "pictures/bgpic.h"
#include "display/brush_lib.h"
#include "display/display_lib.h"
#include "display/graphics_lib.h"
#include "display/layers_lib.h"
#include "draw/draw_lib.h"
#include "draw/palette.h"
#include "events/event_lib.h"
#include "events/console_lib.h"
#include "events/icon_lib.h"
#include "events/joystick_lib.h"
#include "events/menu_lib.h"
#include "events/requester_lib.h"
#include "events/time_lib.h"
#include "files/dos_lib.h"
#include "fx/transitionfx_lib.h"
#include "libs/arexx_lib.h"
#include "libs/locale_lib.h"
#include "libs/math_lib.h"
#include "libs/memblock_lib.h"
#include "libs/serial_lib.h"
#include "libs/string_lib.h"
#include "libs/system_errors.h"
#include "libs/system_lib.h"
#include "libs/table_lib.h"
#include "media/anim_lib.h"
#include "media/moveobject_lib.h"
#include "media/sound_lib.h"
#include "media/sprite_lib.h"
#include "media/video_lib.h"
#include "net/network_lib.h"
#include "plugins/plugin_lib.h"
#include "runtime/object_library.h"
#include "serialize/serializer.h"
#include "text/text_lib.h"

namespace {

// Gives dos_free_all the void, one-argument form that the free column stores, handing the VM
// through unchanged. Nothing is returned, so the caller learns no outcome from it.
void dos_lib_free(VMState* vm) { dos_free_all(vm); }
// locale_free_all takes no argument, so its address cannot go in the free column directly. The VM
// parameter is left unnamed because it is ignored, and the cleanup does not depend on which VM is
// passed.
void locale_lib_free(VMState*) { locale_free_all(); }

}  // namespace

// Every row keeps its place; rows of libraries this program does not contain yet have
// a null init and are passed over at registration.
const LibraryEntry g_library_registry[LIBRARY_REGISTRY_ROWS] = {
    {"string", string_lib_init, nullptr},
    {"math", math_lib_init, nullptr},
    {"graphics", graphics_lib_init, graphics_lib_free},
    {"draw", draw_lib_init, draw_lib_free},
    {"moveobject", moveobject_lib_init, nullptr},
    {"dos", dos_lib_init, dos_lib_free},
    {"event", event_lib_init, event_shutdown},
    {"system", system_lib_init, sys_free_error_handler},
    {"layers", layers_lib_init, layers_lib_free},
    {"text", text_lib_init, text_free_all},
    {"anim", anim_lib_init, anim_lib_free},
    {"display", display_lib_init, display_lib_free},
    {"sound", sound_lib_init, sound_lib_free},
    {"brush", brush_lib_init, brush_lib_free},
    {"bgpic", bgpic_lib_init, bgpic_free_all},
    {"transitionfx", transitionfx_lib_init, nullptr},
    {"sprite", sprite_lib_init, sprite_lib_free},
    {"memblock", memblock_lib_init, memblocks_free_all},
    {"vectorgraphics", vectorgraphics_lib_init, vectorgraphics_lib_free},
    {"icon", icon_lib_init, icon_lib_free},
    {"palette", palette_lib_init, palette_lib_free},
    {"serial", serial_lib_init, serial_lib_free},
    {"network", network_lib_init, network_lib_free},
    {"video", video_lib_init, video_lib_free},
    {"console", console_lib_init, console_exit},
    {"object", object_lib_init, nullptr},
    {"serialize", serialize_lib_init, nullptr},
    {"requester", requester_lib_init, nullptr},
    {"time", time_lib_init, time_lib_free},
    {"locale", locale_lib_init, locale_lib_free},
    {"table", table_lib_init, nullptr},
    {"plugin", plugin_lib_init, nullptr},
    {"menu", menu_lib_init, menu_lib_free},
    {"joystick", joystick_lib_init, joystick_lib_free},
    {"arexx", arexx_lib_init, nullptr},
};
