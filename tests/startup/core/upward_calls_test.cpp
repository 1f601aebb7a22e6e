// Every upward call the program makes is installed by the start-up: after
// startup_engine_init() every slot of every table of upward calls is set, except the ones
// listed below, which wait for their subsystem. A new slot must be filled or listed here
// with its reason; a listed slot that gets filled must leave the list.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/build_image_hooks.h"
#include "plugins/plugin_loader.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_display.h"
#include "pictures/brush.h"
#include "pictures/brush_convert.h"
#include "pictures/picture_hooks.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "screen/backend.h"
#include "screen/display_blit.h"
#include "display/display_pump.h"
#include "display/pointer.h"
#include "display/layer.h"
#include "graphics/bitmap.h"
#include "display/layer_compose.h"
#include "events/collect_hooks.h"
#include "events/requester.h"
#include "files/dos_lib.h"
#include "graphics/blit_core.h"
#include "graphics/gfx_output.h"
#include "graphics/image_codecs.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/run_info.h"
#include "startup/engine.h"
#include "display/layer_anim.h"
#include "display/layer_media.h"
#include "display/layer_render.h"
#include "display/layer_style.h"
#include "text/font.h"
#include "text/line_input.h"
#include "platform/os_display.h"
#include "runtime/object_types.h"
#include "vm/vm_hooks.h"

namespace {

// Compares the hook tables, as they stand after start-up, with a list kept by hand. all_slots()
// reads the pointers into pairs of name and state, and the first test judges each pair by whether
// kEmptyUntilTheirSubsystem holds its name. At compile time the size checks compare tables with
// written counts, so a new member of a checked table stops the build until its count is brought up
// to date. The other tests use what the start-up installs, through the bitmap query and through
// cloned text sources. The tables are global, so startup_engine_init() has to run before they are
// read.
struct Slot {
    std::string name;
    bool set;
};

// The slots deliberately empty after start-up, each with the reason.
struct Empty {
    // Has to be spelled exactly as GX_SLOT builds it, table and member joined by a dot, since the
    // two are matched as text.
    const char* name;
    // The test demands that this is not empty, so a slot cannot be excused without words.
    const char* reason;
};
// The three tables named here are only partly empty. g_error_hooks must still have catalog and
// record_line set, g_dos_hooks its first three slots, and g_blit_core_hooks six of its eight.
const Empty kEmptyUntilTheirSubsystem[] = {
    {"g_error_hooks.chunk_file_part", "linked chunk names are not written yet: reports show the chunk name"},
    {"g_error_hooks.requester", "no system requester on this platform yet: reports go to stderr"},
    {"g_error_hooks.script_name", "no source mapping of included files yet: the recorded name is shown"},
    {"g_error_hooks.script_line", "no source mapping of included files yet: the recorded line is shown"},
    {"g_error_hooks.stop_run", "not wired yet: a raised command error does not set the run's stop flag"},
    {"g_dos_hooks.current_date", "optional: without it the dos library reads the local clock"},
    {"g_dos_hooks.pump_events", "not wired yet: long copies and reads do not run the event pump"},
    {"g_dos_hooks.applet_container", "not wired yet: files of linked directories carry no container name"},
    {"g_blit_core_hooks.pal_compatible", "palette remapping on blits is not built yet"},
    {"g_blit_core_hooks.pal_effective", "palette remapping on blits is not built yet"},
};

// Turns a member into its name and state: GX_SLOT(g_dos_hooks, pump_events) gives the name
// "g_dos_hooks.pump_events", made of both arguments as text around a dot. The pointer is compared
// when the expression runs, so the result is a snapshot and does not follow later changes.
#define GX_SLOT(table, member) Slot{#table "." #member, table.member != nullptr}

// Each table with all of its members; the size check below keeps the lists whole.
std::vector<Slot> all_slots() {
    // Built afresh on each call, so a call made before startup_engine_init() would show the tables
    // as they stood then. The order of the lines does not matter to the test, which goes by name;
    // the groups follow the headers that declare the tables.
    return {
        // vm/vm_hooks.h
        GX_SLOT(vm_error_hooks, set_error_arg_number),
        GX_SLOT(vm_error_hooks, set_error_arg_string),
        GX_SLOT(vm_error_hooks, record_error_position),
        // vm/vm_hooks.h
        GX_SLOT(vm_command_hooks, raise_command_error),
        GX_SLOT(vm_command_hooks, handback_error),
        GX_SLOT(vm_command_hooks, reset_last_error),
        GX_SLOT(vm_command_hooks, error_handler_ready),
        GX_SLOT(vm_command_hooks, call_error_handler),
        // vm/vm_hooks.h
        GX_SLOT(vm_plugin_hooks, intercept),
        GX_SLOT(vm_plugin_hooks, notify_error),
        // vm/vm_hooks.h
        GX_SLOT(vm_trace_hooks, enabled),
        // runtime/errors.h
        GX_SLOT(g_error_hooks, catalog),
        GX_SLOT(g_error_hooks, chunk_file_part),
        GX_SLOT(g_error_hooks, requester),
        GX_SLOT(g_error_hooks, record_line),
        GX_SLOT(g_error_hooks, script_name),
        GX_SLOT(g_error_hooks, script_line),
        GX_SLOT(g_error_hooks, stop_run),
        // runtime/object_library.h
        GX_SLOT(g_object_lib_hooks, open_resource_monitor),
        GX_SLOT(g_object_lib_hooks, close_resource_monitor),
        // runtime/run_info.h
        GX_SLOT(g_run_info_hooks, text),
        GX_SLOT(g_run_info_hooks, is_applet),
        GX_SLOT(g_run_info_hooks, debug_output),
        GX_SLOT(g_run_info_hooks, user_arg),
        // files/dos_lib.h
        GX_SLOT(g_dos_hooks, default_encoding),
        GX_SLOT(g_dos_hooks, default_file_adapter),
        GX_SLOT(g_dos_hooks, resolve_linked_file),
        GX_SLOT(g_dos_hooks, current_date),
        GX_SLOT(g_dos_hooks, pump_events),
        GX_SLOT(g_dos_hooks, applet_container),
        // compiler/build_image_hooks.h
        GX_SLOT(g_build_image_hooks, load_argb),
        GX_SLOT(g_build_image_hooks, write_png),
        // graphics/blit_core.h
        GX_SLOT(g_blit_core_hooks, current_display),
        GX_SLOT(g_blit_core_hooks, overlay_hit),
        GX_SLOT(g_blit_core_hooks, compose_rect),
        GX_SLOT(g_blit_core_hooks, to_display),
        GX_SLOT(g_blit_core_hooks, backend_blit),
        GX_SLOT(g_blit_core_hooks, pal_compatible),
        GX_SLOT(g_blit_core_hooks, output_drawn),
        GX_SLOT(g_blit_core_hooks, pal_effective),
        // graphics/gfx_output.h
        GX_SLOT(g_gfx_output_hooks, output_size),
        GX_SLOT(g_gfx_output_hooks, clip_region),
        GX_SLOT(g_gfx_output_hooks, output_target),
        GX_SLOT(g_gfx_output_hooks, display_query),
        // graphics/image_codecs.h
        GX_SLOT(g_gfx_codec_hooks, png_write),
        // graphics/image_load.h
        GX_SLOT(g_image_load_hooks, probe_and_load),
        GX_SLOT(g_image_load_hooks, file_free),
        GX_SLOT(g_image_load_hooks, file_pixels),
        GX_SLOT(g_image_load_hooks, bmp_write),
        GX_SLOT(g_image_load_hooks, ilbm_write),
        GX_SLOT(g_image_load_hooks, gif_write),
        GX_SLOT(g_image_load_hooks, jpeg_encode),
        GX_SLOT(g_image_load_hooks, jpeg_free),
        // graphics/image_source.h
        GX_SLOT(g_imgsrc_hooks, text_state_copy),
        GX_SLOT(g_imgsrc_hooks, text_state_free),
        GX_SLOT(g_imgsrc_hooks, callback_free),
        // pictures/bgpic.h
        GX_SLOT(g_palette_hooks, resolve),
        GX_SLOT(g_palette_hooks, brush_resolve),
        // pictures/picture_hooks.h
        GX_SLOT(g_picture_hooks, layers_find_object),
        GX_SLOT(g_picture_hooks, layers_detach_object),
        GX_SLOT(g_picture_hooks, layers_replace_object),
        GX_SLOT(g_picture_hooks, count_layers),
        GX_SLOT(g_picture_hooks, layers_set_object_id),
        GX_SLOT(g_picture_hooks, bgpic_free_layers),
        GX_SLOT(g_picture_hooks, bgpic_shown),
        GX_SLOT(g_picture_hooks, bgpic_selected),
        GX_SLOT(g_picture_hooks, brush_selected),
        GX_SLOT(g_picture_hooks, bgpic_free_buttons),
        GX_SLOT(g_picture_hooks, output_suspend),
        GX_SLOT(g_picture_hooks, output_resume),
        // display/display.h
        GX_SLOT(g_display_free_hooks, stop_videos),
        GX_SLOT(g_display_free_hooks, forget_events),
        GX_SLOT(g_display_free_hooks, forget_monitor),
        GX_SLOT(g_display_video_hooks, attached),
        GX_SLOT(g_display_video_hooks, suspend),
        GX_SLOT(g_display_video_hooks, resume),
        GX_SLOT(g_display_video_hooks, redraw),
        GX_SLOT(g_display_video_hooks, rescale),
        // display/display_adapter.h
        GX_SLOT(g_display_adapter_hooks, post_size_event),
        GX_SLOT(g_display_adapter_hooks, drop_handler_installed),
        // screen/backend.h
        GX_SLOT(g_backend_hooks, pump_pass),
        // screen/display_blit.h
        GX_SLOT(g_display_blit_hooks, current),
        GX_SLOT(g_display_blit_hooks, view),
        GX_SLOT(g_display_blit_hooks, compose_rect),
        GX_SLOT(g_display_blit_hooks, show_pending),
        GX_SLOT(g_display_blit_hooks, overlay_mask),
        GX_SLOT(g_display_record_hooks, presented),
        GX_SLOT(g_display_record_hooks, tick),
        // display/pointer.h
        GX_SLOT(g_pointer_capture_hooks, active),
        GX_SLOT(g_pointer_capture_hooks, set),
        GX_SLOT(g_pointer_capture_hooks, show),
        // display/display_pump.h
        GX_SLOT(g_display_pump_hooks, window_event),
        GX_SLOT(g_display_pump_hooks, after_pass),
        // display/layer_compose.h
        GX_SLOT(g_layer_border_hooks, text_border),
        GX_SLOT(g_layer_border_hooks, shape_border),
        // display/layer_render.h
        GX_SLOT(g_layer_source_hooks, text_object_images),
        GX_SLOT(g_layer_source_hooks, text_objects_purge),
        // display/layer_style.h
        GX_SLOT(g_layer_redraw_hooks, text_read),
        GX_SLOT(g_layer_redraw_hooks, shape_read),
        GX_SLOT(g_layer_redraw_hooks, text_draw),
        GX_SLOT(g_layer_redraw_hooks, shape_draw),
        GX_SLOT(g_layer_redraw_hooks, shape_scaled),
        GX_SLOT(g_layer_redraw_hooks, text_scaled),
        GX_SLOT(g_layer_redraw_hooks, text_write),
        GX_SLOT(g_layer_redraw_hooks, shape_write),
        // display/layer.h
        GX_SLOT(g_layer_button_hooks, layer_freed),
        // plugins/plugin_loader.h
        GX_SLOT(g_plugin_loader_hooks, forget_adapter),
        // display/layer_anim.h
        GX_SLOT(g_anim_layer_hooks, info),
        GX_SLOT(g_anim_layer_hooks, frame_images),
        GX_SLOT(g_anim_layer_hooks, modify_frames),
        GX_SLOT(g_anim_layer_hooks, private_copy),
        GX_SLOT(g_anim_layer_hooks, create),
        GX_SLOT(g_anim_layer_hooks, release),
        GX_SLOT(g_anim_layer_hooks, frame_slots),
        GX_SLOT(g_anim_layer_hooks, purge),
        GX_SLOT(g_anim_layer_hooks, frame_delay),
        // pictures/brush_convert.h
        GX_SLOT(g_brush_convert_hooks, anim_frame),
        GX_SLOT(g_brush_convert_hooks, sprite_frame),
        GX_SLOT(g_brush_convert_hooks, icon_image),
        GX_SLOT(g_brush_convert_hooks, vector_shapes),
        // display/layer_media.h
        GX_SLOT(g_layer_palette_hooks, resolve),
        GX_SLOT(g_layer_video_hooks, play),
        GX_SLOT(g_layer_video_hooks, stop),
        GX_SLOT(g_layer_video_hooks, pause),
        GX_SLOT(g_layer_video_hooks, resume),
        GX_SLOT(g_layer_video_hooks, seek),
        GX_SLOT(g_layer_video_hooks, volume),
        GX_SLOT(g_layer_video_hooks, release),
        GX_SLOT(g_layer_video_hooks, purge),
        GX_SLOT(g_layer_video_hooks, attribute),
        // events/collect_hooks.h
        GX_SLOT(g_collect_hooks, poll_network),
        GX_SLOT(g_collect_hooks, watch_network),
        GX_SLOT(g_collect_hooks, poll_music),
        // events/requester.h
        GX_SLOT(g_req_dialog_hooks, string_dialog),
        GX_SLOT(g_req_dialog_hooks, file_dialog),
        GX_SLOT(g_req_dialog_hooks, path_dialog),
        GX_SLOT(g_req_dialog_hooks, font_dialog),
        GX_SLOT(g_req_dialog_hooks, list_dialog),
        GX_SLOT(g_req_dialog_hooks, color_dialog),
        // text/font.h
        GX_SLOT(g_native_font_hooks, load),
        GX_SLOT(g_native_font_hooks, close),
        GX_SLOT(g_native_font_hooks, measure),
        GX_SLOT(g_native_font_hooks, render),
        GX_SLOT(g_native_font_hooks, kerning),
        GX_SLOT(g_native_font_hooks, screen_resolution),
        // text/font.h
        GX_SLOT(g_font_vector_hooks, free_vector_fonts),
        // text/font.h
        GX_SLOT(g_font_folder_hooks, find),
        GX_SLOT(g_font_folder_hooks, style_is_regular),
        GX_SLOT(g_font_folder_hooks, free_scanned),
        // text/line_input.h
        GX_SLOT(g_line_input_hooks, box_add),
        // startup/engine.h
        GX_SLOT(g_startup_hooks, vm_open),
        GX_SLOT(g_startup_hooks, vm_close),
        GX_SLOT(g_startup_hooks, register_libraries),
        GX_SLOT(g_startup_hooks, compile_script),
        GX_SLOT(g_startup_hooks, load_applet_code),
        GX_SLOT(g_startup_hooks, run_main),
        GX_SLOT(g_startup_hooks, install_line_hook),
        GX_SLOT(g_startup_hooks, set_constants),
        GX_SLOT(g_startup_hooks, load_startup_plugins),
        GX_SLOT(g_startup_hooks, load_app_icons),
        GX_SLOT(g_startup_hooks, run_preprocessor),
        GX_SLOT(g_startup_hooks, open_first_display),
        GX_SLOT(g_startup_hooks, free_libraries),
    };
}

// Counts members by size. With function pointers of 8 bytes a table of 3 takes 24 bytes, and a
// fourth member makes it 32, which stops the build with the table's name. This works only while a
// table holds nothing but function pointers. The count is written by hand and is not compared with
// all_slots(), so raise it only together with a new GX_SLOT line.
#define GX_TABLE_SIZE(table, count) \
    static_assert(sizeof(table) == (count) * sizeof(void (*)()), #table " has a slot this test does not list")

// The first four checks belong to the tables grouped under vm/vm_hooks.h, with 3 + 5 + 2 + 1 = 11
// slots together.
GX_TABLE_SIZE(vm_error_hooks, 3);
GX_TABLE_SIZE(vm_command_hooks, 5);
GX_TABLE_SIZE(vm_plugin_hooks, 2);
GX_TABLE_SIZE(vm_trace_hooks, 1);
// Seven includes the slots that stay empty: a null pointer takes the same room as a set one, so
// filling a slot later does not change this number.
GX_TABLE_SIZE(g_error_hooks, 7);
GX_TABLE_SIZE(g_run_info_hooks, 4);
GX_TABLE_SIZE(g_object_lib_hooks, 2);
GX_TABLE_SIZE(g_dos_hooks, 6);
GX_TABLE_SIZE(g_build_image_hooks, 2);
// compose_rect is a member here and in g_display_blit_hooks; the table name in front keeps the two
// apart in the sets of names.
GX_TABLE_SIZE(g_blit_core_hooks, 8);
GX_TABLE_SIZE(g_gfx_output_hooks, 4);
// With a single slot the table is just one function pointer wide, so a second member would double
// its size and fail the check.
GX_TABLE_SIZE(g_gfx_codec_hooks, 1);
GX_TABLE_SIZE(g_image_load_hooks, 8);
GX_TABLE_SIZE(g_imgsrc_hooks, 3);
// Not to be mixed up with g_layer_palette_hooks below, which has a resolve of its own; each of the
// two is listed and checked separately.
GX_TABLE_SIZE(g_palette_hooks, 2);
GX_TABLE_SIZE(g_display_free_hooks, 3);
// The hooks for freeing a display and those for its videos are two tables, so a new video hook
// raises this 5 and leaves the 3 above alone.
GX_TABLE_SIZE(g_display_video_hooks, 5);
GX_TABLE_SIZE(g_pointer_capture_hooks, 3);
GX_TABLE_SIZE(g_display_adapter_hooks, 2);
GX_TABLE_SIZE(g_display_pump_hooks, 2);
GX_TABLE_SIZE(g_layer_border_hooks, 2);
GX_TABLE_SIZE(g_collect_hooks, 3);
GX_TABLE_SIZE(g_req_dialog_hooks, 6);
GX_TABLE_SIZE(g_display_record_hooks, 2);
GX_TABLE_SIZE(g_layer_source_hooks, 2);
GX_TABLE_SIZE(g_layer_redraw_hooks, 8);
GX_TABLE_SIZE(g_layer_button_hooks, 1);
GX_TABLE_SIZE(g_plugin_loader_hooks, 1);
GX_TABLE_SIZE(g_anim_layer_hooks, 9);
GX_TABLE_SIZE(g_brush_convert_hooks, 4);
GX_TABLE_SIZE(g_layer_palette_hooks, 1);
GX_TABLE_SIZE(g_layer_video_hooks, 9);
// The hooks of text/font.h are spread over three tables with 6, 3 and 1 slots; a new one has to be
// counted in the table it joins.
GX_TABLE_SIZE(g_native_font_hooks, 6);
GX_TABLE_SIZE(g_font_folder_hooks, 3);
GX_TABLE_SIZE(g_font_vector_hooks, 1);
GX_TABLE_SIZE(g_line_input_hooks, 1);
// None of these 13 is on the list of empty slots, so the start-up has to fill its own table
// completely, from vm_open to free_libraries.
GX_TABLE_SIZE(g_startup_hooks, 13);

}  // namespace

// Checks the list in both directions: a listed slot must be empty, another one must be set, and a
// listed name must exist. g_dos_hooks.pump_events falls under the first rule,
// g_dos_hooks.default_encoding under the second. The checks are EXPECTs, so one run reports all
// the slots that are wrong.
TEST(UpwardCalls, EverySlotIsSetAfterStartupExceptTheListedOnes) {
    startup_engine_init();
    std::set<std::string> empty;
    for (const Empty& e : kEmptyUntilTheirSubsystem) {
        EXPECT_GT(std::strlen(e.reason), 0u) << e.name;
        empty.insert(e.name);
    }
    // Collects the names of set and empty slots alike, for the check after the loop.
    std::set<std::string> seen;
    for (const Slot& s : all_slots()) {
        seen.insert(s.name);
        if (empty.count(s.name))
            EXPECT_FALSE(s.set) << s.name << " is filled now: take it off the list of empty slots";
        else
            EXPECT_TRUE(s.set) << s.name << " is empty after start-up";
    }
    // Catches a name that is misspelled or has outlived its member. The loop above walks only real
    // slots, so it would pass over such a line without a word.
    for (const std::string& name : empty) EXPECT_TRUE(seen.count(name)) << name << " is listed but is no slot";
}

// The display attributes of the common bitmap query come from the screen: the depth and
// the system pointer's size; the pointer position of no display is 0, as is an attribute
// without an answer.
TEST(UpwardCalls, DisplayAttributesOfTheBitmapQueryAreAnswered) {
    // Each test here makes this call itself, so it can run alone under a test filter. In a full
    // run the call is therefore repeated within one process, and the start-up has to allow that.
    startup_engine_init();
    int32_t w = 0, h = 0;
    // Asked from the platform layer directly, because the pointer's size differs between systems
    // and cannot be written here as fixed numbers.
    os_pointer_system_size(&w, &h);
    // No bitmap is passed, so the answers cannot come from one; attribute 1 has to match the
    // screen's own depth.
    EXPECT_EQ(bitmap_get_attr(nullptr, 1), screen_depth());
    EXPECT_EQ(bitmap_get_attr(nullptr, 7), w);
    EXPECT_EQ(bitmap_get_attr(nullptr, 8), h);
    // An attribute without an answer reads as 0, and w starts as 0, so the equality above would
    // also hold if neither side worked. A width above 0 rules that out.
    EXPECT_GT(bitmap_get_attr(nullptr, 7), 0);
    EXPECT_EQ(bitmap_get_attr(nullptr, 2), 0);
    EXPECT_EQ(bitmap_get_attr(nullptr, 3), 0);
    EXPECT_EQ(bitmap_get_attr(nullptr, 12), 0);
}

namespace {

// Gives imgsrc_new() a render callback of the right type. It sets none of its outputs and returns
// 0, which is enough here because the test looks at the text state and asks for no pixels.
int upward_calls_render_nothing(void*, const double*, Bitmap**, Bitmap**, Bitmap**, Bitmap**, int32_t*, int32_t*) {
    return 0;
}

}  // namespace

// A clone of a text source gets its own deep copy of the text state; each source frees
// its own (the sanitizer build finds a shared or leaked state).
TEST(UpwardCalls, ClonesOfTextSourcesKeepTheirTextState) {
    // Fills the slots of g_imgsrc_hooks, text_state_copy and text_state_free among them, before a
    // source with a text state is cloned and released.
    startup_engine_init();
    LayerFrameState* state = layer_new_frame_state(OBJTYPE_TEXTOUT, nullptr, 0, 0);
    ASSERT_NE(state, nullptr);
    // An array and not a pointer, so sizeof desc covers the text with its closing zero: 11
    // characters and 1 byte make 12. The same 12 is used to store the text, to check desc_size and
    // to compare the bytes.
    const char desc[] = "vector text";
    ASSERT_EQ(frame_state_set_desc(state, desc, sizeof desc), 0);
    // The state is passed in as the source's data, and text_state is then pointed at the same
    // object. One state is thus reached through two fields, which is why the clone is checked for
    // both.
    ImageSource* source =
        imgsrc_new(IMGSRC_DEFERRED, state, nullptr, nullptr, nullptr, upward_calls_render_nothing, 8, 4, 0);
    ASSERT_NE(source, nullptr);
    // From here on the state belongs to the source and goes with its release, so the test has no
    // call of its own to free it.
    source->text_state = state;
    ImageSource* clone = imgsrc_clone(source, 0);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->text_state, nullptr);
    EXPECT_NE(clone->text_state, state);
    // Both fields of the clone have to lead to the new copy. If data still pointed to the original
    // state, using the clone after the source's release would read freed memory.
    EXPECT_EQ(clone->data, clone->text_state);
    const auto* copy = static_cast<const LayerFrameState*>(clone->text_state);
    // Fatal on purpose: the memcmp() below reads that many bytes from the copy, so it may run only
    // when the size is right.
    ASSERT_EQ(copy->desc_size, sizeof desc);
    // A new state struct alone is not enough. With a shared desc pointer the bytes would match as
    // well, but both sources would then depend on one buffer.
    EXPECT_NE(copy->desc, state->desc);
    EXPECT_EQ(std::memcmp(copy->desc, desc, sizeof desc), 0);
    // The original goes first, so the clone is released when the source's state is already gone
    // and has to manage with its own.
    imgsrc_release(source);
    imgsrc_release(clone);
}
