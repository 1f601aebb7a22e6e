// Asynchronous drawing objects: a multi-frame drawing operation (a transition effect, a
// moving object, an anim played on a layer) that the script steps one frame at a time
// with AsyncDrawFrame instead of letting the starting command block until it is over.
//
// The command that starts such an operation in asynchronous mode makes the object with
// gfx_add_async_object, handing in its callbacks and its own state record, and returns
// the object's handle (the record's address) to the script. The library keeps every
// object in one list, appended at the end. Several objects may form a group stepped
// together: the creator links them through group_next; every member is in the list in
// its own right and the script holds the handle of the first one.
//
// The owner state belongs to the creator: release frees it, exactly once, when the
// object leaves the list (flag 1 after a normal end, 0 when cancelled or dropped).
//
// Threads: script thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "runtime/object_registry.h"

struct BGPic;
struct Display;
struct Layer;
struct VMState;

// Kinds (the ADF_ constants).
enum : int32_t { ADF_FX = 0, ADF_MOVEOBJECT = 1, ADF_ANIM = 2 };

// Messages of the message function.
enum : int32_t {
    ADMSG_LAYER_REPLACED = 0,  // arg Layer*: replaced by the layer just below it; answer 1066 ends the object
    ADMSG_LAYER_REBUILT = 1,   // arg Layer*: moved, or its bitmaps or style rebuilt; 1066 ends the object
    ADMSG_TOTAL_FRAMES = 2,    // no arg: the number of frames
    ADMSG_CURRENT_FRAME = 3,   // no arg: the frame drawn last (0 before the first)
    ADMSG_SEEK = 4,            // arg int32_t*: draw that frame next; 0 or an error code
    ADMSG_REDRAW = 5,          // no arg: redraw the current state
    ADMSG_GET_LAYER = 6,       // arg Layer**: store the layer drawn on
    ADMSG_GET_BGPIC = 7,       // arg BGPic**: store the picture an effect renders into, or leave it
    ADMSG_COLLECT = 8,         // arg (void*)1 or nullptr: 1 the step does not refresh, the caller collects
};

// The answer to a layer notification that ends the object.
constexpr int ADMSG_ANSWER_DONE = 1066;

using AsyncStepFn = int (*)(void* state, int32_t* done);
using AsyncFinishFn = void (*)(void* state, int flag);
using AsyncReleaseFn = void (*)(void* state, int flag);
using AsyncMessageFn = intptr_t (*)(int32_t message, void* argument, void* state);

struct AsyncDrawObject {
    ObjectHeader header;            // type OBJTYPE_ASYNCDRAW; id {0, the record}; user data; next
    AsyncDrawObject* group_next;    // next member of the group, set by the creator
    Display* display;               // the current display at creation
    int32_t kind;                   // ADF_
    int32_t done;                   // the last frame is drawn
    AsyncStepFn step;               // draws the next frame, sets done after the last
    AsyncFinishFn finish;           // or null: ends the operation at once (1: show its end state)
    AsyncReleaseFn release;         // frees the owner state
    AsyncMessageFn message;         // or null
    void* state;                    // the owner state
};

// The head of the list (registered with the object registry).
extern ObjectHeader* g_async_draw_objects;

// Makes an object and appends it: 0 and the object (when out is not null), or ERR_MEM
// with nothing added. display is the current display.
int gfx_add_async_object(int32_t kind, AsyncStepFn step, AsyncFinishFn finish, AsyncReleaseFn release,
                         AsyncMessageFn message, void* state, AsyncDrawObject** out);
// The object whose identifier equals id (pointer and number). Not found: ERR_FINDARRAY
// for a pointer id, else ERR_FINDASYNCDRAW with the number recorded.
int gfx_async_find(const ObjectId& id, AsyncDrawObject** out);
// Finds (same errors), unlinks, release(flag), frees the user data and the record.
int gfx_async_remove(VMState* vm, const ObjectId& id, int flag);
// Drops a group its creator could not finish setting up: every member release(0), freed.
void async_node_list_free(VMState* vm, AsyncDrawObject* first);
// Shut-down and display changes that end all asynchronous drawing: every object
// release(0), freed; the list is empty afterwards.
void gfx_async_free_all(VMState* vm);
// 1 when an object was created on the display.
int gfx_async_uses_display(const Display* display);
// The picture the first running transition effect renders into, or null.
BGPic* gfx_async_query_bgpic();
// Tells every object with a message function that a layer was replaced (0) or rebuilt
// (1); an answer of 1066 marks that object done. Always 0.
int gfx_async_notify(int32_t event, Layer* layer);
// 1 when an object draws on the layer.
int gfx_async_is_object(const Layer* layer);
// 1 when an object draws on any layer of the picture.
int gfx_async_uses_layers_of(const BGPic* picture);
// Steps the group once (finished 0) or ends and removes every member (finished 1).
// 0 or a step's error code.
int gfx_async_draw_frame(VMState* vm, AsyncDrawObject* first, int finished);

// ---- What the commands do ----

// AsyncDrawFrame's object: found by id and made on the current display, else
// ERR_ADFWRONGDISP.
int gfx_async_find_current(const ObjectId& id, AsyncDrawObject** out);
// Draws the group's next frame, or ends the group when every member is done (*done 1).
int gfx_async_next_frame(VMState* vm, AsyncDrawObject* o, int* done);
// Shows frame given of a single object on a display with layers (0 or less: the next
// frame); *done 1 when the object reached its end.
int gfx_async_seek_frame(VMState* vm, AsyncDrawObject* o, double given, int* done);
// CancelAsyncDraw (finish 0) and FinishAsyncDraw (finish 1): the group of the object
// ends.
int gfx_async_end(VMState* vm, const ObjectId& id, int finish);
