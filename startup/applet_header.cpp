// The header pre-scan of the applet to run.
#include "startup/applet_header.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "files/applet_format.h"
#include "files/applet_reader.h"
#include "runtime/errors.h"
#include "startup/run_state.h"

namespace {

// The header blocks stand within the first bytes of the plain container.
constexpr size_t kHeadBytes = 2048;

}  // namespace

// Checks the magic first and scans the tagged header blocks second. Only failures up to the magic
// check give an error code; once the magic is known, trouble in the header strings ends the scan
// with 0 and leaves the remaining settings as they were.
int applet_read_header(RunState* rs, AppletSettings* as)
{
    std::ifstream in(rs->script_path, std::ios::binary);
    if (!in) {
        set_error_arg_string(rs->script_path.c_str());
        return ERR_FILEEXIST;
    }
    char magic[APPLET_MAGIC_SIZE];
    if (!in.read(magic, APPLET_MAGIC_SIZE)) return ERR_READ;
    bool plain = std::memcmp(magic, APPLET_MAGIC, APPLET_MAGIC_SIZE) == 0;
    bool packed = std::memcmp(magic, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0;
    if (!plain && !packed) {
        set_error_arg_string(rs->script_path.c_str());
        return ERR_NOAPPLET;
    }
    // The quiet exit comes after the magic check, so a quiet run still reports a missing file or a
    // file that is no applet.
    if (rs->quiet) return 0;
    // The header strings of the first blocks, for the progress display.
    std::vector<uint8_t> head(kHeadBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the window leaves part of the buffer unread; trimming to gcount keeps
    // that zero fill from being scanned as tags.
    head.resize(static_cast<size_t>(in.gcount()));
    if (packed) {
        // The stream offset counts from the start of the file and the first stream has already
        // moved on, so a packed applet is opened again and read whole.
        std::ifstream whole(rs->script_path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        size_t used = 0;
        if (applet_inflate(bytes.data(), bytes.size(), APPLET_PACKED_STREAM_OFFSET, &out, &used) != 0 ||
            out.size() < APPLET_MAGIC_SIZE)
            return 0;
        // The unpacked data begins with its own magic. Dropping it makes head start at the first
        // tag, as it does for a plain file, where the magic was consumed before the read.
        head.assign(out.begin() + APPLET_MAGIC_SIZE,
                    out.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(out.size(), kHeadBytes)));
    }
    size_t p = 0;
    int encoding = -1;
    while (p < head.size()) {
        int tag = head[p++];
        // Fixed-size payloads are stepped over. Should p land beyond the end of the window, the
        // loop condition stops the scan.
        if (tag == APPLET_TAG_VERSION) p += 2;
        else if (tag == APPLET_TAG_RUN_OPTIONS) p += 4;
        else if (tag == APPLET_TAG_LOCK_SETTINGS) continue;
        else if (tag == APPLET_TAG_ENCODING) {
            if (p >= head.size()) break;
            encoding = head[p++];
        } else if ((tag >= APPLET_TAG_TITLE && tag <= APPLET_TAG_DESCRIPTION) || tag == APPLET_TAG_IDENTIFIER) {
            size_t end = p;
            while (end < head.size() && head[end]) ++end;
            // A string with no terminator inside the window is cut off, so it is dropped and the
            // strings already stored stay.
            if (end >= head.size()) break;
            std::string text(reinterpret_cast<const char*>(head.data() + p), std::min<size_t>(end - p, 255));
            // The position moves past the full string even when only its first 255 bytes were
            // kept: a 300-byte string advances p by 301.
            p = end + 1;
            if (tag == APPLET_TAG_VERSION_STRING && !text.empty() && static_cast<unsigned char>(text[0]) == 0xFF)
                text[0] = '$';
            // Must follow the replacement of a leading 0xFF above: that byte never occurs in
            // UTF-8, so it alone would send an otherwise valid string through the conversion.
            if (encoding != 1 && !text_utf8_check(text.data(), text.size(), nullptr)) {
                // A Latin-1 byte becomes at most two UTF-8 bytes, hence twice the size, with one
                // byte to spare; the returned length then trims the buffer.
                std::string utf8(text.size() * 2 + 1, '\0');
                utf8.resize(text_latin1_to_utf8(text.data(), utf8.data(), text.size()));
                text = utf8;
            }
            switch (tag) {
            case APPLET_TAG_TITLE: as->title = text; break;
            case APPLET_TAG_VERSION_STRING: as->version = text; break;
            case APPLET_TAG_COPYRIGHT: as->copyright = text; break;
            case APPLET_TAG_AUTHOR: as->author = text; break;
            case APPLET_TAG_DESCRIPTION: as->description = text; break;
            default: as->identifier = text; break;
            }
        } else {
            // The payload length of an unknown tag is not known, so nothing after it can be
            // located and the scan ends here.
            break;
        }
    }
    return 0;
}
