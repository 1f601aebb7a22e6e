// The graphics engine's calls into the active display adapter's bitmap and drawing
// entries. Each call goes straight through the entry slot of the adapter's PluginInfo,
// or through call_foreign when the adapter uses the other calling convention. Callers
// check that an adapter is active (adapter_flags() != 0 or gfx_adapter()) first; with
// no adapter every call does nothing and returns 0 / null.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/tag_item.h"
#include "graphics/bitmap.h"

struct PluginInfo;
struct BlitParams;

// Signatures of the adapter's entries.
using AdapterAllocBitMapFn = void* (*)(int type, int32_t width, int32_t height, int clear, TagItem* tags);
using AdapterFreeBitMapFn = void (*)(void* handle);
using AdapterLockBitMapFn = void* (*)(void* handle, int read_only, BitmapLockInfo* info, void* reserved);
using AdapterUnLockBitMapFn = void (*)(void* lock);
using AdapterGetBitMapAttrFn = int64_t (*)(void* handle, int attribute, void* reserved);
using AdapterFreeVideoBitMapFn = void (*)(void* handle);
using AdapterDoVideoBitMapMethodFn = int (*)(void* handle, int method, int argument);
using AdapterBltBitMapFn = int (*)(void* source, void* dest, BlitParams* params, uint32_t flags, void* reserved);
using AdapterRectFillFn = int (*)(void* store, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                                  uint32_t flags, TagItem* tags);
using AdapterWritePixelFn = int (*)(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t flags, TagItem* tags);
using AdapterLineFn = int (*)(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                              uint32_t flags, TagItem* tags);

// The active adapter, or null.
PluginInfo* gfx_adapter();
// Its flag word, 0 without an adapter.
uint32_t adapter_flags();
// Its second capability word (the drawing entries it offers), 0 without an adapter.
uint32_t adapter_draw_caps();
// Its registered pixel format, PIXFMT_NONE without an adapter.
PixelFormat adapter_pixel_format();
// Flag tests on the active adapter.
inline bool adapter_owns_bitmaps() { return (adapter_flags() & ADAPTER_OWNS_BITMAPS) != 0; }
inline bool adapter_has_video_bitmaps() { return (adapter_flags() & ADAPTER_VIDEO_BITMAPS) != 0; }

// The entries.
void* adapter_call_alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags);
void adapter_call_free_bitmap(void* handle);
void* adapter_call_lock_bitmap(void* handle, int read_only, BitmapLockInfo* info);
void adapter_call_unlock_bitmap(void* lock);
int64_t adapter_call_get_bitmap_attr(void* handle, int attribute);
void adapter_call_free_video_bitmap(void* handle);
void adapter_call_video_bitmap_method(void* handle, int method, int argument);
void adapter_call_blt_bitmap(void* source, void* dest, BlitParams* params, uint32_t flags);
void adapter_call_rect_fill(void* store, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            uint32_t flags);
void adapter_call_write_pixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t flags);
void adapter_call_line(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t flags);
