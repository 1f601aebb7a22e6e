/*
 * Holds the one print state and gives the shared text records their starting values. Clearing a
 * params record overwrites the pointers it owns, so one in use has to be freed first.
 */
#include "text/text_records.h"

#include <cstring>

PrintState g_print_state;

void print_state_init(Font* default_font)
{
    g_print_state.style = TextStyle{};
    g_print_state.font = default_font;
}

void text_params_clear(TextParams* params, int32_t encoding)
{
    std::memset(static_cast<void*>(params), 0, sizeof *params);
    params->align = TEXTALIGN_LEFT;
    params->encoding = encoding;
    params->list_line_count = 1;
    params->frame_mode = FRAMEMODE_FULL;
}

void text_params_free(TextParams* params)
{
    delete[] params->wrap_table;
    delete[] params->tab_positions;
    params->wrap_table = nullptr;
    params->tab_positions = nullptr;
    params->wrap_table_count = 0;
}

void text_cursor_reset(TextCursor* cursor, int32_t width)
{
    *cursor = TextCursor{};
    // An inclusive column: a 640 pixel wide display gets 639.
    cursor->right_margin = width - 1;
}
