// Declared displays at start-up: defaults, overrides, remembered placements and the
// options of CreateDisplay.
#include "startup/applet_display.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "display/display_args.h"
#include "display/display_open.h"
#include "files/applet_format.h"
#include "startup/applet_create.h"
#include "startup/applet_declarations.h"
#include "startup/applet_options.h"
#include "startup/run_state.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

// Copies of the displays handed to applet_create_display, in the order of the calls.
std::vector<AppletEntry> g_displays;
PlacementReader g_placement_reader = nullptr;

// ---- overrides ----

void set_field(AppletEntry& e, const char* key, int64_t v)
{
    // Overwriting in place means a later override replaces an earlier one instead of adding a
    // second entry for the same key.
    for (auto& [k, value] : e.fields)
        if (k == key) {
            value = v;
            return;
        }
    e.fields.emplace_back(key, v);
}

void apply_legacy(const LegacyDisplay& legacy, AppletEntry& d)
{
    // A mode of 0 leaves the display's own mode alone, while for width, height, depth and desktop
    // only -1 means not given, so a 0 there does override.
    if (legacy.mode > 0) set_field(d, "mode", legacy.mode);
    if (legacy.width != -1) set_field(d, "scrwidth", legacy.width);
    if (legacy.height != -1) set_field(d, "scrheight", legacy.height);
    if (legacy.depth != -1) set_field(d, "scrdepth", legacy.depth);
    if (legacy.desktop != -1) set_field(d, "desktop", legacy.desktop);
    // A legacy backfill replaces the display's backfill as a whole, and the legacy title bar
    // setting then has no effect.
    if (legacy.backfill_given) d.backfill = legacy.backfill;
    else if (legacy.hide_title_bar > 0) set_field(d, "hidetitlebar", legacy.hide_title_bar);
}

void apply_command_line(const AppletSettings& as, AppletEntry& d)
{
    // Runs after apply_legacy on display 1, so command-line values win over the legacy ones. A
    // zero counts as not given for these settings, except for the monitor, where 0 is the first
    // one.
    const DisplayOverrides& o = as.overrides;
    if (o.mode) set_field(d, "mode", o.mode);
    if (o.scr_width > 0) set_field(d, "scrwidth", o.scr_width);
    if (o.scr_height > 0) set_field(d, "scrheight", o.scr_height);
    if (o.scr_depth > 0) set_field(d, "scrdepth", o.scr_depth);
    // The field holds millionths: a factor of 1.5 is stored as 1500000. A factor of 1.0 is treated
    // as not given and leaves a declared factor in force.
    if (o.scale_factor != 0 && o.scale_factor != 1.0)
        set_field(d, "scalefactor", std::llround(o.scale_factor * 1000000.0));
    if (o.scale_width) set_field(d, "scalewidth", o.scale_width);
    if (o.scale_height) set_field(d, "scaleheight", o.scale_height);
    if (o.win_width) set_field(d, "restorewidth", o.win_width);
    if (o.win_height) set_field(d, "restoreheight", o.win_height);
    if (o.monitor >= 0) set_field(d, "monitor", o.monitor);  // kept 0-based, -1: not given
    if (o.backfill.kind) {
        // in the layout of the applet's backfill block
        const BackfillSettings& b = o.backfill;
        AppletBackfill& f = d.backfill;
        // Starts from an empty block so that no value of the declared backfill survives in a slot
        // the new kind does not fill.
        f = AppletBackfill{};
        f.type = b.kind;
        // -100000 is stored for a coordinate that was not given, the same value
        // push_display_options starts from.
        int32_t x = b.has_pic_x ? b.pic_x : -100000, y = b.has_pic_y ? b.pic_y : -100000;
        switch (b.kind) {
        case BACKFILL_COLOR: f.values[0] = static_cast<int32_t>(b.start_color); break;
        case BACKFILL_GRADIENT:
            f.values[0] = static_cast<int32_t>(b.start_color);
            f.values[1] = static_cast<int32_t>(b.end_color);
            break;
        case BACKFILL_TEXTURE: f.values[0] = b.brush; break;
        // The slot order brush, x, y, start colour, end colour must match the default case in
        // push_display_options, which reads the block back.
        default:
            f.values[0] = b.brush;
            f.values[1] = x;
            f.values[2] = y;
            f.values[3] = static_cast<int32_t>(b.start_color);
            f.values[4] = static_cast<int32_t>(b.end_color);
            break;
        }
        f.scale_picture = b.scale_picture;
        // Drops the declared file name even if no new one follows; otherwise the old file would be
        // passed on with the new backfill.
        std::erase_if(d.strings, [](const auto& kv) { return kv.first == "brushfile"; });
        if (!b.brush_file.empty()) d.strings.emplace_back("brushfile", b.brush_file);
    } else if (as.hide_title_bar) {
        set_field(d, "hidetitlebar", as.hide_title_bar);
    }
    // The words are combined with OR, so the command line can switch flags on but cannot clear a
    // declared one: 5 with 2 gives 7.
    set_field(d, "flags", d.field("flags") | static_cast<int64_t>(as.display_flags));
    set_field(d, "flags2", d.field("flags2") | static_cast<int64_t>(as.display_flags2));
}

// ---- names of the stored numbers ----

// The name of a stored number in a table of the format, or "(not found)".
const char* name_of(const AppletNamedValue* table, size_t n, int64_t value)
{
    for (size_t i = 0; i < n; ++i)
        if (table[i].value == value) return table[i].name;
    // Callers pass the result on as a string option, so an unknown number still yields text
    // instead of a null pointer.
    return "(not found)";
}

const char* mode_name(int64_t mode)
{
    return name_of(APPLET_DISPLAY_MODE_NAMES, std::size(APPLET_DISPLAY_MODE_NAMES), mode);
}

const char* backfill_name(int type) { return name_of(APPLET_BACKFILL_NAMES, std::size(APPLET_BACKFILL_NAMES), type); }

// True for a boolean true or a nonzero number; a missing key counts as false. The table index must
// be absolute, because the key is pushed before the table is read and would shift a relative one.
bool truthy_field(VMState* vm, int table, const char* key)
{
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    bool on = vm_is_boolean(vm, -1) ? vm_to_boolean(vm, -1) != 0
                                     : (vm_is_number(vm, -1) && vm_to_number(vm, -1) != 0);
    vm_pop(vm, 1);
    return on;
}

// ---- remembered placements ----

// A placement the preferences remember for a display.
struct Placement {
    bool found = false;
    double x = 0, y = 0, width = 0, height = 0, scale_width = 0, scale_height = 0, scale_factor = 1;
    // Valid only until the stack is cut back, so the options must be built before create_display
    // restores the top.
    int osdata = 0;  // stack index of its "osdata", 0: none
};

// Leaves the preferences on the stack while the placement is in use.
Placement read_placement(VMState* vm, const AppletEntry& e, uint32_t flags, int64_t mode)
{
    // Each early return below hands back this default with found false, which makes the caller use
    // the declared position and size.
    Placement p;
    if (!g_placement_reader) return p;
    int top = vm_get_top(vm);
    // Starts as not found, so only a reader that ran through and returned 0 counts as a success.
    // The protected call turns an error raised in the reader into a status.
    int found = 1;
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) { *static_cast<int*>(data) = g_placement_reader(L); }, &found);
    if (status || found != 0) {
        vm_set_top(vm, top);  // no preferences: the declared placement stands
        return p;
    }
    int prefs = vm_get_top(vm);
    // A reader may report success without pushing anything; the top value would then belong to the
    // caller. The returns from here on leave their values on the stack, and create_display removes
    // them.
    if (prefs <= top) return p;
    if (!vm_is_table(vm, prefs)) return p;
    vm_push_string(vm, "__placement");
    vm_raw_get(vm, prefs);
    if (!vm_is_table(vm, -1)) return p;
    vm_push_number(vm, e.id);
    vm_raw_get(vm, -2);
    int t = vm_get_top(vm);
    if (!vm_is_table(vm, t)) return p;
    // System scale mode without layer scaling counts as autoscaling too. The entry is used only if
    // it is active and its scaling and sizeable settings agree with the declaration, so changing
    // one of these in the program discards the old placement.
    bool autoscale = (flags & DISP_AUTOSCALE) || (mode == DISPLAY_MODE_SYSTEMSCALE && !(flags & DISP_LAYERSCALE));
    if (!truthy_field(vm, t, "active") || truthy_field(vm, t, "autoscale") != autoscale ||
        truthy_field(vm, t, "layerscale") != ((flags & DISP_LAYERSCALE) != 0) ||
        truthy_field(vm, t, "sizeable") != ((flags & DISP_SIZEABLE) != 0))
        return p;
    // Sizes and positions come from outside: a damaged entry is ignored as a whole.
    DisplayPlacement dp;
    if (!display_parse_placement(vm, t, &dp)) return p;
    p.found = true;
    p.x = dp.x;
    p.y = dp.y;
    p.width = dp.width;
    p.height = dp.height;
    p.scale_width = dp.scale_width;
    p.scale_height = dp.scale_height;
    p.scale_factor = dp.scale_factor;
    p.osdata = dp.osdata;
    return p;
}

// ---- the options of CreateDisplay ----

void push_entry_table_of(VMState* vm, const char* key, const std::vector<std::vector<int32_t>>& regions, size_t from,
                         size_t to)
{
    // Writes into the table on top of the stack. The range is half open, from up to but not
    // including to.
    vm_push_string(vm, key);
    vm_new_table(vm);
    int i = 0;
    for (size_t r = from; r < to; ++r) {
        const std::vector<int32_t>& v = regions[r];
        vm_new_table(vm);
        static const char* const kKeys[] = {"type", "x", "y", "width", "height"};
        // A region with fewer than five numbers is filled up with zeros: {1, 10, 20} gets width 0
        // and height 0.
        for (size_t k = 0; k < 5; ++k) applet_set_number(vm, kKeys[k], k < v.size() ? v[k] : 0);
        // The index starts at 0 for each list, whatever position the region has in e.regions.
        vm_raw_set_index(vm, -2, i++);
    }
    vm_raw_set(vm, -3);
}

// The options table of CreateDisplay for a declared display.
void push_display_options(VMState* vm, const AppletEntry& e, uint32_t flags, int64_t monitor, const Placement& pl,
                          int require_flags, bool bgpic1)
{
    // The second flag word is read from the entry, but the first comes as a parameter, since
    // create_display may have cleared a bit in it.
    uint32_t flags2 = static_cast<uint32_t>(e.field("flags2"));
    int64_t mode = e.field("mode", 1);
    vm_new_table(vm);
    applet_set_string(vm, "title", applet_string_field(e, "title"));
    applet_set_number(vm, "x", pl.found ? pl.x : static_cast<double>(e.field("x")));
    applet_set_number(vm, "y", pl.found ? pl.y : static_cast<double>(e.field("y")));
    // Millionths again: 1500000 gives 1.5. A stored 0 counts as 1.0, and a factor of 1.0 is left
    // out of the table.
    int64_t stored_factor = e.field("scalefactor", 1000000);
    double factor = pl.found ? pl.scale_factor : (stored_factor ? stored_factor / 1000000.0 : 1.0);
    if (factor != 1.0) applet_set_number(vm, "scalefactor", factor);
    double sw = pl.found ? pl.scale_width : static_cast<double>(e.field("scalewidth"));
    double sh = pl.found ? pl.scale_height : static_cast<double>(e.field("scaleheight"));
    if (sw != 0) applet_set_number(vm, "scalewidth", sw);
    if (sh != 0) applet_set_number(vm, "scaleheight", sh);
    if (flags & DISP_ACTIVE) applet_set_number(vm, "active", 1);
    // The background has one source: the declared picture, else picture 1 for display 1 when
    // bgpic1 is set, else a size with a fill. In the first two cases neither width, height nor
    // fill is passed.
    if (flags & DISP_BGPIC) {
        applet_set_field_number(vm, e, "bgpic");
    } else if (e.id == 1 && bgpic1) {
        applet_set_number(vm, "bgpic", 1);
    } else {
        applet_set_field_number(vm, e, "width");
        applet_set_field_number(vm, e, "height");
        int64_t style = e.field("fillstyle");
        applet_set_number(vm, "fillstyle", static_cast<double>(style));
        // Style 2 passes a gradient and style 3 a texture; every other value falls back to the
        // plain colour.
        if (style == 2) {
            applet_set_gradient(vm, "gradient", e.gradient, e.field("color"), e.field("endcolor"), e.field("angle"));
        } else if (style == 3) {
            for (const char* k : {"texturebrush", "texturex", "texturey"}) applet_set_field_number(vm, e, k);
        } else {
            applet_set_unsigned(vm, "color", e.field("color"));
        }
    }
    // The bits of require_flags act on top of the declaration: 1 hides the display, 2 forces the
    // system scale mode and 4 turns on smooth scaling.
    if ((flags & DISP_HIDDEN) || (require_flags & 1)) applet_set_number(vm, "hidden", 1);
    // Each switch names its bit and which of the two flag words holds it; only switches marked for
    // the block are passed, and only when on.
    for (const DisplaySwitch& sw : DISPLAY_SWITCHES)
        if ((sw.kind & DISPSWITCH_BLOCK) && ((sw.kind & DISPSWITCH_WORD2) ? flags2 : flags) & sw.bit)
            applet_set_number(vm, sw.name, 1);
    // Autoscaling wins if both scaling flags are set.
    if (flags & DISP_AUTOSCALE) applet_set_number(vm, "scalemode", 1);
    else if (flags & DISP_LAYERSCALE) applet_set_number(vm, "scalemode", 2);
    bool smooth = (flags & DISP_SMOOTHSCALE) || (require_flags & 4);
    // An explicit 0 is passed only when the declaration gave the setting; otherwise the option is
    // left out, which keeps "off" distinct from "not given".
    if (smooth || (flags2 & DISP2_SMOOTHSCALE_GIVEN)) applet_set_number(vm, "smoothscale", smooth ? 1 : 0);
    if ((flags & DISP_KEEPPROPORTIONS) || (flags2 & DISP2_KEEPPROPORTIONS_GIVEN))
        applet_set_number(vm, "keepproportions", (flags & DISP_KEEPPROPORTIONS) ? 1 : 0);
    if (flags2 & (DISP2_SCALESWITCH | DISP2_SCALESWITCH_GIVEN))
        applet_set_number(vm, "scaleswitch", (flags2 & DISP2_SCALESWITCH) ? 1 : 0);
    // drag regions, then (after the empty separator) size regions
    size_t split = e.regions.size();
    // For regions A, B, empty, C the split is 2: A and B become drag regions and C a size region.
    // Without an empty entry the split equals the size, so all are drag regions and the size list
    // is skipped.
    for (size_t i = 0; i < e.regions.size(); ++i)
        if (e.regions[i].empty()) {
            split = i;
            break;
        }
    if (split > 0) push_entry_table_of(vm, "dragregion", e.regions, 0, split);
    if (split + 1 < e.regions.size()) push_entry_table_of(vm, "sizeregion", e.regions, split + 1, e.regions.size());
    applet_set_field_number(vm, e, "orientation");
    applet_set_field_number(vm, e, "immersivemode");
    // The field counts monitors from 0 and the option from 1, so monitor 0 is passed as 1.
    applet_set_number(vm, "monitor", static_cast<double>(monitor + 1));
    // -1 stands for no menu, so menu 0 would still be passed.
    if (e.field("menu", -1) != -1) applet_set_field_number(vm, e, "menu");
    if (e.field("palette")) {
        applet_set_field_number(vm, e, "palette");
        applet_set_field_number(vm, e, "fillpen");
    }
    vm_push_string(vm, "mode");
    // Only the name passed on changes here; e keeps its declared mode.
    vm_push_string(vm, (require_flags & 2) ? "systemscale" : mode_name(mode));
    vm_raw_set(vm, -3);
    for (const char* k : {"scrwidth", "scrheight", "scrdepth", "desktop"}) applet_set_field_number(vm, e, k);
    // A remembered size replaces the declared restore size completely; without one, only nonzero
    // declared values are passed.
    if (pl.found) {
        applet_set_number(vm, "__restorewidth", pl.width);
        applet_set_number(vm, "__restoreheight", pl.height);
    } else {
        if (e.field("restorewidth")) applet_set_number(vm, "__restorewidth", static_cast<double>(e.field("restorewidth")));
        if (e.field("restoreheight")) applet_set_number(vm, "__restoreheight", static_cast<double>(e.field("restoreheight")));
    }
    // The index still points at the right value because read_placement left the preferences below
    // this table.
    if (pl.osdata) {
        vm_push_string(vm, "__placement");
        vm_push_value(vm, pl.osdata);
        vm_raw_set(vm, -3);
    }
    // The backfill table is passed even when no backfill is declared, since it also carries the
    // title bar setting.
    vm_push_string(vm, "backfill");
    vm_new_table(vm);
    applet_set_field_number(vm, e, "hidetitlebar");
    const AppletBackfill& b = e.backfill;
    if (b.type) {
        // Values the kind does not use stay at these defaults and are still written below, so a
        // plain colour arrives with brush -1 and x and y at -100000.
        int64_t start = -1, end = -1, x = -100000, y = -100000, brush = -1;
        switch (b.type) {
        case BACKFILL_COLOR: start = b.values[0]; break;
        case BACKFILL_GRADIENT: start = b.values[0]; end = b.values[1]; break;
        case BACKFILL_TEXTURE: brush = b.values[0]; break;
        default:
            brush = b.values[0]; x = b.values[1]; y = b.values[2]; start = b.values[3]; end = b.values[4];
            break;
        }
        vm_push_string(vm, "type");
        vm_push_string(vm, backfill_name(b.type));
        vm_raw_set(vm, -3);
        // The start colour goes out under two keys, for a single colour and for the start of a
        // gradient.
        applet_set_unsigned(vm, "color", start);
        applet_set_unsigned(vm, "startcolor", start);
        applet_set_unsigned(vm, "endcolor", end);
        applet_set_number(vm, "x", static_cast<double>(x));
        applet_set_number(vm, "y", static_cast<double>(y));
        applet_set_number(vm, "brush", static_cast<double>(brush));
        applet_set_number(vm, "scalepicture", b.scale_picture);
        applet_set_number(vm, "smoothscale", b.smooth_scale);
        std::string brush_file = applet_string_field(e, "brushfile");
        if (!brush_file.empty()) applet_set_string(vm, "brushfile", brush_file);
    }
    // Closes the inner table, so the user tags that follow land in the options table itself.
    vm_raw_set(vm, -3);
    if (!e.user_tags.empty()) applet_set_user_tags(vm, e.user_tags);
}

// Creates one declared display through CreateDisplay(id, options), or the registered
// creator; without either the declaration is only kept.
int create_display(VMState* vm, const RunState* rs, const AppletEntry& e, int require_flags, bool bgpic1)
{
    // A registered creator takes over entirely: it gets the declaration before any placement is
    // looked up and without require_flags or bgpic1.
    if (ResourceCreator creator = applet_resource_creator(RES_DISPLAY))
        return creator(vm, ResourceRequest{e, e.name, rs, 0});
    int top = vm_get_top(vm);
    uint32_t flags = static_cast<uint32_t>(e.field("flags"));
    int64_t mode = e.field("mode", 1);
    int64_t monitor = e.field("monitor");
    Placement pl;
    // A placement is looked up only for displays that ask for it, unless the run overrides
    // placements or the mode is one of these two full-screen modes.
    if ((flags & DISP_REMEMBERPOSITION) && !rs->override_placement && mode != DISPLAY_MODE_FAKEFULLSCREEN &&
        mode != DISPLAY_MODE_FULLSCREENSCALE) {
        pl = read_placement(vm, e, flags, mode);
        if (pl.found) {
            // Changes only the local copies, so the kept declaration still has its fit flag and
            // monitor. The zero here reaches the command as monitor 1.
            flags &= ~static_cast<uint32_t>(DISP_FITSCALE);
            monitor = 0;
        }
    }
    // A program without the command is no error: the stack is restored, dropping a placement that
    // was read, and 0 is returned.
    if (!applet_push_command(vm, "CreateDisplay")) {
        vm_set_top(vm, top);
        return 0;
    }
    vm_push_number(vm, e.id);
    push_display_options(vm, e, flags, monitor, pl, require_flags, bgpic1);
    int rc = applet_call_protected(vm, 2);
    // Restoring the top comes after the call because the options were built from placement values
    // lying on this stack.
    vm_set_top(vm, top);
    return rc;
}

}  // namespace

// Appends a windowed, active 640 by 480 display with id 1. It does not look for an existing one;
// applet_apply_display_overrides checks that first.
void applet_add_display_decl(std::vector<AppletEntry>& entries, const char* title)
{
    AppletEntry d;
    d.type = RES_DISPLAY;
    d.id = 1;
    d.value = -1;
    set_field(d, "x", -100000);
    set_field(d, "y", -100000);
    set_field(d, "width", 640);
    set_field(d, "height", 480);
    set_field(d, "fillstyle", 1);
    set_field(d, "menu", -1);
    set_field(d, "scalefactor", 1000000);  // millionths
    set_field(d, "mode", DISPLAY_MODE_WINDOWED);
    set_field(d, "flags", DISP_ACTIVE);
    // A null or empty title gives the built-in one, and a longer title is cut to 255 characters.
    d.strings.emplace_back("title", title && *title ? std::string(title).substr(0, 255) : "Glimmerix");
    entries.push_back(std::move(d));
}

const std::vector<AppletEntry>& applet_display_decls() { return g_displays; }
void applet_display_decls_reset() { g_displays.clear(); }

void applet_set_placement_reader(PlacementReader reader) { g_placement_reader = reader; }

void applet_apply_display_overrides(DeclaredResources& declared, const RunState* rs, const AppletSettings& as)
{
    std::vector<AppletEntry>& entries = declared.entries;
    bool have_display1 = false;
    for (const AppletEntry& e : entries) have_display1 = have_display1 || (e.type == RES_DISPLAY && e.id == 1);
    // Must come before the loop, so that the added display gets the overrides too, and because
    // growing the vector would invalidate the loop's references.
    if (!have_display1) applet_add_display_decl(entries, nullptr);
    for (AppletEntry& e : entries) {
        if (e.type != RES_DISPLAY) continue;
        if (e.id == 1) apply_legacy(declared.legacy, e);
        // Locking keeps out the command line but not the legacy settings, which are part of the
        // declarations. Displays other than 1 take command-line values only when the run asks for
        // all displays.
        if (!declared.locked_display && (e.id == 1 || rs->all_displays)) apply_command_line(as, e);
    }
}

int applet_create_display(VMState* vm, const RunState* rs, const AppletEntry& e, int require_flags, bool bgpic1)
{
    // Kept before the creation, so the declaration stays in the list even if creating the display
    // fails.
    g_displays.push_back(e);
    return create_display(vm, rs, e, require_flags, bgpic1);
}
