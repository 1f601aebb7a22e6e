// Sprites (object type OBJTYPE_SPRITE): sets of equally sized frames shown above
// everything else of the display's background picture, without layers. A sprite is
// never drawn into a bitmap: while it is on screen it is an OverlayEntry in the overlay
// list of the shown picture (pictures/overlay.h), which the compositor draws on top
// whenever it redraws a rectangle.
//
// A linked sprite owns no frames: it shows the frames of its source sprites one after
// the other (none of them linked, all of one size). Freeing a source frees every sprite
// linked to it. While a move uses a sprite (lock_count > 0) changes and freeing answer
// ERR_LOCKEDOBJ; showing it stays allowed.
//
// The sprite list is one singly linked list in creation order, registered with the
// object registry. Script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct BGPic;
struct Bitmap;
struct Display;
struct OverlayEntry;
struct VMState;

// The images of one frame; the sprite owns them.
struct SpriteFrame {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;  // 256 ARGB entries of a palette frame
    int32_t pen = -1;             // transparent colour (RGB) or pen (palette); -1 none
    int32_t depth = 24;           // 24, 32 with mask or alpha, 1..8 palette
    int32_t delay = -1;
};
void sprite_frame_free(SpriteFrame* frame);

struct Sprite {
    ObjectHeader header{};  // type OBJTYPE_SPRITE
    std::vector<SpriteFrame> frames;  // empty for a linked sprite
    std::vector<Sprite*> sources;     // a linked sprite's sources, in the order given
    int32_t width = 0, height = 0;
    int32_t frame_count = 0;
    int32_t lock_count = 0;
};

extern ObjectHeader* g_sprites;

// sprite_find flags.
constexpr uint32_t SPRITEFIND_CHANGE = 0x01;  // ERR_LOCKEDOBJ while a move holds it

// 0, ERR_FINDARRAY (automatic id) or ERR_FINDSPRITE (number recorded), ERR_LOCKEDOBJ.
int sprite_find(const ObjectId& id, uint32_t flags, Sprite** out);
// Appends a new sprite; an automatic id (pointer set) becomes the record's address.
// The sprite takes the frames (or the sources of a linked sprite).
int sprite_add(ObjectId* id, int32_t width, int32_t height, std::vector<SpriteFrame>&& frames,
               std::vector<Sprite*>&& sources, Sprite** out);
// The frame of index (from 0), through the sources of a linked sprite; null past the end.
const SpriteFrame* sprite_frame(const Sprite* sprite, int32_t index);
// Frame `frame` (from 1) of the sprite, through the sources of a linked sprite; *owner
// gets the sprite that holds it. Not found, ERR_ANIMFRAME.
int sprite_frame_at(const ObjectId& id, int32_t frame, SpriteFrame** out, Sprite** owner);
// The brush converter's view of frame `frame` (from 1): the frame's images, the sprite's
// size. Not found, ERR_ANIMFRAME.
struct BrushSourceFrame;
int sprite_brush_frame(const ObjectId& id, int32_t frame, BrushSourceFrame* out);
// Redraws the areas of the current picture's entries that show frames of owner (its
// own entry and those of sprites linked to it).
void sprite_refresh_shown(const Sprite* owner);
// 1 when another sprite links to it.
int sprite_is_linked(const Sprite* sprite);
// FreeSprite: ERR_LOCKEDOBJ or not found; takes it off the current screen and frees
// every sprite linked to it first.
int sprite_free_by_id(VMState* vm, const ObjectId& id);
// Makes room for a new sprite of id's number: frees an existing one (ERR_LOCKEDOBJ when
// locked). Nothing to do for an automatic id.
int sprite_make_room(VMState* vm, const ObjectId& id);
void sprites_free_all(VMState* vm);

// The checks of the commands that show sprites on the current display: it must draw
// into itself (and, with layers_off, have no layers). 0, ERR_SELECTBG,
// ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK,
// ERR_SELECTALPHACHANNEL, ERR_LAYERSOFF or ERR_FINDDISPLAY. Moves check the same.
int sprite_display_guard(int layers_off = 1);

// DisplaySprite: frame 0 steps to the next frame (the first when it is not shown yet).
int sprite_show(VMState* vm, const ObjectId& id, int32_t x, int32_t y, int32_t frame);
// The sprite's entry in the current picture's list and its place (from 0), or
// ERR_SPRITEONSCREEN (number recorded) / ERR_SPRITEONSCREEN2.
int sprite_find_on_screen(const ObjectId& id, OverlayEntry** out, int32_t* index);
// RemoveSprite.
int sprite_remove(VMState* vm, const ObjectId& id);
// RemoveSprites: keep composes the sprites into the display's background buffer first.
int sprites_remove_all(VMState* vm, int keep);
// Cls with layers off: every entry of the picture goes, each area refreshed.
void sprites_clear_picture(BGPic* picture);
// SetSpriteZPos.
int sprite_set_zpos(const ObjectId& id, int32_t position);

// The checks before ScaleSprite and FlipSprite change a sprite: ERR_MODIFYSPRITE while
// it is on screen, not found, ERR_LOCKEDOBJ, ERR_MODIFYSPRITE2 for linked sprites and
// sources of links.
int sprite_find_for_edit(const ObjectId& id, Sprite** out);
int sprite_scale(Sprite* sprite, int32_t width, int32_t height, int smooth);
int sprite_flip(Sprite* sprite, int horizontal);
// CopySprite: a copy under id that shares no pixels with the source.
int sprite_copy(VMState* vm, const Sprite* source, ObjectId* id);

// The blit core's question whether a rectangle of the current display meets a sprite.
void sprite_install_blit_hooks();
