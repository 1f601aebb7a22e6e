// Image source lifetimes: what each kind frees at the last release, clones that share
// nothing with their original (kept object, deferred data), rendering without entries.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/image_source.h"

namespace {

// A reference-counted stand-in for a kept anim reader and a deferred image's handle;
// counts what is done to it.
struct Tracked {
    int refs = 1;
    int frees = 0;  // times the count reached 0 or the free entry ran
};
void tracked_retain(void* object) { ++static_cast<Tracked*>(object)->refs; }
void tracked_release(void* object)
{
    auto* t = static_cast<Tracked*>(object);
    if (--t->refs == 0) ++t->frees;
}
void tracked_free(void* data) { ++static_cast<Tracked*>(data)->frees; }
int no_render(void*, const double*, Bitmap**, Bitmap**, Bitmap**, Bitmap**, int32_t*, int32_t*) { return 0; }

TEST(ImageSource, RetainedTwiceIsFreedAtTheLastRelease)
{
    Tracked data;
    ImageSource* source = imgsrc_new(IMGSRC_DEFERRED, &data, nullptr, tracked_free, nullptr, nullptr, 8, 4, 0);
    ASSERT_NE(source, nullptr);
    imgsrc_retain(source);
    imgsrc_retain(source);
    imgsrc_release(source);
    imgsrc_release(source);
    EXPECT_EQ(data.frees, 0);
    imgsrc_release(source);
    EXPECT_EQ(data.frees, 1);

    // Kind 0 owns its pixels: under the sanitizer a double free or a leak fails here.
    ImageSource* argb = imgsrc_new(IMGSRC_ARGB, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2, 0);
    ASSERT_NE(argb, nullptr);
    ASSERT_NE(imgsrc_pixels(argb), nullptr);
    imgsrc_retain(argb);
    imgsrc_release(argb);
    imgsrc_release(argb);

    // A size whose byte count overflows is refused cleanly.
    EXPECT_EQ(imgsrc_new(IMGSRC_ARGB, nullptr, nullptr, nullptr, nullptr, nullptr, 1 << 30, 1 << 30, 0), nullptr);
}

// A clone released before or after its original: the kept object gets one reference per
// record and the deferred data is never shared between two records that would free it.
TEST(ImageSource, CloneSharesNothingBothRecordsFree)
{
    for (const bool clone_first : {true, false}) {
        SCOPED_TRACE(clone_first ? "clone released first" : "original released first");
        Tracked keep;
        // The renderer's data belongs to its owner; the kept object to the sources.
        ImageSource* original = imgsrc_new(IMGSRC_ANIMFRAME, &keep, nullptr, nullptr, nullptr, no_render, 5, 5, 0);
        ASSERT_NE(original, nullptr);
        imgsrc_set_keep(original, ImageSourceKeep{&keep, tracked_retain, tracked_release});
        ImageSource* clone = imgsrc_clone(original, 0);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->refcount, 1);
        EXPECT_EQ(clone->pixels, nullptr);
        EXPECT_EQ(keep.refs, 2);
        imgsrc_release(clone_first ? clone : original);
        EXPECT_EQ(keep.frees, 0);
        imgsrc_release(clone_first ? original : clone);
        EXPECT_EQ(keep.frees, 1);
        EXPECT_EQ(keep.refs, 0);
    }

    // Data the source frees itself (a free entry, or a script callback's record) has no
    // copy operation: such clones are refused and the original still frees it once.
    struct Case {
        int32_t kind;
        ImgsrcFreeFn free_fn;
    };
    for (const Case c : {Case{IMGSRC_DEFERRED, tracked_free}, Case{IMGSRC_CALLBACK, nullptr}}) {
        Tracked data;
        ImageSource* source = imgsrc_new(c.kind, &data, nullptr, c.free_fn, nullptr, nullptr, 5, 5, 0);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(imgsrc_clone(source, 0), nullptr) << "kind " << c.kind;
        imgsrc_release(source);
        EXPECT_EQ(data.frees, c.free_fn ? 1 : 0);
    }

    // Kinds 0 and 1 are never cloned.
    for (const int32_t kind : {IMGSRC_ARGB, IMGSRC_FILE}) {
        ImageSource* source = imgsrc_new(kind, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 2, 0);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(imgsrc_clone(source, 0), nullptr);
        imgsrc_release(source);
    }
}

TEST(ImageSource, RenderNeedsEntries)
{
    ImageSource* source = imgsrc_new(IMGSRC_DEFERRED, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, 0);
    ASSERT_NE(source, nullptr);
    const double identity[4] = {1, 0, 0, 1};
    void* pixels = nullptr;
    int32_t row = 0;
    EXPECT_EQ(imgsrc_render(nullptr, source, identity, 0, 0, 4, 4, nullptr, &pixels, nullptr, nullptr, nullptr, nullptr,
                            &row),
              ERR_TFIMAGE);
    EXPECT_EQ(pixels, nullptr);
    imgsrc_release(source);
}

}  // namespace
