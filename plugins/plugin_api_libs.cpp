// FreeTypeApi, FontDataApi, ZlibApi and JpegApi: the third-party libraries the program
// links, handed to plugins so that they need not bring their own copies.
#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H
#include FT_ADVANCES_H
#include <jpeglib.h>
#include <zlib.h>

#include "plugins/font_data.h"
#include "plugins/plugin_api_tables.h"

namespace {

// Gives plugins direct entry points into FreeType, zlib and the JPEG library, together with the
// embedded fonts, as constant tables. The fn helper reduces library functions of different
// signatures to the one slot type PluginApiFn, and the tables are then filled purely by position.
// No state is kept here: a plugin creates and owns the library objects it works with.
template <typename F>
PluginApiFn fn(F* f) {
    // The cast drops the signature, so a caller must cast the slot back to the library's real
    // function type before calling it.
    return reinterpret_cast<PluginApiFn>(f);
}

// FT_MulFix may be an inline or macro in some configurations: go through a host function.
FT_Long host_mul_fix(FT_Long a, FT_Long b) { return FT_MulFix(a, b); }

}  // namespace

// Since fn gives each entry the same type, two swapped entries still compile and a plugin would
// then call the wrong function.
const FreeTypeApi g_plugin_freetype_api = {
    fn(FT_Init_FreeType),     fn(FT_Done_FreeType),     fn(FT_New_Face),          fn(FT_New_Memory_Face),
    fn(FT_Load_Glyph),        fn(FT_Render_Glyph),      fn(FT_Get_Glyph),         fn(FT_Done_Glyph),
    fn(FT_Outline_Transform), fn(FT_Outline_Translate), fn(FT_Outline_Get_Bitmap), fn(FT_Outline_Get_CBox),
    fn(FT_Outline_Decompose), fn(FT_Done_Face),         fn(FT_Get_Char_Index),    fn(FT_Get_First_Char),
    fn(FT_Get_Next_Char),     fn(FT_Set_Transform),     fn(FT_Set_Charmap),       fn(FT_Set_Pixel_Sizes),
    fn(FT_Set_Char_Size),     fn(host_mul_fix),         fn(FT_Vector_Transform),  fn(FT_Get_Kerning),
    fn(FT_Get_Sfnt_Table),    fn(FT_Load_Sfnt_Table),   fn(FT_Get_X11_Font_Format), fn(FT_Get_Name_Index),
    fn(FT_Get_Glyph_Name),    fn(FT_Select_Charmap),    fn(FT_Get_Advance),       fn(FT_Library_Version),
    fn(FT_Outline_Embolden),  fn(FT_Stroker_New),       fn(FT_Stroker_Set),       fn(FT_Stroker_Done),
    fn(FT_Glyph_Stroke),      fn(FT_Glyph_To_Bitmap),
};

// The three data pointers come first and their sizes follow in the same order, so a font's size
// sits three slots after its data.
const FontDataApi g_plugin_fontdata_api = {
    g_font_vera_sans,      g_font_vera_sans_mono,      g_font_vera_serif,
    g_font_vera_sans_size, g_font_vera_sans_mono_size, g_font_vera_serif_size,
};

// inflateInit and deflateInit are macros in zlib, so the table holds the underscore functions
// behind them. The plugin passes the zlib version string and its z_stream size itself, and zlib
// refuses a mismatch with Z_VERSION_ERROR.
const ZlibApi g_plugin_zlib_api = {
    fn(inflateInit_),  fn(inflate),       fn(inflateEnd),   fn(deflateInit_), fn(deflate),
    fn(deflateEnd),    fn(deflateReset),  fn(deflateParams), fn(inflateReset), fn(inflateSync),
    fn(inflateInit2_), fn(deflateInit2_), fn(crc32),        fn(compress),     fn(uncompress),
    nullptr,
};

// jpeg_CreateDecompress and jpeg_CreateCompress take the library version and struct size that the
// jpeg_create_* macros normally add. The error manager from jpeg_std_error must be set before
// either is called, because they report a mismatch through it.
const JpegApi g_plugin_jpeg_api = {
    fn(jpeg_CreateDecompress),  fn(jpeg_finish_decompress), fn(jpeg_destroy_decompress), fn(jpeg_std_error),
    fn(jpeg_read_header),       fn(jpeg_read_scanlines),    fn(jpeg_start_decompress),   fn(jpeg_resync_to_restart),
    fn(jpeg_CreateCompress),    fn(jpeg_finish_compress),   fn(jpeg_destroy_compress),   fn(jpeg_start_compress),
    fn(jpeg_set_defaults),      fn(jpeg_write_scanlines),   fn(jpeg_set_quality),        fn(jpeg_set_colorspace),
    fn(jpeg_default_colorspace), fn(jpeg_destroy),          fn(jpeg_abort),              fn(jpeg_suppress_tables),
    fn(jpeg_write_raw_data),    fn(jpeg_write_tables),      fn(jpeg_read_raw_data),      fn(jpeg_save_markers),
    fn(jpeg_calc_output_dimensions),
};
