// Shared pieces of the GIF and ILBM tests: scratch folders, the outside tools that serve
// as oracles, PPM files, memory streams, and small builders of crafted files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support/scratch_dir.h"

struct VfsStream;

namespace c2 {

using ::ScratchDir;

// Runs a shell command; its exit status (output and errors go to the test log).
int run(const std::string& command);
bool have_tool(const char* name);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, rows top to bottom
};
// Reads a binary PPM (maxval 255); an empty picture when the file is not one.
Picture read_ppm(const std::string& path);
void write_ppm(const std::string& path, const Picture& p);
// Counts pixels whose RGB differ (alpha ignored); a size mismatch counts every pixel.
long differing(const Picture& a, int width, int height, const uint32_t* rgb);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A read-only stream over bytes that stay alive while it is open.
VfsStream* memory_stream(const std::vector<uint8_t>& bytes);

// A test picture of `colours` distinct colours with a busy layout (long and short runs).
Picture pattern(int width, int height, int colours);
// The picture's colours as palette and indices (at most 256 colours).
void to_indexed(const Picture& p, std::vector<uint8_t>& indices, std::vector<uint32_t>& palette);

// IFF builder: chunks appended to a FORM of the given type.
struct Iff {
    std::vector<uint8_t> body;
    void chunk(const char* id, const std::vector<uint8_t>& data);
    std::vector<uint8_t> form(const char* type) const;
};
std::vector<uint8_t> bmhd(int width, int height, int planes, int masking, int compression, int transparent);
std::vector<uint8_t> be32(uint32_t v);
// The uncompressed BODY of chunky indices: each row holds its planes 0 to planes - 1.
std::vector<uint8_t> ilbm_body_rows(const std::vector<uint8_t>& indices, int width, int height, int planes);

// GIF builder with a plain LZW coder of its own: codes at a fixed width, a clear code
// before the table would make the width grow.
struct GifBuilder {
    std::vector<uint8_t> bytes;
    GifBuilder(int width, int height, const std::vector<uint32_t>& global, int background = 0);
    void control(int disposal, int transparent, int delay);
    // An image descriptor, an optional local table, and the frame's data.
    void frame(int left, int top, int width, int height, const std::vector<uint8_t>& indices, int min_code = 8,
               bool interlaced = false, const std::vector<uint32_t>* local = nullptr);
    void trailer() { bytes.push_back(0x3B); }
};
// The LZW data of a frame (minimum code size byte, sub-blocks, terminator) in the
// builder's plain form; rows in the given order.
std::vector<uint8_t> plain_lzw(const std::vector<uint8_t>& indices, int min_code);

}  // namespace c2
