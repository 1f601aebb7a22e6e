/*
 * Answers script queries for one attribute of a display by pushing the result on the VM stack and
 * returning how many values were pushed. The display is resolved first from the id argument; then
 * three lookup groups are asked in turn: shown picture, window and monitor, and finally settings
 * and drawing state. A group that doesn't know the attribute returns OBJATTR_PASS without pushing,
 * which hands the query to the next one. Some answers come from the display record, others are
 * fetched at query time from the screen, the platform or program-wide drawing settings.
 */
#include "display/display_attr_get.h"

#include "base/error_codes.h"
#include "screen/backend.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_modes.h"
#include "display/graphics_cmds.h"
#include "display/layer.h"
#include "display/layer_ops.h"
#include "display/object_attr_get.h"
#include "display/pointer.h"
#include "pictures/overlay.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/palette_std.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

namespace {

// Reduces the masked bit to 0 or 1, so scripts never see the bit's own value: flags 6 with bit 4
// gives 1, not 4.
int push_flag(VMState* vm, uint32_t flags, uint32_t bit) { return attr_push_number(vm, (flags & bit) ? 1 : 0); }

// OUTPUTDEVICE: (38, 0, 0) while double buffering, else the current output target's
// kind, identifier and frame or index.
int push_output_device(VMState* vm, const Display* d) {
    // Tested before the output kind because double buffering overrides it. Each path pushes
    // exactly three values, matching the returned count.
    if (d->targets.double_buffered) {
        vm_push_number(vm, OBJTYPE_DOUBLEBUFFER);
        vm_push_number(vm, 0);
        vm_push_number(vm, 0);
        return 3;
    }
    vm_push_number(vm, d->output.kind);
    if (d->output.kind == OUTPUT_DISPLAY) {
        push_object_id(vm, d->id());
        vm_push_number(vm, 0);
    } else {
        // Targets other than the display are identified by what was selected in targets, not by
        // the display's own id.
        push_object_id(vm, d->targets.selected_id);
        vm_push_number(vm, d->targets.selected_index);
    }
    return 3;
}

// HOSTTASKBAR: the task bar's position and size and its edge; this platform reports
// none, so all five are 0.
int push_taskbar(VMState* vm) {
    for (int i = 0; i < 5; ++i) vm_push_number(vm, 0);
    return 5;
}

// The attributes that describe the picture the display shows.
int picture_attribute(VMState* vm, const Display* d, int attribute) {
    const BGPic* p = d->picture;
    // The size kept in the display serves as the fallback when no picture is attached; with a
    // picture, its own size replaces both values.
    int32_t width = d->picture_width, height = d->picture_height;
    if (p) bgpic_get_size(p, &width, &height);
    // Without a picture, 24 is reported as the depth and is also what the palette and transparency
    // answers below are based on.
    const int32_t depth = p ? p->depth : 24;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, width);
    case ATTR_HEIGHT: return attr_push_number(vm, height);
    case ATTR_LAYERS: return attr_push_number(vm, p ? count_layers(p) : 0);
    case ATTR_SPRITES: return attr_push_number(vm, bgpic_count_sprites(p));
    case ATTR_DEPTH: return attr_push_number(vm, depth);
    case ATTR_PALETTE: return attr_push_palette(vm, p ? p->palette : nullptr, depth);
    case ATTR_TRANSPARENTPEN: return attr_push_transparent(vm, attribute, depth, p ? p->transparent_color : -1);
    case ATTR_CYCLE: return attr_push_cycle(vm, p ? p->cycle_ranges : nullptr, p ? p->cycle_count : 0);
    // A scale size of 0 means none is set, so the picture size is reported: width 640 with
    // scale_width 0 gives 640, with scale_width 1280 gives 1280.
    case ATTR_SCALEWIDTH: return attr_push_number(vm, d->scale_width ? d->scale_width : width);
    case ATTR_SCALEHEIGHT: return attr_push_number(vm, d->scale_height ? d->scale_height : height);
    case ATTR_BGPIC: return attr_push_object_ref(vm, p ? &p->header.id : nullptr);
    default: return OBJATTR_PASS;
    }
}

// The attributes of the window, its frame and its monitor.
int window_attribute(VMState* vm, Display* d, int attribute) {
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    switch (attribute) {
    case ATTR_MAXWIDTH:
    case ATTR_MAXHEIGHT:
    case ATTR_HOSTWIDTH:
    case ATTR_HOSTHEIGHT:
        display_monitor_info(d, &mx, &my, &mw, &mh);
        // Must run before the border fields are used below. A closed display skips it, and the
        // values already in the record are used.
        if (d->state != DISPSTATE_CLOSED) display_border_sizes(d);
        if (attribute == ATTR_HOSTWIDTH) return attr_push_number(vm, mw);
        if (attribute == ATTR_HOSTHEIGHT) return attr_push_number(vm, mh);
        // The largest content size is the monitor's less the whole frame: a 1920 wide monitor with
        // border_width 16 gives 1904.
        return attr_push_number(vm, attribute == ATTR_MAXWIDTH ? mw - d->border_width : mh - d->border_height);
    case ATTR_BORDERLEFT:
    case ATTR_BORDERTOP:
    case ATTR_BORDERRIGHT:
    case ATTR_BORDERBOTTOM:
    case ATTR_HOSTTITLEBARHEIGHT:
        if (d->state != DISPSTATE_CLOSED) display_border_sizes(d);
        if (attribute == ATTR_BORDERLEFT) return attr_push_number(vm, d->border_left);
        if (attribute == ATTR_BORDERTOP || attribute == ATTR_HOSTTITLEBARHEIGHT)
            return attr_push_number(vm, d->border_top);
        // border_width and border_height are totals of both sides, so the far side is the
        // remainder: a total of 16 with 8 on the left leaves 8 on the right.
        if (attribute == ATTR_BORDERRIGHT) return attr_push_number(vm, d->border_width - d->border_left);
        return attr_push_number(vm, d->border_height - d->border_top);
    case ATTR_XPOS: return attr_push_number(vm, d->x);
    case ATTR_YPOS: return attr_push_number(vm, d->y);
    case ATTR_RAWWIDTH: return attr_push_number(vm, d->width);
    case ATTR_RAWHEIGHT: return attr_push_number(vm, d->height);
    case ATTR_STATE: return attr_push_number(vm, d->state);
    case ATTR_ACTIVE: return push_flag(vm, d->flags, DFLAG_ACTIVE);
    case ATTR_MODE: return attr_push_number(vm, display_covers_monitor(d) ? 2 : 1);
    case ATTR_BORDERLESS: return push_flag(vm, d->flags, DFLAG_BORDERLESS);
    case ATTR_SIZEABLE: return push_flag(vm, d->flags, DFLAG_SIZEABLE);
    case ATTR_FIXED: return push_flag(vm, d->flags, DFLAG_FIXED);
    case ATTR_NOMODESWITCH: return push_flag(vm, d->flags, DFLAG_NOMODESWITCH);
    case ATTR_NOHIDE: return push_flag(vm, d->flags, DFLAG_NOHIDE);
    case ATTR_NOCLOSE: return push_flag(vm, d->flags, DFLAG_NOCLOSE);
    case ATTR_TITLE: vm_push_string(vm, d->title_text); return 1;
    case ATTR_MAXIMIZED:
        // An existing OS window is asked for its real state; the stored flag counts only while
        // there is none.
        return attr_push_number(vm, d->os ? screen_is_maximized(d->os) != 0 : (d->flags & DFLAG_MAXIMIZED) != 0);
    // Scripts count monitors from 1, so internal index 0 is reported as 1.
    case ATTR_MONITOR: return attr_push_number(vm, display_best_monitor(d) + 1);
    case ATTR_HOSTMONITORS: return attr_push_number(vm, display_count_monitors(d));
    case ATTR_HOSTDEPTH: return attr_push_number(vm, screen_depth());
    case ATTR_HOSTTASKBAR: return push_taskbar(vm);
    case ATTR_HOSTSCALEX:
    case ATTR_HOSTSCALEY:
    case ATTR_HOSTSCALE: return attr_push_number(vm, os_dpi_scale());
    case ATTR_XDPI:
    case ATTR_YDPI: {
        int32_t x = 0, y = 0;
        os_screen_dpi(&x, &y);
        return attr_push_number(vm, attribute == ATTR_XDPI ? x : y);
    }
    default: return OBJATTR_PASS;
    }
}

// The display's own settings and the drawing state it carries.
int setting_attribute(VMState* vm, Display* d, int attribute) {
    const bool scaling = d->auto_scale || d->layer_scale;
    switch (attribute) {
    case ATTR_CURSORX: return attr_push_number(vm, d->cursor_x);
    case ATTR_CURSORY: return attr_push_number(vm, d->cursor_y);
    case ATTR_POINTER: {
        // The id's address may be taken only from an existing image, hence the null test before
        // the header is touched.
        const auto* image = static_cast<const PointerImage*>(d->pointer);
        return attr_push_object_ref(vm, image ? &image->header.id : nullptr);
    }
    // auto_scale takes precedence: if both are set, the mode is 1, and 2 appears only with
    // layer_scale alone.
    case ATTR_SCALEMODE: return attr_push_number(vm, d->auto_scale ? 1 : d->layer_scale ? 2 : 0);
    case ATTR_MARGINLEFT: return attr_push_number(vm, d->left_margin);
    case ATTR_MARGINRIGHT: return attr_push_number(vm, d->right_margin);
    case ATTR_OUTPUTDEVICE: return push_output_device(vm, d);
    case ATTR_DOUBLEBUFFER: return attr_push_number(vm, d->targets.double_buffered ? 1 : 0);
    case ATTR_MASKMODE:
    case ATTR_ALPHAINTENSITY: {
        // Starts at 0, so that is the answer if the hook leaves the value untouched.
        int32_t value = 0;
        graphics_attr_get_hook(vm, attribute == ATTR_MASKMODE ? GFX_SETTING_MASK_MODE : GFX_SETTING_ALPHA_INTENSITY,
                               &value);
        return attr_push_number(vm, value);
    }
    case ATTR_LAYERSON: return attr_push_number(vm, d->layers_on);
    case ATTR_ORIENTATION: return attr_push_number(vm, d->orientation);
    case ATTR_IMMERSIVEMODE: return attr_push_number(vm, d->immersive_mode);
    case ATTR_KEYBOARD:
    case ATTR_DENSITY:
    case ATTR_SYSTEMBARS: return attr_push_number(vm, 0);  // no such things on this platform
    case ATTR_ADAPTER: return attr_push_loader(vm, g_active_display_adapter);
    case ATTR_MENU: return attr_push_object_ref(vm, d->has_menu ? &d->menu : nullptr);
    // Like the adapter and the dither mode, this is program-wide state, so the answer doesn't
    // depend on which display was asked.
    case ATTR_PALETTEMODE: return attr_push_number(vm, g_blit_settings.palette_mode);
    case ATTR_DITHERMODE: return attr_push_number(vm, layer_global_dither_mode());
    // The smoothing setting is reported only while one of the scale modes is on; otherwise the
    // result is 0 even if smooth_scale is set.
    case ATTR_INTERPOLATE: return attr_push_number(vm, scaling ? d->smooth_scale : 0);
    case ATTR_SCALESWITCH: return attr_push_number(vm, display_is_accelerated(d));
    default: return OBJATTR_PASS;
    }
}

}  // namespace

// Resolves the display from the id at stack index 2. An id without a pointer and with number 0
// selects the current display, so 0 can't address a display by number. If there is no current
// display, out is left null and ERR_FINDDISPLAY is returned with 0 as the error's argument.
// Returns 0 on success.
int display_attr_target(VMState* vm, Display** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    if (!id.pointer && id.number == 0) {
        *out = display_current();
        if (*out) return 0;
        set_error_arg_number(0);
        return ERR_FINDDISPLAY;
    }
    return display_find(id, out);
}

// The first group that recognises the attribute decides the answer, so an attribute added to two
// groups is only ever served by the earlier one. If all three pass, OBJATTR_PASS goes back to the
// caller with nothing pushed.
int display_attribute(VMState* vm, int attribute) {
    Display* d = nullptr;
    // The groups dereference the display without checking it, so a failed lookup has to return
    // here.
    if (int e = display_attr_target(vm, &d)) return e;
    int r = picture_attribute(vm, d, attribute);
    if (r == OBJATTR_PASS) r = window_attribute(vm, d, attribute);
    if (r == OBJATTR_PASS) r = setting_attribute(vm, d, attribute);
    return r;
}
