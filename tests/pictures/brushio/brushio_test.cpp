// Brush loading through the image cache (counted decodes) and brushes made from the
// pixel data of plugins, through the plugin service table as a plugin calls it. The
// brush library is registered from the program's own library table after the
// start-up's hooks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/brush.h"
#include "pictures/brush_files.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_cache.h"
#include "graphics/image_load.h"
#include "plugins/plugin_api.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/tags.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "tests/test_support/scratch_dir.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

int g_decodes = 0;
int (*g_real_probe)(VfsStream*, int, ImageLoadRequest*, ImageFile**, int*, int*) = nullptr;

// Counts the decodes of pixels (header reads are not decodes).
int counting_probe(VfsStream* stream, int loader, ImageLoadRequest* request, ImageFile** out, int* w, int* h) {
    int e = g_real_probe(stream, loader, request, out, w, h);
    if (!e && out) ++g_decodes;
    return e;
}

// A 2 x 1 PNG: an opaque red pixel and a half-transparent blue one, written by the
// program's own PNG writer.
void write_fixture(const std::string& path) {
    const uint32_t pixels[2] = {0xFFFF0000u, 0x800000FFu};
    ASSERT_EQ(image_save_by_type(IMGFMT_PNG, pixels, 2, 1, path.c_str(), nullptr, nullptr, -1, nullptr, nullptr, 0, 1,
                                 90),
              0);
}

class BrushFiles : public ::testing::Test {
protected:
    VMState* vm = nullptr;
    std::vector<LibraryEntry> rows;
    ScratchDir dir;

    void SetUp() override {
        startup_engine_init();
        command_tables_reset();
        objreg_free_all(nullptr);
        g_real_probe = g_image_load_hooks.probe_and_load;
        g_image_load_hooks.probe_and_load = counting_probe;
        g_decodes = 0;
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        for (const LibraryEntry& row : g_library_registry)
            if (!std::strcmp(row.name, "brush")) rows.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, rows.data(), static_cast<int>(rows.size())), 0);
    }
    void TearDown() override {
        set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, 0);
        image_cache_free_all();
        startup_free_libraries(vm, rows.data(), static_cast<int>(rows.size()));
        vm_close(vm);
        objreg_free_all(nullptr);
        command_tables_reset();
        g_image_load_hooks.probe_and_load = g_real_probe;
    }

    // LoadBrush(number, file, {key = text or 1...}); the VM's error, 0 when none.
    int load(int number, const std::string& file, const std::vector<std::pair<const char*, const char*>>& fields) {
        vm_set_top(vm, 0);
        vm_push_string(vm, "loadbrush");
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        vm_push_number(vm, number);
        vm_push_string(vm, file.c_str());
        vm_new_table(vm);
        for (const auto& [key, value] : fields) {
            vm_push_string(vm, key);
            if (value)
                vm_push_string(vm, value);
            else
                vm_push_number(vm, 1);
            vm_raw_set(vm, -3);
        }
        int e = vm_pcall(vm, 3, 0, 0);
        vm_set_top(vm, 0);
        return e;
    }
    Brush* brush(int32_t number) {
        Brush* b = nullptr;
        return find_brush(vm, ObjectId{number, nullptr}, &b, FINDBRUSH_HARDWARE_OK) ? nullptr : b;
    }
    static uint32_t pixel(Brush* b, int x, int y) { return bitmap_read_pixel(b->bitmap, x, y, 0) & 0xFFFFFF; }
    // A byte of an alpha plane or palette image.
    static int plane_byte(Bitmap* plane, int x, int y) {
        PlaneLock lock;
        return lock.open(plane, 0) ? lock.line(y)[x] : -1;
    }
};

// While declared resources are made, the second brush of a file takes the picture the
// first stored: one decode for both, and the picture kept its alpha channel for the
// second although the first brush has none. Outside that phase every load decodes.
TEST_F(BrushFiles, DeclaredBrushesOfOneFileDecodeOnce) {
    const std::string file = dir.file("pic.png");
    write_fixture(file);
    set_runtime_tags(vm, RTAG_LOADER_FLAG, 1, 0);
    ASSERT_EQ(load(1, file, {{"__cache", "pic"}, {"__cachealpha", nullptr}}), 0);
    EXPECT_EQ(g_decodes, 1);
    ASSERT_EQ(load(2, file, {{"__cachedload", "PIC"}, {"loadalpha", nullptr}}), 0);
    ASSERT_EQ(load(3, file, {{"__cachedload", "pic"}, {"x", nullptr}}), 0);
    EXPECT_EQ(g_decodes, 1);
    Brush* first = brush(1);
    Brush* second = brush(2);
    Brush* third = brush(3);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->alpha, nullptr);
    ASSERT_NE(second->alpha, nullptr);
    EXPECT_EQ(pixel(second, 0, 0), 0xFF0000u);
    EXPECT_EQ(pixel(second, 1, 0), 0x0000FFu);
    EXPECT_EQ(plane_byte(second->alpha, 1, 0), 0x80);
    EXPECT_EQ(third->width, 1);
    EXPECT_EQ(pixel(third, 0, 0), 0x0000FFu);
    // A name nothing was stored under makes no brush.
    load(4, file, {{"__cachedload", "other"}});
    EXPECT_EQ(brush(4), nullptr);

    set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, 0);
    ASSERT_EQ(load(5, file, {{"__cachedload", "pic"}}), 0);
    EXPECT_EQ(g_decodes, 2);
}

// The plugin interface's brush maker, called through the service table as a plugin does.
TEST_F(BrushFiles, PluginPicturesBecomeBrushes) {
    const GfxApi* gfx = plugin_api_table()->gfx;
    ASSERT_NE(gfx, nullptr);
    const uint32_t argb[4] = {0xFF112233u, 0x80445566u, 0x00778899u, 0xFFAABBCCu};
    struct Case {
        const char* name;
        int32_t flags;
        int32_t transparent;
        bool alpha, mask;
        int32_t depth;
    };
    const Case cases[] = {
        {"plain", 0, 0, false, false, 24},
        {"alpha", BRUSHPIC_ALPHA, 0, true, false, 32},
        {"transparent colour", BRUSHPIC_TRANSPARENT, 0x778899, false, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrushPicture pic{};
        pic.pixels = argb;
        pic.row_step = 2;
        pic.flags = c.flags;
        pic.transparent = c.transparent;
        PluginObjectId id{7, 0, nullptr};
        ASSERT_EQ(gfx->api_brush_from_picture(vm, &id, 2, 2, &pic), 0);
        Brush* b = brush(7);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->depth, c.depth);
        EXPECT_EQ(b->alpha != nullptr, c.alpha);
        EXPECT_EQ(b->mask != nullptr, c.mask);
        EXPECT_EQ(pixel(b, 1, 0), 0x445566u);
        EXPECT_EQ(pixel(b, 1, 1), 0xAABBCCu);
        if (c.alpha) {
            EXPECT_EQ(plane_byte(b->alpha, 1, 0), 0x80);
        }
    }
    EXPECT_EQ(objreg_count(OBJTYPE_BRUSH), 1);

    // A palette picture with a row step wider than the picture, and an automatic id.
    const uint8_t pens[6] = {1, 2, 9, 3, 0, 9};
    uint32_t palette[256] = {};
    palette[3] = 0xFF00FF00u;
    BrushPicture pic{};
    pic.pixels = pens;
    pic.row_step = 3;
    pic.flags = BRUSHPIC_PALETTE | BRUSHPIC_TRANSPARENT;
    pic.transparent = 0;
    pic.depth = 2;
    pic.palette = palette;
    PluginObjectId automatic{0, 0, &automatic};
    ASSERT_EQ(gfx->api_brush_from_picture(vm, &automatic, 2, 2, &pic), 0);
    ASSERT_NE(automatic.pointer, &automatic);
    Brush* p = nullptr;
    ASSERT_EQ(find_brush(vm, ObjectId{0, automatic.pointer}, &p, 0), 0);
    EXPECT_EQ(p->depth, 2);
    EXPECT_EQ(p->transparent_colour, 0);
    EXPECT_EQ(p->palette[3], 0xFF00FF00u);
    EXPECT_EQ(plane_byte(p->palette_image, 0, 1), 3);
    EXPECT_EQ(plane_byte(p->palette_image, 1, 0), 2);

    // A pen beyond the depth and a bad size leave nothing behind, and never throw.
    pic.transparent = 4;
    PluginObjectId bad{8, 0, nullptr};
    EXPECT_EQ(gfx->api_brush_from_picture(vm, &bad, 2, 2, &pic), ERR_PENRANGE);
    EXPECT_EQ(gfx->api_brush_from_picture(vm, &bad, 0, 2, &pic), ERR_BADDIMENSIONS);
    EXPECT_EQ(brush(8), nullptr);

    // No pixels: a blank RGB picture.
    BrushPicture blank{};
    PluginObjectId third{9, 0, nullptr};
    ASSERT_EQ(gfx->api_brush_from_picture(vm, &third, 3, 1, &blank), 0);
    ASSERT_NE(brush(9), nullptr);
    EXPECT_EQ(pixel(brush(9), 2, 0), 0u);
    EXPECT_EQ(brush(9)->depth, 24);
}

// A vector picture: the brush renders through the plugin's entries, which the brush
// releases with itself.
int g_released = 0;
void* vector_pixels(void* data, ImageSourcePixelInfo* info) {
    info->row_length = info->width;
    info->alpha = 0;
    return data;
}
void vector_free(void*) { ++g_released; }
int vector_prepare(void*, ImageSourceTransform*, int32_t, int32_t) { return 0; }

TEST_F(BrushFiles, VectorPicturesKeepTheirSource) {
    uint32_t rendered[4] = {0xFF010203u, 0xFF010203u, 0xFF010203u, 0xFF010203u};
    BrushPicture pic{};
    pic.pixels = rendered;
    pic.row_step = 2;
    pic.flags = BRUSHPIC_VECTOR;
    pic.vector_data = rendered;
    pic.get_pixels = vector_pixels;
    pic.free_data = vector_free;
    pic.prepare = vector_prepare;
    PluginObjectId id{3, 0, nullptr};
    g_released = 0;
    ASSERT_EQ(brush_from_picture(vm, &id, 2, 2, &pic), 0);
    Brush* b = brush(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->brush_type, BRUSHTYPE_VECTOR);
    ASSERT_NE(b->image_source, nullptr);
    EXPECT_EQ(pixel(b, 1, 1), 0x010203u);
    EXPECT_EQ(brush_free_by_id(vm, ObjectId{3, nullptr}, 1), 0);
    EXPECT_EQ(g_released, 1);
}

}  // namespace
