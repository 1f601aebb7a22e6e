// The rows of plugin object types in the monitor text: a name longer than 20 characters
// shows its first 19, one of 20 fills the column, a shorter one is padded to 20; each is
// followed at once by its count.
#include "startup/resource_monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/object_registry.h"

namespace {

ObjectHeader* g_long_objects = nullptr;
ObjectHeader* g_exact_objects = nullptr;
ObjectHeader* g_short_objects = nullptr;

TEST(ResourceMonitor, PluginTypeRowsAreCutOrPaddedTo20Columns) {
    int32_t long_type = 0, exact_type = 0, short_type = 0;
    ASSERT_EQ(objreg_register_type(&g_long_objects, "ABCDEFGHIJKLMNOPQRSTUVWXY", nullptr, &long_type, 0), 0);
    ASSERT_EQ(objreg_register_type(&g_exact_objects, "ABCDEFGHIJKLMNOPQRST", nullptr, &exact_type, 0), 0);
    ASSERT_EQ(objreg_register_type(&g_short_objects, "Widgets", nullptr, &short_type, 0), 0);
    ObjectHeader a{static_cast<uint32_t>(short_type), {1, nullptr}, nullptr, nullptr};
    ObjectHeader b{static_cast<uint32_t>(short_type), {2, nullptr}, nullptr, &a};
    ObjectHeader c{static_cast<uint32_t>(long_type), {1, nullptr}, nullptr, nullptr};
    g_short_objects = &b;
    g_long_objects = &c;
    EXPECT_EQ(resmon_plugin_type_count(), 3);
    const std::string text = resmon_format();
    const std::string tail = "ABCDEFGHIJKLMNOPQRS1\nABCDEFGHIJKLMNOPQRST0\nWidgets             2\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.substr(0, 22), "Anims               0\n");
    g_short_objects = g_long_objects = nullptr;
    objreg_free_all(nullptr);
}

}  // namespace
