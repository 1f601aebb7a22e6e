/*
 * Builds a list of font faces by reading family and style names out of the files in the font
 * folders, and answers lookups by name from it. The first lookup starts the scan; the list then
 * stays until font_file_list_free, after which a new lookup scans again. A face inside a
 * collection is copied to a temporary file of its own when it is looked up, and the caller is told
 * to delete that file. font_folders_install connects all this to the font manager through its hook
 * table.
 */
#include "text/font_folders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_set>

#include "base/error_codes.h"
#include "core/util.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "platform/os_fonts.h"
#include "runtime/errors.h"
#include "text/font_manager.h"

namespace {

// The list owns its entries. They are appended at the tail, so it keeps the order of the scan.
FontFileEntry* g_list = nullptr;
// Kept apart from g_list so that a scan that found nothing still counts and is not repeated on
// each lookup.
bool g_scanned = false;
std::string g_private_dir;  // the run's own folder for faces written out of collections

// Words are compared whole, so the order of the rows does not matter. Hyphenated spellings need
// rows of their own because words_of splits at spaces only. A style written "Extra Bold" gets
// weight 200: "Extra" has no row and "Bold" has.
const FontStyleName kStyleNames[] = {
    {"Thin", FONT_STYLE_WEIGHT, 0},         {"Extralight", FONT_STYLE_WEIGHT, 40},
    {"Extra-light", FONT_STYLE_WEIGHT, 40}, {"Ultralight", FONT_STYLE_WEIGHT, 40},
    {"Ultra-light", FONT_STYLE_WEIGHT, 40}, {"Light", FONT_STYLE_WEIGHT, 50},
    {"Book", FONT_STYLE_WEIGHT, 75},        {"Normal", FONT_STYLE_WEIGHT, 80},
    {"Regular", FONT_STYLE_WEIGHT, 80},     {"Medium", FONT_STYLE_WEIGHT, 100},
    {"Semibold", FONT_STYLE_WEIGHT, 180},   {"Semi-bold", FONT_STYLE_WEIGHT, 180},
    {"Semi", FONT_STYLE_WEIGHT, 180},       {"Demibold", FONT_STYLE_WEIGHT, 180},
    {"Demi-bold", FONT_STYLE_WEIGHT, 180},  {"Demi", FONT_STYLE_WEIGHT, 180},
    {"Bold", FONT_STYLE_WEIGHT, 200},       {"Extrabold", FONT_STYLE_WEIGHT, 205},
    {"Extra-bold", FONT_STYLE_WEIGHT, 205}, {"Ultrabold", FONT_STYLE_WEIGHT, 205},
    {"Ultra-bold", FONT_STYLE_WEIGHT, 205}, {"Heavy", FONT_STYLE_WEIGHT, 210},
    {"Black", FONT_STYLE_WEIGHT, 210},      {"Extrablack", FONT_STYLE_WEIGHT, 215},
    {"Extra-black", FONT_STYLE_WEIGHT, 215}, {"Ultrablack", FONT_STYLE_WEIGHT, 215},
    {"Ultra-black", FONT_STYLE_WEIGHT, 215}, {"Roman", FONT_STYLE_SLANT, 0},
    {"Italic", FONT_STYLE_SLANT, 100},      {"Oblique", FONT_STYLE_SLANT, 110},
};

// Folds ASCII letters only and does not depend on the locale; other bytes must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The views point into the caller's text and are valid only while it stays unchanged. Leading,
// trailing and repeated spaces give no empty words.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Bounded big-endian reads from a stream; any short read or seek past the end fails.
class Reader {
public:
    explicit Reader(VfsStream* s) : s_(s), size_(vfs_size(s)) {}
    int64_t size() const { return size_; }
    bool bytes(int64_t at, void* out, size_t n)
    {
        // The size of the read is subtracted from the file size instead of being added to the
        // position, so a huge position cannot overflow. In a file of 100 bytes, 4 bytes at 96 pass
        // and 4 bytes at 97 fail.
        if (at < 0 || n > static_cast<uint64_t>(size_) || at > size_ - static_cast<int64_t>(n)) return false;
        if (n == 0) return true;
        if (vfs_seek(s_, at, VFS_SEEK_SET) < 0) return false;
        return vfs_read(s_, out, n) == n;
    }
    bool u16(int64_t at, uint32_t* v)
    {
        uint8_t b[2];
        if (!bytes(at, b, 2)) return false;
        *v = uint32_t{b[0]} << 8 | b[1];
        return true;
    }
    bool u32(int64_t at, uint32_t* v)
    {
        uint8_t b[4];
        if (!bytes(at, b, 4)) return false;
        *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }

private:
    VfsStream* s_;
    int64_t size_;
};

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Closes the stream whichever return leaves the scope, which the scanners with their many early
// exits rely on.
struct StreamCloser {
    VfsStream* s;
    ~StreamCloser()
    {
        if (s) vfs_close(s);
    }
};

const char* private_dir()
{
    // Created at the first extraction and then reused. A failed attempt leaves the string empty,
    // so the next call tries again.
    if (g_private_dir.empty()) {
        char dir[FONT_NAME_SIZE];
        if (!os_temp_directory(nullptr, "glimmerix-fonts.", dir, sizeof dir)) return nullptr;  // mode 0700
        g_private_dir = dir;
    }
    return g_private_dir.c_str();
}

// Whether a name table record's language is taken.
bool language_taken(uint32_t platform, uint32_t language)
{
    // Platforms 1 and 3 number their languages differently: 0 is English on platform 1, while
    // platform 3 has one id for each regional form. Records of other platforms are taken whatever
    // their language.
    static const uint32_t kEnglish[] = {1033, 2057, 3081, 4105, 5129, 6153, 7177, 16393};
    if (platform == 1) return language == 0;
    if (platform == 3) return std::find(std::begin(kEnglish), std::end(kEnglish), language) != std::end(kEnglish);
    return true;
}

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// What one file may make the scan read: faces of a collection (distinct offsets) and
// name records looked at over all its faces. Real collections hold a few dozen faces of
// a few hundred records each.
constexpr size_t kMaxFacesPerFile = 256;
constexpr uint32_t kMaxNameRecordsPerFile = 65536;

// Reads the names of one face; each table is read in one piece. `budget` counts down
// the name records the file may still have looked at (null: no bound).
int read_names_at(Reader& r, std::string* family, std::string* style, int64_t face_offset, int64_t table_base,
                  uint32_t* budget = nullptr)
{
    // Cleared first because the scanners reuse the same two strings for face after face; a failed
    // read must not leave the names of the previous one.
    family->clear();
    style->clear();
    uint8_t head[12];
    if (!r.bytes(face_offset, head, sizeof head)) return 0;
    const uint32_t major = be16(head), minor = be16(head + 2), tables = be16(head + 4);
    // The version tag is compared in two 16-bit halves: 1.0, "OTTO" or "true". A collection header
    // is refused here, so callers must pass the offset of a face.
    const bool sfnt = (major == 0x0001 && minor == 0x0000) || (major == 0x4F54 && minor == 0x544F) ||
                      (major == 0x7472 && minor == 0x7565);
    if (!sfnt) return 0;
    // The table count has 16 bits, so even a broken header cannot ask for more than about 1 MB.
    std::vector<uint8_t> directory(size_t{tables} * 16);
    if (!r.bytes(face_offset + 12, directory.data(), directory.size())) return 0;
    int64_t name_table = -1;
    for (uint32_t i = 0; i < tables && name_table < 0; ++i) {
        const uint8_t* rec = &directory[size_t{i} * 16];
        // Offsets in the directory count from table_base, not from the face: the start of the file
        // for single files and collections, the start of the resource data for a .dfont.
        if (equal_nocase(std::string_view(reinterpret_cast<const char*>(rec), 4), "name"))
            name_table = table_base + be32(rec + 8);
    }
    if (name_table < 0) return 0;
    uint8_t name_head[6];
    if (!r.bytes(name_table, name_head, sizeof name_head)) return 0;
    const uint32_t count = be16(name_head + 2), strings = be16(name_head + 4);
    if (budget) {
        // A face that wants more records than are left is refused before they are read and costs
        // nothing, so a smaller face after it can still be taken.
        if (count > *budget) return 0;
        *budget -= count;
    }
    std::vector<uint8_t> records(size_t{count} * 12);
    if (!r.bytes(name_table + 6, records.data(), records.size())) return 0;
    bool have_family = false, have_style = false;
    // Stops once both names are known. Until then a later accepted record with the same id
    // replaces the earlier one.
    for (uint32_t i = 0; i < count && !(have_family && have_style); ++i) {
        const uint8_t* rec = &records[size_t{i} * 12];  // platform, encoding, language, id, length, offset
        const uint32_t id = be16(rec + 6), length = be16(rec + 8);
        if ((id != 1 && id != 2) || !language_taken(be16(rec), be16(rec + 4))) continue;
        // The length must fit the buffer below; a longer name fails the whole face instead of
        // being cut.
        if (length >= 512) return 0;
        char raw[512];
        if (!r.bytes(name_table + strings + be16(rec + 10), raw, length)) return 0;
        std::string text;
        // Dropping the zero bytes turns 16-bit Latin text into single bytes: 00 41 00 72 becomes
        // "Ar".
        for (uint32_t k = 0; k < length; ++k)
            if (raw[k]) text += raw[k];
        if (id == 1) {
            *family = std::move(text);
            have_family = true;
        } else {
            *style = std::move(text);
            have_style = true;
        }
    }
    // Success means that the table was readable, not that names were found; both strings can still
    // be empty, which is why add_face checks the family.
    return 1;
}

// Adds a face and, for a regular style, the alias under the family alone.
void add_face(const char* path, const std::string& family, const std::string& style, int no_plain_alias, int resource,
              int32_t resource_offset, int32_t resource_size, const std::vector<uint32_t>& offsets, int face_number)
{
    if (family.empty()) return;
    const std::vector<uint8_t> none;
    font_file_add(path, family, style, 0, resource, resource_offset, resource_size, offsets, face_number, none);
    // A family "Sample" with the style "Roman" is listed as "Sample Roman" and again as "Sample",
    // so a lookup by either name finds the file.
    if (!style.empty() && font_style_is_regular(style.c_str()) && !no_plain_alias)
        font_file_add(path, family, "", 0, resource, resource_offset, resource_size, offsets, face_number, none);
}

void scan_bitmap_font(Reader& r, const char* path, const char* file_name)
{
    uint32_t id = 0, count = 0;
    if (!r.u16(0, &id) || (id != 0x0F00 && id != 0x0F02 && id != 0x0F03)) return;
    std::vector<uint8_t> sizes;
    // Files with the id 0x0F03 skip the size list and are entered with the bitmap flag off.
    if (id != 0x0F03) {
        // This read also proves that the file has at least 4 bytes, so the subtraction below
        // cannot go negative.
        if (!r.u16(2, &count)) return;
        // The entries in one piece; a list cut short keeps the sizes it holds.
        std::vector<uint8_t> entries(static_cast<size_t>(std::min<int64_t>(int64_t{count} * 260, r.size() - 4)));
        if (!r.bytes(4, entries.data(), entries.size())) return;
        // Each entry has 260 bytes: a 256-byte name, a 16-bit size and two more bytes. Starting at
        // 256, at + 1 is the low byte of the size. The loop condition drops a last entry whose
        // size field is cut off.
        for (size_t at = 256; at + 2 <= entries.size(); at += 260) {
            const auto size = entries[at + 1];
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
    }
    std::string family = file_name;
    // Cuts off ".font". scan_file lets no name under six characters through, so at least one
    // character remains.
    family.resize(family.size() - 5);
    font_file_add(path, family, "", id != 0x0F03, 0, 0, 0, {}, 0, sizes);
}

// The faces of a collection: each distinct face offset is read once (a repeated offset
// names a face that is listed already), up to kMaxFacesPerFile of them.
void scan_collection(Reader& r, const char* path, int no_plain_alias)
{
    uint8_t head[12];
    if (!r.bytes(0, head, sizeof head) || std::memcmp(head, "ttcf", 4) != 0) return;
    const uint32_t count = be32(head + 8);
    // Every offset takes four bytes of the file: a count beyond that is a broken header.
    if (count > static_cast<uint64_t>(r.size()) / 4) return;
    std::vector<uint8_t> table(size_t{count} * 4);
    if (!r.bytes(12, table.data(), table.size())) return;
    std::vector<uint32_t> offsets(count);
    for (uint32_t i = 0; i < count; ++i) offsets[i] = be32(&table[size_t{i} * 4]);
    std::unordered_set<uint32_t> seen;
    uint32_t budget = kMaxNameRecordsPerFile;
    std::string family, style;
    for (uint32_t i = 0; i < count; ++i) {
        if (seen.count(offsets[i])) continue;
        if (seen.size() >= kMaxFacesPerFile) break;
        // Marked before the names are read, so a face that cannot be read is not tried again under
        // a repeated offset and still counts towards the limit.
        seen.insert(offsets[i]);
        // Tables of a collection are addressed from the start of the file, hence the base of 0.
        // The face number is passed counting from 1, because font_file_add takes 0 for a file that
        // is no collection.
        if (read_names_at(r, &family, &style, offsets[i], 0, &budget))
            add_face(path, family, style, no_plain_alias, 0, 0, 0, offsets, static_cast<int>(i) + 1);
    }
}

void scan_file(const char* path, const char* file_name, int no_plain_alias)
{
    const bool is_font = font_name_has_ending(file_name, ".font"), is_ttc = font_name_has_ending(file_name, ".ttc"),
               is_dfont = font_name_has_ending(file_name, ".dfont");
    const bool is_single = font_name_has_ending(file_name, ".ttf") || font_name_has_ending(file_name, ".otf");
    if (std::strlen(file_name) < 6 || !(is_font || is_ttc || is_dfont || is_single)) return;
    VfsStream* s = vfs_open(path, VFS_READ);
    if (!s) return;
    StreamCloser closer{s};
    Reader r(s);
    std::string family, style;
    if (is_font) {
        scan_bitmap_font(r, path, file_name);
    } else if (is_single) {
        if (read_names_at(r, &family, &style, 0, 0)) add_face(path, family, style, no_plain_alias, 0, 0, 0, {}, 0);
    } else if (is_ttc) {
        scan_collection(r, path, no_plain_alias);
    } else {
        uint32_t budget = kMaxNameRecordsPerFile;
        size_t faces = 0;
        // The file is walked from byte 256 as blocks of a 4-byte length and its data: a block of
        // 1000 bytes at 256 has its data at 260, and the next block starts at 1260. Blocks that
        // are not fonts fail in read_names_at and are stepped over, but they count towards the
        // limit too.
        for (int64_t at = 256; at + 4 <= r.size() && faces < kMaxFacesPerFile; ++faces) {
            uint32_t length = 0;
            if (!r.u32(at, &length)) break;
            const int64_t data = at + 4;
            // The limits keep the casts to int32_t below exact. A block that reaches past the end
            // of the file means the lengths can no longer be followed, so the walk ends and the
            // faces found so far stay listed.
            if (length > INT32_MAX || data > INT32_MAX || data + length > r.size()) break;
            if (read_names_at(r, &family, &style, data, data, &budget))
                add_face(path, family, style, no_plain_alias, 1, static_cast<int32_t>(data),
                         static_cast<int32_t>(length), {}, 0);
            at = data + length;
        }
    }
}

bool entry_matches(const FontFileEntry& e, const char* name, int32_t weight, int32_t slant, int plain_only)
{
    // Bitmap fonts stay in the list for those who walk it, but no lookup returns them.
    if (e.bitmap) return false;
    // plain_only leaves out faces that need an offset or an extraction, so what remains can be
    // opened by its path alone.
    if (plain_only && (e.collection_offset || e.resource_size)) return false;
    // A weight of -1 selects by full name, such as "Sample Bold", and ignores slant; otherwise
    // family, weight and slant must all agree.
    if (weight == -1) return equal_nocase(e.full_name, name);
    return equal_nocase(e.family, name) && e.weight == weight && e.slant == slant;
}

bool copy_path(FontFileMatch* out, const std::string& path)
{
    // A path that does not fit with its terminator is refused, since a shortened one would name a
    // different file.
    if (path.size() >= sizeof out->path) return false;
    std::memcpy(out->path, path.c_str(), path.size() + 1);
    return true;
}

// ---- The hooks of the font manager and the TrueType engine ------------------------------

int hook_find(const char* name, FontFileMatch* out)
{
    return name && out && font_file_find(name, -1, 0, 0, out) ? 1 : 0;
}

int hook_style_is_regular(const char* style) { return font_style_is_regular(style) ? 1 : 0; }

void hook_free_scanned()
{
    font_file_list_free();
    // Every font is closed by now, so the faces written out are gone too.
    if (!g_private_dir.empty()) os_remove_directory(g_private_dir.c_str());
    // Emptied so that a later extraction makes a new folder instead of writing into the removed
    // one.
    g_private_dir.clear();
    os_font_shutdown();
}

}  // namespace

const FontStyleName* font_style_name_lookup(std::string_view word)
{
    for (const FontStyleName& row : kStyleNames)
        if (equal_nocase(row.word, word)) return &row;
    return nullptr;
}

bool font_style_is_regular(const char* style)
{
    if (!style || !*style) return true;
    // The whole style is compared, not its words, so "Book Italic" is not regular. The set differs
    // from kStyleNames, where "Roman" is a slant and "Plain" does not occur.
    for (const char* word : {"regular", "plain", "normal", "book", "roman"})
        if (equal_nocase(style, word)) return true;
    return false;
}

int ttf_read_names(VfsStream* stream, std::string* family, std::string* style, int64_t face_offset)
{
    if (!stream || !family || !style) return 0;
    Reader r(stream);
    // With a table base of 0, face_offset can be 0 for a single font or the offset of a face in a
    // collection. No record budget applies here, unlike in the scan of collections.
    return read_names_at(r, family, style, face_offset, 0);
}

void font_file_add(const char* path, const std::string& family, const std::string& style, int bitmap, int resource,
                   int32_t resource_offset, int32_t resource_size, const std::vector<uint32_t>& collection_offsets,
                   int face_number, const std::vector<uint8_t>& sizes)
{
    auto* e = new (std::nothrow) FontFileEntry;
    if (!e) return;
    e->full_name = family;
    // Appends only the style words that the name lacks, while weight and slant are taken from all
    // of them: the family "Sample Bold" with the style "Bold Italic" becomes "Sample Bold Italic"
    // with weight 200 and slant 100. If two words set the same property, the last one counts.
    for (std::string_view word : words_of(style)) {
        bool present = false;
        // Split anew for each style word, because the append below can move the string's buffer
        // and leave older views dangling.
        for (std::string_view w : words_of(e->full_name)) present = present || equal_nocase(w, word);
        if (!present) e->full_name.append(" ").append(word);
        if (const FontStyleName* row = font_style_name_lookup(word))
            (row->kind == FONT_STYLE_WEIGHT ? e->weight : e->slant) = row->value;
    }
    // Walks the links rather than the entries, so that at the end tail is the place to hang the
    // new entry, also in an empty list. The first face with a given full name wins, whatever kind
    // of file it came from.
    FontFileEntry** tail = &g_list;
    for (; *tail; tail = &(*tail)->next)
        if (equal_nocase((*tail)->full_name, e->full_name)) {
            delete e;
            return;
        }
    e->family = family;
    e->path = path;
    e->bitmap = bitmap ? 1 : 0;
    if (resource) {
        e->resource_offset = resource_offset;
        e->resource_size = resource_size;
    }
    // Turns the face number, counted from 1, into the offset of that face; a number of 0 or one
    // beyond the table leaves the field at its default.
    if (face_number >= 1 && static_cast<size_t>(face_number) <= collection_offsets.size())
        e->collection_offset = static_cast<int32_t>(collection_offsets[static_cast<size_t>(face_number) - 1]);
    e->sizes.assign(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(sizes.size(), 256)));
    *tail = e;
}

int font_scan_dir(const char* folder, int no_plain_alias, int recursive)
{
    VfsLock* lock = vfs_lock(folder, VFS_LOCK_READ);
    if (!lock) {
        set_error_arg_string(folder);
        return ERR_LOCK2;
    }
    OsDir* dir = nullptr;
    // Only the result code matters here. The lock is held already, so it must be released before
    // the error is returned.
    if (const int rc = vfs_dir_handle(lock, &dir); rc != 0) {
        vfs_unlock(lock);
        return rc;
    }
    std::vector<std::string> subfolders;
    const char* name = nullptr;
    int32_t is_directory = 0;
    FileInfo info{};
    while (vfs_examine_next(lock, nullptr, &name, &is_directory, &info)) {
        char path[FONT_NAME_SIZE];
        // The folder is copied afresh for each name because path_add_part extends the buffer in
        // place. A name that does not fit is skipped.
        std::snprintf(path, sizeof path, "%s", folder);
        if (!path_add_part(path, name, sizeof path)) continue;
        if (is_directory) {
            if (recursive) subfolders.emplace_back(path);
            continue;
        }
        scan_file(path, name, no_plain_alias);
    }
    vfs_unlock(lock);
    // Subfolders are visited after the unlock, so a deep tree does not pile up locks. Their errors
    // are dropped, and one unreadable subfolder does not stop the others.
    for (const std::string& sub : subfolders) font_scan_dir(sub.c_str(), no_plain_alias, recursive);
    return 0;
}

void font_scan_folder(int no_plain_alias)
{
    // Only the first call scans, so its no_plain_alias holds for the life of the list; a later
    // call with another value changes nothing.
    if (g_scanned) return;
    g_scanned = true;
    // The order of the three sources sets their priority, since font_file_add drops a face whose
    // full name is listed already: the font paths come first, then the system's files, then
    // "Fonts". A folder that cannot be locked is passed over.
    for (const std::string& folder : font_paths()) font_scan_dir(folder.c_str(), no_plain_alias, 0);
    // The system's and the user's fonts are the files the system's font list knows,
    // wherever they lie in its folders.
    os_font_files(
        [](const char* path, void* context) {
            const char* slash = std::strrchr(path, '/');
            scan_file(path, slash ? slash + 1 : path, *static_cast<int*>(context));
        },
        &no_plain_alias);
    font_scan_dir("Fonts", no_plain_alias, 0);
}

bool font_file_find(const char* name, int32_t weight, int32_t slant, int plain_only, FontFileMatch* out)
{
    if (!name || !out) return false;
    *out = FontFileMatch{};
    font_scan_folder(0);
    for (const FontFileEntry* e = g_list; e; e = e->next) {
        if (!entry_matches(*e, name, weight, slant, plain_only)) continue;
        if (e->resource_size) {
            out->offset = e->resource_offset;
            out->size = e->resource_size;
            return copy_path(out, e->path);
        }
        // An offset of 0 can stand for "no collection" because the collection's own header lies
        // there, so no face can start at 0.
        if (e->collection_offset) {
            std::string temp;
            // A failed extraction ends the lookup; entries further down the list are not tried.
            if (!font_collection_extract(e->path.c_str(), e->collection_offset, &temp)) return false;
            if (!copy_path(out, temp)) {
                // The caller never learns this path, so the file has to be removed here.
                os_remove_file(temp.c_str());
                return false;
            }
            out->temporary = 1;
            return true;
        }
        // Offset and size stay 0 from the reset above, which stands for the whole file.
        return copy_path(out, e->path);
    }
    return false;
}

const FontFileEntry* font_file_list() { return g_list; }

void font_file_list_free()
{
    // The successor is read before the entry is deleted. Pointers obtained from font_file_list are
    // invalid from here on.
    for (FontFileEntry* e = g_list; e;) {
        FontFileEntry* next = e->next;
        delete e;
        e = next;
    }
    g_list = nullptr;
    g_scanned = false;
}

bool font_collection_face_offset(const char* path, int32_t index, int64_t* offset)
{
    VfsStream* s = vfs_open(path, VFS_READ);
    if (!s) return false;
    StreamCloser closer{s};
    Reader r(s);
    char tag[4];
    uint32_t count = 0, at = 0;
    // The index counts from 0, unlike the face numbers of the scan: index 2 is read at 12 + 2 x 4
    // = 20. The count is read before the index is compared with it, so the order of these tests
    // matters.
    if (index < 0 || !r.bytes(0, tag, 4) || std::memcmp(tag, "ttcf", 4) != 0 || !r.u32(8, &count) ||
        static_cast<uint32_t>(index) >= count || !r.u32(12 + int64_t{index} * 4, &at))
        return false;
    *offset = at;
    return true;
}

bool font_collection_extract(const char* path, int64_t face_offset, std::string* temp_path)
{
    VfsStream* in = vfs_open(path, VFS_READ);
    if (!in) return false;
    StreamCloser in_closer{in};
    Reader r(in);
    uint32_t tables = 0;
    if (!r.u16(face_offset + 4, &tables) || tables == 0) return false;
    // A 12-byte header and 16 bytes per table: a face with 10 tables has a directory of 172 bytes.
    const size_t directory_size = 12 + size_t{tables} * 16;
    std::vector<uint8_t> directory(directory_size);
    if (!r.bytes(face_offset, directory.data(), directory_size)) return false;
    // The tables of one face never overlap, so together they fit in the file; a
    // directory claiming more is broken (and would make a huge file).
    int64_t total = 0;
    for (uint32_t i = 0; i < tables; ++i) {
        const uint8_t* rec = &directory[12 + size_t{i} * 16];
        const int64_t offset = int64_t{rec[8]} << 24 | rec[9] << 16 | rec[10] << 8 | rec[11];
        const int64_t length = int64_t{rec[12]} << 24 | rec[13] << 16 | rec[14] << 8 | rec[15];
        if (offset + length > r.size()) return false;
        total += length;
    }
    if (total > r.size()) return false;
    const char* dir = private_dir();
    char name[FONT_NAME_SIZE];
    if (!dir || !os_temp_file_ending(dir, "face.", ".ttf", name, sizeof name)) return false;  // mkstemps
    VfsStream* out = vfs_open(name, VFS_WRITE);
    bool ok = out != nullptr;
    // Written with the old offsets just to take up its place; it is written again at the end, when
    // the new positions are known.
    ok = ok && vfs_write(out, directory.data(), directory_size) == directory_size;
    int64_t position = static_cast<int64_t>(directory_size);
    std::vector<uint8_t> buffer(65536);
    for (uint32_t i = 0; ok && i < tables; ++i) {
        uint8_t* rec = &directory[12 + size_t{i} * 16];
        // Offset and length are taken before put_be32 overwrites the offset in the same record.
        // The other fields of the record are copied as they are.
        const int64_t offset = int64_t{rec[8]} << 24 | rec[9] << 16 | rec[10] << 8 | rec[11];
        int64_t left = int64_t{rec[12]} << 24 | rec[13] << 16 | rec[14] << 8 | rec[15];
        put_be32(rec + 8, static_cast<uint32_t>(position));
        for (int64_t from = offset; ok && left > 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
            ok = r.bytes(from, buffer.data(), n) && vfs_write(out, buffer.data(), n) == n;
            from += static_cast<int64_t>(n);
            left -= static_cast<int64_t>(n);
            position += static_cast<int64_t>(n);
        }
        // Each table starts on a four-byte boundary, as the format wants.
        static const uint8_t kZeros[3] = {};
        // With two tables the directory ends at 44, where the first table starts. If that has 10
        // bytes it ends at 54, 2 zero bytes follow, and the second starts at 56. The length in the
        // directory does not include the padding.
        const size_t pad = static_cast<size_t>((4 - position % 4) % 4);
        ok = ok && (pad == 0 || vfs_write(out, kZeros, pad) == pad);
        position += static_cast<int64_t>(pad);
    }
    ok = ok && vfs_seek(out, 0, VFS_SEEK_SET) >= 0 && vfs_write(out, directory.data(), directory_size) == directory_size;
    // vfs_close stands before ok so that the stream is closed even after a failed write, and a
    // failed flush still makes the extraction fail.
    if (out) ok = vfs_close(out) != 0 && ok;  // 1: closed and flushed
    if (!ok) {
        // A half-written face must not stay behind, as the caller gets no path to delete it by.
        os_remove_file(name);
        return false;
    }
    *temp_path = name;
    return true;
}

void font_folders_install()
{
    // Only sets the pointers; no folder is read until the first lookup.
    g_font_folder_hooks.find = hook_find;
    g_font_folder_hooks.style_is_regular = hook_style_is_regular;
    g_font_folder_hooks.free_scanned = hook_free_scanned;
}
