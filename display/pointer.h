// Mouse pointers: pointer images made from brushes, sprite frames or the system's
// standard pointers. Scripts make them with CreatePointer, show one as the current
// display's pointer with SetPointer, show, hide and move the pointer and free them with
// FreePointer (rows of the "graphics" library; the handlers are here).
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
};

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

// The script commands (rows of the "graphics" library).
int cmd_create_pointer(VMState* vm);
int cmd_free_pointer(VMState* vm);
int cmd_set_pointer(VMState* vm);
int cmd_show_pointer(VMState* vm);
int cmd_hide_pointer(VMState* vm);
int cmd_move_pointer(VMState* vm);
