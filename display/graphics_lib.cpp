// The "graphics" library: its command table and constants. The clip-region commands
// live with the clip regions (display/clip_region.cpp); the rows of the colour, pointer,
// refresh, snapshot and transform commands answer "Unimplemented command!" until they
// are built.
#include "display/graphics_lib.h"

#include "display/clip_region.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"

namespace {

const CommandEntry kGraphicsCommands[] = {
    {"Red", cmd_not_built},
    {"Green", cmd_not_built},
    {"Blue", cmd_not_built},
    {"RGB", cmd_not_built},
    {"ARGB", cmd_not_built},
    {"MovePointer", cmd_not_built},
    {"HidePointer", cmd_not_built},
    {"SetPointer", cmd_not_built},
    {"ShowPointer", cmd_not_built},
    {"VWait", cmd_not_built},
    {"SetFPSLimit", cmd_not_built},
    {"GetFPSLimit", cmd_not_built},
    {"IsPicture", cmd_not_built},
    {"GetRealColor", cmd_not_built},
    {"SaveSnapshot", cmd_not_built},
    {"MixRGB", cmd_not_built},
    {"CreateClipRegion", cmd_create_clip_region},
    {"SetClipRegion", cmd_set_clip_region},
    {"FreeClipRegion", cmd_free_clip_region},
    {"CreatePointer", cmd_not_built},
    {"FreePointer", cmd_not_built},
    {"AsyncDrawFrame", cmd_not_built},
    {"CancelAsyncDraw", cmd_not_built},
    {"FinishAsyncDraw", cmd_not_built},
    {"DumpVideoTime", cmd_not_built},
    {"GetRandomColor", cmd_not_built},
    {"SetDrawTagsDefault", cmd_not_built},
    {"BeginRefresh", cmd_not_built},
    {"EndRefresh", cmd_not_built},
    {"Intersection", cmd_not_built},
    {"EnableVWait", cmd_not_built},
    {"DisableVWait", cmd_not_built},
    {"TransformPoint", cmd_not_built},
    {"TransformBox", cmd_not_built},
    {"Matrix2D", cmd_not_built},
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
    if (int rc = register_library_commands(vm, kGraphicsCommands, "graphics")) return rc;
    vm_register_constants(vm, kGraphicsConstants, 0);
    for (const ObjectTypeList* n = objreg_nodes(); n; n = n->next)
        if (n->head == &g_clip_regions) return 0;
    return objreg_register_list(&g_clip_regions);
}

void graphics_lib_free(VMState* vm) { clip_regions_free_all(vm); }
