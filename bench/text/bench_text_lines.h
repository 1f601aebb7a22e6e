// The text both text benchmark programs draw: ten lines of 80 Latin-1 characters
// (accented letters among them), as Latin-1 bytes and as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the text that both programs draw, so that their glyph rates can be compared. Every line
// is brought to exactly 80 bytes, one byte per character, and is converted to UTF-8 only
// afterwards for the peer, whose count of 80 glyphs a run relies on that length. Both programs
// cycle through the lines by index modulo their number.
inline std::vector<std::string> bench_lines_latin1()
{
    static const char* const kLines[] = {
        "The quick brown fox jumps over the lazy dog; 0123456789 (a+b)*c = d/e % f?! Yes.",
        "Sphinx of black quartz, judge my vow! \xC0 la fa\xE7on de l'\xE9t\xE9: cr\xE8me br\xFBl\xE9" "e & caf\xE9s.",
        "Pack my box with five dozen liquor jugs. \xC4rger \xFC" "ber \xD6l, Stra\xDF" "e und Gr\xF6\xDF" "e: 42%.",
        "How vexingly quick daft zebras jump! Se\xF1or Mu\xF1oz, \xBF" "d\xF3nde est\xE1 el ni\xF1o? \xA1" "Aqu\xED!",
        "Jackdaws love my big sphinx of quartz. \xC5ngstr\xF6m, \xC6r\xF8, Sm\xF8rrebr\xF8" "d, bl\xE5" "b\xE6r [x].",
        "The five boxing wizards jump quickly. Price: \xA3" "12.50, \xA5" "300, \xA9 2026 \xAE \xB0" "C \xB1" "5 \xB5m...",
        "Bright vixens jump; dozy fowl quack. {curly} <angle> \"quotes\" 'single' `back` ~tilde^ |pipe|",
        "Waltz, bad nymph, for quick jigs vex. \xC9" "cole, na\xEFve, No\xEBl, \xEEle, h\xF4tel, co\xF6perate, \xFF" "es.",
        "Quick zephyrs blow, vexing daft Jim. ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxy",
        "Two driven jocks help fax my big quiz. 3.14159 2.71828 1.41421 \xBC \xBD \xBE \xD7 \xF7 \xB2 \xB3 \xB9 the end",
    };
    std::vector<std::string> out;
    for (const char* line : kLines) {
        std::string s = line;
        // Pads a short line with dots and cuts a long one.
        s.resize(80, '.');
        out.push_back(s);
    }
    return out;
}

inline std::string latin1_to_utf8(const std::string& s)
{
    std::string out;
    // The unsigned type matters: as a signed char, 0xE9 would be negative and pass the ASCII test.
    // Here it becomes 0xC3 0xA9.
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr int kBenchRuns = 10000;
constexpr int kBenchPixels = 16;
