// Unpacking the plugins linked into the program.
#include "plugins/plugin_unpack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "platform/os.h"

namespace {

std::string g_folder;
std::vector<std::string> g_files;

struct File {
    FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// Assembles the value byte by byte, so the host's byte order does not matter: 00 00 01 02 gives
// 258. A short read leaves *v untouched.
bool read_be32(FILE* f, uint32_t* v) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    *v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

int make_folder(const char* temp_dir) {
    char folder[4096];
    if (!os_temp_directory(temp_dir, "gx_plugins_", folder, sizeof folder)) {  // mode 0700
        set_error_arg_string(folder);  // the pattern that was tried
        return ERR_WRITEFILE;
    }
    g_folder = folder;
    return 0;
}

// Creates a new file in the private folder; an existing one is never opened.
int create_target(const std::string& path, FILE** out) {
    *out = static_cast<FILE*>(os_create_private_file(path.c_str()));
    if (!*out) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    // Recorded before any data is written, so linked_plugins_cleanup also removes a file whose
    // unpacking fails halfway.
    g_files.push_back(path);
    return 0;
}

int copy_plain(FILE* in, FILE* out, uint32_t size, std::vector<uint8_t>& buf) {
    while (size) {
        // With a 16384-byte buffer, 40000 bytes go in pieces of 16384, 16384 and 7232; the cap at
        // size keeps the read out of the next entry.
        size_t n = std::min<size_t>(size, buf.size());
        if (std::fread(buf.data(), 1, n, in) != n) return ERR_READ;
        if (std::fwrite(buf.data(), 1, n, out) != n) return ERR_WRITE;
        size -= static_cast<uint32_t>(n);
    }
    return 0;
}

// "PLPK", four bytes not read, one zlib stream; reads exactly `size` bytes of input.
int inflate_entry(FILE* in, FILE* out, uint32_t size, std::vector<uint8_t>& buf) {
    char magic[4];
    // The size is tested first, so an entry too short for its 8-byte header is refused without
    // reading from it.
    if (size < 8 || std::fread(magic, 1, 4, in) != 4) return size < 8 ? ERR_PAKFORMAT : ERR_READ;
    if (std::memcmp(magic, "PLPK", 4) != 0) return ERR_PAKFORMAT;
    uint32_t skip;
    if (!read_be32(in, &skip)) return ERR_READ;
    uint32_t left = size - 8;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return ERR_MEM;
    std::vector<uint8_t> outbuf(16384);
    int rc = 0, z = Z_OK;
    while (z != Z_STREAM_END && !rc) {
        if (zs.avail_in == 0) {
            if (left == 0) {
                rc = ERR_ZLIBDATA;  // the stream ends before its end mark
                break;
            }
            // Input is refilled only once zlib has used it all, and never past the entry: 20000
            // bytes leave 19992 after the header, read as 16384 and 3608.
            size_t n = std::min<size_t>(left, buf.size());
            if (std::fread(buf.data(), 1, n, in) != n) {
                rc = ERR_READ;
                break;
            }
            left -= static_cast<uint32_t>(n);
            zs.next_in = buf.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = outbuf.data();
        zs.avail_out = static_cast<uInt>(outbuf.size());
        z = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible. With the input used up the next
        // pass refills it, so it counts as an error only while input remains.
        if (z == Z_NEED_DICT || z == Z_DATA_ERROR || z == Z_STREAM_ERROR) rc = ERR_ZLIBDATA;
        else if (z == Z_MEM_ERROR) rc = ERR_MEM;
        else if (z == Z_BUF_ERROR && zs.avail_in != 0) rc = ERR_ZLIBDATA;
        size_t have = outbuf.size() - zs.avail_out;
        if (!rc && have && std::fwrite(outbuf.data(), 1, have, out) != have) rc = ERR_WRITE;
    }
    // Failures inside the loop break instead of returning, so that zlib's state is released here
    // in those cases too.
    inflateEnd(&zs);
    if (rc) return rc;
    // Whatever follows the stream inside the entry is skipped.
    if (left && std::fseek(in, left, SEEK_CUR) != 0) return ERR_READ;
    return 0;
}

// An entry name is a plain file name: no folder part, nothing that leaves the folder.
bool safe_name(const std::string& name) {
    // The ".." test is a plain substring search, so a name such as "a..b" is refused as well.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

const std::string& linked_plugins_folder() { return g_folder; }

// Layout read here: "GXP!", big-endian flags (bit 0: entries are packed), then entries of
// zero-ended name, big-endian size and data; an empty name ends the block. One plain entry "ab" of
// 10 bytes takes 4 + 4 + 3 + 4 + 10 + 1 = 26 bytes, so offset 1000 becomes 1026. After an error
// the offset is unchanged and files already written stay until linked_plugins_cleanup.
int extract_linked_plugins(const char* program_path, uint32_t* linked_offset, const char* temp_dir) {
    File in;
    in.f = std::fopen(program_path, "rb");
    if (!in.f) {
        set_error_arg_string(program_path);
        return ERR_READFILE;
    }
    char magic[4];
    if (std::fseek(in.f, static_cast<long>(*linked_offset), SEEK_SET) != 0 || std::fread(magic, 1, 4, in.f) != 4 ||
        std::memcmp(magic, "GXP!", 4) != 0)
        return 0;  // no plugins: the applet starts at the offset
    std::vector<uint8_t> buf;
    try {
        buf.resize(16384);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint32_t flags;
    if (!read_be32(in.f, &flags)) return ERR_READ;
    const bool packed = flags & 1;
    for (;;) {
        std::string name;
        for (;;) {
            int c = std::fgetc(in.f);
            if (c == EOF) return ERR_READ;
            if (c == 0) break;
            if (name.size() >= 255) return ERR_NAMETOOLONG;
            name += static_cast<char>(c);
        }
        if (name.empty()) break;
        uint32_t size;
        if (!read_be32(in.f, &size)) return ERR_READ;
        if (!safe_name(name)) {
            set_error_arg_string(name.c_str());
            return ERR_NOABSPATH;
        }
        // Made at the first entry, so a block without entries creates no folder.
        if (g_folder.empty())
            if (int rc = make_folder(temp_dir)) return rc;
        std::string target = g_folder + "/" + name + ".gxp";
        if (os_path_exists(target.c_str())) {
            // The first entry of a name wins; a later one is skipped.
            if (std::fseek(in.f, static_cast<long>(size), SEEK_CUR) != 0) return ERR_READ;
            continue;
        }
        File out;
        if (int rc = create_target(target, &out.f)) return rc;
        int rc = packed ? inflate_entry(in.f, out.f, size, buf) : copy_plain(in.f, out.f, size, buf);
        // Closed by hand because buffered data may fail to be written only at fclose. The pointer
        // is then cleared, or the destructor would close the stream again.
        int close_rc = std::fclose(out.f);
        out.f = nullptr;
        if (!rc && close_rc != 0) rc = ERR_WRITE;
        if (rc) return rc;
    }
    long end = std::ftell(in.f);
    if (end < 0) return ERR_READ;
    *linked_offset = static_cast<uint32_t>(end);
    if (!g_folder.empty()) plugins_set_unpacked_folder(g_folder.c_str());
    return 0;
}

int linked_plugins_cleanup() {
    int rc = 0;
    for (const std::string& f : g_files) {
        // A failed removal does not stop the loop; only the first failure's path and code are
        // kept.
        if (os_remove_file(f.c_str()) < 0 && !rc) {
            set_error_arg_string(f.c_str());
            rc = ERR_DELETEFILE;
        }
    }
    g_files.clear();
    if (!g_folder.empty()) {
        if (os_remove_directory(g_folder.c_str()) < 0 && !rc) {
            set_error_arg_string(g_folder.c_str());
            rc = ERR_DELETEFILE;
        }
        // The folder is forgotten even after a failure, so a second call finds nothing to do and
        // returns 0.
        plugins_set_unpacked_folder("");
        g_folder.clear();
    }
    return rc;
}
