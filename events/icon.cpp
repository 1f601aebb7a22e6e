/*
 * Keeps the list of icon objects with their sorted image sets, reads and writes icon files, and
 * turns stored tool-type texts into entries and back. An icon enters the list through icon_add and
 * leaves it through one of the freeing functions, which unlink it before deleting it; deleting it
 * releases the image sources its slots hold. Loading only fills the caller's image vector and
 * properties, so a loaded file becomes an object only when these are passed to icon_add. Saving
 * goes through the same entry format that loading decodes.
 */
#include "events/icon.h"

#include <algorithm>
#include <cctype>

#include "base/error_codes.h"
#include "events/icon_format.h"
#include "events/icon_plugin.h"
#include "plugins/plugin_caps.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "platform/os.h"
#include "runtime/errors.h"

// Head of the list, null when there are no icons. The casts from ObjectHeader to Icon rely on
// header being the first member of Icon.
ObjectHeader* g_icons = nullptr;

// Takes over the reference to the image source; the other slot's pointer is cleared so that its
// destructor does not release the same reference again.
IconSlot::IconSlot(IconSlot&& other) noexcept
    : argb(std::move(other.argb)),
      pens(std::move(other.pens)),
      palette(std::move(other.palette)),
      depth(other.depth),
      transparent_pen(other.transparent_pen),
      source(other.source) {
    other.source = nullptr;
}

IconSlot& IconSlot::operator=(IconSlot&& other) noexcept {
    // Without this test, a self-assignment would release the source and then go on holding the
    // pointer to it.
    if (this != &other) {
        imgsrc_release(source);
        argb = std::move(other.argb);
        pens = std::move(other.pens);
        palette = std::move(other.palette);
        depth = other.depth;
        transparent_pen = other.transparent_pen;
        source = other.source;
        other.source = nullptr;
    }
    return *this;
}

IconSlot::~IconSlot() { imgsrc_release(source); }

namespace {

// Walks the links rather than the records, so the head needs no special case. The icon itself is
// not freed, and an icon that is not in the list changes nothing.
void unlink(Icon* icon) {
    for (ObjectHeader** p = &g_icons; *p; p = &(*p)->next)
        if (*p == &icon->header) {
            *p = icon->header.next;
            return;
        }
}

void destroy(VMState* vm, Icon* icon) {
    (void)vm;
    delete icon;
}

// The sort order of image sets: a 32-wide image of depth 8 comes before a 32-wide one of depth 32.
// Height does not count, so 32x16 and 32x32 of the same depth rank as equal.
bool image_before(const IconImage& a, const IconImage& b) {
    return a.width < b.width || (a.width == b.width && a.normal.depth < b.normal.depth);
}

}  // namespace

// On failure *out is left as it was.
int icon_find(const ObjectId& id, Icon** out) {
    ObjectHeader* h = objlist_find(g_icons, id);
    if (!h) return objlist_not_found(id, ERR_FINDICON);
    *out = reinterpret_cast<Icon*>(h);
    return 0;
}

int icon_add(ObjectId* id, std::vector<IconImage> images, IconProps props, std::string format_name, Icon** out) {
    auto* icon = new (std::nothrow) Icon{};
    if (!icon) return ERR_MEM;
    // The stable sort keeps images that rank equal, such as those differing only in height, in the
    // order the caller gave them.
    std::stable_sort(images.begin(), images.end(), image_before);
    icon->images = std::move(images);
    icon->props = std::move(props);
    icon->format_name = std::move(format_name);
    icon->header.type = OBJTYPE_ICON;
    // The address is written to the caller's id too, which is how the caller learns the automatic
    // id.
    if (!id->pointer && id->number == 0) id->pointer = icon;
    icon->header.id = *id;
    ObjectHeader** tail = &g_icons;
    while (*tail) tail = &(*tail)->next;
    *tail = &icon->header;
    if (out) *out = icon;
    return 0;
}

int icon_free(VMState* vm, const ObjectId& id) {
    Icon* icon = nullptr;
    if (int err = icon_find(id, &icon)) return err;
    unlink(icon);
    destroy(vm, icon);
    return 0;
}

void icon_free_numbered(VMState* vm, int32_t number) {
    if (ObjectHeader* h = objlist_find(g_icons, ObjectId{number, nullptr})) {
        Icon* icon = reinterpret_cast<Icon*>(h);
        unlink(icon);
        destroy(vm, icon);
    }
}

void icon_free_all(VMState* vm) {
    while (g_icons) {
        Icon* icon = reinterpret_cast<Icon*>(g_icons);
        // The head moves on before the icon is deleted, because the link is stored inside the
        // icon.
        g_icons = g_icons->next;
        destroy(vm, icon);
    }
}

// A vector image must be the only image of its set: it may enter an empty list only, and the last
// check refuses anything joining it. The size check runs between the two, so a pixel image with
// the vector image's size and depth gets ERR_ICONSIZE. On an error neither the list nor *place
// changes.
int icon_insert_image(std::vector<IconImage>* images, IconImage image, int* place) {
    if (image.kind == ICONIMG_VECTOR && !images->empty()) return ERR_ICONVECTOR;
    for (const IconImage& e : *images)
        if (e.width == image.width && e.height == image.height && e.normal.depth == image.normal.depth)
            return ERR_ICONSIZE;
    for (const IconImage& e : *images)
        if (e.kind == ICONIMG_VECTOR) return ERR_ICONVECTOR;
    if (image.kind == ICONIMG_VECTOR) image.standard = 1;
    // Finds the first image that must follow the new one, so equal-ranking images stay in front of
    // it. With widths 16, 32 and 64, a 48-wide image goes in at offset 2 and *place becomes 3. The
    // place is worked out before the insertion, which may invalidate the iterator.
    auto at = std::find_if(images->begin(), images->end(), [&](const IconImage& e) { return image_before(image, e); });
    *place = static_cast<int>(at - images->begin()) + 1;
    images->insert(at, std::move(image));
    return 0;
}

// Later images move down by one index. If the removed image was the standard one, no other image
// takes over the mark.
int icon_remove_image(Icon* icon, int32_t index) {
    if (index < 1 || index > static_cast<int32_t>(icon->images.size())) return ERR_ICONENTRY;
    if (icon->images.size() == 1) return ERR_WRONGUSAGE;
    icon->images.erase(icon->images.begin() + (index - 1));
    return 0;
}

int icon_set_standard(Icon* icon, int32_t index) {
    if (index < 0 || index > static_cast<int32_t>(icon->images.size())) return ERR_ICONENTRY;
    // Marks the chosen image and unmarks the rest in one pass. Index 0 equals no i + 1, so it
    // clears them all.
    for (size_t i = 0; i < icon->images.size(); ++i) icon->images[i].standard = static_cast<int32_t>(i + 1) == index;
    return 0;
}

int icon_save_own(const Icon& icon, const char* path, const char* adapter, UserTagList* user_tags) {
    std::vector<IconFormatEntry> entries;
    // Starting from 0 also refuses a first width of 0 or less. As the images are sorted by width,
    // a later one fails only when it repeats a width, as 32x16 and 32x32 do.
    int32_t previous = 0;
    for (const IconImage& img : icon.images) {
        if (img.kind != ICONIMG_PIXELS || img.normal.depth != 32) return ERR_WRONGUSAGE;
        if (img.selected && img.selected->depth != 32) return ERR_WRONGUSAGE;
        // The reader takes only strictly increasing widths: what it would refuse is
        // refused here, so that every file written reads back.
        if (img.width <= previous) return ERR_WRONGUSAGE;
        previous = img.width;
        IconFormatEntry e;
        e.width = img.width;
        e.height = img.height;
        e.standard = img.standard != 0;
        e.has_selected = img.selected.has_value();
        e.normal = img.normal.argb;
        if (img.selected) e.selected = img.selected->argb;
        entries.push_back(std::move(e));
    }
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    // Encoding starts only once every image has passed the checks, so a refused icon leaves no
    // file behind.
    if (int err = icon_format_encode(entries, &w, &h, &pixels)) return err;
    return image_save_by_type(IMGFMT_PNG, pixels.data(), w, h, path, adapter, user_tags, -1, nullptr, nullptr, 32, 1,
                              100);
}

namespace {

// The own format through the image loaders: true with the images when the file is one.
bool icon_load_own(const char* path, const char* loader, const char* adapter, UserTagList* user_tags,
                   std::vector<IconImage>* images) {
    ImageLoadOptions o{};
    o.loaders = loader && *loader ? loader : nullptr;
    o.adapter = adapter && *adapter ? adapter : nullptr;
    o.user_tags = user_tags;
    o.transparent_pen = -1;
    o.flags = IMGOPT_COMPACT;
    ImageSource* source = nullptr;
    int32_t w = 0, h = 0;
    std::vector<IconFormatEntry> entries;
    bool recognised = false;
    // The load fills o.alpha, and a picture without an alpha channel is not tried as an icon. The
    // source is released after decoding, whether or not the picture was recognised.
    if (imgsrc_load(path, &o, &source, &w, &h, nullptr, nullptr) == 0 && source) {
        const auto* pixels = static_cast<const uint32_t*>(imgsrc_pixels(source));
        recognised = o.alpha && icon_format_decode(pixels, w, h, &entries);
    }
    imgsrc_release(source);
    if (!recognised) return false;
    // The caller's images are replaced only now, so an unrecognised file leaves them alone for the
    // next loader in the chain.
    images->clear();
    for (IconFormatEntry& e : entries) {
        IconImage img;
        img.width = e.width;
        img.height = e.height;
        img.standard = e.standard ? 1 : 0;
        img.normal.argb = std::move(e.normal);
        if (e.has_selected) {
            img.selected.emplace();
            img.selected->argb = std::move(e.selected);
        }
        images->push_back(std::move(img));
    }
    return true;
}

}  // namespace

int icon_load_file(const char* path, const char* loader, const char* adapter, UserTagList* user_tags,
                   std::vector<IconImage>* images, std::string* format_name, IconProps* props,
                   PluginInfo** plugin) {
    if (plugin) *plugin = nullptr;
    // The loaders in the order the loader list names them: the own format (built in) and
    // the icon plugins; the platform has no icon reader of its own.
    LoaderChain chain;
    loader_chain_init(&chain, loader && *loader ? loader : nullptr, PLUGINCAPS_ICON, 0);
    for (int next; (next = loader_chain_next(&chain)) != CHAIN_END;) {
        if (next == CHAIN_INBUILT) {
            if (!icon_load_own(path, loader, adapter, user_tags, images)) continue;
            *format_name = kIconFormatName;
            if (props) *props = IconProps{};
            return 0;
        }
        // Chain steps that are neither the built-in format nor a plugin with a record are passed
        // over.
        if (next != CHAIN_PLUGIN || !chain.current) continue;
        PluginInfo* p = chain.current->info;
        if (icon_plugin_load(p, path, adapter, user_tags, images, props, format_name)) {
            // The plugin is reported only when it delivered images; otherwise *plugin stays null
            // although the load succeeds.
            if (plugin && !images->empty()) *plugin = p;
            return 0;
        }
    }
    set_error_arg_string(path);
    return os_path_exists(path) ? ERR_LOADICON : ERR_READFILE;
}

// Splits each text into key, value and enabled state. "(SPEED= 10 )" starts with a parenthesis, so
// it is disabled; the key is "SPEED", and the value runs from the "1" up to the closing
// parenthesis and loses its trailing space, giving "10". "(QUIET)" has no equals sign, so it
// becomes a disabled key with an empty value. Blank texts are skipped.
std::vector<ToolTypeEntry> icon_parse_tool_types(const std::vector<std::string>& stored) {
    std::vector<ToolTypeEntry> out;
    for (const std::string& text : stored) {
        size_t i = text.find_first_not_of(' ');
        if (i == std::string::npos) continue;
        ToolTypeEntry e;
        if (text[i] == '(') {
            e.enabled = false;
            ++i;
        }
        const size_t eq = text.find('=', i);
        if (eq != std::string::npos) {
            for (size_t k = i; k < eq; ++k)
                if (text[k] != ' ') e.key += text[k];
            size_t v = text.find_first_not_of(' ', eq + 1);
            // Nothing follows the equals sign: v becomes the text's length, since substr would
            // throw on npos.
            if (v == std::string::npos) v = text.size();
            if (v < text.size() && text[v] == '"') {
                const size_t close = text.find('"', v + 1);
                // A quoted value keeps its spaces and parentheses; without a closing quote it runs
                // to the end of the text.
                e.value = text.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
            } else {
                const size_t end = text.find(')', v);
                e.value = text.substr(v, end == std::string::npos ? std::string::npos : end - v);
                const size_t last = e.value.find_last_not_of(' ');
                e.value.resize(last == std::string::npos ? 0 : last + 1);
            }
        } else {
            const size_t end = text.find_first_of(" )", i);
            e.key = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        if (e.key.size() > 255) e.key.resize(255);
        if (e.value.size() > 511) e.value.resize(511);
        const unsigned char first = e.key.empty() ? 0 : static_cast<unsigned char>(e.key[0]);
        // Only keys starting with an ASCII letter or an underscore are kept. The unsigned value
        // and the 0x80 test keep isalpha within its valid range and out of locale-dependent
        // letters.
        if (first == '_' || (first < 0x80 && std::isalpha(first))) out.push_back(std::move(e));
    }
    return out;
}

std::string icon_build_tool_type(const std::string& key, const std::string& value, bool has_enabled, bool enabled) {
    std::string text = key;
    // An empty value leaves out the equals sign. Key "SPEED" with value "10", disabled, gives
    // "(SPEED=10)", which icon_parse_tool_types splits into the same parts.
    if (!value.empty()) text += "=" + value;
    if (has_enabled && !enabled) text = "(" + text + ")";
    // The cut comes last, so the limit counts the parentheses as well.
    if (text.size() > 1023) text.resize(1023);
    return text;
}
