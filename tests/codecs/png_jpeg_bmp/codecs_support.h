// Shared helpers of the codec tests: a scratch folder, the ImageMagick and djpeg tools,
// raw pixel dumps, and loads through the probe from files and from memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/image_file.h"
#include "tests/test_support/scratch_dir.h"


// Runs a shell command; true when it exits with 0.
bool sh(const std::string& command);
// The ImageMagick convert and compare programs (the system's own copies).
std::string im_convert();
std::string im_compare();
std::string im_identify();
// Number of differing pixels `compare -metric AE` finds between two files, or -1.
long im_differing_pixels(const std::string& a, const std::string& b);
// ImageMagick's decoding of a file as R, G, B, A bytes per pixel.
std::vector<uint8_t> im_rgba(const std::string& path);
// A PPM file's pixels as R, G, B bytes; width and height out.
std::vector<uint8_t> read_ppm(const std::string& path, int* width, int* height);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The outcome of a load through image_probe_and_load with the built-in readers.
struct Loaded {
    int error = -1;
    int width = 0, height = 0;
    ImageLoadRequest request{};
    std::vector<uint32_t> argb;   // 32-bit output
    std::vector<uint8_t> index;   // indexed output
    std::vector<uint32_t> palette;
};
Loaded load_path(const std::string& path, uint32_t flags);
Loaded load_memory(const std::vector<uint8_t>& bytes, uint32_t flags);
