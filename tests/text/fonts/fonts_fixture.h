// The fixture of the font tests: the font manager started and ended around each test
// as the text library does, and a scratch font folder for bitmap font files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support/scratch_dir.h"
#include "tests/text/fonts/font_files.h"
#include "text/font_manager.h"

inline const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

class Fonts : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(font_list_init(&topaz), 0); }
    void TearDown() override
    {
        font_list_free();
        font_paths_clear();
    }
    Font* open(const char* name, int32_t size, int* rc = nullptr, int cache = 0, uint32_t charmap = 0,
               const UserTagList* tags = nullptr, int use_points = 0)
    {
        Font* f = nullptr;
        const int r = font_open(name, size, cache, use_points, charmap, 0, nullptr, nullptr, tags, &f);
        if (rc) *rc = r;
        return r == 0 ? f : nullptr;
    }
    Font* topaz = nullptr;
};

class BitmapFonts : public Fonts {
protected:
    void SetUp() override
    {
        Fonts::SetUp();
        ASSERT_FALSE(dir.path.empty());
        font_path_add(dir.path.c_str());
    }
    // Writes testfont.font listing the given sizes and one font file per size.
    void install(const std::vector<std::pair<uint16_t, font_files::FontFile>>& sizes)
    {
        std::vector<std::pair<std::string, uint16_t>> entries;
        std::filesystem::create_directories(dir.file("testfont"));
        for (const auto& [size, file] : sizes) {
            const std::string name = "testfont/" + std::to_string(size);
            font_files::write(dir.file(name), font_files::build(file));
            entries.emplace_back(name, size);
        }
        font_files::write(dir.file("testfont.font"), font_files::contents(entries));
    }
    ScratchDir dir;
};
