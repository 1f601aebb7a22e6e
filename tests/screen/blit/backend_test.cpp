// The display backend and the window layer under it: hook passes, the adapter branches
// (a fake in-process adapter), and the platform path into a real SDL window (the dummy
// driver headless), read back pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "screen/backend.h"
#include "screen/display_blit.h"
#include "display/display_pump.h"
#include "display/display_modes.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "platform/os_display.h"
#include "tests/graphics/common/fake_adapter.h"

namespace {

// ---- Hook passes ---------------------------------------------------------------------------

struct Heard {
    // Shared by all hooks of a test, so the order of calls across hooks can be compared too.
    std::vector<std::string> calls;  // "name:message"
};

// Deriving from DisplayHook lets the backend link and call it like any other hook, while the
// callback reaches the extra fields. With these fields a hook can change the hook list in the
// middle of a pass.
struct TestHook : DisplayHook {
    std::string name;
    Heard* heard = nullptr;
    DisplayPort* display = nullptr;
    bool remove_self = false;
    TestHook* add_on_call = nullptr;
};

int hook_fn(DisplayHook* h, int message, void*, void*)
{
    // The cast holds because make_hook installs this callback on TestHook objects only.
    auto* t = static_cast<TestHook*>(h);
    t->heard->calls.push_back(t->name + ":" + std::to_string(message));
    // Unlinks the hook while the pass that called it is still walking the list, so the pass must
    // not depend on this record afterwards.
    if (t->remove_self) display_hook_remove(t->display, t);
    if (t->add_on_call) {
        display_hook_add(t->display, t->add_on_call);
        // Cleared so that the next message does not link the same hook a second time.
        t->add_on_call = nullptr;
    }
    return 0;
}

// Returns the hook by value and not yet linked. Linking goes by address, so the caller stores it
// in a variable first and then adds it.
TestHook make_hook(const char* name, Heard* heard, DisplayPort* d)
{
    TestHook h;
    h.callback = hook_fn;
    h.name = name;
    h.heard = heard;
    h.display = d;
    return h;
}

TEST(DisplayHooks, RemovingAndAddingInACallbackStillTellsEachHookOnce)
{
    DisplayPort d;
    Heard heard;
    TestHook a = make_hook("a", &heard, &d), b = make_hook("b", &heard, &d), c = make_hook("c", &heard, &d),
             late = make_hook("late", &heard, &d);
    a.remove_self = true;
    b.add_on_call = &late;
    c.remove_self = true;
    for (TestHook* h : {&a, &b, &c}) display_hook_add(&d, h);

    // During this one pass a and c drop out and b adds late. Each of the three still hears message
    // 1 once, and late, joining before the pass is over, hears it as well.
    display_rect_fill(&d, 0, 0, 4, 4, 0xFF00FF00, 0);
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:1", "b:1", "c:1", "late:1"}));
    heard.calls.clear();
    // The next message shows the list after those changes: only b and late are left.
    display_write_pixel(&d, 1, 1, 0xFFFFFFFF);
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"b:3", "late:3"}));
}

TEST(DisplayHooks, PointerAndVWaitMessagesReachOnlyTheHooksThatAskForThem)
{
    DisplayPort d;  // closed: neither adapter nor platform is called
    Heard heard;
    TestHook all = make_hook("all", &heard, &d), ptr = make_hook("ptr", &heard, &d), vw = make_hook("vw", &heard, &d);
    // The hook named all sets neither flag, so it must be missing from the expected calls
    // altogether.
    ptr.wants_pointer = 1;
    vw.wants_vwait = 1;
    for (TestHook* h : {&all, &ptr, &vw}) display_hook_add(&d, h);
    display_show_pointer(&d, 0);
    display_move_pointer(&d, 3, 4);
    // The limit is global, so it is raised just for this one call and set to 60 right after it.
    g_display_fps_limit = 1000;
    display_vwait(nullptr, &d, 0);
    g_display_fps_limit = 60;
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"ptr:7", "ptr:8", "vw:5"}));
}

// ---- The adapter branches ----------------------------------------------------------------

Bitmap* solid(int32_t w, int32_t h, uint32_t colour)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    // A failed allocation is returned as null, unfilled. The caller owns the bitmap and hands it
    // to bitmap_free.
    if (b) bitmap_fill_rect(b, 0, 0, w, h, colour);
    return b;
}

// One row of the adapter table: the setup comes first, then what the fake adapter and the hook
// should have received.
struct AdapterCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    uint32_t flags;
    int32_t state;        // the display's state
    bool scaled;          // a target size of 64 x 48 for a 32 x 24 picture
    bool hook;            // one hook that wants scaled pictures
    bool palette_source;  // an 8-bit source with its palette and pen 5
    // Expected.
    size_t blits;           // BltBitMap calls
    // 64 if the picture was enlarged before the adapter got it, 32 if it arrives in its own size.
    int32_t width;          // of the blit record
    // 0 when the adapter is not asked to scale.
    int32_t target_width;   // of the blit record
    uint32_t blt_flags;     // BltBitMap flags
    int32_t hook_width;     // width the hook heard, -1 no hook call
    int32_t hook_kind;      // HookBlitInfo kind
};

class AdapterBlit : public ::testing::TestWithParam<AdapterCase> {};

// The recording callback is a plain function with nowhere else to put its findings, so they go
// into globals. The counter is set back to 0 at the start of each case.
HookBlitInfo g_hook_info;
int g_hook_calls = 0;

int record_blit_hook(DisplayHook*, int message, void* data, void*)
{
    if (message == HOOKMSG_BLIT) {
        // Copies the record because the checks run after the blit has returned. Its pixels pointer
        // is later compared with null but not followed.
        g_hook_info = *static_cast<HookBlitInfo*>(data);
        ++g_hook_calls;
    }
    return 0;
}

TEST_P(AdapterBlit, GoesWhereTheFlagsSay)
{
    const AdapterCase& c = GetParam();
    // The fake is not handed to the display, so it has to exist before the blit for the calls to
    // reach it.
    FakeAdapter fake(c.flags);
    // Only its address counts: the adapter should get it back unchanged as the destination.
    int handle = 0;
    DisplayPort d;
    d.state = c.state;
    d.adapter_handle = &handle;
    DisplayHook hook;
    hook.callback = record_blit_hook;
    if (c.hook) display_hook_add(&d, &hook);
    g_hook_calls = 0;

    // Exactly one of the two sources is made per case, and the other stays null.
    Bitmap* rgb = c.palette_source ? nullptr : solid(32, 24, 0xFF102030);
    Bitmap* pal = c.palette_source ? bitmap_new_palette(32, 24, 1) : nullptr;
    std::vector<uint32_t> palette(256, 0xFF0000FF);
    DisplayBlitArgs a;
    a.bitmap = rgb;
    a.palette_bitmap = pal;
    a.palette = palette.data();
    // A pen goes only with a palette source; -1 stands for none.
    a.pen = c.palette_source ? 5 : -1;
    a.width = 32;
    a.height = 24;
    if (c.scaled) a.target_width = 64, a.target_height = 48;
    // Success is expected in every row, including the closed display for which no adapter call is
    // made.
    EXPECT_EQ(display_blit_bitmap(&d, a), 0);

    const auto blits = fake.calls_of("BltBitMap");
    ASSERT_EQ(blits.size(), c.blits);
    if (c.blits) {
        const FakeCall* b = blits[0];
        EXPECT_EQ(b->dest, &handle);
        EXPECT_EQ(b->params.width, c.width);
        EXPECT_EQ(b->params.target_width, c.target_width);
        EXPECT_EQ(b->flags, c.blt_flags);
        EXPECT_EQ(b->params.opacity, -1);
        if (c.palette_source && (c.flags & DADAPTER_PALETTE_BLITS)) {
            // An adapter with this flag gets the palette bitmap's own store together with the
            // palette and the pen.
            EXPECT_EQ(b->params.palette, palette.data());
            EXPECT_EQ(b->params.pen, 5);
            EXPECT_EQ(b->handle, pal->store);
        } else if (c.palette_source) {
            EXPECT_NE(b->handle, nullptr);
            EXPECT_NE(b->handle, pal->store) << "converted to RGB first";
            EXPECT_EQ(b->params.palette, nullptr);
        }
    }
    if (c.hook_width < 0) {
        EXPECT_EQ(g_hook_calls, 0);
    } else {
        ASSERT_EQ(g_hook_calls, 1);
        EXPECT_EQ(g_hook_info.blit_width, c.hook_width);
        EXPECT_EQ(g_hook_info.kind, c.hook_kind);
        if (c.hook_kind == 3) {
            EXPECT_NE(g_hook_info.pixels, nullptr);
        }
    }
    bitmap_free(rgb);
    // Palette bitmaps are released with plane_free, RGB ones with bitmap_free.
    plane_free(pal);
    // Runs for rows that never added the hook as well. Where it was added, it must be unlinked
    // before the local goes out of scope.
    display_hook_remove(&d, &hook);
}

// The scaling rows differ in who enlarges 32 to 64. Without DADAPTER_SCALES the record is already
// 64 wide and has no target width. With it the record stays 32 wide with target 64. Adding the
// hook leaves that record as it is, but the hook hears the enlarged width of 64.
INSTANTIATE_TEST_SUITE_P(
    Flags, AdapterBlit,
    ::testing::Values(
        AdapterCase{"plain", 0, DISPLAY_OPEN, false, false, false, 1, 32, 0, 0, -1, 0},
        AdapterCase{"closed_display_skipped", 0, DISPLAY_CLOSED, false, false, false, 0, 0, 0, 0, -1, 0},
        AdapterCase{"closed_with_0x1000", DADAPTER_WHILE_CLOSED, DISPLAY_CLOSED, false, false, false, 1, 32, 0, 0, -1,
                    0},
        AdapterCase{"scaled_in_software", 0, DISPLAY_OPEN, true, false, false, 1, 64, 0, 0x20, -1, 0},
        AdapterCase{"adapter_scales_0x08", DADAPTER_SCALES, DISPLAY_OPEN, true, false, false, 1, 32, 64, 0, -1, 0},
        AdapterCase{"scaling_adapter_with_scaled_hook", DADAPTER_SCALES, DISPLAY_OPEN, true, true, false, 1, 32, 64,
                    0x20, 64, 1},
        AdapterCase{"owns_bitmaps_0x20_hook_gets_handle", DADAPTER_OWNS_BITMAPS, DISPLAY_OPEN, false, true, false, 1,
                    32, 0, 0, 32, 3},
        AdapterCase{"palette_blits_0x2000", DADAPTER_PALETTE_BLITS, DISPLAY_OPEN, false, false, true, 1, 32, 0, 0x40,
                    -1, 0},
        AdapterCase{"palette_converted_without_0x2000", 0, DISPLAY_OPEN, false, false, true, 1, 32, 0, 0, -1, 0}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return info.param.name; });

TEST(AdapterDraw, ColoursAreConvertedOnlyWithFlag0x80)
{
    int handle = 0;
    DisplayPort d;
    d.state = DISPLAY_OPEN;
    d.adapter_handle = &handle;
    for (uint32_t flags : {0u, uint32_t(DADAPTER_CONVERT_COLOURS)}) {
        // Created anew for each flag set, so its call list starts empty and the counts of one
        // below hold in both rounds.
        FakeAdapter fake(flags);
        display_rect_fill(&d, 1, 2, 3, 4, 0x20FF8000, 0);
        display_draw_line(&d, 0, 0, 5, 5, 0x20FF8000);
        ASSERT_EQ(fake.count("RectFill"), 1u);
        ASSERT_EQ(fake.count("Line"), 1u);
        // Conversion inverts the top byte and leaves the colour bytes alone: 0xFF - 0x20 = 0xDF,
        // so 0x20FF8000 becomes 0xDFFF8000.
        const uint32_t want = flags ? 0xDFFF8000u : 0x20FF8000u;
        EXPECT_EQ(uint32_t(fake.calls_of("RectFill")[0]->args[4]), want);
        EXPECT_EQ(uint32_t(fake.calls_of("Line")[0]->args[4]), want);
        EXPECT_EQ(fake.calls_of("RectFill")[0]->handle, &handle);
    }
}

// ---- The platform path into a real window ------------------------------------------------

uint32_t read_at(OsDisplay* w, int32_t x, int32_t y)
{
    uint32_t v = 0;
    // No test expects 0xDEADBEEF as a colour, so a failed read shows up as a mismatch.
    return os_display_read_pixels(w, x, y, 1, 1, &v) == 0 ? v : 0xDEADBEEF;
}

// A display with a background buffer, current for the blit core.
struct WindowDisplay {
    DisplayPort port;
    OutputTarget target;
    Bitmap* background = nullptr;
    // The current_display hook has no captures and finds the display through this pointer. The
    // latest object built takes it over, so only one should be alive at a time.
    static WindowDisplay* current;

    WindowDisplay(int32_t w, int32_t h, int32_t window_w, int32_t window_h)
    {
        // The window has its own size, apart from the display's w and h, which lets a test place a
        // small picture in a larger window.
        OsDisplaySpec spec{"test", OS_DISPLAY_CENTERED, OS_DISPLAY_CENTERED, window_w, window_h, 0, 0, 0, 0};
        // A fatal assertion cannot be used in a constructor, so a failed open is only recorded
        // here and each test checks port.os before going on.
        EXPECT_EQ(os_display_open(&spec, &port.os), 0);
        port.state = DISPLAY_OPEN;
        port.width = w;
        port.height = h;
        background = solid(w, h, 0xFF000000);
        current = this;
        display_blit_install();
        // A window of its own stands in as the current display.
        g_blit_core_hooks.current_display = [](BlitDisplayView* v) {
            v->display = &current->port;
            v->target = &current->target;
            v->background_rgb = current->background;
            v->picture_width = current->background->width;
            v->picture_height = current->background->height;
            return 1;
        };
    }
    ~WindowDisplay()
    {
        // The hooks go first, because current_display hands out the port and the background that
        // are released next.
        g_blit_core_hooks = BlitCoreHooks{};
        os_display_close(port.os);
        bitmap_free(background);
    }
};
WindowDisplay* WindowDisplay::current = nullptr;

TEST(WindowPath, BlitsReachTheWindowAndPresentOncePerPass)
{
    WindowDisplay wd(64, 48, 64, 48);
    ASSERT_NE(wd.port.os, nullptr);
    // This pass uses up what opening the window left to present, so the count below belongs to the
    // blits alone.
    display_pump_pass(nullptr);
    Bitmap* red = solid(8, 8, 0xFFFF0000);
    for (int i = 0; i < 6; ++i) {
        BlitRequest r;
        r.source = red;
        // The squares join without gaps: the first covers x from -4 to 3 and the last, at 36, ends
        // at 43. Hence 43 is red and 44 still black in the checks below.
        r.dx = i * 8 - 4;  // the first one half off the left edge
        r.dy = 40;
        r.width = 8;
        r.height = 8;
        r.flags = BLIT_BACKGROUND;
        blit_bitmap(nullptr, r);
    }
    EXPECT_EQ(display_pump_pass(nullptr), 1) << "six blits, one present";
    EXPECT_EQ(display_pump_pass(nullptr), 0) << "nothing changed since";
    EXPECT_EQ(read_at(wd.port.os, 0, 40), 0xFFFF0000u);
    EXPECT_EQ(read_at(wd.port.os, 43, 47), 0xFFFF0000u);
    EXPECT_EQ(read_at(wd.port.os, 44, 47), 0xFF000000u);
    EXPECT_EQ(read_at(wd.port.os, 10, 39), 0xFF000000u);
    BitmapLock l{};
    ASSERT_TRUE(bitmap_lock(wd.background, LOCK_READ_ONLY, &l));
    // The row length counts pixels, as the pointer type shows, so the index is 40 rows plus 3. The
    // mask leaves the top byte out of the comparison.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(l.pixels)[40 * l.row_length + 3] & 0xFFFFFF, 0xFF0000u)
        << "the background buffer holds it too";
    bitmap_unlock(&l);
    uint32_t outside = 0;
    // Columns 60 to 67 reach beyond the 64-pixel window, and the whole read is refused instead of
    // being cut.
    EXPECT_NE(os_display_read_pixels(wd.port.os, 60, 40, 8, 1, &outside), 0) << "past the client area";
    bitmap_free(red);
}

TEST(WindowPath, ScaledDisplayIsCentredWithBlackBorders)
{
    WindowDisplay wd(32, 24, 100, 60);
    ASSERT_NE(wd.port.os, nullptr);
    // Twice the picture's 32 x 24. In the 100 x 60 window the borders are (100 - 64) / 2 = 18 at
    // the sides and (60 - 48) / 2 = 6 above and below.
    wd.port.scale_width = 64;
    wd.port.scale_height = 48;
    bitmap_fill_rect(wd.background, 0, 0, 32, 24, 0xFF00FF00);
    // One blue pixel in the last corner. Doubled, it covers x 80 to 81 (18 + 31 * 2 = 80) and y 52
    // to 53 (6 + 23 * 2 = 52), so the checks prove both the scale and the offset.
    bitmap_fill_rect(wd.background, 31, 23, 1, 1, 0xFF0000FF);
    blit_to_display(wd.background, 0, 0, &wd.port, 0, 0, 32, 24, nullptr, nullptr, TODISPLAY_BUFFER);
    display_pump_pass(nullptr);
    // Picture area: (18, 6) to (82, 54).
    struct P {
        int x, y;
        uint32_t want;
    };
    // The points lie in pairs on both sides of the edges: x 17 and 18 on the left, 81 and 82 on
    // the right, y 53 and 54 at the bottom.
    for (const P& p : {P{0, 0, 0xFF000000}, P{17, 30, 0xFF000000}, P{18, 6, 0xFF00FF00}, P{50, 30, 0xFF00FF00},
                       P{81, 53, 0xFF0000FF}, P{80, 52, 0xFF0000FF}, P{82, 30, 0xFF000000}, P{50, 54, 0xFF000000}})
        EXPECT_EQ(read_at(wd.port.os, p.x, p.y), p.want) << p.x << "," << p.y;
}

TEST(WindowPath, PaletteSourcesAndDirectDrawing)
{
    WindowDisplay wd(16, 16, 16, 16);
    ASSERT_NE(wd.port.os, nullptr);
    Bitmap* pal = bitmap_new_palette(4, 4, 1);
    // All 256 entries have the same colour, so the result does not depend on which pens the bitmap
    // holds.
    std::vector<uint32_t> palette(256, 0xFF123456);
    DisplayBlitArgs a;
    a.palette_bitmap = pal;
    a.palette = palette.data();
    // The 4 x 4 picture covers 2 to 5 in both directions, which leaves (6, 6) black.
    a.dx = 2;
    a.dy = 2;
    a.width = 4;
    a.height = 4;
    display_blit_bitmap(&wd.port, a);
    display_draw_line(&wd.port, 0, 15, 15, 15, 0xFFFFFFFF);
    // Six pixels from -4 end at 1, so the fill colours (1, 1) and leaves the picture that starts
    // at (2, 2) alone.
    display_rect_fill(&wd.port, -4, -4, 6, 6, 0xFF00FF00, 0);
    // No pump pass comes before these reads, so they must see drawing that has not been presented
    // yet.
    EXPECT_EQ(read_at(wd.port.os, 3, 3), 0xFF123456u);
    EXPECT_EQ(read_at(wd.port.os, 6, 6), 0xFF000000u);
    EXPECT_EQ(read_at(wd.port.os, 15, 15), 0xFFFFFFFFu);
    EXPECT_EQ(read_at(wd.port.os, 1, 1), 0xFF00FF00u);
    EXPECT_EQ(read_at(wd.port.os, 2, 2), 0xFF123456u) << "the fill was cut at the buffer's top-left";
    plane_free(pal);
}

TEST(WindowPath, MonitorsAndModesAreListed)
{
    // No window is opened in this test, so the platform layer is started explicitly.
    ASSERT_EQ(os_display_init(), 0);
    DisplayPort d;
    MonitorRect* m = display_get_monitors(&d);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->width, 0);
    EXPECT_EQ(display_best_monitor(&d), 0);
    while (m) {
        // The caller owns the monitor list and frees it node by node, so next is read before its
        // node is gone.
        MonitorRect* n = m->next;
        sys_free(m);
        m = n;
    }
    DisplayModeRecord* modes = nullptr;
    int32_t count = 0;
    const int rc = display_get_modes(&d, &modes, &count);
    // A video driver may offer no modes, so that error is accepted as an outcome, but no other.
    if (rc == 0) {
        ASSERT_GT(count, 0);
        // Modes must rise strictly by width and then by height, so a repeated size fails as well.
        for (int32_t i = 1; i < count; ++i)
            EXPECT_TRUE(modes[i - 1].width < modes[i].width ||
                        (modes[i - 1].width == modes[i].width && modes[i - 1].height < modes[i].height));
        // Unlike the monitors, the modes are one array and are released with a single call.
        sys_free(modes);
    } else {
        EXPECT_EQ(rc, ERR_NODISPMODES);
    }
}

}  // namespace
