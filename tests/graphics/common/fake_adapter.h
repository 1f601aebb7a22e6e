// An in-process display adapter for graphics tests. Constructing a FakeAdapter installs
// its PluginInfo as the active display adapter (g_active_display_adapter) with the
// given flag word, second capability word (the drawing entries it offers) and pixel
// format; destroying it restores the previous adapter. Every bitmap and drawing entry
// is a function that records the call; AllocBitMap makes bitmaps in plain memory that
// LockBitMap hands out, so pixel code runs unchanged on them.
//
// Only one FakeAdapter may be alive at a time (the entries find it through a static).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/blit_params.h"
#include "plugins/plugin_info.h"

struct FakeCall {
    std::string entry;          // "AllocBitMap", "LockBitMap", "RectFill", ...
    void* handle = nullptr;     // the bitmap handle (source for BltBitMap)
    void* dest = nullptr;       // BltBitMap's destination
    std::vector<int64_t> args;  // the other arguments in order (tags not included)
    std::vector<TagItem> tags;  // AllocBitMap's tag list, without the end item
    uint32_t flags = 0;         // the flags argument of the drawing entries
    BlitParams params{};        // BltBitMap's record
};

// One bitmap of the fake adapter.
struct FakeBitmap {
    int type = 0;  // 0 RGB, 1 8-bit, 2 mask, 3 palette
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_pixel = 0;
    int32_t bytes_per_row = 0;
    PixelFormat format = PIXFMT_ARGB32;
    std::vector<uint8_t> own;  // the pixels unless caller memory was given
    uint8_t* pixels = nullptr;
    int locks = 0;  // locks held now
};

class FakeAdapter {
public:
    explicit FakeAdapter(uint32_t flags, uint32_t draw_caps = 0, PixelFormat format = PIXFMT_ARGB32);
    ~FakeAdapter();
    FakeAdapter(const FakeAdapter&) = delete;
    FakeAdapter& operator=(const FakeAdapter&) = delete;

    // Calls of one entry, in order.
    std::vector<const FakeCall*> calls_of(const std::string& entry) const;
    size_t count(const std::string& entry) const { return calls_of(entry).size(); }
    // The adapter bitmap behind a handle it returned, or null.
    FakeBitmap* bitmap(void* handle) const;
    // Bitmaps not yet freed, and locks not yet released.
    int live_bitmaps() const;
    int open_locks() const;

    PluginInfo info{};
    std::vector<FakeCall> calls;
    bool fail_alloc = false;  // AllocBitMap returns null
    bool fail_lock = false;   // LockBitMap returns 0

    // Used by the entries.
    static FakeAdapter* current;
    std::vector<std::unique_ptr<FakeBitmap>> bitmaps;

private:
    PluginInfo* previous_ = nullptr;
};
