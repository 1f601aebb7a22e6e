// Font plugins through the font manager's loader chain: which answers of LoadFont are
// accepted, the records the entries get, and measuring, kerning and scaling through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/tag_item.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_info.h"
#include "tests/text/fonts/fonts_fixture.h"
#include "text/font_plugin.h"
#include "text/font_services.h"

namespace {

// What the fake plugins answer and what they saw.
struct Answer {
    // The three values load_font copies into the record it answers with; the manager decides from
    // their combination whether the font is acceptable.
    int32_t depth;
    int32_t flags;
    bool palette;
};
// Indexed by the template argument of load_font, so a test sets each plugin's answer before
// opening a font.
Answer g_answers[2];
// The address of a plugin's counter also serves as its font handle: load_font returns it and
// free_font increments it, so a test can read off how often each plugin got its handle back.
int g_freed[2];
PluginFontInfo g_seen_info;
uint32_t g_palette[256];

// Plugin entries are plain function pointers without state of their own, so each plugin gets its
// own instantiation, and N selects its answer, counter and name.
template <int N>
void* load_font(const char* name, int32_t size, PluginFontInfo* info, void*)
{
    // The record is copied before anything is written to it, so tests see what the manager filled
    // in. Both plugins write here, and the one called last wins.
    g_seen_info = *info;
    if (std::strcmp(name, "Fake Face") != 0) return nullptr;
    info->depth = g_answers[N].depth;
    info->flags = g_answers[N].flags;
    info->palette = g_answers[N].palette ? g_palette : nullptr;
    info->transparent_pen = 3;
    // The height differs from the requested size on purpose: a request for 12 answers height 16
    // and baseline 12, so a test can tell the plugin's figures from the manager's.
    info->height = size + 4;
    info->baseline = size;
    info->name = N == 0 ? "First Fake" : "Second Fake";
    return &g_freed[N];
}

void free_font(void* handle) { ++*static_cast<int*>(handle); }

const char* font_format(void*) { return "FakeFormat"; }

int measure_text(void*, const uint8_t*, int32_t length, int32_t, int32_t* extent, PluginRenderInfo* info, void*)
{
    // The order is left, top, right, bottom, width, height. Three characters with spacing 2 give a
    // right edge of 3 * 7 - 1 = 20 and a width of 3 * 9 = 27; the last character's spacing counts
    // in the width but not in the ink.
    const int32_t values[6] = {0, -10, length * 7 - 1, 2, length * (7 + info->spacing), 14};
    std::memcpy(extent, values, sizeof values);
    return 0;
}

// The length is ignored and two bytes are read, so this fake may only be asked about texts of at
// least two characters.
int kerning(void*, const uint8_t* text, int32_t, void*) { return text[0] == 'A' && text[1] == 'V' ? -2 : 0; }

void set_scale(void*, double* sx, double* sy, TagItem* tags)
{
    // The list ends at tag 0, and each value is the address of an int32_t to fill in. Tag 1 gets a
    // figure made from the vertical scale, the other tag one made from the horizontal scale, so
    // mixed-up axes show as wrong numbers.
    for (TagItem* t = tags; t->tag; ++t) {
        auto* value = reinterpret_cast<int32_t*>(t->value);
        *value = t->tag == 1 ? static_cast<int32_t>(100 * *sy) : static_cast<int32_t>(10 * *sx);
    }
}

class PluginFonts : public Fonts {
protected:
    void SetUp() override
    {
        Fonts::SetUp();
        const char* names[2] = {"fakefirst", "fakesecond"};
        for (int i = 0; i < 2; ++i) {
            PluginInfo& p = plugins[i];
            p.module_name = names[i];
            p.capabilities = PLUGINCAPS_FONT;
            // All entries are stored under one generic function type, so whoever calls one has to
            // cast it back to the signature defined above.
            p.LoadFont = reinterpret_cast<GxpEntry>(i == 0 ? &load_font<0> : &load_font<1>);
            p.FreeFont = reinterpret_cast<GxpEntry>(&free_font);
            p.GetFontFormat = reinterpret_cast<GxpEntry>(&font_format);
            p.MeasureText = reinterpret_cast<GxpEntry>(&measure_text);
            p.GetKerning = reinterpret_cast<GxpEntry>(&kerning);
            p.SetFontScale = reinterpret_cast<GxpEntry>(&set_scale);
            // The order of registration is the order in which the plugins are tried. The font
            // entries later refer to these very objects, as the comparison of engine with
            // &plugins[i] shows.
            ASSERT_EQ(plugin_list_add(&p, PLUGINCAPS_FONT), 0);
            g_freed[i] = 0;
        }
    }
    void TearDown() override
    {
        // Fonts go first, because freeing a plugin font calls the plugin's FreeFont; the plugin
        // lists may only disappear after that.
        Fonts::TearDown();
        plugin_type_lists_free();
    }
    PluginInfo plugins[2]{};
};

TEST_F(PluginFonts, RefusedAnswersGoBackAndTheNextPluginIsTried)
{
    // The first plugin's answer, and whether it is taken (else the second, which always
    // answers an anti-aliased 8-bit font, gets the font).
    struct Case {
        Answer first;
        bool taken;
    } cases[] = {
        {{8, 0, false}, false},  // 8 bits without anti-aliasing
        {{8, 4, false}, true},  {{1, 0, false}, true},   {{1, 4, false}, false},
        {{32, 0, false}, true}, {{16, 0, false}, false}, {{4, 0, true}, true},  // palette font
        {{4, 4, true}, false},                                                  // palette fonts are not anti-aliased
        {{9, 0, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first.depth << "/" << c.first.flags << "/" << c.first.palette);
        // Every case opens the same name and size, so without a fresh list the font of the
        // previous case would be shared and no plugin asked again.
        font_list_free();
        ASSERT_EQ(font_list_init(&topaz), 0);
        // The counters are cleared after the list was freed, since freeing the previous case's
        // font increments one of them.
        g_freed[0] = g_freed[1] = 0;
        g_answers[0] = c.first;
        g_answers[1] = {8, 4 | 1, false};
        Font* f = nullptr;
        ASSERT_EQ(font_open("Fake Face", 12, 0, 0, 0, 0, "plugin", "someadapter", nullptr, &f), 0);
        EXPECT_EQ(f->type, FONT_PLUGIN);
        EXPECT_STREQ(f->name, c.taken ? "First Fake" : "Second Fake");
        EXPECT_EQ(f->engine, &plugins[c.taken ? 0 : 1]);
        // A refused handle has to be returned to the plugin that made it, exactly once; an
        // accepted one stays with the font entry.
        EXPECT_EQ(g_freed[0], c.taken ? 0 : 1);
        EXPECT_STREQ(f->format_name, "FakeFormat");
        EXPECT_EQ(f->height, 16);
        EXPECT_EQ(f->baseline, 12);
        EXPECT_STREQ(g_seen_info.adapter, "someadapter");
        // The plugin called last must see the requested size of 12, although a refused first
        // plugin has already written 16 into its record. Each plugin therefore starts from fresh
        // figures.
        EXPECT_EQ(g_seen_info.height, 12);
        EXPECT_EQ(g_seen_info.baseline, 11);
        EXPECT_EQ(font_attribute_type(f), FONTTYPE_PLUGIN);
        EXPECT_EQ(font_attribute_engine(f), FONTENGINE_PLUGIN);
    }
    // Closing the list frees the handle through the plugin.
    g_freed[0] = g_freed[1] = 0;
    font_list_free();
    // The last case was refused by the first plugin, so the one handle still held belongs to the
    // second; the sum is 1 whichever plugin holds it.
    EXPECT_EQ(g_freed[0] + g_freed[1], 1);
    ASSERT_EQ(font_list_init(&topaz), 0);
}

TEST_F(PluginFonts, MeasureKerningAndScaleGoThroughThePlugin)
{
    g_answers[0] = {8, 4 | 1, false};
    Font* f = nullptr;
    ASSERT_EQ(font_open("Fake Face", 12, 0, 0, 0, 0, "plugin", nullptr, nullptr, &f), 0);
    EXPECT_EQ(font_depth(f), 8u);
    // The plugin answered pen 3, but a transparent pen counts only for palette fonts, so an 8-bit
    // anti-aliased font reports -1.
    EXPECT_EQ(font_transparent_pen(f), -1);
    RunExtent e{};
    ASSERT_EQ(font_measure(f, u8("abc"), 3, 0, 2, 0, &e), 0);
    EXPECT_EQ(e.width, 27);
    EXPECT_EQ(e.height, 14);
    EXPECT_EQ(e.ink_top, -10);
    EXPECT_EQ(e.ink_right, 20);
    EXPECT_EQ(font_kerning(f, u8("AV"), 2, 0, 0), -2);
    // The fake turns these factors into 100 * 0.5 = 50 for the height and 10 * 2.0 = 20 for the
    // baseline. Scaling the 16 and 12 pixels directly would give other numbers, so the values must
    // come from the plugin.
    font_set_scale(f, 2.0, 0.5);
    EXPECT_EQ(f->height, 50);
    EXPECT_EQ(f->baseline, 20);

    // Plugins that do not report a scalable font are not scaled.
    font_list_free();
    ASSERT_EQ(font_list_init(&topaz), 0);
    g_answers[0] = {4, 0, true};
    ASSERT_EQ(font_open("Fake Face", 12, 0, 0, 0, 0, "plugin", nullptr, nullptr, &f), 0);
    EXPECT_EQ(font_palette(f), g_palette);
    EXPECT_EQ(font_transparent_pen(f), 3);
    font_set_scale(f, 2.0, 2.0);
    // The flags lack the 1 that marks a scalable font, so the height stays at 12 + 4 = 16.
    EXPECT_EQ(f->height, 16);
}

TEST_F(PluginFonts, NoPluginTakingTheNameFailsTheOpen)
{
    // Both plugins would give an acceptable answer for "Fake Face", so the failures come from the
    // name in the first open and from the engine name in the second.
    g_answers[0] = g_answers[1] = {8, 4, false};
    Font* f = nullptr;
    EXPECT_EQ(font_open("Other Face", 12, 0, 0, 0, 0, "plugin", nullptr, nullptr, &f), ERR_OPENFONT);
    EXPECT_EQ(font_open("Fake Face", 12, 0, 0, 0, 0, "nosuchplugin", nullptr, nullptr, &f), ERR_OPENFONT);
}

}  // namespace

namespace {

// The font-file lookup plugins reach through the service table answers from the font
// folders' table, and never writes past the plugin's buffer.
TEST(FontServices, PluginsFindFontFilesThroughTheFontFolders)
{
    font_services_install();
    const FontApi* api = plugin_api_table()->font;
    ASSERT_NE(api, nullptr);
    // The buffer starts with text in it, so that an empty string afterwards proves a failed lookup
    // clears it.
    char buffer[64] = "x";
    EXPECT_EQ(api->font_file_find("DejaVu Sans", buffer, sizeof buffer), 0);  // no font folders yet
    EXPECT_STREQ(buffer, "");

    g_font_folder_hooks.find = [](const char* name, FontFileMatch* out) {
        if (std::strcmp(name, "Some Face") != 0) return 0;
        std::snprintf(out->path, sizeof out->path, "%s", "/fonts/some-face.ttf");
        return 1;
    };
    EXPECT_EQ(api->font_file_find("Some Face", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/fonts/some-face.ttf");
    EXPECT_EQ(api->font_file_find("Other Face", buffer, sizeof buffer), 0);
    char tiny[8] = "x";
    // The path needs 20 characters and a terminator, more than the 8 bytes offered. It is not cut
    // short: the lookup counts as failed and leaves an empty string.
    EXPECT_EQ(api->font_file_find("Some Face", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
    // The hooks and the service table are global to the process, so they are put back for the
    // tests that follow.
    g_font_folder_hooks = FontFolderHooks{};
    plugin_api_set_font(nullptr);
}

}  // namespace
