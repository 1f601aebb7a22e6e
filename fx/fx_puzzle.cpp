// Square blocks of the new picture at their own places: PUZZLE uncovers one block a
// step in a random order fixed at set-up, DIAGONAL a staircase front from the top-left
// corner, each row of blocks one block behind the row above.
#include <algorithm>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/util.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

struct PuzzleState {
    int32_t pos;
    int32_t count;
    int32_t cols, rows;
    int32_t* order;
};

bool taken(const int32_t* order, int32_t count, int32_t j)
{
    for (int32_t i = 0; i < count; ++i)
        if (order[i] == j) return true;
    return false;
}

// Fills the order list with every block number once: a pick already taken moves down
// to the nearest free number, and past 0 up from the pick instead.
void shuffle_blocks(int32_t* order, int32_t count)
{
    std::fill(order, order + count, -1);
    for (int32_t i = 0; i < count; ++i) {
        const auto j0 = static_cast<int32_t>(rand48_global() * count);
        int32_t j = j0;
        bool upward = false;
        while (taken(order, count, j)) {
            if (upward)
                ++j;
            else if (j > 0)
                --j;
            else {
                j = j0 + 1;
                upward = true;
            }
        }
        order[i] = j;
    }
}

struct DiagonalState {
    int32_t front;
    int32_t active_rows;
};

}  // namespace

int fx_puzzle(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(PuzzleState))) return e;
        auto* s = fx_priv<PuzzleState>(r);
        const int32_t block = std::max(fx_speed_step(r->step_size, r->width, 30, 10, 20), 5);
        r->step_size = block;
        s->cols = r->width / block + 1;
        s->rows = r->height / block + 1;
        s->count = s->cols * s->rows;
        s->order = static_cast<int32_t*>(sys_alloc(size_t(s->count) * sizeof(int32_t), 0));
        if (!s->order) return ERR_MEM;
        shuffle_blocks(s->order, s->count);
        r->steps = s->count >= 2 ? s->count : 1;
        return 0;
    }
    auto* s = fx_priv<PuzzleState>(r);
    if (r->step == 0) s->pos = 0;
    if (s->pos + 1 >= s->count) *done = 1;
    const int32_t block = r->step_size;
    if (s->pos < s->count) {
        const int32_t b = s->order[s->pos];
        fx_draw_rect(r, block * (b % s->cols), block * (b / s->cols), block, block);
    }
    ++s->pos;
    fx_end_step(r);
    return 0;
}

void fx_puzzle_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<PuzzleState>(r);
    if (!s) return;
    sys_free(s->order);
    s->order = nullptr;
}

int fx_diagonal(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(DiagonalState))) return e;
        int32_t block = std::max(fx_speed_step(r->step_size, r->width, 130, 20, 60), 1);
        if (block > r->width / 4) block = 1;
        r->step_size = block;
        fx_priv<DiagonalState>(r)->front = block;
        r->steps = fx_count_steps(r->width + r->height - block, block);
        return 0;
    }
    auto* s = fx_priv<DiagonalState>(r);
    const int32_t block = r->step_size;
    // A replay from step 0 keeps its rows: their extra blocks lie left of the picture.
    if (r->step == 0) s->front = block;
    if (s->front >= r->width + r->height) {
        s->front = r->width + r->height;
        *done = 1;
    }
    s->active_rows = std::min(s->active_rows + 1, r->height / block + 1);
    for (int32_t i = 0; i < s->active_rows; ++i) fx_draw_rect(r, s->front - (i + 1) * block, i * block, block, block);
    s->front += block;
    fx_end_step(r);
    return 0;
}
