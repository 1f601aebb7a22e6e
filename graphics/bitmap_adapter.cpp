// Calls into the active display adapter's bitmap and drawing entries.
#include "graphics/bitmap_adapter.h"

#include "plugins/plugin_adapter.h"
#include "plugins/plugin_info.h"
#include "runtime/tags.h"

namespace {

// The entry of the active adapter when it can be called directly; null for no adapter,
// an empty slot or the other calling convention (foreign() tells which).
template <typename Fn>
Fn native_entry(GxpEntry entry)
{
    const PluginInfo* a = g_active_display_adapter;
    if (!a || !entry || a->call_kind == GXP_CALL_FOREIGN) return nullptr;
    return reinterpret_cast<Fn>(entry);
}

bool foreign(GxpEntry entry)
{
    const PluginInfo* a = g_active_display_adapter;
    return a && entry && a->call_kind == GXP_CALL_FOREIGN;
}

// Entries of the other convention go through call_foreign with their argument count;
// its result stands for a handle or value.
int64_t call_other(GxpEntry entry, int argc)
{
    return call_foreign(reinterpret_cast<void*>(entry), argc);
}

GxpEntry slot(GxpEntry PluginInfo::* member)
{
    return g_active_display_adapter ? g_active_display_adapter->*member : nullptr;
}

}  // namespace

PluginInfo* gfx_adapter() { return g_active_display_adapter; }
uint32_t adapter_flags() { return g_active_display_adapter ? g_active_display_adapter->display_flags : 0; }
uint32_t adapter_draw_caps() { return g_active_display_adapter ? g_active_display_adapter->display_op_mask : 0; }

PixelFormat adapter_pixel_format()
{
    return g_active_display_adapter ? static_cast<PixelFormat>(g_active_display_adapter->display_pixel_format)
                                    : PIXFMT_NONE;
}

void* adapter_call_alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags)
{
    GxpEntry e = slot(&PluginInfo::AllocBitMap);
    if (auto fn = native_entry<AdapterAllocBitMapFn>(e)) return fn(type, width, height, clear, tags);
    if (foreign(e)) return reinterpret_cast<void*>(static_cast<intptr_t>(call_other(e, 5)));
    return nullptr;
}

void adapter_call_free_bitmap(void* handle)
{
    GxpEntry e = slot(&PluginInfo::FreeBitMap);
    if (auto fn = native_entry<AdapterFreeBitMapFn>(e)) fn(handle);
    else if (foreign(e)) call_other(e, 1);
}

void* adapter_call_lock_bitmap(void* handle, int read_only, BitmapLockInfo* info)
{
    GxpEntry e = slot(&PluginInfo::LockBitMap);
    if (auto fn = native_entry<AdapterLockBitMapFn>(e)) return fn(handle, read_only, info, nullptr);
    if (foreign(e)) return reinterpret_cast<void*>(static_cast<intptr_t>(call_other(e, 4)));
    return nullptr;
}

void adapter_call_unlock_bitmap(void* lock)
{
    GxpEntry e = slot(&PluginInfo::UnLockBitMap);
    if (auto fn = native_entry<AdapterUnLockBitMapFn>(e)) fn(lock);
    else if (foreign(e)) call_other(e, 1);
}

int64_t adapter_call_get_bitmap_attr(void* handle, int attribute)
{
    GxpEntry e = slot(&PluginInfo::GetBitMapAttr);
    if (auto fn = native_entry<AdapterGetBitMapAttrFn>(e)) return fn(handle, attribute, nullptr);
    if (foreign(e)) return call_other(e, 3);
    return 0;
}

void adapter_call_free_video_bitmap(void* handle)
{
    GxpEntry e = slot(&PluginInfo::FreeVideoBitMap);
    if (auto fn = native_entry<AdapterFreeVideoBitMapFn>(e)) fn(handle);
    else if (foreign(e)) call_other(e, 1);
}

void adapter_call_video_bitmap_method(void* handle, int method, int argument)
{
    GxpEntry e = slot(&PluginInfo::DoVideoBitMapMethod);
    if (auto fn = native_entry<AdapterDoVideoBitMapMethodFn>(e)) fn(handle, method, argument);
    else if (foreign(e)) call_other(e, 3);
}

void adapter_call_blt_bitmap(void* source, void* dest, BlitParams* params, uint32_t flags)
{
    GxpEntry e = slot(&PluginInfo::BltBitMap);
    if (auto fn = native_entry<AdapterBltBitMapFn>(e)) fn(source, dest, params, flags, nullptr);
    else if (foreign(e)) call_other(e, 5);
}

void adapter_call_rect_fill(void* store, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            uint32_t flags)
{
    GxpEntry e = slot(&PluginInfo::RectFill);
    if (auto fn = native_entry<AdapterRectFillFn>(e)) fn(store, x, y, width, height, colour, flags, nullptr);
    else if (foreign(e)) call_other(e, 8);
}

void adapter_call_write_pixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t flags)
{
    GxpEntry e = slot(&PluginInfo::WritePixel);
    if (auto fn = native_entry<AdapterWritePixelFn>(e)) fn(store, x, y, colour, flags, nullptr);
    else if (foreign(e)) call_other(e, 6);
}

void adapter_call_line(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                       uint32_t flags)
{
    GxpEntry e = slot(&PluginInfo::Line);
    if (auto fn = native_entry<AdapterLineFn>(e)) fn(store, x1, y1, x2, y2, colour, flags, nullptr);
    else if (foreign(e)) call_other(e, 8);
}
