// The system's fonts over fontconfig: one configuration, loaded on the first lookup and
// kept until os_font_shutdown. libfontconfig itself is loaded on the first lookup too. Fontconfig's weight and slant scales are the font
// engine's own (80 regular, 200 bold; 100 italic, 110 oblique), so the values pass
// through unchanged.
#include "platform/os_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/linux/os_lazy_lib.h"

namespace {

// Every fontconfig function called here.
#define GX_FC_FUNCTIONS(X)                                                                     \
    X(FcInitLoadConfigAndFonts) X(FcConfigDestroy) X(FcConfigSubstitute) X(FcDefaultSubstitute) \
    X(FcFontMatch) X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternAddString)                \
    X(FcPatternAddInteger) X(FcPatternAddBool) X(FcPatternGetString) X(FcPatternGetInteger)    \
    X(FcPatternGetBool) X(FcObjectSetCreate) X(FcObjectSetAdd) X(FcObjectSetDestroy) X(FcFontList) \
    X(FcFontSetDestroy)

struct FcApi {
#define GX_FC_MEMBER(name) decltype(&::name) name;
    GX_FC_FUNCTIONS(GX_FC_MEMBER)
#undef GX_FC_MEMBER
};

FcApi fc{};
FcConfig* g_config = nullptr;
bool g_config_failed = false;

bool load_fontconfig()
{
    constexpr const char* kWhat = "font configuration (fontconfig)";
    void* lib = lazy_open({"libfontconfig.so.1", "libfontconfig.so"}, kWhat);
    if (!lib) return false;
#define GX_FC_RESOLVE(name) GX_LAZY_RESOLVE(fc, lib, kWhat, name)
    GX_FC_FUNCTIONS(GX_FC_RESOLVE)
#undef GX_FC_RESOLVE
    return true;
}

// Failing to load the library or the configuration is final: every lookup finds nothing.
FcConfig* config()
{
    if (!g_config && !g_config_failed) {
        if (load_fontconfig()) g_config = fc.FcInitLoadConfigAndFonts();
        g_config_failed = g_config == nullptr;
    }
    return g_config;
}

bool copy_text(char* out, size_t size, const char* text)
{
    const size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// Whether one of the face's family names is `family` (fontconfig lists every name a
// face answers to, the localised ones among them).
bool has_family(FcPattern* face, const char* family, const char** matched)
{
    FcChar8* name = nullptr;
    for (int i = 0; fc.FcPatternGetString(face, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (strcasecmp(reinterpret_cast<const char*>(name), family) == 0) {
            *matched = reinterpret_cast<const char*>(name);
            return true;
        }
    return false;
}

}  // namespace

int os_font_match(const char* family, int32_t weight, int32_t slant, OsFontMatch* out)
{
    if (!family || !*family || !out) return 0;
    FcConfig* cfg = config();
    if (!cfg) return 0;
    FcPattern* pattern = fc.FcPatternCreate();
    if (!pattern) return 0;
    fc.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    fc.FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    fc.FcPatternAddInteger(pattern, FC_SLANT, slant);
    fc.FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    fc.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    int found = 0;
    if (fc.FcConfigSubstitute(cfg, pattern, FcMatchPattern)) {
        fc.FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* face = fc.FcFontMatch(cfg, pattern, &result);
        FcChar8* file = nullptr;
        const char* matched = nullptr;
        FcBool outline = FcFalse;
        if (face && fc.FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch &&
            fc.FcPatternGetBool(face, FC_OUTLINE, 0, &outline) == FcResultMatch && outline &&
            has_family(face, family, &matched) && copy_text(out->path, sizeof out->path, reinterpret_cast<const char*>(file)) &&
            copy_text(out->family, sizeof out->family, matched)) {
            int index = 0, w = weight, s = slant;
            fc.FcPatternGetInteger(face, FC_INDEX, 0, &index);
            fc.FcPatternGetInteger(face, FC_WEIGHT, 0, &w);
            fc.FcPatternGetInteger(face, FC_SLANT, 0, &s);
            FcChar8* style = nullptr;
            out->style[0] = 0;
            if (fc.FcPatternGetString(face, FC_STYLE, 0, &style) == FcResultMatch)
                copy_text(out->style, sizeof out->style, reinterpret_cast<const char*>(style));
            out->face_index = index & 0xFFFF;  // the upper bits name a variation instance
            out->weight = w;
            out->slant = s;
            found = 1;
        }
        if (face) fc.FcPatternDestroy(face);
    }
    fc.FcPatternDestroy(pattern);
    return found;
}

int os_font_files(void (*each)(const char* path, void* context), void* context)
{
    if (!each) return 0;
    FcConfig* cfg = config();
    if (!cfg) return 0;
    FcPattern* pattern = fc.FcPatternCreate();
    FcObjectSet* wanted = fc.FcObjectSetCreate();
    FcFontSet* set = nullptr;
    if (pattern && wanted) {
        // Outline faces only; the format and the file decide below.
        fc.FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        fc.FcObjectSetAdd(wanted, FC_FILE);
        fc.FcObjectSetAdd(wanted, FC_FONTFORMAT);
        set = fc.FcFontList(cfg, pattern, wanted);
    }
    std::vector<std::string> files;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        if (fc.FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
            fc.FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch)
            continue;
        // TrueType outlines (.ttf, .ttc, TrueType-flavoured .otf) and OpenType's CFF ones.
        const char* kind = reinterpret_cast<const char*>(format);
        if (std::strcmp(kind, "TrueType") != 0 && std::strcmp(kind, "CFF") != 0) continue;
        files.emplace_back(reinterpret_cast<const char*>(file));
    }
    if (set) fc.FcFontSetDestroy(set);
    if (wanted) fc.FcObjectSetDestroy(wanted);
    if (pattern) fc.FcPatternDestroy(pattern);
    // A collection is listed once per face; the file is handed out once, in path order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const std::string& file : files) each(file.c_str(), context);
    return static_cast<int>(files.size());
}

void os_font_shutdown()
{
    if (g_config) fc.FcConfigDestroy(g_config);
    g_config = nullptr;
    g_config_failed = false;
}

// Under LeakSanitizer: fontconfig keeps blocks that it reaches only in ways the checker
// cannot follow (seen when another process writes the font cache while the configuration
// loads). They are fontconfig's own, so its allocations are not reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
#endif
