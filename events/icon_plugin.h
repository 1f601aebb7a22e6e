// Icons and plugins: icon loader plugins (PLUGINCAPS_ICON) read icon files the own
// format does not, icon-saver plugins (PLUGINCAPS_SAVEICON) write the formats they
// registered, and the icon services of the plugins' graphics table hand out the
// program's icon images, an icon object's images and one image at a scale as
// PluginIconImage records (plugins/plugin_api.h).
//
// Records handed out are allocated here and freed by icon_image_list_free /
// icon_image_free (slots 15 and 34). Script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/icon.h"
#include "plugins/plugin_api.h"

struct PluginInfo;

// Asks one icon loader plugin for the file. 1 with the images (sorted), the properties
// and the format name when it recognised the file; 0 when not (nothing kept).
int icon_plugin_load(PluginInfo* plugin, const char* path, const char* adapter, UserTagList* user_tags,
                     std::vector<IconImage>* images, IconProps* props, std::string* format_name);

// Saves the icon through the icon-saver plugin that registered the format:
// ERR_UNKNOWNICNOUT when none did, 1055 for a vector image, ERR_SAVEICON when the plugin
// fails.
int icon_plugin_save(const Icon& icon, const char* path, int32_t format, int32_t compression, const char* adapter,
                     UserTagList* user_tags);

// The records of an icon's images in its order: each normal look, then its selected
// look; palette looks only with `with_palette` (a left-out normal look leaves out its
// image); vector images rendered at their own size. Null when there is none or memory
// runs out.
PluginIconImage* icon_collect_images(const Icon& icon, bool with_palette);
void icon_image_list_free(PluginIconImage* list);

// The image of the icon nearest to its reference size at a scale (see the flags of
// the graphics table's slot 33); null when none fits.
PluginIconPicture* icon_render_scaled(const Icon& icon, double scale, uint32_t flags);
void icon_image_free(PluginIconPicture* image);

// Installs slots 14, 15 and 32 to 34 of the plugins' graphics table.
void icon_install_plugin_services();
