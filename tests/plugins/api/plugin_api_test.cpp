// Host-side services of the plugin table that the probe plugin cannot reach from a
// script run: large files, the adapter feature mask, file-type lists, name building,
// the internal-value tags and the time records.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "files/vfs_names.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"

namespace {

// Calls slots of the plugin service table straight from the host and checks results, output
// records and ownership. The file tests work on temporary files that remove themselves, and the
// adapter tests use a local PluginInfo in place of a loaded plugin. The last test swaps whole
// sub-tables in and out, so tables are looked up anew through this helper after each change.
// Global state that a test changes, such as the active adapter, is put back before it ends, as the
// tests share one process.
const PluginApi* api() { return plugin_api_table(); }

// Creates an empty file with a unique name, keeps only its path and deletes it at the end of the
// scope. mkstemp writes the final name into its argument, hence the local array.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        char tmpl[] = "/tmp/gx_plugin_api_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
    }
    ~ScratchFile() { unlink(path.c_str()); }
};

TEST(PluginApiFiles, StatRecordsCarryTheFull64BitSize) {
    ScratchFile f;
    // The size is 5368709243 bytes. Cut to 32 bits it would read 1073741947, so a narrow field
    // anywhere on the way would show.
    const int64_t size = 5LL * 1024 * 1024 * 1024 + 123;  // sparse: no disk space used
    ASSERT_EQ(truncate(f.path.c_str(), size), 0);
    PluginStat st;
    // The pattern makes bytes that the call does not write recognisable afterwards.
    std::memset(&st, 0xAB, sizeof st);
    ASSERT_EQ(api()->crt->stat_(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.size, size);
    EXPECT_EQ(st.flags & PLUGIN_STAT_DIRECTORY, 0u);
    EXPECT_EQ(st.untouched[0], 0xAB);  // the first 8 bytes are the plugin's
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PluginStat fst{};
    EXPECT_EQ(api()->crt->fstat_(fd, &fst), 0);
    close(fd);
    EXPECT_EQ(fst.size, size);
    PluginFileInfo info{};
    ASSERT_EQ(api()->dos->api_stat_name(f.path.c_str(), 2, &info), 1);
    EXPECT_EQ(info.size, size);
    EXPECT_STREQ(api()->dos->path_file_part(info.path), api()->dos->path_file_part(f.path.c_str()));
    api()->sys->api_free(info.path);  // flag 2: copies for the plugin
    api()->sys->api_free(info.comment);
    PluginStat dir{};
    ASSERT_EQ(api()->crt->stat_("/tmp", &dir), 0);
    EXPECT_NE(dir.flags & PLUGIN_STAT_DIRECTORY, 0u);
    EXPECT_EQ(api()->crt->stat_("/nonexistent/x", &dir), -1);
}

// A description must give either a container file or data in memory, not both, and needs an
// extension. A refused one leaves the buffer alone; an accepted file window can be parsed back
// into its parts.
TEST(PluginApiFiles, MemoryFileNames) {
    const DosApi* d = api()->dos;
    char buffer[512];
    struct Case {
        PluginMemoryFileDesc desc;
        int result;
    };
    static const char data[] = "bytes";
    const Case cases[] = {
        {{"/tmp/container.bin", data, "png", 0, 5}, 0},  // both given
        {{nullptr, nullptr, "png", 0, 5}, 0},            // neither
        {{"/tmp/container.bin", nullptr, nullptr, 0, 5}, 0},  // no extension
        {{"/tmp/container.bin", nullptr, "png", 100, 5}, 1},
        {{nullptr, data, "png", 0, 5}, 1},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a name left by an earlier success cannot pass for an
        // untouched buffer.
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(d->api_memory_file_name(buffer, sizeof buffer, &c.desc), c.result);
        if (!c.result) {
            EXPECT_STREQ(buffer, "untouched");
        }
    }
    PluginMemoryFileDesc chunk = {"/tmp/container.bin", nullptr, "png", 100, 5};
    ASSERT_EQ(d->api_memory_file_name(buffer, sizeof buffer, &chunk), 1);
    char container[256];
    int64_t offset = 0, size = 0;
    // The generated name has to carry the container, the offset 100 and the size 5, since the
    // parser gets nothing else.
    ASSERT_NE(d->api_parse_linked_name(buffer, container, sizeof container, &offset, &size), 0);
    EXPECT_STREQ(container, "/tmp/container.bin");
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(vfs_file_part(buffer), "foo.png");
}

// The last argument decides what the second one is: 0 means the path of a file to copy a window
// from, 1 means the bytes themselves.
TEST(PluginApiFiles, LinkFileDataCopiesBytesOrAWindow) {
    ScratchFile src, dst;
    {
        FILE* f = std::fopen(src.path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789", f);
        // Closing writes out the buffered text, which the copy below has to find in the file.
        std::fclose(f);
    }
    const DosApi* d = api()->dos;
    // Gives an empty string if the file cannot be opened, so the comparison fails instead of the
    // helper.
    auto read_all = [](const std::string& p) {
        std::string s;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return s;
        char b[64];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        std::fclose(f);
        return s;
    };
    // Four bytes from offset 3 of 0123456789 are 3456.
    EXPECT_EQ(d->api_link_file_data(dst.path.c_str(), src.path.c_str(), 3, 4, 0), 0);
    EXPECT_EQ(read_all(dst.path), "3456");
    EXPECT_EQ(d->api_link_file_data(dst.path.c_str(), "abc", 0, 3, 1), 0);
    // The file held four bytes before. Had it not been shortened, the old 6 would still follow
    // abc.
    EXPECT_EQ(read_all(dst.path), "abc");
    EXPECT_NE(d->api_link_file_data("/nonexistent/dir/x", "abc", 0, 3, 1), 0);
}

TEST(PluginApiAdapter, CapsMaskGrantsOnlyWhatTheAdapterHas) {
    PluginInfo info{};
    EXPECT_EQ(adapter_caps_mask(0xFFFF), 0u);  // no adapter
    // The mask is computed from this global adapter. It points to a local record, so it must be
    // reset before the test returns.
    g_active_display_adapter = &info;
    struct Case {
        uint32_t features, flags, requested, granted;
    };
    // The second row asks for everything and gets 0x6FC. The third asks for the other low twelve
    // bits, 0x903, and gets nothing. In the fourth, flag 0x02 alone grants 0x20 but not 0x08.
    const Case cases[] = {
        {0x01, 0x10, 0x0F, 0x0C},
        {0x3F, 0x12, 0xFFFF, 0x8 | 0x20 | 0x4 | 0x10 | 0x40 | 0x80 | 0x200 | 0x400},
        {0x3F, 0x12, 0x1 | 0x2 | 0x100 | 0x800, 0},  // bits with no meaning are never granted
        {0x00, 0x02, 0x28, 0x20},
        {0x20, 0x00, 0x400, 0x400},
        {0x40, 0x10, 0x0F, 0x0A},  // the fading feature answers the crossfade's 0x02
        {0x3F, 0x10, 0x02, 0},
    };
    for (const Case& c : cases) {
        info.display_features = c.features;
        info.display_flags = c.flags;
        EXPECT_EQ(adapter_caps_mask(c.requested), c.granted) << std::hex << c.requested;
    }
    g_active_display_adapter = nullptr;
}

// Entries form a linked list in registration order, whether they come through the service slot or
// the host function.
TEST(PluginApiAdapter, FileTypesAppendInOrderWithTheirOwnStrings) {
    PluginInfo info{};
    std::string name = "Image";
    ASSERT_EQ(api()->sys->api_register_file_type(&info, FILETYPE_IMAGE, name.c_str(), "image/x", "a|b", 5,
                                                 FILETYPEFLAGS_SAVE | FILETYPEFLAGS_ALPHA),
              1);
    ASSERT_EQ(register_file_type(&info, FILETYPE_FONT, "Font", nullptr, "ttf", 9, 0), 1);
    name = "changed";  // the entry keeps its own copy
    auto* first = static_cast<PluginFileType*>(info.file_types);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_STREQ(first->name, "Image");
    EXPECT_STREQ(first->mime_type, "image/x");
    EXPECT_EQ(first->format_id, 5);
    EXPECT_EQ(first->next->type, uint32_t(FILETYPE_FONT));
    EXPECT_EQ(first->next->mime_type, nullptr);
    EXPECT_EQ(first->next->format_id, 0);  // kept only with FILETYPEFLAGS_SAVE
    // Frees the list and also clears the pointer in the record, so no dangling list remains.
    plugin_file_types_free(&info);
    EXPECT_EQ(info.file_types, nullptr);
}

// Each tag value is the address where the answer goes, and the result counts the tags answered.
// Tags 26, 25 and 46 make 3; the unknown 99 is skipped without ending the list.
TEST(PluginApiSys, InternalTagsAnswerOnlyKnownTags) {
    const SysApi* s = api()->sys;
    char* title = nullptr;
    // Starts as a non-null pointer, so finding null later proves that the call wrote it.
    void* cleared = &title;
    double scale = 0;
    PluginTagItem tags[] = {{26, 0, reinterpret_cast<intptr_t>(&title)},
                            {99, 0, 0},
                            {25, 0, reinterpret_cast<intptr_t>(&cleared)},
                            {46, 0, reinterpret_cast<intptr_t>(&scale)},
                            {0, 0, 0}};
    EXPECT_EQ(s->api_get_internal(tags), 3);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(cleared, nullptr);
    EXPECT_EQ(scale, 1.0);
    PluginTagItem only_unknown[] = {{26, 0, reinterpret_cast<intptr_t>(&title)}, {99, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(s->api_get_internal(only_unknown), 1);
    EXPECT_EQ(s->api_get_internal(nullptr), 0);
}

TEST(PluginApiCrt, TimeRecordsAndNotProvidedSlots) {
    const CrtApi* c = api()->crt;
    PluginTm tm{};
    tm.size = sizeof tm;
    // Years count from 1900, so 126 is 2026, and months count from 0.
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 32;  // normalised to 1 February
    tm.tm_hour = 12;
    // A negative value leaves it to mktime to work out whether summer time applies.
    tm.tm_isdst = -1;
    tm.reserved1 = 7;
    // The record is corrected in place, so the checks below and strftime_ use the normalised date.
    int64_t t = c->mktime_(&tm);
    EXPECT_GT(t, 0);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.reserved1, 0);
    EXPECT_EQ(tm.size, sizeof tm);
    char buffer[64];
    // The length is that of 2026-02-01, without the closing zero byte.
    EXPECT_EQ(c->strftime_(buffer, sizeof buffer, "%Y-%m-%d", &tm), 10u);
    EXPECT_STREQ(buffer, "2026-02-01");
    EXPECT_EQ(c->strftime_(buffer, sizeof buffer, "%Y", nullptr), 0u);
    EXPECT_EQ(c->asctime_(nullptr), nullptr);
    double out = 0;
    // The difference is both returned and stored through the pointer.
    EXPECT_EQ(c->difftime_(10, 4, &out), 6.0);
    EXPECT_EQ(out, 6.0);
    // Capturing has to begin before the next two calls, as their printed messages are part of what
    // is checked.
    testing::internal::CaptureStdout();
    va_list none{};
    EXPECT_EQ(c->vsscanf_("1", "%d", none), 0);
    EXPECT_EQ(c->gettimeofday_(nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "*** vsscanf() not supported on this platform ***\n"
              "*** gettimeofday() not supported on this platform ***\n");
}

}  // namespace

namespace {

// Installs `mine` through `set`, checks that the service table a plugin is handed
// now holds it, then that null brings back the table that was there before.
template <typename T>
void check_installer(const char* what, void (*set)(const T*), const T* PluginApi::*field, const T* mine,
                     const std::function<void()>& while_installed) {
    SCOPED_TRACE(what);
    // The member pointer selects the sub-table, so one helper serves tables of different types.
    const T* before = api()->*field;
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before, mine);
    set(mine);
    // The addresses are compared: the service table refers to the caller's own table, which
    // therefore has to live until null is set.
    EXPECT_EQ(api()->*field, mine);
    while_installed();
    set(nullptr);
    EXPECT_EQ(api()->*field, before);
}

// The replacement functions are lambdas stored as plain function pointers, which cannot capture
// anything, so they count their calls in a global.
int g_installed_calls = 0;

}  // namespace

TEST(PluginApiServices, InstalledTablesReachPluginsAndNullRestoresTheDefaults) {
    // Starting from a copy of the current table keeps the other slots filled; only the one under
    // test is replaced.
    GfxApi gfx = *api()->gfx;
    gfx.api_load_image = [](const char*, int* w, int*, int*) { ++g_installed_calls; *w = 7; return 1; };
    check_installer<GfxApi>("gfx", plugin_api_set_gfx, &PluginApi::gfx, &gfx, [] {
        int w = 0, h = 0, a = 0;
        EXPECT_EQ(api()->gfx->api_load_image("x.png", &w, &h, &a), 1);
        EXPECT_EQ(w, 7);
    });
    // Non-zero start values show that the default slot itself sets the width to 0.
    int w = 1, h = 1, a = 1;
    EXPECT_EQ(api()->gfx->api_load_image("x.png", &w, &h, &a), 0) << "the default reports no graphics engine";
    EXPECT_EQ(w, 0);

    AudioApi audio = *api()->audio;
    // Returns the raised counter, which is above 0, while the default returns 0; the result alone
    // tells which one was called.
    audio.sound_register_adapter = [](PluginInfo*, uint32_t, PluginTagItem*) { return ++g_installed_calls; };
    check_installer<AudioApi>("audio", plugin_api_set_audio, &PluginApi::audio, &audio,
                              [] { EXPECT_GT(api()->audio->sound_register_adapter(nullptr, 0, nullptr), 0); });
    EXPECT_EQ(api()->audio->sound_register_adapter(nullptr, 0, nullptr), 0);

    RequesterApi requester = *api()->requester;
    requester.api_system_request = [](const char*, const char*, const char*) { return ++g_installed_calls; };
    check_installer<RequesterApi>("requester", plugin_api_set_requester, &PluginApi::requester, &requester,
                                  [] { EXPECT_GT(api()->requester->api_system_request("t", "x", "OK"), 0); });
    EXPECT_EQ(api()->requester->api_system_request("t", "x", "OK"), 0);

    FontApi font = *api()->font;
    font.font_file_find = [](const char*, char* buffer, size_t) { buffer[0] = 'f'; buffer[1] = 0; return 1; };
    check_installer<FontApi>("font", plugin_api_set_font, &PluginApi::font, &font, [] {
        char buffer[8] = "";
        EXPECT_EQ(api()->font->font_file_find("Sans", buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, "f");
    });
    // The buffer starts non-empty, so an empty string afterwards shows that the failed search
    // cleared it.
    char buffer[8] = "x";
    EXPECT_EQ(api()->font->font_file_find("Sans", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    // The library exports and the font data: a copy installed is the copy plugins see.
    FreeTypeApi freetype = *api()->freetype;
    // The copy is unchanged, so there is no behaviour to tell apart; the address checks in the
    // helper are the whole test.
    check_installer<FreeTypeApi>("freetype", plugin_api_set_freetype, &PluginApi::freetype, &freetype, [] {});
    FontDataApi fontdata = *api()->fontdata;
    fontdata.vera_sans_size = 1;
    check_installer<FontDataApi>("fontdata", plugin_api_set_fontdata, &PluginApi::fontdata, &fontdata,
                                 [] { EXPECT_EQ(api()->fontdata->vera_sans_size, 1u); });
    EXPECT_EQ(api()->fontdata->vera_sans_size, 65932u);
    JpegApi jpeg = *api()->jpeg;
    check_installer<JpegApi>("jpeg", plugin_api_set_jpeg, &PluginApi::jpeg, &jpeg, [] {});
    // The gfx, audio and requester replacements each raise the counter at least once; the font one
    // does not count.
    EXPECT_GE(g_installed_calls, 3);
}
