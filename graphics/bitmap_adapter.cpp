// Calls into the active display adapter's bitmap and drawing entries.
#include "graphics/bitmap_adapter.h"

#include "graphics/adapter_entry.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_info.h"
#include "runtime/tags.h"

namespace {

// Fn is named by the caller, while Args are deduced by value from the arguments. The member
// pointer picks which slot of PluginInfo is called, so Fn must be the signature that belongs to
// that slot: the slots share the type GxpEntry, and the compiler cannot catch a mismatch.
template <typename Fn, typename... Args>
auto call_entry(GxpEntry PluginInfo::*member, Args... args)
{
    return adapter_entry_call<Fn>(g_active_display_adapter, member, args...);
}

}  // namespace

PluginInfo* gfx_adapter() { return g_active_display_adapter; }
// The 0 makes adapter_owns_bitmaps() and adapter_has_video_bitmaps() false without a null test of
// their own.
uint32_t adapter_flags() { return g_active_display_adapter ? g_active_display_adapter->display_flags : 0; }
// With no adapter no capability bit matches, so a test of the mask picks the software path.
uint32_t adapter_draw_caps() { return g_active_display_adapter ? g_active_display_adapter->display_op_mask : 0; }

PixelFormat adapter_pixel_format()
{
    // The registered number is cast as it stands, with no range check.
    return g_active_display_adapter ? static_cast<PixelFormat>(g_active_display_adapter->display_pixel_format)
                                    : PIXFMT_NONE;
}

void* adapter_call_alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags)
{
    return call_entry<AdapterAllocBitMapFn>(&PluginInfo::AllocBitMap, type, width, height, clear, tags);
}

void adapter_call_free_bitmap(void* handle) { call_entry<AdapterFreeBitMapFn>(&PluginInfo::FreeBitMap, handle); }

void* adapter_call_lock_bitmap(void* handle, int read_only, BitmapLockInfo* info)
{
    // The cast gives the reserved argument the type void*. A bare nullptr would be deduced as
    // std::nullptr_t and no longer match the signature.
    return call_entry<AdapterLockBitMapFn>(&PluginInfo::LockBitMap, handle, read_only, info,
                                           static_cast<void*>(nullptr));
}

void adapter_call_unlock_bitmap(void* lock) { call_entry<AdapterUnLockBitMapFn>(&PluginInfo::UnLockBitMap, lock); }

int64_t adapter_call_get_bitmap_attr(void* handle, int attribute)
{
    return call_entry<AdapterGetBitMapAttrFn>(&PluginInfo::GetBitMapAttr, handle, attribute,
                                              static_cast<void*>(nullptr));
}

void adapter_call_free_video_bitmap(void* handle)
{
    call_entry<AdapterFreeVideoBitMapFn>(&PluginInfo::FreeVideoBitMap, handle);
}

void adapter_call_video_bitmap_method(void* handle, int method, int argument)
{
    // The entry returns an int, which is dropped here.
    call_entry<AdapterDoVideoBitMapMethodFn>(&PluginInfo::DoVideoBitMapMethod, handle, method, argument);
}

void adapter_call_blt_bitmap(void* source, void* dest, BlitParams* params, uint32_t flags)
{
    // The entry's int result is dropped, so callers cannot tell whether the blit was drawn.
    call_entry<AdapterBltBitMapFn>(&PluginInfo::BltBitMap, source, dest, params, flags, static_cast<void*>(nullptr));
}

void adapter_call_rect_fill(void* store, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            uint32_t flags)
{
    // The last parameter is a tag list here, so the null is typed TagItem* and not void* as in the
    // blit.
    call_entry<AdapterRectFillFn>(&PluginInfo::RectFill, store, x, y, width, height, colour, flags,
                                  static_cast<TagItem*>(nullptr));
}

void adapter_call_write_pixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t flags)
{
    call_entry<AdapterWritePixelFn>(&PluginInfo::WritePixel, store, x, y, colour, flags, static_cast<TagItem*>(nullptr));
}

void adapter_call_line(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t flags)
{
    call_entry<AdapterLineFn>(&PluginInfo::Line, store, x1, y1, x2, y2, colour, flags, static_cast<TagItem*>(nullptr));
}
