// The fixture of the layout tests: the font manager started around each test as the text
// library does, and a parse of a text with the parameters a test sets, owning the runs,
// labels and buffers it made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "runtime/error_messages.h"
#include "runtime/errors.h"
#include "text/font_manager.h"
#include "text/text_format.h"
#include "text/text_layout.h"

struct Parsed {
    int code = 0;
    TextRun* runs = nullptr;
    BulletLabel* labels = nullptr;
    int32_t end_x = 0, height = 0, blank_width = 0;
    std::vector<char> buffer;
    std::vector<int32_t> stack;
    Parsed() = default;
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed()
    {
        text_runs_free(runs);
        bullet_labels_free(labels);
    }
    // The shown text of every run, joined, with "|" between runs.
    std::string joined(const char* between = "|") const
    {
        std::string out;
        for (const TextRun* r = runs; r; r = r->next) {
            if (r != runs) out += between;
            out.append(r->text, size_t(r->length));
        }
        return out;
    }
    std::vector<const TextRun*> list() const
    {
        std::vector<const TextRun*> v;
        for (const TextRun* r = runs; r; r = r->next) v.push_back(r);
        return v;
    }
};

struct ParseOptions {
    int32_t wrap = 0;
    int32_t indent = 0;
    int32_t align = TEXTALIGN_LEFT;
    int literal = 0;
    int uses_pens = 0;
    int tabs_as_blanks = 0;
    int reuse_wrap = 0;
    int reuse_tabs = 0;
};

class Layout : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(font_list_init(&topaz), 0);
        print_state_init(topaz);
        text_params_init(&params, TEXT_ENCODING_UTF8);
        errors_reset();
    }
    void TearDown() override
    {
        text_params_free(&params);
        font_list_free();
    }
    Font* open(const char* name, int32_t size)
    {
        Font* f = nullptr;
        EXPECT_EQ(font_open(name, size, 0, 0, 0, 0, nullptr, nullptr, nullptr, &f), 0);
        return f;
    }
    // Parses as text output does: the buffers sized from the text.
    void parse(Parsed& out, const std::string& text, const ParseOptions& o = {})
    {
        out.buffer.assign(text.size() + 2, 0);
        out.stack.assign(text_count_code(text.data(), text.size(), "color") +
                             text_count_code(text.data(), text.size(), "pen") + 1,
                         0);
        out.code = text_parse_format_codes(nullptr, &params, text.data(), text.size(), out.buffer.data(),
                                           out.stack.data(), out.stack.size(), o.reuse_wrap, o.reuse_tabs, o.indent,
                                           o.tabs_as_blanks, o.wrap, o.literal, o.align, o.uses_pens, &out.runs,
                                           &out.labels, &out.end_x, &out.height, &out.blank_width);
    }
    static std::string message(int code)
    {
        const int32_t id = g_error_catalog_ids[code - ERR_FIRST_BUILTIN];
        return id >= 0 ? g_error_messages[id].text : "";
    }
    Font* topaz = nullptr;
    TextParams params{};
};
