#include "text/text_layout.h"

#include <cstring>

#include "base/error_codes.h"
#include "graphics/bitmap.h"

void text_layout_result_free(LayoutResult* result)
{
    if (result->image) bitmap_free(result->image);
    if (result->palette_image) bitmap_free(result->palette_image);
    if (result->mask) plane_free(result->mask);
    if (result->alpha) plane_free(result->alpha);
    result->image = result->palette_image = result->mask = result->alpha = nullptr;
}

int text_layout(TextParams*, int32_t, int32_t, int, int32_t, int, TextRun*, LayoutResult* out, int32_t, int,
                const DrawAttrs*, uint32_t)
{
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    return 0;
}

int text_render_line(LineImages*, TextRun*, int32_t, int32_t, int32_t, const char*, int32_t, const FontClip*, int32_t,
                     int, int32_t)
{
    return 0;
}

int text_read_tabs_option(VMState*, int, TextParams*, int* given)
{
    *given = 0;
    return 0;
}

int text_read_list_options(VMState*, int, TextParams*, int, int* given)
{
    *given = 0;
    return 0;
}

void text_params_init(TextParams* params, int32_t encoding)
{
    text_params_clear(params, encoding);
    params->style = g_print_state.style;
    params->font = g_print_state.font;
}
