// The program's own icon set: the icon-size table (20 rows, normal looks of 16 ... 1024
// pixels, then the selected looks of the same sizes), the images of the applet's icon
// file, the default set built from them at start-up, and the window icon the platform
// shows for it. Script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/object_id.h"

struct VMState;

constexpr int kIconRows = 20;
constexpr int kIconRowsNormal = 10;

// One image of the default set or of the program's list.
struct AppIconImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    int32_t flags = 0;  // 1: the standard image, 2: a selected look
};
enum : int32_t { APPICON_STANDARD = 1, APPICON_SELECTED = 2 };

// The square size of a row (0-based), and its name ("ic48x48", "ic48x48s").
int32_t icon_row_size(int row);
const char* icon_row_name(int row);

// Sets the image file of a normal-look row (0-9; the icon-size options). An empty name
// clears it.
void icon_set_row_file(int row, const std::string& path);

// Reads the applet's icon file into the application icon list and gives every row the
// 32-bit image of its size (the selected look for rows 10-19). 1611, 1045 or another
// loader error; the rows are untouched then.
int icon_load_app_icons(const char* path);

// Builds the default set from the rows in row order: a row's file is loaded as a picture
// and must have the row's size (1387 with "WxH" as the message argument); a row's stored
// image is taken as it is. notice (may be null) is told each file before it is loaded
// and nullptr after. On an error the old set stays. The rows' stored images and the
// application icon list are cleared in either case.
int icon_build_default_set(void (*notice)(const char* path));

const std::vector<AppIconImage>& icon_default_set();

// The program's own icons (those linked into the program), which come first in the
// list of icon_app_image_list.
void icon_set_program_images(std::vector<AppIconImage> images);

// The program's icons followed by every default-set image whose size and look none of
// them has.
std::vector<AppIconImage> icon_app_image_list();

// The image the windows show: the standard normal look of the list, else its largest
// normal look; null when the list has none.
const AppIconImage* icon_window_image(const std::vector<AppIconImage>& list);

// Hands the window image of icon_app_image_list() to the platform (0 or its error).
int icon_apply_window_icon();

// Shows, changes or removes (id -1) the program's tray icon: id DEFAULTICON (-2) the
// program's icon nearest to 16 pixels, else the brush (type 3) or the icon's image
// nearest to its own size (type 59); through the display adapter when one is active,
// else the platform. 1055 for a tooltip of 128 bytes or more, an unknown type or removing
// an icon that is not shown; ERR_TRAYICON when the tray refuses.
int icon_set_tray_icon(VMState* vm, const ObjectId& id, const char* tooltip, size_t tooltip_length, int32_t type);

// Frees the rows, the lists and the default set.
void icon_app_free();
