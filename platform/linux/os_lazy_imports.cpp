// FreeType, libpng and libjpeg bound on first use (platform/linux/os_lazy_imports.h):
// the program links none of them, callers and the plugin service tables name their
// functions as usual, and a run that draws no text or shape of FreeType's and reads or
// writes no PNG or JPEG image never maps the three libraries and their dependencies.
//
// When a library cannot be loaded, every function of it fails in the way its callers
// already handle:
//   FreeType  a function answering FT_Error gives FT_Err_Cannot_Open_Resource, the rest
//             0 or null (no FreeType object can exist without FT_Init_FreeType);
//   libpng    png_create_read_struct and png_create_write_struct give null, as when
//             their memory is short (the rest need the struct they make);
//   libjpeg   every call ends through the caller's error_exit, as libjpeg's own errors
//             do; jpeg_std_error clears the manager and installs a handler that reports
//             and exits, as libjpeg's default one does.
// Only the run-time name of the version the headers describe is opened (another version
// of the library would not match the structures compiled in).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_FONT_FORMATS_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_STROKER_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <png.h>
#include <jpeglib.h>

#include "platform/linux/os_lazy_imports.h"

#define GX_FT_IMPORTS(X)                                                                                       \
    X(FT_Activate_Size) X(FT_Done_Face) X(FT_Done_FreeType) X(FT_Done_Glyph) X(FT_Done_Size) X(FT_Get_Advance)  \
    X(FT_Get_Char_Index) X(FT_Get_First_Char) X(FT_Get_Font_Format) X(FT_Get_Glyph) X(FT_Get_Glyph_Name)       \
    X(FT_Get_Kerning) X(FT_Get_Name_Index) X(FT_Get_Next_Char) X(FT_Get_Sfnt_Table) X(FT_Get_Transform)        \
    X(FT_Get_X11_Font_Format) X(FT_GlyphSlot_Embolden) X(FT_Glyph_Stroke) X(FT_Glyph_To_Bitmap)                \
    X(FT_Init_FreeType) X(FT_Library_Version) X(FT_Load_Char) X(FT_Load_Glyph) X(FT_Load_Sfnt_Table)           \
    X(FT_MulFix) X(FT_New_Face) X(FT_New_Memory_Face) X(FT_New_Size) X(FT_Open_Face) X(FT_Outline_Decompose)   \
    X(FT_Outline_Embolden) X(FT_Outline_Get_BBox) X(FT_Outline_Get_Bitmap) X(FT_Outline_Get_CBox)              \
    X(FT_Outline_Transform) X(FT_Outline_Translate) X(FT_Render_Glyph) X(FT_Select_Charmap)                    \
    X(FT_Set_Char_Size) X(FT_Set_Charmap) X(FT_Set_Pixel_Sizes) X(FT_Set_Transform) X(FT_Stroker_BeginSubPath) \
    X(FT_Stroker_ConicTo) X(FT_Stroker_CubicTo) X(FT_Stroker_Done) X(FT_Stroker_EndSubPath)                    \
    X(FT_Stroker_Export) X(FT_Stroker_GetCounts) X(FT_Stroker_LineTo) X(FT_Stroker_New) X(FT_Stroker_Set)      \
    X(FT_Vector_Transform)

#define GX_PNG_IMPORTS(X)                                                                                    \
    X(png_create_info_struct) X(png_create_read_struct) X(png_create_write_struct) X(png_destroy_read_struct) \
    X(png_destroy_write_struct) X(png_get_IHDR) X(png_get_PLTE) X(png_get_color_type)           \
    X(png_get_io_ptr) X(png_get_rowbytes) X(png_get_tRNS) X(png_get_valid) X(png_read_end)    \
    X(png_read_info) X(png_read_row) X(png_read_update_info) X(png_set_IHDR) X(png_set_PLTE) X(png_set_bgr)  \
    X(png_set_chunk_malloc_max) X(png_set_expand_gray_1_2_4_to_8) X(png_set_filler) X(png_set_gray_to_rgb)   \
    X(png_set_interlace_handling) X(png_set_keep_unknown_chunks) X(png_set_longjmp_fn) X(png_set_packing)    \
    X(png_set_palette_to_rgb) X(png_set_read_fn) X(png_set_strip_16) X(png_set_tRNS) X(png_set_tRNS_to_alpha) \
    X(png_set_write_fn) X(png_write_end) X(png_write_info) X(png_write_row)

#define GX_JPEG_IMPORTS(X)                                                                                     \
    X(jpeg_CreateCompress) X(jpeg_CreateDecompress) X(jpeg_abort) X(jpeg_calc_output_dimensions)              \
    X(jpeg_default_colorspace) X(jpeg_destroy) X(jpeg_destroy_compress) X(jpeg_destroy_decompress)            \
    X(jpeg_finish_compress) X(jpeg_finish_decompress) X(jpeg_read_header) X(jpeg_read_raw_data)               \
    X(jpeg_read_scanlines) X(jpeg_resync_to_restart) X(jpeg_save_markers) X(jpeg_set_colorspace)              \
    X(jpeg_set_defaults) X(jpeg_set_quality) X(jpeg_start_compress) X(jpeg_start_decompress) X(jpeg_std_error) \
    X(jpeg_suppress_tables) X(jpeg_write_raw_data) X(jpeg_write_scanlines) X(jpeg_write_tables)

// The two that do not return, apart (see GX_IMPORT_DEFINE_NORETURN).
#define GX_PNG_IMPORTS_NORETURN(X) X(png_error) X(png_longjmp)

GX_FT_IMPORTS(GX_IMPORT_DECLARE)
GX_PNG_IMPORTS(GX_IMPORT_DECLARE)
GX_PNG_IMPORTS_NORETURN(GX_IMPORT_DECLARE)
GX_JPEG_IMPORTS(GX_IMPORT_DECLARE)

namespace {

struct FreetypeImports {
    static bool bind()
    {
        const char* what = "font (FreeType)";
        void* lib = lazy_open({"libfreetype.so.6"}, what);  // FreeType 2's run-time name
        if (!lib) return false;
        GX_FT_IMPORTS(GX_IMPORT_FIND)
        GX_FT_IMPORTS(GX_IMPORT_SET)
        return true;
    }
    template <typename R, typename... A>
    static R fail(A...)
    {
        if constexpr (std::is_same_v<R, FT_Error>) return FT_Err_Cannot_Open_Resource;
        else if constexpr (!std::is_void_v<R>) return R{};
    }
};

struct PngImports {
    static bool bind()
    {
        const char* what = "PNG image (libpng)";
        void* lib = lazy_open({"libpng" GX_IMPORT_TEXT(PNG_LIBPNG_VER_DLLNUM) ".so." GX_IMPORT_TEXT(PNG_LIBPNG_VER_DLLNUM)}, what);
        if (!lib) return false;
        GX_PNG_IMPORTS(GX_IMPORT_FIND)
        GX_PNG_IMPORTS_NORETURN(GX_IMPORT_FIND)
        GX_PNG_IMPORTS(GX_IMPORT_SET)
        GX_PNG_IMPORTS_NORETURN(GX_IMPORT_SET)
        return true;
    }
    template <typename R, typename... A>
    static R fail(A...)
    {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// libjpeg's default error handler, for a manager jpeg_std_error set up without libjpeg.
[[noreturn]] void jpeg_import_missing(j_common_ptr)
{
    std::fprintf(stderr, "The JPEG image (libjpeg) library is not available.\n");
    std::exit(EXIT_FAILURE);
}

struct JpegImports {
    static bool bind()
    {
        const char* what = "JPEG image (libjpeg)";
        void* lib = lazy_open({"libjpeg.so." GX_IMPORT_TEXT(JPEG_LIB_VERSION)}, what);
        if (!lib) return false;
        GX_JPEG_IMPORTS(GX_IMPORT_FIND)
        GX_JPEG_IMPORTS(GX_IMPORT_SET)
        return true;
    }
    template <typename R, typename First, typename... Rest>
    static R fail(First first, Rest...)
    {
        if constexpr (std::is_same_v<First, jpeg_error_mgr*>) {
            std::memset(first, 0, sizeof *first);
            first->error_exit = jpeg_import_missing;
            return first;
        } else {
            auto* common = reinterpret_cast<j_common_ptr>(first);
            common->err->error_exit(common);
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
};

}  // namespace

#define GX_IMPORT_FT(name) GX_IMPORT_DEFINE(FreetypeImports, name)
#define GX_IMPORT_PNG(name) GX_IMPORT_DEFINE(PngImports, name)
#define GX_IMPORT_JPEG(name) GX_IMPORT_DEFINE(JpegImports, name)
GX_FT_IMPORTS(GX_IMPORT_FT)
GX_PNG_IMPORTS(GX_IMPORT_PNG)
GX_IMPORT_DEFINE_NORETURN(PngImports, png_error, (png_const_structrp png, png_const_charp message), (png, message))
GX_IMPORT_DEFINE_NORETURN(PngImports, png_longjmp, (png_const_structrp png, int value), (png, value))
GX_JPEG_IMPORTS(GX_IMPORT_JPEG)
