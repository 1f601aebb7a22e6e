// The start-up run of declared resources, the applet's labels and constants, and the
// display declarations with their overrides.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/applet_reader.h"
#include "startup/applet_resources.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "startup/run_state.h"
#include "tests/files/vfs/applet_builder.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"
#include "vm/vm_state.h"

namespace {

// Runs applet_run_preprocessor() on entries built in memory and checks what reaches the creators,
// the script commands, stdout and the returned error code. The first fixture opens a VM for each
// test and has creator calls noted in g_created; the second adds recording commands to that VM,
// whose calls land in g_calls, while plugin requests go to g_required. The declared list, the
// creators and these records are global, so whatever a test counts has to be cleared before the
// run it belongs to. A successful run empties the declared entries, so a second run has to declare
// its own again.
struct Created {
    int32_t type, id;
    std::string file;
};
std::vector<Created> g_created;

// Creator that notes the request and succeeds, except for id 99, which fails with ERR_READFILE.
// The note is taken before the result is chosen, so a failing request is counted as well.
int record_creation(VMState*, const ResourceRequest& r) {
    g_created.push_back({r.entry.type, r.entry.id, r.file_name});
    return r.entry.id == 99 ? ERR_READFILE : 0;
}

class StartupResources : public ::testing::Test {
protected:
    void SetUp() override {
        vm_ = vm_open();
        ASSERT_NE(vm_, nullptr);
        applet_declared_reset();
        g_created.clear();
        rs_.quiet = 1;
    }
    void TearDown() override {
        // Creators are registered without a VM, so closing it does not drop them; one left behind
        // would take the entries of a later test in place of the command.
        for (int t = 0; t < RES_TYPE_COUNT; ++t) applet_register_creator(t, nullptr);
        applet_declared_reset();
        vm_close(vm_);
    }
    // Sets has_name even when the name is empty, so a test of a nameless entry has to clear the
    // flag itself.
    static AppletEntry entry(int32_t type, int32_t id, const char* name) {
        AppletEntry e;
        e.type = type;
        e.id = id;
        e.name = name;
        e.has_name = true;
        e.value = -1;
        return e;
    }
    // The message of an error code of the run.
    std::string error_text(int rc) {
        char message[512];
        const char* name = nullptr;
        int line = 0;
        get_error_text(vm_, rc, message, sizeof message, &name, &line);
        return message;
    }
    VMState* vm_ = nullptr;
    RunState rs_;
    AppletSettings as_;
};

TEST_F(StartupResources, AppletLabelsAndConstantsAreRegistered) {
    // Two labels, Start at 5 and OnKeyDownAll at 17, then two constants, Answer as the number 42
    // and greeting as the text hello. The be32 2 has to match the number of label pairs after it.
    std::vector<uint8_t> bytes = build_applet(
        "GXA u8 10 u8 10 u8 0 "
        "u8 9 be32 2 be32 5 cstr \"Start\" be32 17 cstr \"OnKeyDownAll\" "
        "u8 31 cstr \"Answer\" u8 0 double 42 cstr \"greeting\" u8 1 cstr \"hello\" cstr \"\" "
        "u8 1 code end",
        {});
    AppletData data;
    ASSERT_EQ(applet_read_memory(bytes.data(), bytes.size(), "t.gxa", &data), 0);
    // applet_register_names() is given only the VM, so it depends on the parsed data having been
    // handed over here first.
    applet_keep_data(std::move(data));
    ASSERT_EQ(applet_register_names(vm_), 0);
    // The labels were written as Start and OnKeyDownAll; a lower-case and an upper-case spelling
    // both find them, so the lookup ignores case.
    EXPECT_EQ(vm_find_label(vm_, "start"), 5);
    EXPECT_EQ(vm_find_label(vm_, "ONKEYDOWNALL"), 17);
    EXPECT_EQ(vm_find_label(vm_, "missing"), -1);
    const char* text = nullptr;
    double number = 0;
    ASSERT_TRUE(vm_find_constant(vm_, "answer", &text, &number));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 42);
    ASSERT_TRUE(vm_find_constant(vm_, "greeting", &text, &number));
    EXPECT_STREQ(text, "hello");
}

TEST_F(StartupResources, EntriesRunInOrderThroughTheirCreators) {
    // RES_WARNING gets no creator because the run prints it itself, which is why four entries
    // leave only three records.
    applet_register_creator(RES_FILE, record_creation);
    applet_register_creator(RES_BRUSH, record_creation);
    auto& d = applet_declared();
    d.entries.push_back(entry(RES_FILE, 1, "a.txt"));
    d.entries.push_back(entry(RES_WARNING, 0, "(s.gxs: 2): careful"));
    d.entries.push_back(entry(RES_BRUSH, 2, "b.png"));
    AppletEntry linked = entry(RES_FILE, 3, "c.txt");
    // Places the data as 20 bytes at offset 100 inside the container. The creator must get a name
    // that leads to those bytes, not the plain c.txt.
    linked.linked = true;
    linked.data_offset = 100;
    linked.data_size = 20;
    linked.container = "/x/app.gxa";
    d.entries.push_back(linked);
    testing::internal::CaptureStdout();
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    // The capture ends before the first ASSERT, because a failing ASSERT returns at once and would
    // leave stdout captured.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(g_created.size(), 3u);
    EXPECT_EQ(g_created[0].file, "a.txt");
    EXPECT_EQ(g_created[1].type, RES_BRUSH);
    // linked data is opened by the chunk name of its bytes in the container
    EXPECT_NE(g_created[2].file.find(":::chunk"), std::string::npos) << g_created[2].file;
    EXPECT_NE(g_created[2].file, "c.txt");
    EXPECT_EQ(out, "*** WARNING (s.gxs: 2): careful ***\n");
    EXPECT_TRUE(applet_declared().entries.empty());  // freed after the run
}

TEST_F(StartupResources, FailuresStopTheRun) {
    applet_register_creator(RES_FILE, record_creation);
    auto& d = applet_declared();
    // Id 99 makes record_creation() fail. Its code must come back unchanged and the second entry
    // must not reach the creator, so one record is expected, not two.
    d.entries.push_back(entry(RES_FILE, 99, "fails.txt"));
    d.entries.push_back(entry(RES_FILE, 2, "never.txt"));
    EXPECT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), ERR_READFILE);
    EXPECT_EQ(g_created.size(), 1u);

    // a type whose library is missing is reported, never passed over
    applet_declared_reset();
    // RES_SAMPLE has neither a creator nor a command here; the message has to name the command
    // that the program lacks.
    applet_declared().entries.push_back(entry(RES_SAMPLE, 4, "beep.wav"));
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    ASSERT_NE(rc, 0);
    EXPECT_NE(error_text(rc).find("LoadSample"), std::string::npos) << error_text(rc);

    // an applet's plugin requirement with no plugin layer to meet it fails
    applet_declared_reset();
    applet_declared().from_applet = true;
    applet_declared().entries.push_back(entry(RES_REQUIRE, 0, "someplugin"));
    EXPECT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), ERR_FINDPLUGIN);
}

TEST_F(StartupResources, DisplayOneGetsOverrides) {
    auto& d = applet_declared();
    // These values describe display 1 without an entry of its own. The 800 comes out as scrwidth,
    // while the field width keeps its default of 640.
    d.legacy.mode = 2;
    d.legacy.width = 800;
    AppletEntry second;
    second.type = RES_DISPLAY;
    second.id = 2;
    d.entries.push_back(second);
    // Command-line values: 600 must land in scrheight next to the declared 800, and bit 0x10 must
    // be joined with 0x400 in the flags, giving 0x410.
    as_.overrides.scr_height = 600;
    as_.display_flags = 0x10;
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    const std::vector<AppletEntry>& displays = applet_display_decls();
    ASSERT_EQ(displays.size(), 2u);
    const AppletEntry* one = displays[0].id == 1 ? &displays[0] : &displays[1];
    const AppletEntry* two = displays[0].id == 1 ? &displays[1] : &displays[0];
    EXPECT_EQ(one->field("width"), 640);
    EXPECT_EQ(one->field("mode"), 2);
    EXPECT_EQ(one->field("scrwidth"), 800);
    EXPECT_EQ(one->field("scrheight"), 600);
    EXPECT_EQ(one->field("flags") & 0x410, 0x410);  // active, plus the command-line switch
    // The second argument of field() is the answer for an absent field; -7 is no possible height,
    // so getting it back shows that the field was not added.
    EXPECT_EQ(two->field("scrheight", -7), -7);  // only display 1 without ALLDISPLAYS

    // locked display settings keep the command line out
    applet_declared_reset();
    // as_ still holds the height 600 from above, so the -7 below is the work of the lock and not
    // of a missing override.
    applet_declared().locked_display = true;
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    ASSERT_EQ(applet_display_decls().size(), 1u);
    EXPECT_EQ(applet_display_decls()[0].field("scrheight", -7), -7);
}

// ---- stand-in script commands: each call is recorded with its arguments ----

struct Call {
    std::string command;
    std::vector<std::string> args;          // scalars as text, tables as "<table>"
    std::map<std::string, std::string> opt;  // the last table argument, flattened
};
std::vector<Call> g_calls;

// Turns a VM value into text that can be compared. %.14g prints whole numbers without a decimal
// point, so 640 gives "640"; tables, pointers and other kinds become a fixed mark.
std::string text_of(VMState* L, int idx) {
    if (vm_is_number(L, idx)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14g", vm_to_number(L, idx));
        return buf;
    }
    // Built with the length, so a string with a zero byte inside stays whole.
    if (vm_is_string(L, idx)) return std::string(vm_to_string(L, idx), vm_string_length(L, idx));
    if (vm_is_table(L, idx)) return "<table>";
    if (vm_type(L, idx) == VT_POINTER) return "<pointer>";
    return "<other>";
}

// The command name is a template argument because a VMCFunction receives only the VM: each name
// yields a plain function of its own that knows what to record.
template <const char* Name>
int stand_in(VMState* L) {
    Call c{Name, {}, {}};
    int n = vm_get_top(L);
    for (int i = 1; i <= n; ++i) {
        c.args.push_back(text_of(L, i));
        if (!vm_is_table(L, i)) continue;
        c.opt.clear();
        // The walk starts from a nil key. vm_next() leaves the key at -2 and the value at -1, and
        // only the value is popped, since the key is needed to find the next pair. The index i
        // counts from the bottom, so it stays right while the stack grows.
        vm_push_nil(L);
        while (vm_next(L, i)) {
            c.opt[text_of(L, -2)] = text_of(L, -1);
            vm_pop(L, 1);
        }
    }
    // Leaves a mark in the output, so a test can see the order of display calls and printed lines.
    if (std::string(Name) == "CreateDisplay") console_printf("[display %s]\n", c.args[0].c_str());
    g_calls.push_back(std::move(c));
    return 0;
}

constexpr char kCreateDisplay[] = "CreateDisplay";
constexpr char kLoadBrush[] = "LoadBrush";
constexpr char kLoadAnim[] = "LoadAnim";
constexpr char kOpenCatalog[] = "OpenCatalog";

// The key is pushed first and the value second, since vm_raw_set() takes the pair from the stack.
// Commands are stored under their lower-case names.
void register_command(VMState* vm, const char* lower_name, VMCFunction fn) {
    vm_push_string(vm, lower_name);
    vm_push_cfunction(vm, fn);
    vm_raw_set(vm, VM_GLOBALS_INDEX);
}

// Another command that a test needs, such as loadbgpic, has to be registered in the test itself,
// or the run fails on the entry.
class StartupCommands : public StartupResources {
protected:
    void SetUp() override {
        StartupResources::SetUp();
        g_calls.clear();
        register_command(vm_, "createdisplay", stand_in<kCreateDisplay>);
        register_command(vm_, "loadbrush", stand_in<kLoadBrush>);
        register_command(vm_, "loadanim", stand_in<kLoadAnim>);
        register_command(vm_, "opencatalog", stand_in<kOpenCatalog>);
    }
    void TearDown() override {
        // The requirer is global like the creators; left set, it would answer the plugin entries
        // of later tests.
        applet_set_plugin_requirer(nullptr);
        StartupResources::TearDown();
    }
    // The pointers lead into g_calls and hold only until it is cleared or grows, so ask again
    // after each run.
    std::vector<const Call*> calls_of(const char* command) {
        std::vector<const Call*> out;
        for (const Call& c : g_calls)
            if (c.command == command) out.push_back(&c);
        return out;
    }
};

TEST_F(StartupCommands, AppletWithoutDeclarationsGetsDefaultDisplayOne) {
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    auto displays = calls_of("CreateDisplay");
    ASSERT_EQ(displays.size(), 1u);
    const Call& d = *displays[0];
    EXPECT_EQ(d.args[0], "1");
    const std::map<std::string, std::string> expected = {
        {"title", "Glimmerix"}, {"width", "640"}, {"height", "480"}, {"x", "-100000"}, {"y", "-100000"},
        {"active", "1"}, {"mode", "windowed"}, {"fillstyle", "1"}, {"monitor", "1"}, {"backfill", "<table>"}};
    // A missing option is compared as "<missing>", so the failure names the key, where at() alone
    // would throw.
    for (const auto& [key, value] : expected) EXPECT_EQ(d.opt.count(key) ? d.opt.at(key) : "<missing>", value) << key;
    for (const char* absent : {"scalefactor", "hidden", "menu", "bgpic", "smoothscale", "__restorewidth"})
        EXPECT_EQ(d.opt.count(absent), 0u) << absent;
}

TEST_F(StartupCommands, DeclaredBGPicOneBecomesTheDisplaysBackground) {
    applet_declared().entries.push_back(entry(RES_BGPIC, 1, "back.png"));
    // The fixture does not register loadbgpic, and the entry would fail without it. The call is
    // recorded as LoadBrush, which does no harm because only CreateDisplay calls are looked at.
    register_command(vm_, "loadbgpic", stand_in<kLoadBrush>);
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    auto displays = calls_of("CreateDisplay");
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0]->opt.at("bgpic"), "1");
    EXPECT_EQ(displays[0]->opt.count("width"), 0u);
}

// Each row runs two brush entries. If they can share, the first is passed __cache and the second
// __cachedload, each with its own file name; if not, neither option is passed.
TEST_F(StartupCommands, IdenticalImagesShareOneDecodedCopy) {
    struct Case {
        const char* what;
        const char* second_name;
        int second_flags;
        int64_t second_scale_width;
        const char* first_cache;   // "__cache" of the first, "" when absent
        const char* first_alpha;   // "__cachealpha" of the first
        const char* second_load;   // "__cachedload" of the second
    };
    // In row three only the second entry has flag 1, so the first is told through __cachealpha to
    // provide alpha for both. Rows four to six differ in scale width (320 against 0), in flag 4
    // and in file name, and each difference alone prevents sharing.
    const Case cases[] = {
        {"equal options", "pic.png", 0, 0, "pic.png", "", "pic.png"},
        {"name differs only in case", "PIC.PNG", 0, 0, "pic.png", "", "PIC.PNG"},
        {"second loads alpha", "pic.png", 1, 0, "pic.png", "1", "pic.png"},
        {"other scale width", "pic.png", 0, 320, "", "", ""},
        {"other palette bit", "pic.png", 4, 0, "", "", ""},
        {"other file", "other.png", 0, 0, "", "", ""},
    };
    auto opt = [](const Call* c, const char* key) { return c->opt.count(key) ? c->opt.at(key) : std::string(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        applet_declared_reset();
        g_calls.clear();
        AppletEntry a = entry(RES_BRUSH, 1, "pic.png");
        a.flags = 0;
        AppletEntry b = entry(RES_BRUSH, 2, c.second_name);
        b.flags = c.second_flags;
        // Set even when it is 0, while the first entry has no such field: a scale width of 0 has
        // to count as none, or the equal rows would not share.
        b.fields.emplace_back("scalewidth", c.second_scale_width);
        applet_declared().entries.push_back(a);
        applet_declared().entries.push_back(b);
        ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
        auto brushes = calls_of("LoadBrush");
        ASSERT_EQ(brushes.size(), 2u);
        EXPECT_EQ(opt(brushes[0], "__cache"), c.first_cache);
        EXPECT_EQ(opt(brushes[0], "__cachealpha"), c.first_alpha);
        EXPECT_EQ(opt(brushes[0], "__cachedload"), "");
        EXPECT_EQ(opt(brushes[1], "__cachedload"), c.second_load);
        EXPECT_EQ(opt(brushes[1], "__cache"), "");
    }

    // an anim without frames is not shared
    applet_declared_reset();
    g_calls.clear();
    applet_declared().entries.push_back(entry(RES_ANIM, 1, "a.gif"));
    applet_declared().entries.push_back(entry(RES_ANIM, 2, "a.gif"));
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    for (const Call* c : calls_of("LoadAnim")) EXPECT_EQ(opt(c, "__cache") + opt(c, "__cachedload"), "");
}

struct Required {
    std::string name;
    std::map<std::string, std::string> tags;  // numbers as "#n"
};
std::vector<Required> g_required;

// Plays the plugin layer: notes the name and tags, then answers with require flags. A tag without
// text is a number and gets a # in front, so Debug=true, which arrives as 1, differs from the text
// "1".
int record_require(VMState*, const char* name, int, int, UserTagList* tags, int* flags) {
    Required r{name, {}};
    for (const UserTagList* t = tags; t; t = t->next) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "#%g", t->number);
        r.tags[t->name] = t->text ? std::string(t->text) : std::string(buf);
    }
    g_required.push_back(std::move(r));
    *flags = 1 | 4;  // hidden displays, smooth scaling
    return 0;
}

TEST_F(StartupCommands, CommandLineRequiredPluginsGetTheirTags) {
    applet_set_plugin_requirer(record_require);
    struct Case {
        const char* text;
        std::map<std::string, std::string> tags;
    };
    // In row two the tags of other are skipped, PLUG matches plug, blanks around names and signs
    // are dropped, and the quotes keep the comma inside the value. With tags for other plugins
    // only, or none, plug is still required, without tags.
    const Case good[] = {
        {"plug[Mode=fast, Debug=true]", {{"Mode", "fast"}, {"Debug", "#1"}}},
        {" other[A=1]  PLUG [ Name='a b, c' , Off=false , N=12.5 ] ", {{"Name", "a b, c"}, {"Off", "#0"}, {"N", "#12.5"}}},
        {"other[A=1]", {}},
        {"", {}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        g_required.clear();
        g_calls.clear();
        applet_declared_reset();
        rs_.require_plugins = {"plug"};
        rs_.require_tags = c.text;
        ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
        ASSERT_EQ(g_required.size(), 1u);
        EXPECT_EQ(g_required[0].name, "plug");
        EXPECT_EQ(g_required[0].tags, c.tags);
        // the plugin's require flags reach the display
        auto displays = calls_of("CreateDisplay");
        ASSERT_EQ(displays.size(), 1u);
        EXPECT_EQ(displays[0]->opt.at("hidden"), "1");
        EXPECT_EQ(displays[0]->opt.at("smoothscale"), "1");
    }
    // Among the broken rules: a tag name starting with a digit, a bracket or quote left open, a
    // tag without a value, a blank inside the plugin name, no plugin name, and a comma with
    // nothing after it.
    const char* const bad[] = {"plug[1Mode=fast]", "plug[Mode=fast", "plug[Mode]", "plug[Mode=]",
                               "plug Mode=fast", "plug[Mode='open]", "pl ug[Mode=fast]", "[Mode=fast]",
                               "plug[Mode=fast,]"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        g_required.clear();
        applet_declared_reset();
        // rs_.require_plugins still holds plug from the rows above, so the empty g_required shows
        // that the format is checked before the requirer is called.
        rs_.require_tags = text;
        EXPECT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), ERR_REQUIRETAGFMT);
        EXPECT_TRUE(g_required.empty());
    }
}

TEST_F(StartupCommands, LockedDisplaySettingsIgnoreTheCommandLine) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "open");
        g_calls.clear();
        applet_declared_reset();
        applet_declared().locked_display = locked;
        // Set in both rounds, so only the lock makes the difference. The option is passed either
        // way, as 1024 or as 0.
        as_.overrides.scr_width = 1024;
        ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
        auto displays = calls_of("CreateDisplay");
        ASSERT_EQ(displays.size(), 1u);
        EXPECT_EQ(displays[0]->opt.at("scrwidth"), locked ? "0" : "1024");
    }
}

TEST_F(StartupCommands, WarningsPrintAfterTheDisplays) {
    auto& d = applet_declared();
    d.entries.push_back(entry(RES_WARNING, 0, "careful"));
    AppletEntry two = entry(RES_DISPLAY, 2, "");
    d.entries.push_back(two);
    testing::internal::CaptureStdout();
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    // The warning was declared first and still comes last. Display 2 is declared, so it is created
    // before the display 1 that the run adds.
    EXPECT_EQ(out, "[display 2]\n[display 1]\n*** WARNING careful ***\n");
}

TEST_F(StartupCommands, LinkedCatalogWithoutNameOpensTheFirstCatalogOfItsTree) {
    auto file = [](const char* name, uint32_t offset) {
        AppletDirNode n;
        n.name = name;
        n.data_offset = offset;
        n.data_size = 10;
        return n;
    };
    AppletDirNode english;
    english.name = "English";
    english.is_directory = true;
    // The catalog lies one level down behind two text files, so the search has to enter the
    // directory. The capital C in its extension must not hide it.
    english.children = {file("readme.txt", 10), file("app.Catalog", 20)};
    AppletEntry cat = entry(RES_CATALOG, 0, "");
    // Undoes what entry() set: the missing name is what makes the run search the tree.
    cat.has_name = false;
    cat.linked = true;
    cat.tree = {file("notes.txt", 0), english};
    applet_declared().entries.push_back(cat);
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    auto opened = calls_of("OpenCatalog");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->args[0], "app.Catalog");
    EXPECT_EQ(opened[0]->opt.at("__direntries"), "<pointer>");

    // a tree without a catalog opens nothing
    g_calls.clear();
    applet_declared_reset();
    // cat can be used again because push_back() copied it; the earlier run freed only the copy in
    // the list.
    cat.tree = {file("notes.txt", 0)};
    applet_declared().entries.push_back(cat);
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    EXPECT_TRUE(calls_of("OpenCatalog").empty());
}

// A creator registered for a type replaces its command; registering none restores the
// command, and a type whose command the program lacks is reported by its row's names.
TEST_F(StartupCommands, RegisteredCreatorsReplaceTheCommand) {
    applet_register_creator(RES_BRUSH, record_creation);
    applet_declared().entries.push_back(entry(RES_BRUSH, 3, "pic.png"));
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0].file, "pic.png");
    EXPECT_TRUE(calls_of("LoadBrush").empty());

    // With the recorder taken away, the same entry goes to LoadBrush. It is declared anew because
    // the run before freed it, and g_created stays at its one record.
    applet_register_creator(RES_BRUSH, nullptr);
    applet_declared().entries.push_back(entry(RES_BRUSH, 3, "pic.png"));
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    EXPECT_EQ(g_created.size(), 1u);
    ASSERT_EQ(calls_of("LoadBrush").size(), 1u);
    EXPECT_EQ(calls_of("LoadBrush")[0]->args[1], "pic.png");

    // No createpalette command is registered, so the run has to fail; the 2 in the message is the
    // id of this entry.
    applet_declared().entries.push_back(entry(RES_PALETTE_TABLE, 2, ""));
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    ASSERT_NE(rc, 0);
    EXPECT_EQ(error_text(rc), "This program cannot create the declared palette 2: CreatePalette is not available!");
}

// The header pre-scan takes the header strings of plain and compressed applets alike.
TEST_F(StartupResources, HeaderPreScanReadsTheHeaderStrings) {
    // The version is written raw, so it needs its own zero byte after it. Its first byte 0xFF has
    // to come back as a dollar sign, giving "$VER: x 1.0".
    const std::vector<uint8_t> plain = build_applet(
        "GXA u8 10 u8 10 u8 0 u8 36 be32 0 u8 35 u8 1 u8 29 "
        "u8 11 cstr \"Title\" u8 12 raw \"\\xFFVER: x 1.0\" u8 0 u8 13 cstr \"(C)\" u8 14 cstr \"Me\" "
        "u8 15 cstr \"Text\" u8 34 cstr \"org.x\" u8 1 code end",
        {});
    const std::string path = testing::TempDir() + "gx_prescan.gxa";
    for (const std::vector<uint8_t>& bytes : {plain, compress_applet(plain)}) {
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            // Closing writes out what is still buffered, so applet_read_header() finds the whole
            // file.
            std::fclose(f);
        }
        // Fresh in each round, so strings read from the plain applet cannot make the compressed
        // round pass.
        RunState rs;
        rs.script_path = path;
        AppletSettings as;
        ASSERT_EQ(applet_read_header(&rs, &as), 0);
        const std::pair<const std::string*, const char*> strings[] = {
            {&as.title, "Title"}, {&as.version, "$VER: x 1.0"}, {&as.copyright, "(C)"},
            {&as.author, "Me"},   {&as.description, "Text"},     {&as.identifier, "org.x"}};
        for (const auto& [got, want] : strings) EXPECT_EQ(*got, want);
    }
    std::remove(path.c_str());
}

}  // namespace
