/*
 * Gives the codec tests their reference pictures and their loads. Shell commands run ImageMagick
 * to create, compare or decode files, with results passed back through files written beside the
 * input. Loads by path or from memory both open a stream, hand it to one shared routine that
 * copies the outcome into a Loaded, then close the stream.
 */
#include "tests/codecs/png_jpeg_bmp/codecs_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "codecs/image_probe.h"
#include "files/vfs_stream.h"

namespace fs = std::filesystem;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

static std::string tool(const char* name)
{
    // The system's own ImageMagick, in preference to any wrapper earlier on the path.
    std::string own = std::string("/usr/bin/") + name;
    return fs::exists(own) ? own : std::string(name);
}

std::string im_convert() { return tool("convert"); }
std::string im_compare() { return tool("compare"); }
std::string im_identify() { return tool("identify"); }

// The compare tool prints its metric on stderr, hence the 2> redirect. Its exit status is ignored
// because it is also nonzero when the pictures merely differ; -1 means no number could be read.
long im_differing_pixels(const std::string& a, const std::string& b)
{
    std::string out = a + ".ae.txt";
    sh(im_compare() + " -metric AE '" + a + "' '" + b + "' null: 2>'" + out + "'");
    std::ifstream in(out);
    // Parsed as a double because a large count may be printed like 1.5e+06, which an integer read
    // would cut to 1.
    double value = -1;
    if (!(in >> value)) return -1;
    return long(value);
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> im_rgba(const std::string& path)
{
    std::string raw = path + ".rgba";
    if (!sh(im_convert() + " '" + path + "' -depth 8 'RGBA:" + raw + "'")) return {};
    return read_bytes(raw);
}

std::vector<uint8_t> read_ppm(const std::string& path, int* width, int* height)
{
    std::vector<uint8_t> b = read_bytes(path);
    std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> *width >> *height >> maxval;
    // One whitespace byte separates maxval from the pixels: for "P6\n3 2\n255\n" the read stops at
    // 10, so pixels start at 11 and 18 bytes must follow.
    size_t at = size_t(in.tellg()) + 1;
    if (magic != "P6" || maxval != 255 || b.size() < at + size_t(*width) * *height * 3) return {};
    return std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + size_t(*width) * *height * 3));
}

static Loaded load_stream(VfsStream* s, uint32_t flags)
{
    Loaded out;
    if (!s) return out;
    out.request.flags = flags;
    ImageFile* file = nullptr;
    out.error = image_probe_and_load(s, IMAGE_LOADER_BUILTIN, &out.request, &file, &out.width, &out.height);
    // A load can succeed without pixels, as a palette-only one does; both vectors then stay empty.
    if (!out.error && file && file->pixels) {
        size_t n = size_t(out.width) * size_t(out.height);
        if (flags & IMGLOAD_INDEXED) {
            auto* p = static_cast<const uint8_t*>(image_file_pixels(file));
            out.index.assign(p, p + n);
        } else {
            auto* p = static_cast<const uint32_t*>(image_file_pixels(file));
            out.argb.assign(p, p + n);
        }
    }
    if (out.request.palette) {
        out.palette.assign(out.request.palette, out.request.palette + 256);
        sys_free(out.request.palette);
        // The request is returned inside the result, so the freed pointer must not stay in it.
        out.request.palette = nullptr;
    }
    image_file_free(file);
    return out;
}

Loaded load_path(const std::string& path, uint32_t flags)
{
    VfsStream* s = vfs_open(path.c_str(), VFS_READ);
    Loaded out = load_stream(s, flags);
    if (s) vfs_close(s);
    return out;
}

Loaded load_memory(const std::vector<uint8_t>& bytes, uint32_t flags)
{
    MemoryFileName name;
    static const uint8_t empty = 0;
    // An empty vector's data() may be null, so a static byte supplies a valid address with length
    // 0.
    vfs_memory_name_init(&name, bytes.empty() ? &empty : bytes.data(), uint32_t(bytes.size()));
    VfsStream* s = vfs_open_memory(&name, VFS_READ);
    Loaded out = load_stream(s, flags);
    if (s) vfs_close(s);
    return out;
}
