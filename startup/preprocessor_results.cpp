// The preprocessor results of a compile, handed to the run.
#include "startup/preprocessor_results.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "startup/applet_resources.h"
#include "libs/system_errors.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "startup/run_state.h"
#include "startup/source.h"
#include "runtime/tags.h"
#include "vm/vm_labels.h"

namespace {

// Holds what the preprocessor gathers during one compile and feeds it to the run. startup_pp_reset
// empties it, startup_pp_options hands its address to the compiler together with the include and
// constant callbacks, and startup_take_pp_results copies the outcome into the run state, the
// applet settings and the declared resources. The order has to be reset, options, compile, take.
// The contents stay in place after the take, because startup_map_line still searches them when a
// line number has to be turned into a file and line.
PreprocessorInfo g_pp_info;
// Set by the first include, even when quiet mode suppresses the newline, and not cleared by
// startup_pp_reset, so the extra newline comes at most once per program run.
bool g_include_notice = false;

// @INCLUDE through the start-up's source loading: notices, reading, ISO-8859-1
// conversion and the file's info for reports.
int read_include(VMState* vm, const std::string& name, std::string* full, std::string* text, bool* skipped) {
    if (!g_include_notice) {
        if (!g_rtag_quiet) console_printf("\n");
        g_include_notice = true;
    }
    print_catalog_message(get_catalog_message(193), name.c_str(), 1);
    // The compiler keeps track of the file being compiled; the run's script stays the
    // one reports fall back to.
    std::string script = pp_script_name();
    // Both the script name and this line are read before the include is loaded, the name as a
    // string copy, so that they can be put back afterwards whatever the loading changes.
    int begin = pp_begin_line();
    int rc = pp_include_file(vm, name.c_str(), begin, text, skipped);
    // Restored ahead of the error check, so a failed include also leaves the script info as it
    // was.
    pp_set_script_info(vm, script.c_str(), begin);
    if (rc) {
        if (!g_rtag_quiet) console_printf("\n");
        return rc;
    }
    // An applet's compiled code cannot be merged into the script being compiled.
    if (!*skipped && text->size() > 5 &&
        (text->compare(1, APPLET_MAGIC_SIZE, APPLET_MAGIC, APPLET_MAGIC_SIZE) == 0 ||
         text->compare(1, APPLET_MAGIC_SIZE, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0)) {
        if (!g_rtag_quiet) console_printf("\n");
        // The comparison above starts at the second byte, so the first byte of the magic does not
        // matter. The size test keeps that start position inside the text.
        std::string message = "Cannot include " + std::string(error_file_part(name.c_str())) +
                              ": only script files can be included!";
        return register_user_error(message.c_str());
    }
    *full = startup_full_path(name);
    // A skipped include is a success too: the full path is filled in and 0 is returned, and only
    // the closing message differs.
    if (*skipped) {
        if (!g_rtag_quiet) console_printf("%s\n", get_catalog_message(195));
    } else {
        print_done();
    }
    return 0;
}

// Copies text and number alike, whichever of them is in use; is_string has to travel along to tell
// them apart.
AppletUserTag user_tag(const PPUserTag& t) {
    AppletUserTag u;
    u.name = t.key;
    u.is_string = t.is_string;
    u.text = t.text;
    u.number = t.number;
    return u;
}

// Converts a menu tree depth first: a node's submenu is complete before the node is moved into the
// list. Nodes are appended to what the target already holds, so callers pass a fresh list.
void menu_nodes(const std::vector<PPMenuNode>& from, std::vector<AppletMenuNode>& to) {
    for (const PPMenuNode& n : from) {
        AppletMenuNode m;
        m.title = n.title;
        m.id = n.id;
        m.hotkey = n.hotkey;
        m.flags = static_cast<int32_t>(n.flags);
        menu_nodes(n.submenu, m.submenu);
        to.push_back(std::move(m));
    }
}

// The values array is positional: colour, end colour, x, y, brush. Code that reads an
// AppletBackfill depends on this order.
AppletBackfill backfill_of(const PPBackfill& b) {
    AppletBackfill a;
    a.type = b.type;
    a.values[0] = static_cast<int32_t>(b.color);
    a.values[1] = static_cast<int32_t>(b.end_color);
    a.values[2] = b.x;
    a.values[3] = b.y;
    a.values[4] = b.brush;
    a.scale_picture = b.scale_picture;
    a.smooth_scale = b.smooth_scale;
    return a;
}

// Overwrites the plain members but appends the stops, so the target should be a new gradient, as
// it is for the entries built in applet_entry.
void gradient_of(const PPGradient& g, AppletGradient& a) {
    a.style = g.style;
    a.centre_x = g.center_x;
    a.centre_y = g.center_y;
    a.balance = g.balance;
    a.border = g.border;
    for (const PPGradientStop& s : g.stops) a.stops.emplace_back(static_cast<int32_t>(s.color), s.position);
}

// A declaration of the compiled script in the form the start-up run reads.
AppletEntry applet_entry(const PreprocessorEntry& p) {
    // The members common to all types are filled first; the switch then adds what belongs to the
    // type. A type without a case keeps just the common part.
    AppletEntry e;
    e.type = p.type;
    e.id = p.id;
    e.linked = false;  // a script run opens the declared files by their names
    e.name = p.name;
    e.has_name = !p.name.empty();
    e.value = static_cast<int32_t>(p.value);
    e.flags = static_cast<int32_t>(p.flags);
    e.line = p.line;
    e.loader = p.loader;
    e.adapter = p.adapter;
    for (const PPUserTag& t : p.user_tags) e.user_tags.push_back(user_tag(t));
    if (!p.directory.empty()) e.strings.emplace_back("directory", p.directory);
    // Type-specific numbers travel as key and value pairs, widened to 64 bits. The compiler cannot
    // check the key texts, so a changed key has to be changed for its readers as well.
    auto put = [&](const char* k, int64_t v) { e.fields.emplace_back(k, v); };
    const PPImageOptions& im = p.image;
    switch (p.type) {
        case RES_BGPIC: {
            const PPBGPicOptions& bg = p.bgpic;
            // Without a fill style the six fill fields are left out altogether, while the scale
            // fields and the gradient are stored in either case.
            if (bg.fill_style) {
                put("fillstyle", bg.fill_style);
                put("fillcolor", bg.fill_color);
                put("fillpen", bg.fill_pen);
                put("texturebrush", bg.texture_brush);
                put("texturex", bg.texture_x);
                put("texturey", bg.texture_y);
            }
            put("scalewidth", bg.scale_width);
            put("scaleheight", bg.scale_height);
            put("smoothscale", bg.smooth_scale);
            gradient_of(bg.gradient, e.gradient);
            break;
        }
        case RES_BRUSH:
            put("width", im.width); put("height", im.height); put("x", im.x); put("y", im.y);
            put("globalalpha", im.global_alpha); put("hardware", im.hardware);
            put("scalewidth", im.scale_width); put("scaleheight", im.scale_height);
            put("smoothscale", im.smooth_scale); put("display", im.display);
            break;
        // An animation takes its three own fields and then falls through to the sprite's six,
        // which makes nine; a sprite gets the six alone.
        case RES_ANIM:
            put("fromdisk", im.from_disk); put("skiploopframes", im.skip_loop_frames);
            put("deinterlace", im.deinterlace);
            [[fallthrough]];
        case RES_SPRITE:
            put("width", im.width); put("height", im.height); put("x", im.x); put("y", im.y);
            put("frames", im.frames); put("framesperrow", im.frames_per_row);
            break;
        case RES_BUTTON:
            put("x1", p.rect[0]); put("y1", p.rect[1]); put("x2", p.rect[2]); put("y2", p.rect[3]);
            break;
        case RES_DISPLAY: {
            const PPDisplay& d = p.display;
            put("bgpic", d.bgpic); put("x", d.x); put("y", d.y); put("width", d.width);
            put("height", d.height); put("color", d.color); put("flags", d.flags);
            put("flags2", d.flags2); put("scalewidth", d.scale_width); put("scaleheight", d.scale_height);
            put("fillstyle", d.fill_style); put("texturebrush", d.texture_brush);
            put("texturex", d.texture_x); put("texturey", d.texture_y); put("fillpen", d.fill_pen);
            put("palette", d.palette); put("mode", d.screen.mode); put("desktop", d.screen.desktop);
            put("scrwidth", d.screen.width); put("scrheight", d.screen.height);
            put("scrdepth", d.screen.depth); put("hidetitlebar", d.hide_title_bar);
            put("orientation", d.orientation); put("monitor", d.monitor); put("menu", d.menu);
            put("immersivemode", d.immersive_mode);
            // The field list holds integers only, so the fraction is scaled up and rounded to the
            // nearest: a factor of 1.25 is stored as 1250000.
            put("scalefactor", std::llround(d.scale_factor * 1000000.0));  // millionths, as stored
            e.strings.emplace_back("title", d.title);
            e.strings.emplace_back("pubscreen", d.pubscreen);
            e.strings.emplace_back("screenname", d.screenname);
            e.strings.emplace_back("screentitle", d.screentitle);
            e.strings.emplace_back("subtitle", d.subtitle);
            e.strings.emplace_back("xserver", d.xserver);
            // Both kinds of region share one list. Two drag regions and one size region give four
            // elements with the blank one at index 2; with no regions at all the list still holds
            // the blank one.
            for (const PPRegion& r : d.drag_regions) e.regions.push_back({r.shape, r.x, r.y, r.width, r.height});
            e.regions.push_back({});  // separates drag from size regions
            for (const PPRegion& r : d.size_regions) e.regions.push_back({r.shape, r.x, r.y, r.width, r.height});
            gradient_of(d.gradient, e.gradient);
            e.backfill = backfill_of(d.screen.backfill);
            break;
        }
        case RES_MENU: menu_nodes(p.menu, e.menu); break;
        case RES_ICON_IMAGES:
            // Brush numbers are copied for every kind of image, but names only for file images,
            // and the selected name only when ICON_SELECTED is set. Otherwise the names stay
            // empty.
            for (const PPIconImage& i : p.icons) {
                AppletIconImage a;
                a.kind = i.kind;
                a.flags = i.flags;
                a.brush = i.brush;
                a.selected_brush = i.selected_brush;
                a.image.loader = a.selected_image.loader = i.loader;
                a.image.adapter = a.selected_image.adapter = i.adapter;
                // names as declared: the run resolves them from the entry's "directory"
                if (i.kind == ICON_KIND_FILE) {
                    a.image.name = i.image;
                    if (i.flags & ICON_SELECTED) a.selected_image.name = i.selected_image;
                }
                e.icons.push_back(std::move(a));
            }
            break;
        case RES_PALETTE_TABLE:
            put("palette", p.palette.type);
            put("transparentpen", p.palette.transparent_pen);
            put("depth", p.palette.depth);
            for (int i = 0; i < p.palette.color_count; ++i)
                e.colours.push_back(static_cast<int32_t>(p.palette.colors[i]));
            break;
        default: break;
    }
    return e;
}

}  // namespace

bool startup_include_notice_printed() { return g_include_notice; }

// Clears both places startup_map_line searches, so lines of an earlier script cannot be matched.
// The info is assigned in place, which keeps a pointer to it valid.
void startup_pp_reset() {
    g_pp_info = PreprocessorInfo{};
    applet_declared_reset();
}

// Asks the compile's own line map first and the declared applet's map only if that has no match.
// When neither knows the line, file_line is left untouched.
bool startup_map_line(int line, std::string* file, int* file_line) {
    int32_t l = 0;
    if (pp_map_line(g_pp_info, line, file, &l) || applet_map_line(line, file, &l)) {
        *file_line = l;
        return true;
    }
    return false;
}

// The callbacks keep the vm pointer, so the options must not be used after that VM is gone.
void startup_pp_options(VMState* vm, CompileOptions& options) {
    options.utf8 = text_utf8_mode != 0;
    // `Const` declarations become user constants of the run.
    options.declare_constant = [vm](const std::string& name, const LexConstant& value) {
        // A one-row table closed by a null name. A null text marks a number. The pointers refer to
        // name and value, which live until the call returns.
        ConstantEntry list[2] = {{name.c_str(), value.is_string ? value.text.c_str() : nullptr, value.number},
                                 {nullptr, nullptr, 0}};
        vm_register_constants(vm, list, 1);
    };
    options.include_file = [vm](const std::string& name, std::string* full, std::string* text, bool* skipped) {
        return read_include(vm, name, full, text, skipped);
    };
    if (RunState* rs = get_clargs_record(vm)) options.encoding_fixed = rs->encoding_given != 0;
    options.source_converted = g_source_converted != 0;
    options.preprocessor = &g_pp_info;
}

// Run this after the compile. Most results replace what was there, but link plugins are appended,
// so a second call would list them twice. Either record may be null; its part is then passed over.
void startup_take_pp_results(VMState* vm) {
    RunState* rs = get_clargs_record(vm);
    AppletSettings* as = get_applet_record(vm);
    const PreprocessorInfo& info = g_pp_info;
    if (!info.labels.empty()) {
        std::vector<std::pair<std::string, int32_t>> labels(info.labels.begin(), info.labels.end());
        applet_set_labels(vm, labels);
    }
    // The mask says which flags the script set, run_flags to what. With mask 6 and flags 2, run
    // flags of 5 become 3: bit 2 is switched on, bit 4 off, bit 1 stays. The loop ends when the
    // shift pushes the bit out of the 32-bit value.
    for (uint32_t bit = 1; bit; bit <<= 1) {
        if (!(info.run_flags_mask & bit)) continue;
        if (info.run_flags & bit) g_run_flags |= static_cast<int32_t>(bit);
        else g_run_flags &= ~static_cast<int32_t>(bit);
    }
    if (rs) {
        if (info.has_lock_settings) rs->lock_settings = info.lock_settings;
        if (info.run_flags & info.run_flags_mask & PP_OPT_QUIET) rs->quiet = 1;
        // Debug output is off with NODEBUG or when the script asks for it.
        if (g_run_flags & RUNFLAG_NODEBUG) rs->no_debug = 1;
        // Has to follow the merging of the run flags above. A no_debug that was already set is
        // kept, since it is only ever raised here.
        g_no_debug = rs->no_debug;
        for (const std::string& name : info.link_plugins) rs->link_plugins.push_back(name);
    }
    // Can only switch UTF-8 mode off; another encoding value leaves the mode as it is.
    if (info.encoding == 0) text_utf8_mode = 0;
    if (as && info.has_latin1_source) as->source_text = info.latin1_source;  // the text in its new encoding
    if (as) {
        as->title = info.title;
        as->version = info.version;
        as->copyright = info.copyright;
        as->author = info.author;
        as->description = info.description;
        as->identifier = info.identifier;
    }
    DeclaredResources& d = applet_declared();
    // Emptied first, so the declarations of this script replace earlier ones instead of joining
    // them.
    d.entries.clear();
    for (const PreprocessorEntry& p : info.entries) d.entries.push_back(applet_entry(p));
    d.legacy.mode = info.screen.mode;
    d.legacy.width = info.screen.width;
    d.legacy.height = info.screen.height;
    d.legacy.depth = info.screen.depth;
    d.legacy.desktop = info.screen.desktop;
    d.legacy.hide_title_bar = info.screen.hide_title_bar;
    d.legacy.backfill_given = info.screen.backfill.type > 0;
    // Without a backfill the old value stays in the record, so backfill_given must be checked
    // before it is read.
    if (d.legacy.backfill_given) d.legacy.backfill = backfill_of(info.screen.backfill);
    d.source_map.clear();
    for (const PPSourceSegment& s : info.source_map)
        d.source_map.push_back(AppletSourceMap{s.first_line, s.last_line, s.line_offset, s.file, std::string()});
    // Marks the declarations as coming from a compiled script, in line with the entries' linked
    // being false.
    d.from_applet = false;
}
