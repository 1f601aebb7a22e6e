// The fixture of the font-file tests: the font manager started with the font folders
// and the system's fonts installed as the program installs them, and a scratch folder.
// The system's font list is made empty unless a test asks for the machine's fonts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/os_fonts.h"
#include "tests/graphics/common/pixel_access.h"
#include "tests/test_support/scratch_dir.h"
#include "text/font_folders.h"
#include "text/font_manager.h"
#include "text/native_font.h"

class FontFiles : public testing::Test {
protected:
    // The system's font list (fontconfig's) is empty for these tests, which look at what
    // the font folders give, unless machine_fonts keeps the machine's own configuration.
    explicit FontFiles(bool machine_fonts = false) : machine_fonts_(machine_fonts) {}
    void SetUp() override
    {
        const char* previous = std::getenv("FONTCONFIG_FILE");
        had_config_ = previous != nullptr;
        if (previous) saved_config_ = previous;
        if (!machine_fonts_) {
            ASSERT_FALSE(config_dir_.path.empty());
            std::ofstream(config_dir_.file("fonts.conf"))
                << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << config_dir_.file("cache")
                << "</cachedir></fontconfig>\n";
            setenv("FONTCONFIG_FILE", config_dir_.file("fonts.conf").c_str(), 1);
        }
        os_font_shutdown();
        font_folders_install();
        native_fonts_install();
        ASSERT_EQ(font_list_init(nullptr), 0);
        ASSERT_FALSE(dir.path.empty());
    }
    void TearDown() override
    {
        font_list_free();
        font_paths_clear();
        if (had_config_)
            setenv("FONTCONFIG_FILE", saved_config_.c_str(), 1);
        else
            unsetenv("FONTCONFIG_FILE");
        os_font_shutdown();
    }
    Font* open(const char* name, int32_t size, int* rc = nullptr, const char* loaders = nullptr)
    {
        Font* f = nullptr;
        const int r = font_open(name, size, 0, 0, 0, 0, loaders, nullptr, nullptr, &f);
        if (rc) *rc = r;
        return r == 0 ? f : nullptr;
    }
    ScratchDir dir;

private:
    bool machine_fonts_;
    bool had_config_ = false;
    std::string saved_config_;
    ScratchDir config_dir_;
};

// A run rendered anti-aliased into a fresh 8-bit plane, read back byte by byte.
inline std::vector<uint8_t> render_run(Font* f, const char* text, int32_t width = 200, int32_t height = 40)
{
    Bitmap* plane = plane_new(width, height, 1, nullptr, 0);
    const FontTarget target{plane, nullptr, nullptr};
    const FontClip clip{0, 0, width, height};
    font_render_run(f, &target, 2, 4, reinterpret_cast<const uint8_t*>(text), std::strlen(text), TEXTSTYLE_ANTIALIAS,
                    0, TEXT_ENCODING_ISO8859_1, &clip, -1);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) out.push_back(pixel_access::byte_at(plane, x, y));
    plane_free(plane);
    return out;
}

inline size_t ink(const std::vector<uint8_t>& pixels)
{
    size_t n = 0;
    for (uint8_t v : pixels) n += v != 0;
    return n;
}
