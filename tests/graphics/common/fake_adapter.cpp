/*
 * Stands in for a display adapter by filling a plugin table with local functions and making it the
 * active adapter. Each entry point first records its name, handle and arguments, so tests can
 * inspect what the graphics code asked for. The allocation and lock calls work on real memory,
 * while the drawing and blit calls record and report 0 without touching a pixel. The entry points
 * are plain functions with no adapter argument, so they reach the log and the bitmaps through
 * FakeAdapter::current. A FakeAdapter must therefore be alive while they are called.
 */
#include "tests/graphics/common/fake_adapter.h"

#include <cstring>

#include "graphics/bitmap_adapter.h"
#include "plugins/plugin_adapter.h"

FakeAdapter* FakeAdapter::current = nullptr;

namespace {

// The returned reference points into the log, so callers add their extra fields before anything
// else is recorded.
FakeCall& record(const char* entry, void* handle, std::vector<int64_t> args = {}, uint32_t flags = 0)
{
    FakeAdapter* a = FakeAdapter::current;
    a->calls.push_back(FakeCall{entry, handle, nullptr, std::move(args), {}, flags, {}});
    return a->calls.back();
}

void* alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags)
{
    FakeAdapter* a = FakeAdapter::current;
    FakeCall& call = record("AllocBitMap", nullptr, {type, width, height, clear});
    void* memory = nullptr;
    int32_t memory_row = 0;
    // The list ends at a tag of 0 and may be null. The tags are logged before the failure switch
    // is tested, so a refused allocation can be inspected too.
    for (TagItem* t = tags; t && t->tag; ++t) {
        call.tags.push_back(*t);
        if (t->tag == ALLOCTAG_MEMORY) memory = reinterpret_cast<void*>(static_cast<intptr_t>(t->value));
        if (t->tag == ALLOCTAG_BYTES_PER_ROW) memory_row = static_cast<int32_t>(t->value);
    }
    if (a->fail_alloc) return nullptr;
    auto b = std::make_unique<FakeBitmap>();
    b->type = type;
    b->width = width;
    b->height = height;
    if (type == 0) {
        b->format = static_cast<PixelFormat>(a->info.display_pixel_format);
        b->bytes_per_pixel = gfx_format_bytes(b->format);
        b->bytes_per_row = width * b->bytes_per_pixel;
    } else {
        b->format = type == 2 ? PIXFMT_MASK1 : PIXFMT_PLANE8;
        b->bytes_per_pixel = 1;
        // Masks hold one bit per pixel in rows rounded up to 16 pixels: a width of 10 takes 2
        // bytes and a width of 17 takes 4.
        b->bytes_per_row = type == 2 ? ((width + 15) >> 3) & ~1 : width;
    }
    if (memory) {
        // Memory passed in by the caller is used in place and own stays empty. The row length then
        // comes from its tag and is 0 if that tag was not given.
        b->pixels = static_cast<uint8_t*>(memory);
        b->bytes_per_row = memory_row;
    } else {
        // Uncleared memory gets a visible pattern instead of zeros, so code that relies on cleared
        // pixels without asking for them shows up.
        b->own.assign(static_cast<size_t>(b->bytes_per_row) * height, clear ? 0 : 0xCD);
        b->pixels = b->own.data();
    }
    a->bitmaps.push_back(std::move(b));
    // The address of the heap object serves as the handle; it stays the same when the list grows
    // and ends with free_bitmap.
    return a->bitmaps.back().get();
}

void free_bitmap(void* handle)
{
    record("FreeBitMap", handle);
    auto& list = FakeAdapter::current->bitmaps;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == handle) {
            // Erasing destroys the bitmap and invalidates the iterator, so the loop stops here. An
            // unknown handle is logged and otherwise ignored.
            list.erase(it);
            return;
        }
    }
}

void* lock_bitmap(void* handle, int read_only, BitmapLockInfo* info, void*)
{
    FakeAdapter* a = FakeAdapter::current;
    record("LockBitMap", handle, {read_only});
    FakeBitmap* b = a->bitmap(handle);
    if (a->fail_lock || !b) return nullptr;
    info->pixels = b->pixels;
    // Converts bytes to pixels: 28 bytes at 4 bytes per pixel is a row of 7.
    info->row_length = b->bytes_per_pixel ? b->bytes_per_row / b->bytes_per_pixel : 0;
    info->pixel_format = b->format;
    info->bytes_per_pixel = b->bytes_per_pixel;
    info->width = b->width;
    info->height = b->height;
    ++b->locks;
    // The bitmap doubles as its own lock, which lets unlock_bitmap find the counter again.
    return b;
}

void unlock_bitmap(void* lock)
{
    record("UnLockBitMap", lock);
    if (FakeBitmap* b = FakeAdapter::current->bitmap(lock)) --b->locks;
}

int64_t get_bitmap_attr(void* handle, int attribute, void*)
{
    record("GetBitMapAttr", handle, {attribute});
    FakeBitmap* b = FakeAdapter::current->bitmap(handle);
    if (!b) return 0;
    // Attributes 0, 1 and 2 are width, height and bytes per row; others read as 0.
    return attribute == 0 ? b->width : attribute == 1 ? b->height : attribute == 2 ? b->bytes_per_row : 0;
}

void free_video_bitmap(void* handle) { record("FreeVideoBitMap", handle); }

int video_bitmap_method(void* handle, int method, int argument)
{
    record("DoVideoBitMapMethod", handle, {method, argument});
    return 0;
}

int blt_bitmap(void* source, void* dest, BlitParams* params, uint32_t flags, void*)
{
    FakeCall& call = record("BltBitMap", source, {}, flags);
    call.dest = dest;
    // Stores the parameters by value, so the log does not depend on the caller's structure after
    // the call.
    call.params = *params;
    return 0;
}

int rect_fill(void* store, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, uint32_t flags, TagItem*)
{
    // Arguments are widened to 64 bits, so a colour with its top bit set stays positive in the
    // log.
    record("RectFill", store, {x, y, width, height, colour}, flags);
    return 0;
}

int write_pixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t flags, TagItem*)
{
    record("WritePixel", store, {x, y, colour}, flags);
    return 0;
}

int line(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t flags, TagItem*)
{
    record("Line", store, {x1, y1, x2, y2, colour}, flags);
    return 0;
}

template <typename Fn>
GxpEntry entry(Fn fn)
{
    // The table stores one general function type, so a caller must cast back to the real signature
    // before calling.
    return reinterpret_cast<GxpEntry>(fn);
}

}  // namespace

FakeAdapter::FakeAdapter(uint32_t flags, uint32_t draw_caps, PixelFormat format)
{
    info.capabilities = PLUGINCAPS_DISPLAYADAPTER;
    info.name = "fake display adapter";
    info.display_flags = flags;
    info.display_op_mask = draw_caps;
    info.display_pixel_format = static_cast<uint32_t>(format);
    info.AllocBitMap = entry(&alloc_bitmap);
    info.FreeBitMap = entry(&free_bitmap);
    info.LockBitMap = entry(&lock_bitmap);
    info.UnLockBitMap = entry(&unlock_bitmap);
    info.GetBitMapAttr = entry(&get_bitmap_attr);
    info.FreeVideoBitMap = entry(&free_video_bitmap);
    info.DoVideoBitMapMethod = entry(&video_bitmap_method);
    info.BltBitMap = entry(&blt_bitmap);
    info.RectFill = entry(&rect_fill);
    info.WritePixel = entry(&write_pixel);
    info.Line = entry(&line);
    // The active adapter is saved before it is replaced, for the destructor to restore. The global
    // then points into this object, which must stay at its address until destroyed.
    previous_ = g_active_display_adapter;
    current = this;
    g_active_display_adapter = &info;
}

FakeAdapter::~FakeAdapter()
{
    g_active_display_adapter = previous_;
    // Cleared instead of restored, so fakes are meant to be used one after another, not nested.
    current = nullptr;
}

std::vector<const FakeCall*> FakeAdapter::calls_of(const std::string& entry) const
{
    // The pointers refer to entries in the log, so use them before further calls are recorded.
    std::vector<const FakeCall*> out;
    for (const FakeCall& c : calls)
        if (c.entry == entry) out.push_back(&c);
    return out;
}

FakeBitmap* FakeAdapter::bitmap(void* handle) const
{
    // Compares addresses without following the handle, so a freed or foreign one gives null.
    for (const auto& b : bitmaps)
        if (b.get() == handle) return b.get();
    return nullptr;
}

int FakeAdapter::live_bitmaps() const { return static_cast<int>(bitmaps.size()); }

int FakeAdapter::open_locks() const
{
    int n = 0;
    // A bitmap freed while locked drops out of this sum.
    for (const auto& b : bitmaps) n += b->locks;
    return n;
}
