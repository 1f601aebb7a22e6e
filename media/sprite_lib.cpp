// The "sprite" library: its command table and handlers. The sprites and their overlay
// entries are display/sprite.h's; the makers are media/sprite_build.h's.
#include "media/sprite_lib.h"

#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/async_draw.h"
#include "display/sprite.h"
#include "files/dos_lib.h"
#include "graphics/coords.h"
#include "media/sprite_build.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

int32_t sprite_arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }
// Missing and nil arguments both give the default; a value that is present must pass the same
// check as a required one.
int32_t sprite_opt_i32(VMState* vm, int index, int32_t def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    return sprite_arg_i32(vm, index);
}

// Any non-null pointer marks an automatic identifier until sprite_add replaces it.
char g_sprite_automatic;

// A nil identifier from the script asks for an automatic one, marked by the pointer; otherwise the
// number is used and the pointer stays null.
ObjectId id_of(const NewObjectId& n) { return n.nil ? ObjectId{0, &g_sprite_automatic} : ObjectId{n.number, nullptr}; }
// Works on the identifier as sprite_add left it, so it must come after the sprite is made. A
// script that chose its own number gets nothing pushed.
int sprite_push_new(VMState* vm, const NewObjectId& n, const ObjectId& id) { return n.nil ? push_object_id(vm, id) : 0; }

ObjectId sprite_id_arg(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return id;
}

// Reduces the field to 0 or 1, so the option checks can combine flags directly.
int flag_field(VMState* vm, int t, const char* key) {
    int32_t v = 0;
    get_field_int(vm, t, key, &v, nullptr);
    return v != 0;
}

// The third argument of LoadSprite: a transparent colour or an options table.
int read_load_options(VMState* vm, AnimLoadParams* p, char* loader, char* adapter) {
    // Without options the parameters keep the defaults of AnimLoadParams.
    if (vm_get_top(vm) < 3 || vm_is_nil(vm, 3)) return 0;
    if (!vm_is_table(vm, 3)) {
        // A plain number sets the transparent colour and skips the table checks below.
        p->transparent = sprite_arg_i32(vm, 3);
        return 0;
    }
    p->load_alpha = flag_field(vm, 3, "loadalpha");
    p->load_transparency = flag_field(vm, 3, "loadtransparency");
    p->load_palette = flag_field(vm, 3, "loadpalette");
    int has_colour = 0, has_pen = 0;
    // -1 stands for no transparency, so a script that passes -1 explicitly does not clash with
    // loadtransparency or loadalpha below.
    int32_t colour = -1, pen = -1;
    get_field_int(vm, 3, "transparency", &colour, &has_colour);
    get_field_int(vm, 3, "transparentpen", &pen, &has_pen);
    AnimCut& cut = p->cut;
    get_field_int(vm, 3, "frames", &cut.frames, nullptr);
    get_field_int(vm, 3, "width", &cut.frame_width, nullptr);
    get_field_int(vm, 3, "height", &cut.frame_height, nullptr);
    get_field_int(vm, 3, "fpr", &cut.per_row, nullptr);
    get_field_int(vm, 3, "x", &cut.x, nullptr);
    get_field_int(vm, 3, "y", &cut.y, nullptr);
    // The buffers belong to the caller and must hold at least 256 bytes, the size passed here.
    get_field_string(vm, 3, "loader", loader, 256, nullptr);
    get_field_string(vm, 3, "adapter", adapter, 256, nullptr);
    // A colour goes with loading without a palette, a pen with loading with one. Giving both fails
    // either way, so the selection below has one candidate at most.
    if (has_colour && p->load_palette) return ERR_WRONGUSAGE;
    if (has_pen && !p->load_palette) return ERR_WRONGUSAGE;
    p->transparent = has_pen ? pen : colour;
    // Transparency comes from the file or from the script, not from both.
    if (p->load_transparency && p->transparent != -1) return ERR_WRONGUSAGE;
    if (p->load_alpha && (p->load_transparency || p->load_palette)) return ERR_WRONGUSAGE;
    // For example, loadalpha with a transparency of 255 passes the earlier checks and ends here
    // with ERR_MASKNALPHA.
    if (p->load_alpha && p->transparent != -1) return ERR_MASKNALPHA;
    return 0;
}

// ---- commands, in the table's order ----

int cmd_create_sprite(VMState* vm) {
    // Sets the lower limit of three arguments; the upper limit depends on the source type and is
    // checked in the cases below.
    check_arg_count(vm, 3, 0, 0, 0);
    const int n = vm_get_top(vm);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t type = sprite_arg_i32(vm, 2);
    ObjectId id = id_of(nid);
    if (int e = sprite_make_room(vm, id)) return e;
    int e = 0;
    switch (type) {
    case OBJTYPE_BRUSH: {
        // A brush takes either no cut at all or at least width, height, frame count and frames per
        // row, so 4 to 6 arguments are an incomplete cut.
        if (n > 3 && n < 7) return ERR_WRONGUSAGE;
        if (n > 9) return ERR_TOOMANYARGS;
        AnimCut c;
        if (n >= 7) {
            // With 32, 32, 8, 4 as arguments 4 to 7, the cut asks for eight frames of 32 by 32,
            // four per row, and x and y fall back to 0.
            c.frame_width = sprite_arg_i32(vm, 4), c.frame_height = sprite_arg_i32(vm, 5), c.frames = sprite_arg_i32(vm, 6);
            c.per_row = sprite_arg_i32(vm, 7), c.x = sprite_opt_i32(vm, 8, 0), c.y = sprite_opt_i32(vm, 9, 0);
        }
        // Exactly three arguments select the whole brush; the cut c is then ignored.
        e = sprite_from_brush(vm, sprite_id_arg(vm, 3), c, n == 3, &id);
        break;
    }
    case OBJTYPE_ANIM:
        if (n > 3) return ERR_TOOMANYARGS;
        e = sprite_from_anim(vm, sprite_id_arg(vm, 3), &id);
        break;
    case OBJTYPE_TEXTOBJECT:
        if (n > 3) return ERR_TOOMANYARGS;
        e = sprite_from_text_object(vm, sprite_id_arg(vm, 3), &id);
        break;
    case OBJTYPE_SPRITE: {
        std::vector<ObjectId> sources;
        // Arguments from the third on are all sources, so their number has no upper limit here.
        for (int i = 3; i <= n; ++i) sources.push_back(sprite_id_arg(vm, i));
        e = sprite_link(sources, &id);
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    if (e) return e;
    return sprite_push_new(vm, nid, id);
}

int cmd_display_sprite(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const ObjectId id = sprite_id_arg(vm, 1);
    const int32_t x = sprite_arg_i32(vm, 2), y = sprite_arg_i32(vm, 3), frame = sprite_opt_i32(vm, 4, 0);
    // The guard comes after the arguments are read and before the display is touched, so a refusal
    // leaves the sprites shown as they were. RemoveSprite, RemoveSprites and SetSpriteZPos keep
    // the same order.
    if (int e = sprite_display_guard()) return e;
    return sprite_show(vm, id, x, y, frame);
}

int cmd_remove_sprite(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = sprite_id_arg(vm, 1);
    if (int e = sprite_display_guard()) return e;
    return sprite_remove(vm, id);
}

int cmd_free_sprite(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return sprite_free_by_id(vm, sprite_id_arg(vm, 1));
}

int cmd_load_sprite(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    AnimLoadParams p;
    // The parameters point into these buffers, which therefore have to live until sprite_load
    // returns.
    char loader[256] = {0}, adapter[256] = {0};
    // Options are checked before room is made for the new sprite, so a contradictory table fails
    // without touching the identifier or printing the loading message.
    if (int e = read_load_options(vm, &p, loader, adapter)) return e;
    p.path = path;
    p.loaders = loader;
    p.adapter = adapter;
    ObjectId id = id_of(nid);
    if (int e = sprite_make_room(vm, id)) return e;
    print_catalog_message("Loading sprite %s", path, 1);
    if (int e = sprite_load(vm, p, &id)) {
        // Completes the message begun above; past that point each way out prints either failed or
        // done.
        print_failed();
        return e;
    }
    print_done();
    return sprite_push_new(vm, nid, id);
}

int cmd_scale_sprite(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    Sprite* s = nullptr;
    if (int e = sprite_find_for_edit(sprite_id_arg(vm, 1), &s)) return e;
    int percent = 0;
    // Percentages refer to the sprite's current size: 50% of a width of 200 asks for 100.
    int32_t w = num_to_i32(get_number_or_percent_arg(vm, 2, s->width, 1, &percent));
    int32_t h = num_to_i32(get_number_or_percent_arg(vm, 3, s->height, 1, &percent));
    // One side has to be given, since the other is worked out from it and the present proportions.
    if (w == KEEPASPRAT && h == KEEPASPRAT) return ERR_WRONGUSAGE;
    if (int e = gfx_keep_aspect(s->width, s->height, &w, &h)) return e;
    // The optional fourth argument is reduced to 0 or 1, and leaving it out means 0.
    return sprite_scale(s, w, h, sprite_opt_i32(vm, 4, 0) != 0);
}

int cmd_copy_sprite(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId source_id = sprite_id_arg(vm, 1);
    const NewObjectId nid = get_new_object_id_arg(vm, 2);
    Sprite* s = nullptr;
    if (int e = sprite_find(source_id, 0, &s)) return e;
    // Refuses a copy onto the source's own number before sprite_make_room deals with that number,
    // because s is still needed for the copy. An automatic source has a pointer and cannot match a
    // number.
    if (!nid.nil && !source_id.pointer && source_id.number == nid.number) return ERR_WRONGUSAGE;
    ObjectId id = id_of(nid);
    if (int e = sprite_make_room(vm, id)) return e;
    if (int e = sprite_copy(vm, s, &id)) return e;
    return sprite_push_new(vm, nid, id);
}

int cmd_flip_sprite(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Sprite* s = nullptr;
    if (int e = sprite_find_for_edit(sprite_id_arg(vm, 1), &s)) return e;
    // Both arguments are required, but a nil second one passes as 0.
    return sprite_flip(s, sprite_opt_i32(vm, 2, 0) != 0);
}

int cmd_remove_sprites(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    // Left out, the flag is 0.
    const int keep = sprite_opt_i32(vm, 1, 0) != 0;
    if (int e = sprite_display_guard()) return e;
    return sprites_remove_all(vm, keep);
}

int cmd_set_sprite_zpos(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = sprite_id_arg(vm, 1);
    const int32_t position = sprite_arg_i32(vm, 2);
    if (int e = sprite_display_guard()) return e;
    return sprite_set_zpos(id, position);
}

// Maps script names to handlers; the null pair ends the table and has to stay last.
const CommandEntry kSpriteCommands[] = {
    {"CreateSprite", cmd_create_sprite},
    {"DisplaySprite", cmd_display_sprite},
    {"RemoveSprite", cmd_remove_sprite},
    {"FreeSprite", cmd_free_sprite},
    {"LoadSprite", cmd_load_sprite},
    {"ScaleSprite", cmd_scale_sprite},
    {"CopySprite", cmd_copy_sprite},
    {"FlipSprite", cmd_flip_sprite},
    {"RemoveSprites", cmd_remove_sprites},
    {"SetSpriteZPos", cmd_set_sprite_zpos},
    {nullptr, nullptr},
};

}  // namespace

int sprite_lib_init(VMState* vm) {
    // Registration stops at the first failure and returns its code; steps already done are not
    // undone here.
    if (int e = register_library_commands(vm, kSpriteCommands, "sprite")) return e;
    if (int e = objreg_register_attr(OBJTYPE_SPRITE, sprite_attribute)) return e;
    return objreg_register_list_once(&g_sprites);
}

void sprite_lib_free(VMState* vm) {
    // Asynchronous moves hold sprites, brushes, anims and text objects: they end first.
    gfx_async_free_all(vm);
    sprites_free_all(vm);
}
