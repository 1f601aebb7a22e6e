// The object display pipeline (see object_display.h).
#include "display/object_display.h"

#include "base/error_codes.h"

ObjectDisplayLayerHooks g_object_display_layers;

int object_display(VMState*, ObjectDisplayRequest*) { return ERR_WRONGUSAGE; }
int object_display_register_kind(const ObjectDisplayKind&) { return 0; }
int brush_display(VMState*, const ObjectId&, int32_t, int32_t, int) { return ERR_WRONGUSAGE; }
int cmd_display_brush(VMState*) { return ERR_WRONGUSAGE; }
int cmd_display_brush_part(VMState*) { return ERR_WRONGUSAGE; }
int cmd_display_bgpic_part(VMState*) { return ERR_WRONGUSAGE; }
