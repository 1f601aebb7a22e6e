// The plugin loader, the node list, capability lists and loader chains, library
// registration and the description export, with the test plugins built beside this test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "plugins/plugin_caps.h"
#include "plugins/plugin_library.h"
#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"
#include "vm/vm_state.h"

namespace fs = std::filesystem;

namespace {

// A private folder (0700) holding copies of the named test plugins.
class PluginFolder {
public:
    // mkdtemp writes the final name over the six X's, so the pattern must be a writable array.
    PluginFolder() {
        char pattern[] = "/tmp/gxplugXXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    // Tests change the folder's mode, so the owner's rights are restored before the contents are
    // deleted. The error_code forms keep a failed clean-up from throwing out of a destructor.
    ~PluginFolder() {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // Copies a built plugin into the folder and returns its full path. Both names are given
    // without .gxp, and an empty second name keeps the first.
    std::string add(const std::string& file, const std::string& as = {}) {
        std::string target = dir_ + "/" + (as.empty() ? file : as) + ".gxp";
        // copy_file carries over the source's permissions, which depend on the build, so the mode
        // is then set to 0700 to give the access check a known start.
        fs::copy_file(std::string(GX_TEST_PLUGIN_DIR) + "/" + file + ".gxp", target,
                      fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0700);
        return target;
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// The node list is shared by the whole process. Each test must leave it empty: a node left behind
// would make a later load of the same file name end in ERR_USERABORT, as the scan test shows.
class Plugins : public ::testing::Test {
protected:
    void SetUp() override { g_rtag_quiet = 1; }
    void TearDown() override {
        plugins_free_all();
        g_rtag_quiet = 0;
    }

    // Loads a file into the node list and returns its descriptor, or null after a recorded
    // failure. It uses EXPECT because ASSERT cannot be used in a function that returns a value, so
    // callers check the pointer where they need it.
    PluginInfo* load(const std::string& path) {
        PluginNode* node = nullptr;
        EXPECT_EQ(load_plugin_file(path.c_str(), 0, &node), 0) << path << ": " << error_arg_string();
        return node ? plugin_descriptor(node->plugin) : nullptr;
    }
};

// Goes through plugin_load directly, which hands out a handle without the node list, so each
// handle is freed here by hand.
TEST_F(Plugins, LoadResultsAndErrorArguments) {
    PluginFolder folder;
    struct Case {
        const char* file;
        int code;
        const char* argument;
    } cases[] = {
        {"hello", 0, nullptr},
        {"bad", ERR_LOADPLUGIN, "bad.gxp"},            // module name is not the file name
        {"native", ERR_LOADPLUGIN, "native.gxp"},      // a reserved module name
        {"newer", ERR_NEWGXPLUGIN, "11.0"},
        {"nosym", ERR_PLUGINSYMBOL, "gxp_GetImageFormat"},
        {"unknown", ERR_PLUGINTYPE, "80000000"},
        {"_lazy", 0, nullptr},                         // '_' + module name
        {"extonly", 0, nullptr},                       // EXTENSION alone is a known type
        {"noclose", ERR_LOADPLUGIN, "noclose.gxp"},    // gxp_InitPlugin without gxp_ClosePlugin
        {"oldstyle", 0, nullptr},                      // plain names, "_FreeLibrary"
    };
    for (const Case& c : cases) {
        std::string path = folder.add(c.file);
        // Cleared so that an argument left by the previous case cannot satisfy this one.
        set_error_arg_string("");
        uint32_t caps = 0;
        PluginHandle* handle = nullptr;
        int rc = plugin_load(path.c_str(), 0, 0, 0, &caps, &handle);
        EXPECT_EQ(rc, c.code) << c.file;
        if (c.argument) {
            EXPECT_STREQ(error_arg_string(), c.argument) << c.file;
        }
        if (rc == 0) {
            ASSERT_NE(handle, nullptr);
            // The capabilities reported through the out-parameter must agree with the ones that
            // the plugin wrote into its descriptor.
            EXPECT_EQ(caps, handle->info->capabilities);
            EXPECT_EQ(handle->info->required_version, 10);
            EXPECT_NE(handle->info->InitPlugin, nullptr);
            if (caps & PLUGINCAPS_LIBRARY) {
                // A library must offer FreeLibrary whichever spelling it was exported under; the
                // oldstyle case covers the older one.
                EXPECT_NE(handle->info->FreeLibrary, nullptr) << c.file;
            }
            plugin_free(handle);
        } else {
            // A failed load must leave the handle null, so the caller has nothing to free.
            EXPECT_EQ(handle, nullptr);
        }
    }
    // A file that is no shared object at all.
    std::string junk = folder.path() + "/junk.gxp";
    // Mode 0600 in a private folder passes the access check, so the expected error comes from
    // opening the module and not from ERR_NOACCESS.
    std::ofstream(junk) << "not a module";
    ::chmod(junk.c_str(), 0600);
    PluginHandle* handle = nullptr;
    EXPECT_EQ(plugin_load(junk.c_str(), 0, 0, 0, nullptr, &handle), ERR_DLOPEN);
}

// Write access for group or others, on the file or on its folder, is enough for a refusal, while
// read access is not: 0755 with 0644 loads, but 0770 on the folder or 0620 on the file does not.
TEST_F(Plugins, FilesOthersCanWriteAreRefused) {
    struct Case {
        mode_t folder_mode, file_mode;
        bool trusted;
    } cases[] = {
        {0700, 0700, true},  {0755, 0644, true},  {0770, 0700, false},
        {0702, 0700, false}, {0700, 0620, false}, {0700, 0602, false},
    };
    // A new folder for each case, so that no mode carries over into the next.
    for (const Case& c : cases) {
        PluginFolder folder;
        std::string path = folder.add("hello");
        ::chmod(path.c_str(), c.file_mode);
        ::chmod(folder.path().c_str(), c.folder_mode);
        // The check is tested alone and through plugin_load, so a loader that stopped consulting
        // it would fail here.
        EXPECT_EQ(plugin_file_trusted(path.c_str()) != 0, c.trusted) << std::oct << c.folder_mode << " " << c.file_mode;
        PluginHandle* handle = nullptr;
        int rc = plugin_load(path.c_str(), 0, 0, 0, nullptr, &handle);
        EXPECT_EQ(rc, c.trusted ? 0 : ERR_NOACCESS);
        plugin_free(handle);
    }
    // A link is judged by what it points to.
    PluginFolder safe, open;
    // The link sits in a private folder and its target in one open to everybody. Judging the
    // link's own location would accept it, so the expected refusal proves that the link is
    // followed.
    std::string target = open.add("hello");
    ::chmod(open.path().c_str(), 0777);
    std::string link = safe.path() + "/hello.gxp";
    fs::create_symlink(target, link);
    EXPECT_FALSE(plugin_file_trusted(link.c_str()));
}

// Runs several scans in a row. plugins_free_all between them matters, because a file name that is
// already known is not loaded again.
TEST_F(Plugins, ScanRecordsSkippedAndUnderscoreFiles) {
    PluginFolder folder;
    folder.add("hello");
    folder.add("imga");
    folder.add("_lazy");
    std::ofstream(folder.path() + "/.gxp") << "";  // too short a name: ignored
    fs::create_directory(folder.path() + "/dir.gxp");
    int count = 0;
    EXPECT_EQ(scan_plugin_folder(folder.path().c_str(), nullptr, 0, &count), 0);
    // hello, imga and _lazy are counted; the directory is not, although its name ends in .gxp.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(plugin_nodes(), nullptr);  // counting loads nothing

    // Written in capitals and without the extension, yet it must match hello.gxp.
    std::vector<std::string> skip = {"HELLO"};
    EXPECT_EQ(scan_plugin_folder(folder.path().c_str(), &skip, 0, nullptr), 0);
    std::vector<std::pair<std::string, bool>> seen;
    // A node without a plugin stands for a file that was seen but not loaded. Both the skipped
    // hello and the underscore file are of that kind, and the latter is listed without its
    // underscore.
    for (PluginNode* n = plugin_nodes(); n; n = n->next) seen.emplace_back(n->name, n->plugin != nullptr);
    // A directory is read in no fixed order, so the result is sorted before it is compared.
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<std::string, bool>> want = {{"hello.gxp", false}, {"imga.gxp", true}, {"lazy.gxp", false}};
    EXPECT_EQ(seen, want);

    // The same file name again (another folder): already known.
    PluginFolder second;
    std::string again = second.add("imga");
    PluginNode* node = nullptr;
    // The second copy is turned down by file name alone, since its path differs. The node handed
    // back is the one that already exists.
    EXPECT_EQ(load_plugin_file(again.c_str(), 0, &node), ERR_USERABORT);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, "imga.gxp");
    plugins_free_all();

    // A star skips each file in the folder: the nodes are still recorded, but nothing is loaded.
    std::vector<std::string> all = {"*"};
    EXPECT_EQ(scan_plugin_folder(folder.path().c_str(), &all, 0, nullptr), 0);
    for (PluginNode* n = plugin_nodes(); n; n = n->next) EXPECT_EQ(n->plugin, nullptr) << n->name;
    plugins_free_all();

    // At start-up the unpacked-plugins folder comes first; the program's Plugins folder
    // cannot replace what it holds.
    PluginFolder program;
    fs::create_directory(program.path() + "/Plugins");
    fs::copy_file(folder.path() + "/imga.gxp", program.path() + "/Plugins/imga.gxp");
    fs::copy_file(folder.path() + "/hello.gxp", program.path() + "/Plugins/hello.gxp");
    plugins_set_unpacked_folder(second.path().c_str());
    // This file is not created; its path serves to find the Plugins folder beside it.
    std::string program_file = program.path() + "/glimmerix-player";
    EXPECT_EQ(scan_startup_plugin_folders(program_file.c_str(), nullptr, 0, nullptr), 0);
    // The setting outlives the test, so it is reset before a later scan can pick up a folder that
    // is about to be deleted.
    plugins_set_unpacked_folder("");
    std::vector<std::string> paths;
    for (PluginNode* n = plugin_nodes(); n; n = n->next) paths.push_back(n->path);
    // Not sorted here, because the order is part of the claim: imga from the unpacked folder
    // first, then hello from Plugins, with the second imga missing.
    EXPECT_EQ(paths, (std::vector<std::string>{again, program.path() + "/Plugins/hello.gxp"}));
}

// Chain results as names: a plugin's module name, "inbuilt", "native".
std::vector<std::string> walk(const char* list, uint32_t mask = CHAIN_MASK_LOADER) {
    LoaderChain chain;
    loader_chain_init(&chain, list, PLUGINCAPS_IMAGE, mask);
    std::vector<std::string> out;
    // The bound turns a chain that does not end into a failed comparison instead of a hang; the
    // longest walk expected below has four steps.
    for (int guard = 0; guard < 20; ++guard) {
        int r = loader_chain_next(&chain);
        if (r == CHAIN_END) break;
        if (r == CHAIN_INBUILT) out.push_back("inbuilt");
        if (r == CHAIN_NATIVE) out.push_back("native");
        if (r == CHAIN_PLUGIN) out.push_back(chain.current->info->module_name);
    }
    return out;
}

using Names = std::vector<std::string>;

TEST_F(Plugins, LoaderChains) {
    PluginFolder folder;
    PluginInfo* a = load(folder.add("imga"));
    PluginInfo* b = load(folder.add("imgb"));
    PluginInfo* xyz = load(folder.add("xyz"));
    ASSERT_TRUE(a && b && xyz);
    // xyz has extension bit 1: loaded, but not in the image list.
    Names listed;
    // Plugins stand in the type list in the order in which they were loaded, and "plugin" in a
    // loader list expands in that same order.
    for (PluginListNode* n = plugin_type_list(PLUGINCAPS_IMAGE)->head; n; n = n->next)
        listed.push_back(n->info->module_name);
    EXPECT_EQ(listed, (Names{"imga", "imgb"}));

    // The order of the cases matters: "xyz|native" puts xyz on the list on demand, and the
    // "plugin" case after it checks that the general walk still leaves it out.
    struct Case {
        const char* list;
        Names want;
    } cases[] = {
        {"plugin|inbuilt|native", {"imga", "imgb", "inbuilt", "native"}},
        {nullptr, {"imga", "imgb", "inbuilt", "native"}},
        {"DEFAULT", {"imga", "imgb", "inbuilt", "native"}},
        {"inbuilt", {"inbuilt"}},
        {"native|in|plugin", {"native", "inbuilt", "imga", "imgb"}},
        {"imgb|inbuilt|", {"imgb", "inbuilt", "inbuilt"}},  // the empty last item is "inbuilt"
        {"xyz|native", {"xyz", "native"}},                    // named: added on demand
        {"plugin", {"imga", "imgb"}},                         // the on-demand plugin stays out
        {"nothing|native", {"native"}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.list), c.want) << (c.list ? c.list : "(null)");
    // Set by the walk that named xyz; the load alone had left it off the list.
    EXPECT_EQ(xyz->on_demand, 1u);

    // Disabled plugins are never yielded, even when named.
    b->disabled = 1;
    // imgb is asked for twice, once through "plugin" and once by name, and must be missing both
    // times.
    EXPECT_EQ(walk("plugin|imgb|native"), (Names{"imga", "native"}));
    b->disabled = 0;

    // A require-only mask keeps a plugin out of walks with that bit until it is required.
    plugin_set_ext_flag(a, PLUGINCAPS_IMAGE, CHAIN_MASK_LOADER);
    // The mask is stored for one plugin and one type, and reads back as it was set.
    EXPECT_EQ(plugin_type_value(a, PLUGINCAPS_IMAGE), CHAIN_MASK_LOADER);
    EXPECT_EQ(walk("plugin"), (Names{"imgb"}));
    // The mask given to imga holds only the loader bit, so a walk with the file bit still finds
    // it.
    EXPECT_EQ(walk("plugin", CHAIN_MASK_FILE), (Names{"imga", "imgb"}));
    a->required = 1;
    EXPECT_EQ(walk("plugin"), (Names{"imga", "imgb"}));
}

// Items that name a plugin match as prefixes, so "ab" accepts abc and "abd" does not. Built-in
// names must match in full, so "nat" does not accept native. The word "plugin" stands for a named
// plugin only when the wildcard argument is set.
TEST_F(Plugins, LoaderListMatching) {
    struct Case {
        const char* list;
        const char* name;
        int wildcard;
        int want;
    } cases[] = {
        {nullptr, "native", 0, 1},       {"", "abc", 0, 1},
        {"Default", "plugin", 0, 1},     {"inbuilt|native", "NATIVE", 0, 1},
        {"inbuilt|nat", "native", 0, 0}, {"plugin|inbuilt", "native", 0, 0},
        {"ab|inbuilt", "abc", 0, 1},     {"abd|inbuilt", "abc", 0, 0},
        {"plugin", "abc", 0, 0},         {"plugin", "abc", 1, 1},
        {"native|", "abc", 0, 1},        {"inbuilt|xyz", "xyz", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loader_list_contains(c.list, c.name, c.wildcard), c.want)
            << (c.list ? c.list : "(null)") << " / " << c.name << " / " << c.wildcard;
    // The cast gives the braced list one element type; a bare nullptr among string literals would
    // leave it undeducible.
    for (const char* n : {static_cast<const char*>(nullptr), "", "default", "INBUILT", "native"})
        EXPECT_EQ(is_builtin_loader_name(n), 1) << (n ? n : "(null)");
    EXPECT_EQ(is_builtin_loader_name("plugin"), 0);
    EXPECT_STREQ(loader_name(nullptr), "inbuilt");
    EXPECT_STREQ(loader_name(LOADER_NATIVE), "native");
    // A null descriptor must come back as a usage error instead of being added to a list.
    EXPECT_EQ(plugin_list_add(nullptr, PLUGINCAPS_LIBRARY), ERR_WRONGUSAGE);
}

// A VM with the globals table, closed at the end.
class PluginVM : public Plugins {
protected:
    // The base set-up comes first, and ASSERT ends the test here if no VM could be opened, since
    // the helpers below use vm_ unchecked.
    void SetUp() override {
        Plugins::SetUp();
        vm_ = vm_open();
        ASSERT_NE(vm_, nullptr);
    }
    // The reverse of the set-up. Libraries are released while the VM they are registered in is
    // still open, and the base tear-down unloads the modules last, because the VM may hold
    // pointers to their functions until it is closed.
    void TearDown() override {
        plugin_libraries_free(vm_);
        vm_close(vm_);
        command_tables_reset();
        Plugins::TearDown();
    }
    // Runs fn protected; returns the error status or fn's own result.
    template <typename Fn>
    int protect(Fn fn) {
        // vm_run_protected takes a plain function and one pointer. The lambda passed to it
        // therefore captures nothing and finds both the callable and the place for its result in
        // this struct.
        struct Data {
            Fn* fn;
            int rc;
        } d{&fn, 0};
        int status = vm_run_protected(
            vm_, [](VMState* L, void* p) {
                auto* data = static_cast<Data*>(p);
                data->rc = (*data->fn)(L);
            },
            &d);
        // An error status wins over rc, which is still 0 when fn was cut short. A code returned by
        // fn and the same code raised by it look alike to the caller.
        return status ? status : d.rc;
    }
    // Returns the type name of table[key], or of a global variable when table is null. "no table"
    // means that the table itself is missing, whereas "nil" means that it exists without the key.
    std::string field_type(const char* table, const char* key) {
        std::string out;
        protect([&](VMState* L) {
            // The old height is put back at the end, so the number of values pushed on either path
            // does not matter.
            int top = vm_get_top(L);
            if (table) {
                vm_push_string(L, table);
                vm_get_table(L, VM_GLOBALS_INDEX);
            } else {
                vm_push_value(L, VM_GLOBALS_INDEX);
            }
            if (vm_is_table(L, -1)) {
                vm_push_string(L, key);
                // The key has just been pushed on top, so the table is now at -2; the lookup
                // replaces the key by the value.
                vm_get_table(L, -2);
                out = vm_type_name(L, vm_type(L, -1));
            } else {
                out = "no table";
            }
            vm_set_top(L, top);
            return 0;
        });
        return out;
    }
    // The status is dropped: number starts at -1, so a constant that is not found shows up as -1
    // in the comparison.
    double constant(const char* name) {
        const char* text = nullptr;
        double number = -1;
        protect([&](VMState* L) { return vm_find_constant(L, name, &text, &number) ? 0 : 1; });
        return number;
    }
    VMState* vm_ = nullptr;
};

TEST_F(PluginVM, LibraryCommandsConstantsAndSaverFormats) {
    PluginFolder folder;
    PluginNode* hello = nullptr;
    PluginNode* imga = nullptr;
    ASSERT_EQ(load_plugin_file(folder.add("hello").c_str(), 0, &hello), 0);
    ASSERT_EQ(load_plugin_file(folder.add("imga").c_str(), 0, &imga), 0);
    // Registration may raise VM errors, so it runs inside protect. For hello it creates the
    // command table and constants, for imga the format constants.
    EXPECT_EQ(protect([&](VMState* L) { return register_saver_formats(L, hello); }), 0);
    EXPECT_EQ(protect([&](VMState* L) { return register_saver_formats(L, imga); }), 0);

    EXPECT_EQ(field_type("hello", "greet"), "function");
    EXPECT_EQ(field_type("hello", "shout"), "function");
    EXPECT_EQ(field_type("hello", "unfinished"), "nil");  // a null handler is not registered
    EXPECT_EQ(hello->plugin->info->library_initialised, 1u);
    bool table_recorded = false;
    // The record is kept outside the VM, in the process-wide list that TearDown resets.
    for (const CommandTableNode* t = command_tables(); t; t = t->next)
        table_recorded = table_recorded || std::string(t->library) == "hello";
    EXPECT_TRUE(table_recorded);
    EXPECT_EQ(constant("hello_answer"), 42);

    // Three formats: three constants and a list of three entries plus two zero entries.
    EXPECT_EQ(constant("IMGFMT_XYZ"), 301);
    EXPECT_EQ(constant("imgfmt_qoi"), 302);
    EXPECT_EQ(constant("imgfmt_raw8"), 303);
    const GxpSaverFormat* list = imga->plugin->info->image_formats;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[2].format_id, 303u);
    EXPECT_STREQ(list[1].name, "Qoi");
    // The two entries after the last format must be zero in each field, so a loop over the list
    // can stop at them.
    for (int i : {3, 4}) EXPECT_TRUE(list[i].format_id == 0 && list[i].flags == 0 && list[i].name == nullptr);
    // Starts at -1 so that the 1 expected below must have been written by the call: 302 is the
    // second of the three formats.
    int index = -1;
    EXPECT_EQ(find_saver_plugin(302, PLUGINCAPS_SAVEIMAGE, &index), imga->plugin->info);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(find_saver_plugin(304, PLUGINCAPS_SAVEIMAGE, &index), nullptr);
    // The closing entries have id 0, so a search for 0 that ran into them would wrongly report a
    // plugin.
    EXPECT_EQ(find_saver_plugin(0, PLUGINCAPS_SAVEIMAGE, &index), nullptr);
    // The id is known, but the plugin does not claim to save animations, so the capability must be
    // checked along with the id.
    EXPECT_EQ(find_saver_plugin(302, PLUGINCAPS_SAVEANIM, &index), nullptr);
}

// A plugin of this kind puts its functions into a named metatable instead of a global table. The
// name is built from the module's file name and the base name, here "meta.gxp" and "mylib".
TEST_F(PluginVM, MethodTablesAndTheirNameLimit) {
    PluginFolder folder;
    PluginNode* meta = nullptr;
    ASSERT_EQ(load_plugin_file(folder.add("meta").c_str(), 0, &meta), 0);
    EXPECT_EQ(protect([&](VMState* L) { return register_saver_formats(L, meta); }), 0);
    EXPECT_EQ(field_type(nullptr, "mylib"), "nil");  // no global table
    std::string index_is_self, greet;
    protect([&](VMState* L) {
        vm_get_metatable_by_name(L, "meta.gxp.mylib");
        vm_push_string(L, "__index");
        vm_get_table(L, -2);
        // __index lies on top and the metatable below it; being the same object is what lets an
        // object find its methods in its own metatable.
        index_is_self = vm_raw_equal(L, -1, -2) ? "self" : "other";
        vm_push_string(L, "greet");
        // The metatable has moved down to -3, below the __index value and the key just pushed.
        vm_get_table(L, -3);
        greet = vm_type_name(L, vm_type(L, -1));
        vm_set_top(L, 0);
        return 0;
    });
    EXPECT_EQ(index_is_self, "self");
    EXPECT_EQ(greet, "function");

    PluginNode* ok = nullptr;
    PluginNode* too_long = nullptr;
    // Both files load without an error. The difference shows at registration, where okbase is
    // accepted and longbase ends in ERR_INTERNAL.
    ASSERT_EQ(load_plugin_file(folder.add("okbase").c_str(), 0, &ok), 0);
    ASSERT_EQ(load_plugin_file(folder.add("longbase").c_str(), 0, &too_long), 0);
    EXPECT_EQ(protect([&](VMState* L) { return register_saver_formats(L, ok); }), 0);
    EXPECT_EQ(protect([&](VMState* L) { return register_saver_formats(L, too_long); }), ERR_INTERNAL);
}

TEST_F(PluginVM, RequiringPlugins) {
    PluginFolder folder;
    folder.add("hello");
    folder.add("_lazy");
    // Everything is skipped in the scan, so the files are known but not loaded, and the first
    // require has to load hello itself.
    std::vector<std::string> all = {"*"};
    ASSERT_EQ(scan_plugin_folder(folder.path().c_str(), &all, 0, nullptr), 0);

    auto require = [&](const char* name, int version, int revision, int quiet) {
        return protect([&](VMState* L) {
            return require_plugin(L, name, version, revision, 0, 0, 0, quiet, nullptr, nullptr);
        });
    };
    // The cases share one VM and build on each other: the first loads hello 1.2 and then refuses
    // it as too old for 2.5. A quiet require turns the same refusal into 0. Version 0.0 asks for
    // no particular version and leaves the number out of the error argument, as in "missing.gxp".
    struct Case {
        const char* name;
        int version, revision, quiet;
        int code;
        const char* argument;
    } cases[] = {
        {"hello", 2, 5, 0, ERR_REQUIREPLUGIN, "hello.gxp 2.5"},  // loads it, but it is 1.2
        {"hello", 2, 5, 1, 0, nullptr},
        {"HELLO.GXP", 1, 3, 0, ERR_REQUIREPLUGIN, "HELLO.gxp 1.3"},
        {"missing", 0, 0, 0, ERR_REQUIREPLUGIN, "missing.gxp"},
        {"hello.gxp", 1, 2, 0, 0, nullptr},
        {"hello", 0, 0, 0, 0, nullptr},
    };
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        set_error_arg_string("");
        EXPECT_EQ(require(c.name, c.version, c.revision, c.quiet), c.code) << c.name << " " << c.version;
        if (c.argument) {
            EXPECT_STREQ(error_arg_string(), c.argument);
        }
    }
    // One init and one require message for six calls, so neither repeated nor failed requires
    // start the plugin again.
    std::string out = ::testing::internal::GetCapturedStdout();
    // RequirePlugin runs once, on the first require that finds the plugin.
    EXPECT_EQ(out, "[hello init][hello required 1.2 #1]");
    PluginNode* hello = plugin_nodes();
    while (hello && std::string(hello->name) != "hello.gxp") hello = hello->next;
    ASSERT_NE(hello, nullptr);
    // The mark is kept on the node and on the descriptor; the latter is the field that
    // LoaderChains sets to lift a require-only mask.
    EXPECT_EQ(hello->required, 1u);
    EXPECT_EQ(hello->plugin->info->required, 1u);

    // A library that registers on require: nothing before, everything after.
    EXPECT_EQ(field_type("lazy", "greet"), "no table");
    // Asked for without the underscore of its file name, as the node is stored under lazy.gxp.
    EXPECT_EQ(require("lazy", 0, 0, 0), 0);
    EXPECT_EQ(field_type("lazy", "greet"), "function");
    EXPECT_EQ(constant("lazy_value"), 7);

    // The compile-time form names a plugin nobody has.
    EXPECT_EQ(plugin_require(vm_, "nothere.gxp", 0, 0, 0), ERR_FINDPLUGIN);
    EXPECT_STREQ(error_arg_string(), "nothere");
    // hello is loaded and already required, yet 1.2 is still checked against 3.0.
    EXPECT_EQ(plugin_require(vm_, "hello", 3, 0, 0), ERR_REQUIREPLUGIN);
}

// Compares the whole file, so each blank line counts: an empty field still takes up its line.
// Plugins appear in the order in which they were loaded.
TEST_F(Plugins, DescriptionExport) {
    PluginFolder folder;
    load(folder.add("hello"));
    load(folder.add("imga"));
    // Both rounds write to the same file, so the second also shows that old contents are replaced
    // and not appended to.
    for (int help : {0, 1}) {
        std::string file = folder.path() + "/plugins.txt";
        export_plugin_descriptions(file.c_str(), help);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string header_hello =
            "::plugin\n1.2\n0x00020402\nhello test plugin\nTest Author\nPlugin used by the loader tests\n\n"
            "https://example.invalid/hello\n01.01.2026\n\n\n::commands\n";
        // With help, each command is followed by a line for its syntax and one for its node, left
        // blank when there is none: Shout has no node, and Unfinished has neither. Unfinished is
        // listed even though its null handler keeps it from being registered.
        std::string commands = help ? "hello.Greet\nGreet() prints a greeting\ngreet_node\n"
                                      "hello.Shout\nShout() prints loudly\n\n"
                                      "hello.Unfinished\n\n\n"
                                    : "hello.Greet\nhello.Shout\nhello.Unfinished\n";
        // imga is not a library, so its block has no command or constant section, and the end mark
        // is written once, after the last plugin.
        std::string rest =
            "::constants\nHELLO_ANSWER\nHELLO_TEXT\n"
            "::plugin\n1.2\n0x00000084\nimga test plugin\nTest Author\nPlugin used by the loader tests\n\n"
            "https://example.invalid/imga\n01.01.2026\n\n\n::end\n";
        EXPECT_EQ(text.str(), header_hello + commands + rest) << "help " << help;
    }
    export_plugin_descriptions("/nonexistent-folder/x.txt", 0);  // nothing happens
}

}  // namespace
