// Dirty-rectangle lists: merging of touching, diagonal and separate rectangles, growth
// past the first block, and the whole-area flag that a full list or a whole-picture
// change sets (so no unwritten entry is ever read as a rectangle).
#include <gtest/gtest.h>

#include <vector>

#include "display/dirty_rects.h"

namespace {

std::vector<DirtyRect> live(const RectList& l) {
    std::vector<DirtyRect> out;
    for (int32_t i = 0; i < l.count; ++i)
        if (l.rects[i].x1 != RECT_MERGED) out.push_back(l.rects[i]);
    return out;
}

// The list's live boxes are exactly `want`, in order.
void expect_boxes(const RectList& l, const std::vector<DirtyRect>& want) {
    const std::vector<DirtyRect> got = live(l);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x1, want[i].x1);
        EXPECT_EQ(got[i].y1, want[i].y1);
        EXPECT_EQ(got[i].x2, want[i].x2);
        EXPECT_EQ(got[i].y2, want[i].y2);
    }
}

struct MergeCase {
    const char* what;
    std::vector<DirtyRect> in;  // x1, y1, x2, y2
    std::vector<DirtyRect> out;
};

TEST(DirtyRects, MergeJoinsTouchingAndDiagonalNeighboursOnly) {
    const MergeCase cases[] = {
        {"side by side", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
        {"one column apart", {{0, 0, 9, 9}, {11, 0, 20, 9}}, {{0, 0, 9, 9}, {11, 0, 20, 9}}},
        {"corner to corner", {{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}}},
        {"one row apart diagonally", {{0, 0, 9, 9}, {10, 11, 19, 19}}, {{0, 0, 9, 9}, {10, 11, 19, 19}}},
        {"overlapping", {{0, 0, 9, 9}, {5, 5, 14, 14}}, {{0, 0, 14, 14}}},
        {"contained", {{0, 0, 20, 20}, {5, 5, 6, 6}}, {{0, 0, 20, 20}}},
        // A later entry absorbed by a grown earlier one.
        {"chain", {{0, 0, 9, 9}, {40, 0, 49, 9}, {10, 0, 39, 9}}, {{0, 0, 49, 9}}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        RectList l{};
        for (const DirtyRect& r : c.in) rect_list_add(&l, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 1);
        rect_list_merge(&l);
        expect_boxes(l, c.out);
        rect_list_free(&l);
    }
}

struct CoalesceCase {
    const char* what;
    int64_t slack;
    std::vector<DirtyRect> in;
    std::vector<DirtyRect> out;  // in left-edge order
};

// The sprite areas of a frame: boxes merge only where they leave few pixels uncovered.
TEST(DirtyRects, CoalesceMergesOnlyWhatTheSlackAllows) {
    const CoalesceCase cases[] = {
        {"side by side, nothing uncovered", 0, {{10, 0, 19, 9}, {0, 0, 9, 9}}, {{0, 0, 19, 9}}},
        {"contained", 0, {{5, 5, 6, 6}, {0, 0, 20, 20}}, {{0, 0, 20, 20}}},
        {"the same box many times", 0, {{3, 3, 8, 8}, {3, 3, 8, 8}, {3, 3, 8, 8}}, {{3, 3, 8, 8}}},
        // Two 10 x 10 squares overlapping by 5 x 5: their box leaves 50 pixels uncovered.
        {"overlap within the slack", 50, {{0, 0, 9, 9}, {5, 5, 14, 14}}, {{0, 0, 14, 14}}},
        {"overlap past the slack", 49, {{0, 0, 9, 9}, {5, 5, 14, 14}}, {{0, 0, 9, 9}, {5, 5, 14, 14}}},
        {"far apart", 1000, {{0, 0, 9, 9}, {500, 400, 509, 409}}, {{0, 0, 9, 9}, {500, 400, 509, 409}}},
        // Corner to corner squares: each box would double the area, so a diagonal row of
        // sprites does not become one box over the space between them.
        {"diagonal neighbours", 99,
         {{0, 0, 9, 9}, {10, 10, 19, 19}, {20, 20, 29, 29}},
         {{0, 0, 9, 9}, {10, 10, 19, 19}, {20, 20, 29, 29}}},
        // The grown first box absorbs the last one as well.
        {"a row in any order", 0, {{20, 0, 29, 9}, {0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 29, 9}}},
        // The first pass merges the two right boxes; only their union then fits the left one.
        {"a merge that enables another", 0, {{0, 0, 9, 19}, {10, 0, 19, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}}},
    };
    for (const CoalesceCase& c : cases) {
        SCOPED_TRACE(c.what);
        RectList l{};
        for (const DirtyRect& r : c.in) rect_list_add(&l, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 1);
        rect_list_coalesce(&l, c.slack);
        expect_boxes(l, c.out);
        rect_list_free(&l);
    }
}

TEST(DirtyRects, GrowingListKeepsEveryEntryPastTheFirstBlock) {
    RectList l{};
    ASSERT_EQ(rect_list_init(&l, RECT_LIST_STEP), 0);
    for (int32_t i = 0; i <= RECT_LIST_STEP; ++i) rect_list_add(&l, i * 3, 0, 1, 1, 1);
    EXPECT_EQ(l.count, RECT_LIST_STEP + 1);
    EXPECT_EQ(l.capacity, 2 * RECT_LIST_STEP);
    EXPECT_EQ(l.whole, 0);
    EXPECT_EQ(l.rects[0].x1, 0);
    EXPECT_EQ(l.rects[RECT_LIST_STEP].x1, RECT_LIST_STEP * 3);
    // Reused lists keep their array.
    DirtyRect* array = l.rects;
    rect_list_clear(&l);
    rect_list_add(&l, 1, 2, 3, 4, 1);
    EXPECT_EQ(l.rects, array);
    EXPECT_EQ(l.count, 1);
    EXPECT_EQ(l.rects[0].x2, 3);
    EXPECT_EQ(l.rects[0].y2, 5);
    rect_list_free(&l);
}

// The whole-area flag: a full list that may not grow marks itself whole instead of
// dropping the rectangle; a whole list stays whole (count 0, nothing read) when a later
// growing append comes, until it is cleared.
TEST(DirtyRects, WholeAreaFlagSurvivesLaterAppends) {
    RectList l{};
    ASSERT_EQ(rect_list_init(&l, RECT_LIST_STEP), 0);
    for (int32_t i = 0; i < RECT_LIST_STEP; ++i) rect_list_add(&l, i, i, 1, 1, 0);
    EXPECT_EQ(l.whole, 0);
    rect_list_add(&l, 5000, 5000, 1, 1, 0);  // no room and no growth
    EXPECT_EQ(l.whole, 1);
    rect_list_add(&l, 7, 7, 2, 2, 1);  // a growing append after the list went whole
    EXPECT_EQ(l.whole, 1);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.capacity, RECT_LIST_STEP);
    rect_list_merge(&l);
    EXPECT_EQ(l.whole, 1);
    rect_list_clear(&l);
    EXPECT_EQ(l.whole, 0);
    rect_list_add(&l, 7, 7, 2, 2, 1);
    EXPECT_EQ(l.count, 1);
    rect_list_free(&l);
}

TEST(DirtyRects, RectangleArithmetic) {
    int32_t x, y, w, h;
    rect_intersection(0, 0, 10, 10, 5, 5, 10, 10, &x, &y, &w, &h);
    EXPECT_EQ(x, 5); EXPECT_EQ(y, 5); EXPECT_EQ(w, 5); EXPECT_EQ(h, 5);
    rect_intersection(0, 0, 10, 10, 10, 0, 5, 5, &x, &y, &w, &h);
    EXPECT_LE(w, 0);
    EXPECT_EQ(rects_overlap(0, 0, 9, 9, 9, 9, 12, 12), 1);
    EXPECT_EQ(rects_overlap(0, 0, 9, 9, 10, 0, 12, 9), 0);
    x = -10, y = 5, w = 50, h = 100;
    clip_rect_to_bounds(0, 0, 30, 40, &x, &y, &w, &h);
    EXPECT_EQ(x, 0); EXPECT_EQ(y, 5); EXPECT_EQ(w, 30); EXPECT_EQ(h, 35);
    x = 10, y = 10, w = 5, h = 5;
    union_rect(&x, &y, &w, &h, 0, 20, 3, 3);
    EXPECT_EQ(x, 0); EXPECT_EQ(y, 10); EXPECT_EQ(w, 15); EXPECT_EQ(h, 13);
}

}  // namespace
