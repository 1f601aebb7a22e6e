// The anim file layer: opens a file that holds an animation through the anim loader
// chain (the built-in GIF, AVI Motion-JPEG and IFF ANIM readers, chosen by the first
// bytes; the platform's decoder, which Linux does not have; ANIM plugins) and hands out
// its frames one at a time, whatever reader is behind it.
//
// AnimFile records are reference-counted; script thread only.
#pragma once

#include <cstdint>

struct PluginInfo;
struct UserTagList;
struct ImageSource;

enum : int32_t { ANIM_GIF = 0, ANIM_AVI = 1, ANIM_IFF = 2, ANIM_NATIVE = 3, ANIM_PLUGIN = 4 };

struct AnimFile {
    void* reader;
    int32_t vector;
    int32_t kind;
    int32_t width, height;
    int32_t load_palette;
    int32_t load_transparency;
    int32_t references;
    PluginInfo* loader;  // the plugin (kind 4), the native marker (kind 3), else null
};

// Every out pointer but out_file may be null. 0, ERR_MEM, ERR_OPENANIM2 (a file that no
// loader reads) or ERR_READFILE (a file that cannot be opened); the name is recorded as
// the error argument.
int anim_open(const char* path, const char* loaders, const char* adapter, UserTagList* tags, int deinterlace,
              int load_palette, int load_transparency, AnimFile** out_file, int32_t* out_width, int32_t* out_height,
              int32_t* out_frames, int32_t* out_alpha, int32_t* out_vector, PluginInfo** out_loader);
void anim_retain(AnimFile* file);
void anim_free(AnimFile* file);
// Frame n (from 0): width * height ARGB words, or pen bytes with load palette. out_palette
// (1024 bytes, the caller's), out_depth, out_transparency (-1 none, a pen, -2 alpha) and
// out_source (a vector frame's image source, the caller's reference; required for vector
// anims, whose pixels belong to it) may be null. Null when the frame cannot be fetched;
// give the buffer back with anim_free_frame.
uint8_t* anim_get_frame(AnimFile* file, int32_t n, int load_alpha, uint32_t** out_palette, int32_t* out_depth,
                        int32_t* out_transparency, ImageSource** out_source);
void anim_free_frame(AnimFile* file, uint8_t* pixels);
int32_t anim_frame_delay(AnimFile* file, int32_t n);
const char* anim_format_name(AnimFile* file);
// 1 when the file opens as an anim, else 0 (a GIF of one frame is a picture).
int anim_is_anim_file(const char* path, const char* loaders, const char* adapter, UserTagList* tags);
int anim_file_is_iff(const AnimFile* file);
