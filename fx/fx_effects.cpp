/*
 * Holds what is known about each transition effect by its numeric id: the script names, the
 * renderer and cleanup functions, and the properties that steer a run. fx_renderer_for searches
 * one table of id ranges, and fx_effect_available asks it, so the two cannot disagree. The
 * remaining queries are fixed id lists apart from that table, so a new or moved id has to be
 * entered in each list it belongs to. Only the random choice touches shared state, the global
 * generator; the rest depends on its arguments alone.
 */
#include "fx/fx_effects.h"

#include "base/error_codes.h"
#include "core/util.h"
#include "fx/fx_renderers.h"

// The numbers are more than labels: the range tests below and the renderers themselves compare
// against them, such as 116 in fx_fade_blend and 74 to 77 in the gates. Renumbering an entry means
// changing those places too. Values may repeat, so going from a value back to a name is ambiguous
// for 47 to 50.
const FxConstant g_fx_constants[] = {
    {"HSTRIPES", 0}, {"HSTRIPES2", 1}, {"HSTRIPES4", 2}, {"HSTRIPES8", 3}, {"HSTRIPES16", 4},
    {"HSTRIPES32", 5}, {"HSTRIPES64", 6},
    {"VSTRIPES", 7}, {"VSTRIPES2", 8}, {"VSTRIPES4", 9}, {"VSTRIPES8", 10}, {"VSTRIPES16", 11},
    {"VSTRIPES32", 12}, {"VSTRIPES64", 13},
    {"HBLINDS8", 14}, {"HBLINDS16", 15}, {"HBLINDS32", 16}, {"HBLINDS64", 17}, {"HBLINDS128", 18},
    {"VBLINDS8", 19}, {"VBLINDS16", 20}, {"VBLINDS32", 21}, {"VBLINDS64", 22}, {"VBLINDS128", 23},
    {"VOPENCURTAIN", 24}, {"VCLOSECURTAIN", 25}, {"HOPENCURTAIN", 26}, {"HCLOSECURTAIN", 27},
    {"BARS", 28}, {"QUARTERS", 29},
    {"REVEALLEFT", 30}, {"REVEALRIGHT", 31}, {"REVEALTOP", 32}, {"REVEALBOTTOM", 33},
    {"VLINES2", 34}, {"HLINES2", 35}, {"HLINES", 36}, {"VLINES", 37},
    {"RECTCENTER", 38}, {"RECTNORTH", 39}, {"RECTNORTHEAST", 40}, {"RECTEAST", 41}, {"RECTSOUTHEAST", 42},
    {"RECTSOUTH", 43}, {"RECTSOUTHWEST", 44}, {"RECTWEST", 45}, {"RECTNORTHWEST", 46},
    {"SCROLLLEFT", 47}, {"SCROLLWEST", 47}, {"SCROLLRIGHT", 48}, {"SCROLLEAST", 48}, {"SCROLLTOP", 49},
    {"SCROLLNORTH", 49}, {"SCROLLBOTTOM", 50}, {"SCROLLSOUTH", 50}, {"SCROLLNORTHEAST", 51},
    {"SCROLLSOUTHEAST", 52}, {"SCROLLSOUTHWEST", 53}, {"SCROLLNORTHWEST", 54},
    {"STRETCHLEFT", 55}, {"STRETCHRIGHT", 56}, {"STRETCHTOP", 57}, {"STRETCHBOTTOM", 58},
    {"HSTRETCHCENTER", 59}, {"VSTRETCHCENTER", 60},
    {"ZOOMCENTER", 61}, {"ZOOMNORTH", 62}, {"ZOOMNORTHEAST", 63}, {"ZOOMEAST", 64}, {"ZOOMSOUTHEAST", 65},
    {"ZOOMSOUTH", 66}, {"ZOOMSOUTHWEST", 67}, {"ZOOMWEST", 68}, {"ZOOMNORTHWEST", 69},
    {"HFLOWTOP", 70}, {"HFLOWBOTTOM", 71}, {"VFLOWLEFT", 72}, {"VFLOWRIGHT", 73},
    {"HOPENGATE", 74}, {"HCLOSEGATE", 75}, {"VOPENGATE", 76}, {"VCLOSEGATE", 77},
    {"PUSHLEFT", 78}, {"PUSHRIGHT", 79}, {"PUSHTOP", 80}, {"PUSHBOTTOM", 81},
    {"PUZZLE", 82}, {"DIAGONAL", 83},
    {"ROLLTOP", 84}, {"ROLLLEFT", 85}, {"WALLPAPERTOP", 86}, {"WALLPAPERLEFT", 87},
    {"RECTBACKCENTER", 88}, {"RECTBACKNORTH", 89}, {"RECTBACKNORTHEAST", 90}, {"RECTBACKEAST", 91},
    {"RECTBACKSOUTHEAST", 92}, {"RECTBACKSOUTH", 93}, {"RECTBACKSOUTHWEST", 94}, {"RECTBACKWEST", 95},
    {"RECTBACKNORTHWEST", 96},
    {"CLOCKWIPE", 97}, {"STAR", 98}, {"HSTRANGEPUSH", 99}, {"VSTRANGEPUSH", 100},
    {"SLIDELEFT", 101}, {"SLIDERIGHT", 102}, {"SLIDETOP", 103}, {"SLIDEBOTTOM", 104},
    {"SPIRAL", 105}, {"SWISS", 106}, {"QUADRECT", 107}, {"HSPLIT", 108}, {"VSPLIT", 109},
    {"UPNDOWN", 110}, {"CARDTOP", 111}, {"CARDBOTTOM", 112},
    {"SUN", 114}, {"CROSSFADE", 115}, {"FADE", 116}, {"BLEND", 117},
    {"ZOOMIN", 118}, {"ZOOMOUT", 119},
    {"CRUSHLEFT", 120}, {"CRUSHRIGHT", 121}, {"CRUSHTOP", 122}, {"CRUSHBOTTOM", 123},
    {"VFLIPCOIN", 124}, {"VLOWFLIPCOIN", 125}, {"HFLIPCOIN", 126}, {"HLOWFLIPCOIN", 127},
    {"TURNDOWNTOP", 128}, {"TURNDOWNBOTTOM", 129}, {"TURNDOWNLEFT", 130}, {"TURNDOWNRIGHT", 131},
    {"PIXELZOOM1", 132}, {"PIXELZOOM2", 133},
    {"WATER1", 134}, {"WATER2", 135}, {"WATER3", 136}, {"WATER4", 137}, {"STRUDEL", 138},
    {"DISSOLVE", 139},
    {"RANDOMEFFECT", FX_RANDOMEFFECT}, {"RANDOMPARAMETER", FX_RANDOMPARAMETER},
    {nullptr, 0},
};

namespace {

bool in(int32_t e, int32_t lo, int32_t hi) { return e >= lo && e <= hi; }

// The renderers this program draws, by id.
struct RendererRow {
    // Both ends are inclusive; a single effect has first equal to last.
    int32_t first, last;
    // Where a row spans several ids, the one function serves them all and can tell them apart by
    // the request's effect field, as fx_push does for 78 to 81.
    FxRenderer renderer;
    // May be null. The gates and the push keep only plain numbers in their private block and need
    // none, while the fades and flows own bitmaps there that their cleanup must free.
    FxCleanup cleanup;
};
// The ranges do not overlap, so the order of the rows has no influence on the result. Together
// they cover 0 to 139 except 113.
constexpr RendererRow kRenderers[] = {
    {0, 6, fx_hstripes, nullptr},          {7, 13, fx_vstripes, nullptr},
    {14, 18, fx_hblinds, nullptr},         {19, 23, fx_vblinds, nullptr},
    {24, 24, fx_vopencurtain, nullptr},    {25, 25, fx_vclosecurtain, nullptr},
    {26, 26, fx_hopencurtain, nullptr},    {27, 27, fx_hclosecurtain, nullptr},
    {28, 28, fx_bars, nullptr},            {29, 29, fx_quarters, nullptr},
    {30, 30, fx_revealleft, nullptr},      {31, 31, fx_revealright, nullptr},
    {32, 32, fx_revealtop, nullptr},       {33, 33, fx_revealbottom, nullptr},
    {34, 34, fx_vlines2, nullptr},         {35, 35, fx_hlines2, nullptr},
    {36, 36, fx_hlines, nullptr},          {37, 37, fx_vlines, nullptr},
    {38, 46, fx_rect, nullptr},            {88, 96, fx_rectback, nullptr},
    {82, 82, fx_puzzle, fx_puzzle_cleanup}, {83, 83, fx_diagonal, nullptr},
    {106, 106, fx_swiss, nullptr},         {107, 107, fx_quadrect, nullptr},
    {108, 109, fx_split, nullptr},         {105, 105, fx_spiral, nullptr},
    {128, 131, fx_turndown, nullptr},      {55, 69, fx_stretch_zoom, nullptr},
    {120, 123, fx_crush, nullptr},         {99, 100, fx_strangepush, fx_strangepush_cleanup},
    {115, 115, fx_crossfade, fx_crossfade_cleanup}, {116, 117, fx_fade_blend, fx_fade_cleanup},
    {139, 139, fx_dissolve, fx_dissolve_cleanup}, {132, 133, fx_pixelzoom, fx_pixelzoom_cleanup},
    {134, 137, fx_water, fx_water_cleanup}, {138, 138, fx_strudel, fx_strudel_cleanup},
    {47, 54, fx_scroll, fx_scroll_cleanup},
    {70, 70, fx_hflowtop, fx_flow_cleanup}, {71, 71, fx_hflowbottom, fx_flow_cleanup},
    {72, 72, fx_vflowleft, fx_flow_cleanup}, {73, 73, fx_vflowright, fx_flow_cleanup},
    {74, 74, fx_hopengate, nullptr},       {75, 75, fx_hclosegate, nullptr},
    {76, 76, fx_vopengate, nullptr},       {77, 77, fx_vclosegate, nullptr},
    {78, 81, fx_push, nullptr},            {101, 104, fx_slide, nullptr},
    {110, 110, fx_upndown, nullptr},       {111, 112, fx_card, nullptr},
    {118, 119, fx_zoominout, nullptr},     {124, 127, fx_flipcoin, nullptr},
    {84, 87, fx_roll_wallpaper, fx_roll_cleanup},
    {97, 97, fx_clockwipe, fx_polygon_cleanup}, {98, 98, fx_star, fx_polygon_cleanup},
    {114, 114, fx_sun, fx_polygon_cleanup},
};

// Effects that move or reveal the whole old picture: background pictures only.
bool bgpic_only(int32_t e) {
    return in(e, 74, 81) || in(e, 101, 104) || e == 111 || e == 112 || in(e, 118, 131) || e == 133;
}

}  // namespace

// Both outputs are written only on success and stay untouched on an error. A found effect can
// still give a null cleanup, so callers must test it before calling.
int fx_renderer_for(int32_t effect, FxRenderer* renderer, FxCleanup* cleanup) {
    for (const RendererRow& row : kRenderers) {
        if (in(effect, row.first, row.last)) {
            *renderer = row.renderer;
            *cleanup = row.cleanup;
            return 0;
        }
    }
    return ERR_WRONGUSAGE;
}

int fx_effect_available(int32_t effect) {
    FxRenderer r;
    FxCleanup c;
    return fx_renderer_for(effect, &r, &c) == 0;
}

// Uses the same test as the random choice, so an effect refused here is also one that
// fx_random_effect skips when not_bgpic is set.
int fx_needs_bgpic(int32_t e) { return bgpic_only(e); }

int fx_backward_needs_layer(int32_t e) {
    return in(e, 55, 73) || in(e, 84, 87) || e == 99 || e == 100 || e == 116 || e == 117 || e == 132 || e == 133;
}

// The same ids as in fx_backward_needs_layer, plus the scrolls 47 to 54.
int fx_handles_transparency(int32_t e) {
    return in(e, 47, 73) || in(e, 84, 87) || e == 99 || e == 100 || e == 116 || e == 117 || e == 132 || e == 133;
}

// Seeking means drawing the look of a given step without the steps before it. Crossfade, for
// example, sets its level to step times step size, so step 7 at size 10 gives 70.
int fx_can_seek(int32_t e) {
    return in(e, 55, 81) || in(e, 84, 87) || in(e, 97, 104) || e == 111 || e == 112 || in(e, 114, 139);
}

int fx_is_scroll(int32_t e) { return in(e, 47, 54); }

int fx_needs_old_picture(const FxRequest& r) {
    const int32_t e = r.effect;
    // These need it in every mode: the opening gates and the push, for instance, draw the old
    // picture as it moves, and crossfade mixes it in.
    if (e == 74 || e == 76 || in(e, 78, 81) || in(e, 101, 104) || e == 111 || e == 112 || e == 115 ||
        in(e, 118, 131) || e == 133)
        return 1;
    // The closing gates draw the old picture only when seeking, where they lay it down whole
    // before placing the new halves.
    if (e == 75 || e == 77) return r.realtime != 0;
    // The opposite condition to the closing gates: here a realtime run does without the old
    // picture. 133 is missing because the first test has already answered for it.
    if (in(e, 55, 73) || in(e, 84, 87) || in(e, 97, 100) || e == 114 || e == 116 || e == 117 || e == 132 ||
        in(e, 134, 139))
        return r.realtime == 0;
    return 0;
}

int32_t fx_random_effect(int not_bgpic) {
    for (;;) {
        // The cast drops the fraction, so 0.5 gives 70.5 and then id 70.
        const auto id = static_cast<int32_t>(rand48_global() * 141);
        if (not_bgpic && bgpic_only(id)) continue;
        // A rejected id is drawn again rather than moved to a neighbour, which would make that
        // neighbour more likely than the others.
        if (id == FX_NO_EFFECT_ID || id == 140 || id == 141) continue;
        return id;
    }
}

// Swaps partners both ways, so applying it twice gives the first id back.
int32_t fx_reverse_effect(int32_t e) {
    switch (e) {
        case 24: return 25;
        case 25: return 24;
        case 26: return 27;
        case 27: return 26;
        case 30: return 31;
        case 31: return 30;
        case 32: return 33;
        case 33: return 32;
        default: break;
    }
    // The growing and the back rectangles list their nine positions in the same order, 50 apart:
    // 40 (RECTNORTHEAST) becomes 90 (RECTBACKNORTHEAST).
    if (in(e, 38, 46)) return e + 50;
    if (in(e, 88, 96)) return e - 50;
    // Other effects keep their id; crossfade and the flows, for example, read the request's
    // backward flag themselves.
    return e;
}
