// Mouse pointers: pointer images made from brushes, sprite frames or the system's
// standard pointers. Scripts make them with CreatePointer, show one as the current
// display's pointer with SetPointer, show, hide and move the pointer and free them with
// FreePointer (rows of the "graphics" library; the handlers are in
// display/graphics_objects_lib.cpp).
//
// Pointers live in one list, appended at the end. A pointer that a display still shows
// cannot be freed at once: its id becomes {0, itself}, it is marked pending and the next
// SetPointer frees it once no display shows it any more.
//
// Threads: script thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct VMState;
struct Bitmap;

// Pointer kinds (the record's type field).
enum : int32_t { STDPTR_SYSTEM = 0, STDPTR_BUSY = 1, STDPTR_CUSTOM = 2 };

struct PointerImage {
    ObjectHeader header;  // type OBJTYPE_POINTER, id, user data, next
    int32_t width, height;
    void* image;          // the platform's pointer image; null for a standard pointer
    int32_t type;         // STDPTR_*
    int32_t pending;      // freed while a display showed it; freed by a later SetPointer
    Bitmap* capture_bitmap;
    Bitmap* capture_mask;
    Bitmap* capture_alpha;
    int32_t hot_x, hot_y; // the hot spot the image was made with (custom pointers)
    // A custom pointer made while a display recording draws the pointer into its frames:
    // its picture as width x height ARGB words (alpha kept; sys_alloc), and no image.
    uint32_t* capture_argb;
};

// A display recording that draws the pointer into its frames (the display recorder
// fills it; start-up links it). While active() answers 1, CreatePointer makes no platform
// image, SetPointer, ShowPointer and HidePointer act on the recording's pointer only and
// MovePointer does nothing. Null members: no such recording.
struct PointerCaptureHooks {
    int (*active)() = nullptr;
    // The recording's pointer becomes a standard one (STDPTR_SYSTEM, STDPTR_BUSY) or the
    // custom picture (argb: width x height words with alpha).
    void (*set)(int32_t type, const uint32_t* argb, int32_t width, int32_t height) = nullptr;
    void (*show)(int show) = nullptr;
};
extern PointerCaptureHooks g_pointer_capture_hooks;

// The head of the list (registered with the object registry).
extern ObjectHeader* g_pointers;

// The first pointer that is not pending whose id equals the given one. 0, or
// ERR_FINDARRAY (id with a pointer) / ERR_FINDPOINTER (number recorded as error argument).
int pointer_find(VMState* vm, const ObjectId& id, PointerImage** out);
// Frees what the record owns (not the record).
void pointer_free(VMState* vm, PointerImage* pointer);
// Unlinks the pointer with this id (pending ones included), frees it and its record.
int pointer_unlink_free(VMState* vm, const ObjectId& id);
// Shut-down: every pointer and its record.
void pointer_free_all(VMState* vm);
// Registers the pointer list with the object registry once (the graphics library's init calls it).
int pointer_register_list();

// ---- What the commands do ----

// CreatePointer: type is the source's object type (brush, sprite or pointer); standard
// the kind of a standard pointer; source the brush or sprite; a negative hot spot
// coordinate is the middle.
struct PointerSpec {
    int32_t number = 0;  // the new pointer's number, unless nil
    int nil = 1;         // 1: the pointer is identified by itself (its record is returned)
    int32_t type = 0;
    int32_t standard = STDPTR_SYSTEM;
    ObjectId source{};
    int32_t hot_x = -1, hot_y = -1;
    int32_t frame = 1;  // of a sprite source, from 1
};
// Makes the pointer (an older one of the same number goes first). *out the new record.
// 0 or an error code.
int pointer_create(VMState* vm, const PointerSpec& spec, PointerImage** out);
// FreePointer: at once, or pending while a display shows it.
int pointer_retire(VMState* vm, const ObjectId& id);
// SetPointer: the current display shows the pointer; pending pointers no display shows
// any more are freed.
int pointer_select(VMState* vm, const ObjectId& id);
// ShowPointer and HidePointer on the current display.
void pointer_show_current(int show);
// MovePointer: the pointer's position on the current display (named positions resolved
// against the pointer's size).
void pointer_move_current(int32_t x, int32_t y);
