// Icon objects (object type OBJTYPE_ICON): sets of images of different sizes, each
// optionally with a second "selected" look, one of them marked standard, plus the
// properties desktop icons carry (type, view mode, drawer geometry, stack size, default
// tool, tool types).
//
// The icon list is singly linked in creation order; images are kept sorted by width,
// then by depth. Everything here runs on the script thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct ImageSource;
struct PluginInfo;
struct UserTagList;
struct VMState;

// One look of an image: ARGB pixels (depth 32), palette indices with a palette (depth
// 1..8), or, for a vector image, a reference to its image source.
struct IconSlot {
    std::vector<uint32_t> argb;
    std::vector<uint8_t> pens;
    std::vector<uint32_t> palette;  // 256 entries for palette slots
    int32_t depth = 32;
    int32_t transparent_pen = -1;
    ImageSource* source = nullptr;  // vector images only; one reference held
    IconSlot() = default;
    IconSlot(const IconSlot&) = delete;
    IconSlot& operator=(const IconSlot&) = delete;
    IconSlot(IconSlot&& other) noexcept;
    IconSlot& operator=(IconSlot&& other) noexcept;
    ~IconSlot();
};

enum : int32_t { ICONIMG_PIXELS = 0, ICONIMG_VECTOR = 1 };

struct IconImage {
    int32_t kind = ICONIMG_PIXELS;
    int32_t width = 0, height = 0;
    int32_t standard = 0;
    IconSlot normal;
    std::optional<IconSlot> selected;
};

struct IconProps {
    int32_t type = 0, view_mode = 0, view_all = 0;
    int32_t icon_x = 0, icon_y = 0, drawer_x = 0, drawer_y = 0, drawer_width = 0, drawer_height = 0;
    int32_t stack_size = 0;
    std::optional<std::string> default_tool;
    std::vector<std::string> tool_types;
};

struct Icon {
    ObjectHeader header;  // type OBJTYPE_ICON, id, user data, next
    std::vector<IconImage> images;
    IconProps props;
    std::string format_name;
    PluginInfo* loader = nullptr;  // the icon plugin that read it, or null
};

constexpr const char* kIconFormatName = "Glimmerix Icon";
constexpr int32_t ICNFMT_GLIMMERIX = 0;
constexpr int kIconMaxToolTypes = 254;

extern ObjectHeader* g_icons;

// The icon with the id, or ERR_FINDARRAY / ERR_FINDICON (number recorded).
int icon_find(const ObjectId& id, Icon** out);
// Appends a new icon with the images (sorted), properties and format name. An id with
// neither number nor pointer becomes the automatic one (the record's address).
int icon_add(ObjectId* id, std::vector<IconImage> images, IconProps props, std::string format_name, Icon** out);
// Frees the icon of the id; not found: the find error.
int icon_free(VMState* vm, const ObjectId& id);
// Frees the icon of a number if there is one.
void icon_free_numbered(VMState* vm, int32_t number);
void icon_free_all(VMState* vm);

// Inserts the image into the sorted list after the checks of adding (1614, 1610, 1609,
// 1612); *place receives its 1-based place.
int icon_insert_image(std::vector<IconImage>* images, IconImage image, int* place);
// 1-based index: 1613 when there is no such image, 1055 for the only image.
int icon_remove_image(Icon* icon, int32_t index);
// 1-based index, 0 clears every mark; 1613 when there is no such image.
int icon_set_standard(Icon* icon, int32_t index);

// Saves the icon in the own format as a PNG picture; every image must be ARGB (1055).
int icon_save_own(const Icon& icon, const char* path, const char* adapter, UserTagList* user_tags);
// Reads an icon file (the own format through the image loaders, or an icon plugin); 1611 when the file
// exists but is not an icon, 1045 when it cannot be read.
// The loader list (null: the default) orders the own format ("inbuilt") and the icon
// plugins; props and plugin (each may be null) receive what a plugin reported.
int icon_load_file(const char* path, const char* loader, const char* adapter, UserTagList* user_tags,
                   std::vector<IconImage>* images, std::string* format_name, IconProps* props = nullptr,
                   PluginInfo** plugin = nullptr);

// One parsed tool type.
struct ToolTypeEntry {
    std::string key, value;
    bool enabled = true;
};
// The entries of the stored tool types that have a valid key, in order.
std::vector<ToolTypeEntry> icon_parse_tool_types(const std::vector<std::string>& stored);
// The stored text of one entry: "key=value" or "key", in parentheses when disabled;
// at most 1023 bytes.
std::string icon_build_tool_type(const std::string& key, const std::string& value, bool has_enabled, bool enabled);
