/*
 * Pins the order of the library registry: row i of g_library_registry must carry the i-th name of
 * a fixed list, so moving, renaming or adding a row fails until the list follows.
 */
#include "startup/library_table.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(LibraryTable, KeepsTheRegistrationOrder)
{
    const char* const order[] = {"string", "math", "graphics", "draw", "moveobject", "dos", "event",
                                 "system", "layers", "text", "anim", "display", "sound", "brush",
                                 "bgpic", "transitionfx", "sprite", "memblock", "vectorgraphics",
                                 "icon", "palette", "serial", "network", "video", "console", "object",
                                 "serialize", "requester", "time", "locale", "table", "plugin", "menu",
                                 "joystick", "arexx"};
    // Equal lengths keep order[i] in range, since the loop below is bounded by the registry's row
    // count.
    static_assert(sizeof(order) / sizeof(order[0]) == LIBRARY_REGISTRY_ROWS);
    for (int i = 0; i < LIBRARY_REGISTRY_ROWS; ++i) EXPECT_STREQ(g_library_registry[i].name, order[i]) << i;
}
