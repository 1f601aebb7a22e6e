// Anim objects (object type OBJTYPE_ANIM): a table of frames, each an RGB bitmap with an
// optional mask and alpha plane, or an 8-bit palette image with its palette. An anim is
// held in memory (every frame decoded once) or kept on disk (its anim file stays open
// and a frame is decoded whenever it is used, at the file's size, then scaled to the
// anim's current size).
//
// The anim list is one global singly linked list in creation order, registered with the
// object registry; lookups match both halves of the ObjectId. An anim that a playback
// uses (in_use > 0) can be neither changed nor freed (ERR_LOCKEDOBJ).
//
// Script thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct AnimFile;
struct Bitmap;
struct Brush;
struct ImageSource;
struct PluginInfo;
struct UserTagList;
struct VMState;

// The images of one frame. The anim owns them; an AnimFrame outside an anim's table
// (a decoded disk frame, a copy) is freed with anim_frame_free.
struct AnimFrame {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;  // 256 ARGB entries of a palette frame
    int32_t pen = -1;             // transparent colour (RGB) or pen (palette); -1 none
    int32_t depth = 24;           // 24, 32 with mask or alpha, 1..8 palette
    int32_t delay = -1;           // milliseconds; -1 not set
    ImageSource* source = nullptr;  // a vector frame's image source (one reference), or null
};

struct Anim {
    ObjectHeader header{};  // type OBJTYPE_ANIM, id, user data, next
    std::vector<AnimFrame> frames;
    int32_t width = 0, height = 0;            // current size
    int32_t base_width = 0, base_height = 0;  // size at which frames are stored or decoded
    int32_t disk = 0;                         // 1: frames are decoded from the file on use
    int32_t smooth = 0;                       // the last ScaleAnim's smooth switch
    int32_t in_use = 0;                       // running playbacks
    int32_t load_alpha = 0, load_palette = 0, load_transparency = 0;
    int32_t palette_anim = 0;  // 1: the frames are palette images
    // Vector anims: every frame comes with an image source that renders it at any size;
    // ScaleAnim renders the frames anew from the base size (which stays), and after a
    // scale other than 1 the anim cannot become a layer (ERR_TFVANIM).
    int32_t vector = 0;
    int32_t vector_scaled = 0;
    int32_t deinterlace = 0;
    AnimFile* file = nullptr;  // disk anims: one reference
    PluginInfo* loader = nullptr;
    std::string file_name, adapter, format;
    UserTagList* tags = nullptr;
    int32_t pending = 0;      // freed while layers show it: nameless, goes with its last layer
    int32_t layer_owned = 0;  // made for a layer (CreateLayer, a layer's private copy)
};

// find flags.
constexpr uint32_t ANIMFIND_MODIFY = 0x01;     // the caller changes the anim: ERR_LOCKEDOBJ while it plays,
                                               // and layers that show it get a private copy first
constexpr uint32_t ANIMFIND_PENDING = 0x02;    // anims waiting for their last layer are found too
constexpr uint32_t ANIMFIND_NO_DETACH = 0x04;  // with MODIFY: the layers keep showing this anim

// The head of the list (registered with the object registry).
extern ObjectHeader* g_anims;

// 0, ERR_FINDARRAY (automatic id) or ERR_FINDANIM (number recorded); ERR_LOCKEDOBJ with
// ANIMFIND_MODIFY while a playback uses it, or the error of the layers' private copy.
int anim_find(const ObjectId& id, uint32_t flags, Anim** out);
// Appends the record; an automatic id (pointer set) becomes the record's address.
void anim_link(Anim* anim, ObjectId* id);
// The core of FreeAnim and of every command that reuses a number: ERR_MODIFYAANIM when
// the anim is the current output, ERR_LOCKEDOBJ while it plays; a missing anim is an
// error only with report 1. An anim that layers still show loses its number and becomes
// pending; it is freed by anim_free_pending once no layer shows it.
int anim_free_by_id(VMState* vm, const ObjectId& id, int report);
// Frees every pending anim that no layer shows any more.
void anim_free_pending(VMState* vm);
void anims_free_all(VMState* vm);
// The active-anim test: ERR_MODIFYAANIM when the current display draws into the anim.
int anim_active_check(const ObjectId& id);

void anim_frame_free(AnimFrame* frame);

// The images of frame index (from 0). In-memory anims hand out their own frame (owned
// 0); disk anims decode it into *scratch (owned 1, the caller frees it with
// anim_frame_free), scaled to the current size unless native.
int anim_frame_get(Anim* anim, int32_t index, int native, AnimFrame* scratch, const AnimFrame** out);
// Milliseconds: the frame's delay, else a disk anim's file delay, else 0.
int32_t anim_frame_delay_ms(const Anim* anim, int32_t index);

// ---- making anims ----

// The cut of a source image into frames: frames of frame_width x frame_height from
// (x, y), per_row to a row (0 or less: all in one row), rows top to bottom.
struct AnimCut {
    int32_t frame_width = 0, frame_height = 0, frames = 0, per_row = 0, x = 0, y = 0;
};

struct AnimLoadParams {
    const char* path = nullptr;
    const char* loaders = nullptr;  // empty: the default chain
    const char* adapter = nullptr;
    UserTagList* tags = nullptr;     // the anim takes a copy
    int32_t transparent = -1;        // colour or pen given to every frame
    int load_alpha = 0, load_transparency = 0, load_palette = 0;
    int disk = 0, deinterlace = 0, skip_loop_frames = 0;
    // A picture file: cut.frames nonzero reads the file as a picture without asking the
    // anim readers. Frame width and height both above 0 cut the picture into frames,
    // otherwise the whole picture is the one frame. Pictures are always held in memory.
    AnimCut cut;
    int anim_files_only = 0;  // 1: a picture is refused like any file no anim reader takes
    // The image cache while the applet's declared resources are made.
    const char* cache_name = nullptr;
    const char* cached_load = nullptr;
    int cache_alpha = 0;
};
// Opens the file and makes an anim of its frames under id (automatic when id->pointer is
// set); a file that no anim reader takes is loaded as a picture. The caller freed any
// anim of the same number. Errors of bad cuts are those of anim_create_from_brush; a file
// that is neither anim nor picture gives ERR_OPENANIM2.
int anim_load(VMState* vm, const AnimLoadParams& p, ObjectId* id);

// A new anim cut from a brush: 0, ERR_WRONGUSAGE, ERR_NEGCOORDS, ERR_BRUSHSIZE or an
// allocation error; nothing is left behind on failure.
int anim_create_from_brush(const Brush* brush, const AnimCut& cut, ObjectId* id);
// A deep copy of source under id: 0 or an error (the source is untouched).
int anim_copy(const Anim* source, ObjectId* id);

// The palette parts of frame `frame` (1-based) for the palette library's operations:
// ERR_WRONGUSAGE for an anim decoded from disk, ERR_ANIMFRAME outside the frames; with
// change the active-anim test and the playback lock first.
struct PalFrameParts;
int anim_palette_frame(const ObjectId& id, int32_t frame, int change, PalFrameParts* out);

// ConvertToBrush of an anim: frame `frame` (1-based; ERR_ANIMFRAME outside) as a new
// brush under id; with keep_vector a vector anim's frame makes a vector brush.
int anim_frame_brush(VMState* vm, const ObjectId& anim, int32_t frame, int keep_vector, ObjectId* id);

// A new brush of frame index at the anim's current size under id; with keep_vector the
// frame of a vector anim keeps its image source (a vector brush).
int anim_frame_to_brush(VMState* vm, Anim* anim, int32_t index, ObjectId* id, int keep_vector = 0);

// ---- editing ----

// count > 0 inserts count blank frames before frame `position` (0: append); count < 0
// removes -count frames from `position` (0: the last ones). ERR_WRONGUSAGE, ERR_ANIMDISK
// or an allocation error; on failure the anim is as it was.
int anim_modify_frames(Anim* anim, int32_t count, int32_t position);
// New current size: frames of in-memory anims are rescaled; disk anims only note it.
int anim_scale(Anim* anim, int32_t width, int32_t height, int smooth);

// ---- saving ----

enum : int32_t { ANMFMT_GIF = 0, ANMFMT_MJPEG = 1, ANMFMT_IFF = 2 };

struct AnimSaveOptions {
    int32_t depth = 8;     // bits per pen of quantised frames
    int dither = 0;
    int optimize = 1;
    int32_t fill = -1;     // quantiser fill colour
    int32_t quality = 90;  // Motion-JPEG
    int32_t fps = 25;
    const char* adapter = nullptr;
    UserTagList* tags = nullptr;
};
// Writes every frame at the current size: 0, ERR_UNKNOWNANMOUT or the writer's code
// (what was written before an error stays in the file).
int anim_save(Anim* anim, const char* path, int32_t format, const AnimSaveOptions& o);

// An open writer of one of the built-in formats (GIF, Motion-JPEG AVI, IFF ANIM).
struct AnimWriter;
// 0, ERR_UNKNOWNANMOUT or the writer's code.
int anim_writer_open(int32_t format, const char* path, const AnimSaveOptions& o, int32_t width, int32_t height,
                     AnimWriter** out);
// One frame of the writer's size; palette formats quantise RGB frames with o.
int anim_writer_frame(AnimWriter* writer, const AnimFrame& frame, int32_t width, int32_t height, int32_t delay,
                      const AnimSaveOptions& o);
// Completes the file and frees the writer.
int anim_writer_close(AnimWriter* writer);
