/*
 * Loads one regular file into a string, through its own stream or one the caller has open, after
 * checking type and size by path. *out is assigned only on success, so a failure leaves the
 * caller's string as it was.
 */
#include "core/file_text.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "base/error_codes.h"
#include "base/limits.h"

int read_text_file(const std::string& path, std::string* out, std::istream* opened)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return ERR_READFILE;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return ERR_READFILE;
    if (size > GX_STRING_MAX) return ERR_MEM;
    std::ifstream own;
    if (!opened) own.open(path, std::ios::binary);
    std::istream& in = opened ? *opened : own;
    if (opened) {
        // A stream read to its end has its fail bit set, and seekg would fail until that is
        // cleared.
        in.clear();
        in.seekg(0, std::ios::beg);
    }
    if (!in) return ERR_READFILE;
    // The size is a first guess only (files of /proc say 0): read to the end, bounded.
    std::string body;
    char buffer[65536];
    try {
        body.reserve(static_cast<size_t>(size));
        for (;;) {
            in.read(buffer, sizeof buffer);
            const size_t got = static_cast<size_t>(in.gcount());
            // body never exceeds the maximum, so this subtraction cannot wrap as a sum might.
            if (got > GX_STRING_MAX - body.size()) return ERR_MEM;
            body.append(buffer, got);
            // The last, short read also fails the stream, so its bytes are appended before this
            // test.
            if (!in) break;
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (in.bad()) return ERR_READ;
    *out = std::move(body);
    return 0;
}
