// The font folders: the font-file list made by scanning every folder added with
// font_path_add, the system's and the user's font folders (platform/os_fonts.h) and
// "Fonts" in the current directory, once, on the first lookup. Each entry is one face
// of a TrueType, OpenType, collection or resource font file, with the family and style
// read from its name table, or one bitmap font with its sizes. The TrueType engine
// finds faces by name through it (g_font_folder_hooks); a face inside a collection is
// written out to a stand-alone font file in the run's private temporary folder first.
//
// The style-name table turns style words ("Bold", "Italic", "Demi-bold" ...) into the
// weights and slants the font commands use; the platform's fonts read it too.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.h"

struct VfsStream;

// One face or one bitmap font of the font-file list.
struct FontFileEntry {
    FontFileEntry* next = nullptr;
    std::string full_name;
    std::string family;
    std::string path;
    int32_t weight = 80;
    int32_t slant = 0;
    int32_t resource_offset = 0;  // resource fonts: where the face lies in the file
    int32_t resource_size = 0;
    int32_t collection_offset = 0;  // collection faces: the face's offset, else 0
    int32_t bitmap = 0;             // 1: a bitmap font (no outline)
    std::vector<uint8_t> sizes;     // bitmap fonts: the distinct heights, first seen first
};

enum : int { FONT_STYLE_WEIGHT = 0, FONT_STYLE_SLANT = 1 };

struct FontStyleName {
    const char* word;
    int kind;  // FONT_STYLE_WEIGHT or FONT_STYLE_SLANT
    int32_t value;
};

// The row of a style word (compared without regard to case), or null.
const FontStyleName* font_style_name_lookup(std::string_view word);
// No style, or "regular", "plain", "normal", "book" or "roman".
bool font_style_is_regular(const char* style);

// Reads the family (name id 1) and style (name id 2) of the face whose table directory
// starts at face_offset. 1 read (the names may be empty), 0 not a face, or a name
// record of 512 bytes or more.
int ttf_read_names(VfsStream* stream, std::string* family, std::string* style, int64_t face_offset);

// Scans the font folders unless the list exists. With no_plain_alias a regular face is
// listed once, under its full name only.
void font_scan_folder(int no_plain_alias);
// Adds the fonts of one folder. 0, ERR_LOCK2 when the folder cannot be locked, or the
// folder layer's error when it is no folder.
int font_scan_dir(const char* folder, int no_plain_alias, int recursive);
// Adds one face (or bitmap font); an entry whose full name is listed already is left out.
// collection_offsets: the collection's face offsets, face_number counted from 1 (0: no
// collection).
void font_file_add(const char* path, const std::string& family, const std::string& style, int bitmap, int resource,
                   int32_t resource_offset, int32_t resource_size, const std::vector<uint32_t>& collection_offsets,
                   int face_number, const std::vector<uint8_t>& sizes);
// Finds a face: with weight -1 by full name, else by family, weight and slant. Only
// outline faces; plain_only passes over collection and resource faces. Scans first when
// there is no list. True and the match (a collection face is written to a temporary
// file that the caller deletes when done: out->temporary 1).
bool font_file_find(const char* name, int32_t weight, int32_t slant, int plain_only, FontFileMatch* out);
// The head of the list (null before a scan).
const FontFileEntry* font_file_list();
// Frees the list; the next lookup scans again.
void font_file_list_free();

// Writes the face of a collection whose table directory starts at face_offset into a
// new stand-alone font file (made with a unique name in the run's private temporary
// folder). True and its path; nothing is left behind on failure.
bool font_collection_extract(const char* path, int64_t face_offset, std::string* temp_path);
// The offset of face `index` (from 0) of a collection file; false when the file does not
// start with "ttcf" or has no such face.
bool font_collection_face_offset(const char* path, int32_t index, int64_t* offset);

// Fills g_font_folder_hooks with the font folders (startup/engine.cpp calls it once).
void font_folders_install();
