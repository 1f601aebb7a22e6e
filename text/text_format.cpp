#include "text/text_format.h"

#include <cstring>

#include "base/error_codes.h"

bool run_style_equal(const RunStyle& a, const RunStyle& b)
{
    return std::memcmp(&a.style, &b.style, sizeof a.style) == 0 && a.font == b.font;
}

void text_runs_free(TextRun* runs)
{
    while (runs) {
        TextRun* next = runs->next;
        delete runs;
        runs = next;
    }
}

void bullet_labels_free(BulletLabel* labels)
{
    while (labels) {
        BulletLabel* next = labels->next;
        delete labels;
        labels = next;
    }
}

std::string text_bullet_label(int32_t, int32_t, bool, bool) { return {}; }

int text_parse_format_codes(VMState*, TextParams*, const char*, size_t, char*, int32_t*, size_t, int, int, int32_t,
                            int, int32_t, int, int32_t, int, TextRun** out_runs, BulletLabel** out_labels,
                            int32_t* out_end_x, int32_t* out_height, int32_t* out_blank_width)
{
    *out_runs = nullptr;
    *out_labels = nullptr;
    *out_end_x = 0;
    *out_height = 0;
    *out_blank_width = 0;
    return 0;
}

size_t text_count_code(const char*, size_t, const char*) { return 0; }
size_t text_count_breaks(const char*, size_t, int) { return 1; }
