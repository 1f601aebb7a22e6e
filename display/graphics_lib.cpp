// The "graphics" library: its command table and constants. The library's own commands
// are in display/graphics_cmds.cpp; the clip-region, pointer and asynchronous-drawing
// commands live with their objects (display/clip_region.cpp, display/pointer.cpp,
// display/async_draw.cpp).
#include "display/graphics_attr_get.h"
#include "display/graphics_lib.h"

#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/graphics_cmds.h"
#include "display/pointer.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"

namespace {

const CommandEntry kGraphicsCommands[] = {
    {"Red", cmd_red},
    {"Green", cmd_green},
    {"Blue", cmd_blue},
    {"RGB", cmd_rgb},
    {"ARGB", cmd_argb},
    {"MovePointer", cmd_move_pointer},
    {"HidePointer", cmd_hide_pointer},
    {"SetPointer", cmd_set_pointer},
    {"ShowPointer", cmd_show_pointer},
    {"VWait", cmd_vwait},
    {"SetFPSLimit", cmd_set_fps_limit},
    {"GetFPSLimit", cmd_get_fps_limit},
    {"IsPicture", cmd_is_picture},
    {"GetRealColor", cmd_get_real_color},
    {"SaveSnapshot", cmd_save_snapshot},
    {"MixRGB", cmd_mix_rgb},
    {"CreateClipRegion", cmd_create_clip_region},
    {"SetClipRegion", cmd_set_clip_region},
    {"FreeClipRegion", cmd_free_clip_region},
    {"CreatePointer", cmd_create_pointer},
    {"FreePointer", cmd_free_pointer},
    {"AsyncDrawFrame", cmd_async_draw_frame},
    {"CancelAsyncDraw", cmd_cancel_async_draw},
    {"FinishAsyncDraw", cmd_finish_async_draw},
    {"DumpVideoTime", cmd_dump_video_time},
    {"GetRandomColor", cmd_get_random_color},
    {"SetDrawTagsDefault", cmd_set_draw_tags_default},
    {"BeginRefresh", cmd_begin_refresh},
    {"EndRefresh", cmd_end_refresh},
    {"Intersection", cmd_intersection},
    {"EnableVWait", cmd_enable_vwait},
    {"DisableVWait", cmd_disable_vwait},
    {"TransformPoint", cmd_transform_point},
    {"TransformBox", cmd_transform_box},
    {"Matrix2D", cmd_matrix_2d},
    {nullptr, nullptr},
};

const ConstantEntry kGraphicsConstants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"NOTRANSPARENCY", nullptr, 4294967295.0},
    {"USELAYERPOSITION", nullptr, 100000},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"KEEPASPRAT", nullptr, 100000},
    {"LINEAR", nullptr, 2},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"NONE", nullptr, -1},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},
    {"ADF_FX", nullptr, 0},
    {"ADF_MOVEOBJECT", nullptr, 1},
    {"ADF_ANIM", nullptr, 2},
    {"BRUSH_VS_BOX", nullptr, 46},
    {"LAYER_VS_BOX", nullptr, 47},
    {"SPRITE_VS_BOX", nullptr, 48},
    {"SPRITE_VS_BRUSH", nullptr, 58},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"ANIMTYPE_RASTER", nullptr, 0},
    {"ANIMTYPE_VECTOR", nullptr, 1},
    {"RADIAL", nullptr, 3},
    {"CONICAL", nullptr, 4},
    {"NOCOLOR", nullptr, 4294967295.0},
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_GLIMMERIX", nullptr, 1},
    {"NATIVE", nullptr, -110000},
    {"JUSTIFIED", nullptr, -110001},
    {"IMGFMT_BMP", nullptr, 0},
    {"IMGFMT_PNG", nullptr, 1},
    {"IMGFMT_JPEG", nullptr, 2},
    {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4},
    {"IMGFMT_TIFF", nullptr, 5},
    {"IMGFMT_NATIVE", nullptr, 6},
    {"IMGFMT_PLUGIN", nullptr, 7},
    {"IMGFMT_UNKNOWN", nullptr, 8},
    {nullptr, nullptr, 0},
};

}  // namespace

int graphics_lib_init(VMState* vm) {
    graphics_cmds_init();
    if (int rc = register_library_commands(vm, kGraphicsCommands, "graphics")) return rc;
    vm_register_constants(vm, kGraphicsConstants, 0);
    if (int rc = objreg_register_list_once(&g_clip_regions)) return rc;
    if (int rc = objreg_register_list_once(&g_async_draw_objects)) return rc;
    if (int rc = pointer_register_list()) return rc;
    if (int rc = graphics_register_attr_hooks()) return rc;
    if (int rc = register_runtime_tag_setter(graphics_attr_set_hook)) return rc;
    return register_runtime_tag_getter(graphics_attr_get_hook);
}

void graphics_lib_free(VMState* vm) {
    gfx_async_free_all(vm);
    pointer_free_all(vm);
    clip_regions_free_all(vm);
}
