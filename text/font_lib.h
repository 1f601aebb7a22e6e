// The font commands of the "text" library: fonts opened by name and size (SetFont,
// OpenFont), kept as script objects of type FONT, made from a brush (CreateFont), made
// current (SetFont, UseFont), listed, and the font housekeeping commands.
//
// A font object names a Font of the font manager; several objects may name one Font (the
// manager shares fonts of equal name and size), so removing an object never closes a
// font: text that still uses it keeps working. Brush fonts, which the manager does not
// list, belong to the font commands and are all closed at shut-down.
//
// Threads: script thread only.
#pragma once

#include <cstddef>

#include "runtime/object_registry.h"
#include "text/font.h"
#include "vm/vm_state.h"

// One script font object (kept in g_font_objects, appended at the end).
struct FontObject {
    ObjectHeader header;  // type OBJTYPE_FONT; an automatic id is the node's own address
    Font* font;
};

extern ObjectHeader* g_font_objects;

// The font object of id: 0 and *out, ERR_FINDARRAY for a missing automatic id, else
// ERR_FINDFONT2 with the number recorded.
int find_font_by_handle(const ObjectId& id, FontObject** out);

// Copies the default loader list of a font engine into buffer (size bytes, at least 1):
// FONTENGINE_NATIVE "plugin|native", FONTENGINE_PLUGIN "plugin", any other
// "plugin|inbuilt|native".
void font_engine_loader_list(int engine, char* buffer, size_t size);

// Opens the font named by argument `first` with the size of the next argument and, when
// the argument after that is present, its options table. 0 and *out, or an error code.
int font_open_args(VMState* vm, int first, Font** out);

// Frees every font object (closing the brush fonts), at shut-down.
void font_objects_free_all(VMState* vm);

// Handlers of the "text" table's font rows.
int cmd_set_font(VMState* vm);
int cmd_open_font(VMState* vm);
int cmd_close_font(VMState* vm);
int cmd_use_font(VMState* vm);
int cmd_create_font(VMState* vm);
int cmd_get_available_fonts(VMState* vm);
int cmd_free_glyph_cache(VMState* vm);
int cmd_add_font_path(VMState* vm);
int cmd_get_kerning_pair(VMState* vm);
int cmd_get_char_maps(VMState* vm);
