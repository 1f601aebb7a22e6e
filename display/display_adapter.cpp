// Display and requester adapters, hooks and host services (see display_adapter.h).
#include "display/display_adapter.h"

#include <new>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_open.h"
#include "display/double_buffer.h"
#include "display/frame_queue.h"
#include "screen/window_dispatch.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"
#include "runtime/errors.h"
#include "vm/vm_call.h"

// Keeps track of the active display adapter and the active requester adapter, ties plugin hooks to
// displays, and answers the questions plugins ask about displays. An adapter gets in only while
// registration is open and the adapter already in its role is not fixed. Later requests arrive
// with a hook, a window handle or an identifier; each is first resolved to a display, and the
// general display functions then do the work. The api_ functions near the end convert plugin-side
// types and reach plugins through the service tables that display_adapter_install_plugin_services
// fills.
PluginInfo* g_active_requester_adapter = nullptr;
DisplayAdapterHooks g_display_adapter_hooks;

namespace {

// Shared by both registration calls: at 0 they return ERR_SETADAPTER. It starts open, so adapters
// can register before display_adapters_allow is first called.
int g_registration_open = 1;

constexpr int32_t kDefaultPixelFormat = 10;

// Reads {tag, value} pairs up to tag 0.
template <typename Fn>
void each_tag(const PluginTagItem* tags, Fn fn) {
    // A null list counts as an empty one, so callers may pass no tags. Otherwise the list must end
    // with tag 0, since nothing else stops the loop.
    for (const PluginTagItem* t = tags; t && t->tag; ++t) fn(*t);
}

Display* display_with_handle(const void* handle) {
    // Refused first, because a display whose own handle field is still null would otherwise match
    // a null argument.
    if (!handle) return nullptr;
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (d->os == handle || d->adapter_handle == handle) return d;
    return nullptr;
}

void visible_size(const Display* d, int32_t* width, int32_t* height) {
    // Both scale sizes must be positive before they count. A 640x480 picture auto-scaled to
    // 800x600 gives 800x600, but with a scale height of 0 the answer falls back to the picture's
    // 640x480.
    if ((d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0) {
        *width = d->scale_width;
        *height = d->scale_height;
    } else if (d->picture) {
        *width = d->picture->current_width;
        *height = d->picture->current_height;
    } else {
        *width = d->picture_width;
        *height = d->picture_height;
    }
}

void picture_size(const Display* d, int32_t* width, int32_t* height) {
    *width = d->picture ? d->picture->current_width : d->picture_width;
    *height = d->picture ? d->picture->current_height : d->picture_height;
}

void store_int(int64_t value, int32_t answer) {
    // The tag value is the address of the caller's int32_t. With a value of 0 the answer is
    // dropped.
    if (auto* p = reinterpret_cast<int32_t*>(static_cast<intptr_t>(value))) *p = answer;
}

}  // namespace

// ---- registration ----------------------------------------------------------------------

void display_adapters_allow(int allow) { g_registration_open = allow ? 1 : 0; }

int display_register_adapter(PluginInfo* plugin, uint32_t flags, const PluginTagItem* tags) {
    // The capability is tested before the phase, so a plugin without it gets ERR_WRONGUSAGE even
    // while registration is closed.
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_DISPLAYADAPTER)) return ERR_WRONGUSAGE;
    // An active adapter that registered without ADAPTER_FIXED does not block this one; it is
    // replaced.
    if (!g_registration_open || (g_active_display_adapter && (g_active_display_adapter->display_flags & ADAPTER_FIXED)))
        return ERR_SETADAPTER;
    int32_t format = kDefaultPixelFormat;
    // Both masks start from what the plugin record already holds, so leaving out tag 2 or 3 keeps
    // the plugin's own value.
    uint32_t op_mask = plugin->display_op_mask, features = plugin->display_features;
    each_tag(tags, [&](const PluginTagItem& t) {
        if (t.tag == 1) format = static_cast<int32_t>(t.value);
        else if (t.tag == 2) op_mask = static_cast<uint32_t>(t.value);
        else if (t.tag == 3) features = static_cast<uint32_t>(t.value);
    });
    plugin->display_flags = flags;
    plugin->display_op_mask = op_mask;
    plugin->display_features = features;
    // the bitmap layer reads the screen pixel format from the active adapter's record
    plugin->display_pixel_format = static_cast<uint32_t>(format);
    g_active_display_adapter = plugin;
    return 0;
}

int display_register_adapter2(PluginInfo* plugin, uint32_t flags, const PluginTagItem*) {
    // Only the requester adapter is tested for ADAPTER_FIXED below, so a fixed display adapter
    // does not stop a requester adapter. The tag list is accepted but not read.
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_REQUESTERADAPTER)) return ERR_WRONGUSAGE;
    if (!g_registration_open ||
        (g_active_requester_adapter && (g_active_requester_adapter->requester_flags & ADAPTER_FIXED)))
        return ERR_SETADAPTER;
    plugin->requester_flags = flags;
    g_active_requester_adapter = plugin;
    return 0;
}

void display_adapters_reset() {
    // Only the pointers are dropped; the plugin records stay with their owner. Reopening the phase
    // puts the state back to what it was at program start.
    g_active_display_adapter = nullptr;
    g_active_requester_adapter = nullptr;
    g_registration_open = 1;
}

void display_adapters_forget(const PluginInfo* plugin) {
    // One plugin may hold both roles, so each is tested by itself. The role becomes empty: an
    // adapter that this plugin replaced does not come back.
    if (g_active_display_adapter == plugin) g_active_display_adapter = nullptr;
    if (g_active_requester_adapter == plugin) g_active_requester_adapter = nullptr;
}

// ---- flag words ------------------------------------------------------------------------

namespace {

// One option in its two encodings. Both conversion functions walk the same table, so a pair added
// to it is reported to the adapter and applied back without further changes.
struct FlagPair {
    uint32_t adapter_bit;
    uint32_t display_bit;  // of Display::flags
};
// The bits that are plain display options, applied back by display_flags_from_adapter.
constexpr FlagPair kSettable[] = {
    {DAFLAG_BORDERLESS, DFLAG_BORDERLESS},       {DAFLAG_SIZEABLE, DFLAG_SIZEABLE},
    {DAFLAG_FIXED, DFLAG_FIXED},                 {DAFLAG_NOHIDE, DFLAG_NOHIDE},
    {DAFLAG_NOCLOSE, DFLAG_NOCLOSE},             {DAFLAG_DISABLEBLANKER, DFLAG_DISABLEBLANKER},
    {DAFLAG_ALWAYSONTOP, DFLAG_ALWAYSONTOP},     {DAFLAG_TRAPRMB, DFLAG_TRAPRMB},
};

}  // namespace

uint32_t display_adapter_flags(const Display* d) {
    uint32_t f = 0;
    for (const FlagPair& p : kSettable)
        if (d->flags & p.display_bit) f |= p.adapter_bit;
    // Of the bits from here on, display_flags_from_adapter applies only DAFLAG_FULLSCREEN back. A
    // sizeable display with auto scaling yields 0x2 | 0x20 = 0x22.
    if (d->auto_scale) f |= DAFLAG_AUTOSCALE;
    if (d->layer_scale) f |= DAFLAG_LAYERSCALE;
    if (d->layers_on) f |= DAFLAG_LAYERS;
    if (double_buffer_active(d)) f |= DAFLAG_DOUBLEBUFFER;
    if (d->hw_double_buffer) f |= DAFLAG_HWDOUBLEBUFFER;
    if (d->full_screen) f |= DAFLAG_FULLSCREEN;
    if (d->scale_factor_on) f |= DAFLAG_SCALEFACTOR;
    if (d->flags & DFLAG_KEEPPROPORTIONS) f |= DAFLAG_KEEPPROPORTIONS;
    return f;
}

void display_flags_from_adapter(Display* d, uint32_t flags) {
    // The word is the complete new state, not a list of additions: a settable bit missing from it
    // switches the option off. With 0x402 the display becomes sizeable and full screen, and the
    // other seven options in the table are cleared.
    for (const FlagPair& p : kSettable) {
        if (flags & p.adapter_bit) d->flags |= p.display_bit;
        else d->flags &= ~p.display_bit;
    }
    d->full_screen = (flags & DAFLAG_FULLSCREEN) ? 1 : 0;
}

// ---- hooks -----------------------------------------------------------------------------

DisplayHook* display_hook_add(const ObjectId& id, DisplayHookFn callback, void* user_data, const PluginTagItem* tags,
                              int foreign) {
    Display* d = nullptr;
    if (display_find(id, &d)) return nullptr;  // the number stays recorded for the message
    if (d->picture && bgpic_has_transparency(d->picture)) return nullptr;
    if (d->hw_double_buffer) return nullptr;
    // Allocated only after the display has passed the checks, so the refusals above have nothing
    // to undo.
    auto* hook = new (std::nothrow) DisplayHook;
    if (!hook) return nullptr;
    hook->callback = callback;
    hook->user_data = user_data;
    hook->foreign = foreign ? 1 : 0;
    display_hook_add(static_cast<DisplayPort*>(d), hook);
    // The sizes are written once, at this moment, and the pointers are not kept. These tag numbers
    // belong to this call alone: tag 3 here asks for vwait, while display_adapter_attrs answers
    // tag 3 with the picture width.
    each_tag(tags, [&](const PluginTagItem& t) {
        int32_t w = 0, h = 0;
        switch (t.tag) {
            case 1: visible_size(d, &w, &h); store_int(t.value, w); break;
            case 2: visible_size(d, &w, &h); store_int(t.value, h); break;
            case 6: picture_size(d, &w, &h); store_int(t.value, w); break;
            case 7: picture_size(d, &w, &h); store_int(t.value, h); break;
            case 3: hook->wants_vwait = t.value != 0; break;
            case 4: hook->wants_refresh_batching = t.value != 0; break;
            case 5: hook->wants_unscaled = t.value != 0; break;
            case 8: hook->no_remap = t.value != 0; break;
            case 9: hook->wants_pointer = t.value != 0; break;
            default: break;
        }
    });
    return hook;
}

Display* display_of_hook(const DisplayHook* hook) {
    // The search compares addresses and does not read through the given pointer, so a hook that is
    // no longer linked is simply not found. Callers rely on null to detect that case.
    if (!hook) return nullptr;
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        for (DisplayHook* h = d->hooks; h; h = h->next)
            if (h == hook) return d;
    return nullptr;
}

void display_hook_remove(DisplayHook* hook) {
    if (!hook) return;
    Display* owner = nullptr;
    // Finding the owner and unlinking happen under one lock, so the list cannot change between the
    // two steps for anyone else who takes the lock.
    display_list_lock(true);
    owner = display_of_hook(hook);
    // a notification pass restarts at the head after each callback, so an unlinked hook
    // is never reached again and can go at once
    if (owner) display_hook_remove(static_cast<DisplayPort*>(owner), hook);
    display_list_lock(false);
    // Freed only if a display still had the hook, which turns a second removal of the same hook
    // into a no-op.
    if (owner) delete hook;
}

void display_hooks_notify_size(Display* d, int32_t width, int32_t height) {
    if (!d) return;
    int32_t data[8] = {width, height, 0, 0, 0, 0, 0, 0};
    display_hooks_notify(static_cast<DisplayPort*>(d), HOOKMSG_SIZE, data);
}

void display_hook_refresh(DisplayHook* hook) {
    Display* d = display_of_hook(hook);
    if (!d) return;
    // The previous value is put back afterwards, so a refresh started from within another hook's
    // refresh does not end the outer one's restriction.
    DisplayHook* before = d->hook_refreshing;
    d->hook_refreshing = hook;
    display_refresh(d, DREFRESH_NO_VIDEO);
    d->hook_refreshing = before;
}

int display_adapter_resized(DisplayHook* hook, int32_t width, int32_t height, const PluginTagItem*) {
    Display* d = display_of_hook(hook);
    if (!d) return ERR_FINDDISPLAY;
    // The change comes from the hook's side, so hooks are left out of it. The window is left out
    // as well unless the display is open.
    uint32_t options = DSIZE_NO_HOOKS;
    if (d->scale_factor_on) options |= DSIZE_FACTOR;
    if (d->state != DISPSTATE_OPEN) options |= DSIZE_NO_WINDOW;
    if (int e = display_change_size(display_vm(), d, DISPLAY_KEEPPOSITION, DISPLAY_KEEPPOSITION, width, height,
                                    d->smooth_scale, options))
        return e;
    const bool scaled = d->auto_scale || d->layer_scale;
    // Reached only when the size change succeeded, and it reports the size the display then has,
    // not the one asked for. With auto or layer scaling the event is skipped, unless a scale
    // factor is on.
    if ((!scaled || d->scale_factor_on) && g_display_adapter_hooks.post_size_event)
        g_display_adapter_hooks.post_size_event(d, d->width, d->height);
    return 0;
}

int display_refresh_by_window(void* handle) {
    Display* d = display_with_handle(handle);
    if (!d) {
        set_error_arg_number(0);
        return ERR_FINDDISPLAY;
    }
    display_refresh(d, DREFRESH_NO_VIDEO);
    return 0;
}

int display_adapter_attrs(void* handle, const PluginTagItem* tags) {
    // Tag 10 decides what kind of pointer the handle is and may stand anywhere in the list, so a
    // separate pass looks for it before the handle is used.
    bool by_hook = false;
    each_tag(tags, [&](const PluginTagItem& t) {
        if (t.tag == 10 && t.value) by_hook = true;
    });
    Display* d = by_hook ? display_of_hook(static_cast<DisplayHook*>(handle)) : display_with_handle(handle);
    if (!d) return -1;
    int answered = 0;
    each_tag(tags, [&](const PluginTagItem& t) {
        void* out = reinterpret_cast<void*>(static_cast<intptr_t>(t.value));
        int32_t w = 0, h = 0;
        auto answer = [&](int32_t v) {
            // A known tag counts as answered even if its value is 0 and nothing is written. Tags
            // 1, 2, 10 and 99 together return 2.
            store_int(t.value, v);
            ++answered;
        };
        switch (t.tag) {
            case 1: answer(d->width); break;
            case 2: answer(d->height); break;
            case 3: picture_size(d, &w, &h); answer(w); break;
            case 4: picture_size(d, &w, &h); answer(h); break;
            case 5: answer(static_cast<int32_t>(display_adapter_flags(d))); break;
            case 6: answer(d->scale_width); break;
            case 7: answer(d->scale_height); break;
            case 8: answer(d->smooth_scale); break;
            case 9:
                answer(g_display_adapter_hooks.drop_handler_installed &&
                               g_display_adapter_hooks.drop_handler_installed(d)
                           ? 1
                           : 0);
                break;
            case 11:
                // This is the one answer written as a double, so the caller's pointer must refer
                // to a double and not to an int32_t.
                if (out) *static_cast<double*>(out) = d->scale_factor_on ? d->scale_factor : 1.0;
                ++answered;
                break;
            default: break;  // 10 selects, unknown tags are not answered
        }
    });
    return answered;
}

int display_is_accelerated(const Display* d) {
    // A scale switch that was never given does not count as false, which is why the "given" bit is
    // tested too. A null display skips this test and gets the adapter's answer.
    if (d && (d->flags2 & DFLAG2_SCALESWITCH_GIVEN) && !(d->flags2 & DFLAG2_SCALESWITCH)) return 0;
    return g_active_display_adapter ? 1 : 0;
}

// ---- running the script ----------------------------------------------------------------

int display_run_main_chunk(VMState* vm) { return vm_pcall(vm, 0, 0, 0); }

int display_run_script(VMState* vm) {
    // The chunk runner is handed over as a function, so an adapter's main loop can set itself up
    // first and start the script from inside.
    return screen_adapter_main_loop(vm, display_run_main_chunk);
}

// ---- plugin services -------------------------------------------------------------------

namespace {

void* api_add_display_hook(void* display, void* callback, int, void* user) {
    // The display argument points to an identifier, not to a Display record. No tags are passed,
    // so hooks added this way get none of the tag options.
    auto* id = static_cast<const PluginObjectId*>(display);
    if (!id) return nullptr;
    return display_hook_add(ObjectId{id->number, id->pointer}, reinterpret_cast<DisplayHookFn>(callback), user,
                            nullptr, 0);
}
void api_hook_remove(void* hook) { display_hook_remove(static_cast<DisplayHook*>(hook)); }
void api_hook_refresh(void* hook) { display_hook_refresh(static_cast<DisplayHook*>(hook)); }
void api_adapter_resized(void* hook, int width, int height) {
    // The plugin slot returns nothing, so an unknown hook or a failed size change is not reported
    // to the plugin.
    display_adapter_resized(static_cast<DisplayHook*>(hook), width, height, nullptr);
}
int api_register_adapter(PluginInfo* info, uint32_t flags, PluginTagItem* tags) {
    return display_register_adapter(info, flags, tags);
}
int api_adapter_attrs(void* handle, PluginTagItem* tags) { return display_adapter_attrs(handle, tags); }
void api_refresh_by_window(void* handle) { display_refresh_by_window(handle); }
void* api_find_display(PluginObjectId* id, void* window) {
    if (!id) return nullptr;
    // Works in two directions. With a window, the identifier is filled in from the display that
    // owns it and the window is returned; without one, the identifier is looked up and the
    // display's adapter handle is returned. When nothing matches, the identifier stays untouched.
    if (window) {
        Display* d = display_with_handle(window);
        if (!d) return nullptr;
        id->number = d->id().number;
        id->pointer = d->id().pointer;
        return window;
    }
    Display* d = nullptr;
    if (display_find(ObjectId{id->number, id->pointer}, &d)) return nullptr;
    return d->adapter_handle;
}
int api_register_adapter2(PluginInfo* info, uint32_t flags, PluginTagItem* tags) {
    return display_register_adapter2(info, flags, tags);
}

}  // namespace

void display_adapter_install_plugin_services() {
    // Static because the address is handed to the plugin table and must outlive this call.
    // Starting from a copy of the installed table keeps the slots that are not overwritten below.
    static GfxApi gfx;
    gfx = *plugin_api_table()->gfx;
    gfx.api_add_display_hook = api_add_display_hook;
    gfx.display_hook_remove = api_hook_remove;
    gfx.display_hook_refresh = api_hook_refresh;
    gfx.display_adapter_resized = api_adapter_resized;
    gfx.display_register_adapter = api_register_adapter;
    gfx.display_adapter_attrs = api_adapter_attrs;
    gfx.display_refresh_by_window = api_refresh_by_window;
    gfx.api_find_display = api_find_display;
    plugin_api_set_gfx(&gfx);
    static RequesterApi requester;
    requester = *plugin_api_table()->requester;
    requester.display_register_adapter2 = api_register_adapter2;
    plugin_api_set_requester(&requester);
}
