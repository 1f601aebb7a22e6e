// The start-up sequence of both editions, the end of a run and its report.
#include "startup/startup.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "files/applet_format.h"
#include "files/applet_reader.h"
#include "libs/system_errors.h"
#include "startup/applet_resources.h"
#include "files/catalog.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "platform/os_memory.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_loader.h"
#include "plugins/plugin_unpack.h"
#include "startup/compile_mode.h"
#include "startup/player_marker.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "core/util.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "startup/engine.h"
#include "startup/options.h"
#include "startup/preprocessor_results.h"
#include "startup/linked_files.h"
#include "startup/source.h"
#include "runtime/tags.h"
#include "vm/vm_error.h"

int32_t g_run_flags = 0;
int32_t g_shutting_down = 0;
std::string g_start_directory;

namespace {

RunState* g_rs = nullptr;
AppletSettings* g_as = nullptr;
int g_argc = 0;
const char* const* g_argv = nullptr;
std::string g_saved_directory;
bool g_notice_open = false;   // a "..." notice waits for its "done"

// The block through which a linked program finds the applet appended to it; the linker
// patches bytes 32 to 35 (big-endian offset, DE AD C0 DE when nothing is appended).
// The block lives in player_marker.c, once per program.
volatile unsigned char (&g_marker_block)[PLAYER_MARKER_SIZE] = gx_appended_marker;
uint32_t g_appended_offset = 0;
int g_startup_linked = 0;

void read_marker_block() {
    unsigned char copy[36];
    for (int i = 0; i < 36; ++i) copy[i] = g_marker_block[i];
    uint32_t v = (uint32_t(copy[32]) << 24) | (uint32_t(copy[33]) << 16) | (uint32_t(copy[34]) << 8) | copy[35];
    if (v != 0xDEADC0DEu) {
        g_appended_offset = v;
        g_startup_linked = 1;
    }
}

std::string program_path() {
    char buf[PATH_MAX];
    if (!os_program_path(buf, sizeof buf, 0)) return g_argv && g_argc > 0 ? g_argv[0] : "";
    return buf;
}

std::string startup_current_directory() {
    char buf[PATH_MAX];
    return os_current_dir(buf, sizeof buf) ? buf : "";
}

const char* file_part(const std::string& path) { return error_file_part(path.c_str()); }

bool ends_with_ci(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && ascii_casecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// A user-visible error of its own for a step that this build cannot do yet.
int not_available(const char* what) { return register_user_error(what); }

void print_usage(bool full) {
    console_printf("%s\n", full ? get_catalog_message(591) : "Usage: GlimmerixPlayer <applet.gxa> <options>");
}

// How a report is shown is decided before the options are applied, so an error in the
// options themselves is reported the way the command line asks.
void take_report_options(const OptionSlots& slots, RunState* rs) {
    rs->print_error = slots.has(SLOT_PRINTERROR);
    rs->format_error = slots.has(SLOT_FORMATERROR);
    rs->help = slots.has(SLOT_HELP);
    if (const char* dev = slots.value(SLOT_DEBUGDEVICE)) {
        rs->debug_device_open = 1;
        rs->debug_host_window = std::strncmp(dev, "::hwnd", 6) == 0;
    }
}

}  // namespace

RunState* get_clargs_record(VMState*) { return g_rs; }
AppletSettings* get_applet_record(VMState*) { return g_as; }
void startup_set_records(RunState* rs, AppletSettings* as) {
    g_rs = rs;
    g_as = as;
}

// A "..." notice that waits for its "done".
static void notice(int id, const char* file_name) {
    print_catalog_message(get_catalog_message(id), file_name, 1);
    g_notice_open = !g_rtag_quiet;
}

static void notice_done() {
    if (!g_notice_open) return;
    g_notice_open = false;
    print_done();
}

std::string get_start_directory() { return g_start_directory; }

std::string startup_banner(bool full) {
    std::string s = full ? "Glimmerix" : "GlimmerixPlayer";
    s += " " + std::to_string(GX_VERSION_MAJOR) + "." + std::to_string(GX_VERSION_MINOR) + " [Linux] [64-bit]\n";
    s += "Multimedia scripting for displays, sound and more\n";
    return s;
}

// ---------------------------------------------------------------------------------------

int startup_init(VMState* vm, RunState* rs, AppletSettings* as, int count, const char* const* args, bool full) {
    rs->program_path = program_path();
    g_start_directory = startup_current_directory();
    g_run_flags = 0;
    cat_install_message_catalog(vm);  // translations of the built-in messages, if any
    rs->audio_buffer = 30;
    rs->exe_types = EXETYPE_LINUX64;
    rs->video_fps = 50;
    rs->video_quality = 90;
    if (!full) read_marker_block();

    const OptionEntry* table = full ? g_full_options : g_player_options;
    OptionSlots slots;
    int rc = startup_parse_argv(count, args, table, rs, &slots, full || g_startup_linked);
    take_report_options(slots, rs);
    if (rc == 0 && !slots.has(SLOT_SCRIPT) && !g_startup_linked) {
        // No file named: nobody can be asked on a headless run.
        if (full && slots.has(SLOT_HELP)) {
            console_printf("%s \n \n \n", startup_banner(true).c_str());
            print_usage(true);
            // Line by line: one console write holds a bounded amount of text.
            std::string listing = startup_help_listing(table);
            for (size_t pos = 0; pos < listing.size();) {
                size_t eol = listing.find('\n', pos);
                size_t end = eol == std::string::npos ? listing.size() : eol + 1;
                console_printf("%s", listing.substr(pos, end - pos).c_str());
                pos = end;
            }
            return ERR_USERABORT;
        }
        print_usage(full);
        return ERR_CONFIG;
    }
    if (rc == ERR_CONFIG) print_usage(full);
    if (rc) return rc;
    if (g_startup_linked) rs->script_path = rs->program_path;

    rc = startup_read_ini(rs, table, &slots);
    take_report_options(slots, rs);
    if (rc) return rc;
    if ((rc = startup_apply_options(vm, slots, rs, as, full))) return rc;
    g_console_force_flush = rs->force_flush;
    if (rs->encoding_given && rs->encoding_latin1) text_utf8_mode = 0;

    if (g_startup_linked) {
        rs->quiet = 1;
    } else if (!rs->quiet && !rs->compile) {
        std::string entry;
        rs->quiet = static_cast<uint32_t>(startup_peek_quiet(rs->script_path, &entry));
        if (!entry.empty()) {
            if (!rs->script_alias.empty()) rs->script_alias = file_part(entry);
            rs->script_path = entry;
            std::string ignored;
            rs->quiet = static_cast<uint32_t>(startup_peek_quiet(rs->script_path, &ignored));
        }
    }
    set_runtime_tags(vm, RTAG_QUIET, rs->quiet, 0);
    if (!rs->quiet) console_printf("%s \n%s", startup_banner(full).c_str(), full ? " \n \n" : "");

    if (g_startup_hooks.register_libraries && (rc = g_startup_hooks.register_libraries(vm, rs, as))) return rc;
    return 0;
}

int startup_open_script(VMState*, RunState* rs, AppletSettings* as) {
    int rc;
    std::string given = rs->script_path;
    rs->script_path = startup_full_path(rs->script_path);
    // Opened once: the first bytes tell an applet from a script, and a script's text is
    // read from the same stream later.
    auto stream = std::make_unique<std::ifstream>(rs->script_path, std::ios::binary);
    if (!*stream) {
        set_error_arg_string(given.c_str());
        return ERR_FILEEXIST;
    }
    const std::string& shown = rs->script_alias.empty() ? rs->script_path : rs->script_alias;
    if (!rs->no_chdir) {
        size_t slash = rs->script_path.find_last_of('/');
        if (slash != std::string::npos) {
            std::string dir = slash == 0 ? "/" : rs->script_path.substr(0, slash);
            g_saved_directory = startup_current_directory();
            if (os_change_dir(dir.c_str(), nullptr) != 0) {
                set_error_arg_string(dir.c_str());
                return ERR_LOCK;
            }
        }
    }
    bool applet_name = shown.size() >= 5 && ends_with_ci(shown, ".gxa");
    notice(applet_name ? 287 : 97, shown.c_str());

    std::ifstream& in = *stream;
    char magic[APPLET_MAGIC_SIZE] = {};
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    const std::streamoff base = g_appended_offset;  // a linked program's applet follows its plugins
    in.seekg(base, std::ios::beg);
    const bool long_enough = size > base + static_cast<std::streamoff>(APPLET_MAGIC_SIZE);
    if (long_enough) in.read(magic, APPLET_MAGIC_SIZE);
    bool applet = long_enough && (std::memcmp(magic, APPLET_MAGIC, APPLET_MAGIC_SIZE) == 0 ||
                                  std::memcmp(magic, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0);
    rs->is_applet = applet ? 1 : 0;
    if (applet) {
        if (!g_startup_hooks.load_applet_code)
            return not_available("Running applets is not supported by this build yet!");
        in.close();
        // The container comes from outside: the reader checks every block and reports
        // a damaged or short applet with its own error code.
        AppletData data;
        if ((rc = applet_read_file(rs->script_path.c_str(), base, &data, APPLET_RUN))) return rc;
        if (data.code.empty()) {
            set_error_arg_string(file_part(rs->script_path));
            return ERR_NOAPPLET;
        }
        if (data.encoding == 0) text_utf8_mode = 0;  // the applet was made in ISO-8859-1 mode
        as->bytes = std::move(data.code);
        startup_apply_applet_options(rs, data.options);
        startup_keep_linked_files(data.linked_files);  // files linked by name (LINKFILES, @LINKER)
        applet_keep_data(std::move(data));  // declarations, labels, constants, source map
        return 0;
    }
    startup_keep_script_stream(std::move(stream), rs->script_path);
    return 0;
}

// The full edition's export runs write name lists for development tools instead of a
// run; *exported tells whether any was asked for.
static int export_runs(VMState* vm, RunState* rs, bool* exported) {
    bool any = false;
    if (!rs->export_commands.empty()) dump_command_names(rs->export_commands.c_str()), any = true;
    if (!rs->export_constants.empty()) dump_constant_names(vm, rs->export_constants.c_str()), any = true;
    if (!rs->export_preprocs.empty()) dump_preprocessor_names(rs->export_preprocs.c_str()), any = true;
    *exported = any;
    if (rs->export_plugins.empty()) return 0;
    *exported = true;
    return plugins_export_run(vm, rs->program_path.c_str(), &rs->skip_plugins, g_startup_linked,
                              rs->export_plugins.c_str(), rs->export_help_strings);
}

int startup_linked() { return g_startup_linked; }

static int load_and_run(VMState* vm, RunState* rs, AppletSettings* as, bool full) {
    int rc;
    if (g_appended_offset && (rc = extract_linked_plugins(rs->program_path.c_str(), &g_appended_offset,
                                                          rs->temp_dir.c_str())))
        return rc;
    // The player's header pre-scan; an appended applet needs none.
    if (!full && !g_startup_linked && (rc = applet_read_header(rs, as))) return rc;
    if (g_startup_hooks.load_startup_plugins && (rc = g_startup_hooks.load_startup_plugins(vm, rs))) return rc;
    if ((rc = startup_open_script(vm, rs, as))) return rc;
    if (rs->has_set_constants && vm && g_startup_hooks.set_constants &&
        (rc = g_startup_hooks.set_constants(vm, rs->set_constants.c_str())))
        return rc;
    if (full && rs->compile) {
        notice_done();
        return startup_compile_mode(vm, rs, as);
    }
    if (!rs->is_applet) {
        if (!full) {
            set_error_arg_string(file_part(rs->script_path));
            return ERR_NOAPPLET;
        }
        if ((rc = startup_read_script(rs->script_path, &as->source_text))) return rc;
        pp_set_script_info(vm, rs->script_path.c_str(), 1);
        if (!vm || !g_startup_hooks.compile_script)
            return not_available("Running scripts is not supported by this build yet!");
        notice_done();
        notice(106, nullptr);
        set_runtime_tags(vm, RTAG_LINE_INFO, 1, 0);
        rc = g_startup_hooks.compile_script(vm, as->source_text.data(), as->source_text.size(),
                                            rs->script_path.c_str());
        pp_free_include_list();
        // Once include notices ended the "Compiling script" line, its own "done" is left out.
        if (startup_include_notice_printed() || plugin_require_announced()) g_notice_open = false;
        if (rc) return rc;
        notice_done();
    } else {
        if (!vm || !g_startup_hooks.load_applet_code)
            return not_available("Running applets is not supported by this build yet!");
        set_runtime_tags(vm, RTAG_LINE_INFO, 1, 0);
        if ((rc = g_startup_hooks.load_applet_code(vm, as->bytes.data(), as->bytes.size()))) return rc;
        notice_done();
    }
    set_runtime_tags(vm, RTAG_LINE_INFO, 0, 0);
    // A scale-aware run (DPIAWARE, or the applet's run flags) takes the desktop's scale.
    if (g_run_flags & RUNFLAG_DPIAWARE) os_dpi_aware();
    if (g_startup_hooks.load_app_icons && (rc = g_startup_hooks.load_app_icons(as, rs))) return rc;
    if (g_startup_hooks.install_line_hook) g_startup_hooks.install_line_hook(vm);
    // Plugins ask for the applet's header strings through the service table.
    plugin_api_set_applet_strings(as->title.c_str(), as->version.c_str(), as->copyright.c_str(),
                                  as->author.c_str(), as->description.c_str(), as->identifier.c_str());
    if (g_startup_hooks.run_preprocessor && (rc = g_startup_hooks.run_preprocessor(vm, as))) return rc;
    if (g_startup_hooks.open_first_display && (rc = g_startup_hooks.open_first_display(vm, as))) return rc;
    set_runtime_tags(vm, RTAG_LINE_INFO, 1, 0);
    std::fflush(stdout);
    if (!g_startup_hooks.run_main) return not_available("Running scripts is not supported by this build yet!");
    return g_startup_hooks.run_main(vm);
}

void startup_report_error(VMState* vm, RunState* rs, int code) {
    if (code < 1 || code == ERR_USERABORT) return;
    char message[RUN_ERROR_TEXT_SIZE];
    const char* name = nullptr;
    int line = 0;
    get_error_text(vm, code, message, sizeof message, &name, &line);
    if (name && !*name) name = nullptr;  // no script position known
    rs->error_text = message;
    if (g_notice_open) {
        g_notice_open = false;
        if (!rs->quiet) console_printf("\n");
    }
    std::fflush(stdout);
    if (!rs->debug_device_open && !rs->print_error) {
        // No requester on this platform yet: the report goes to stderr.
        format_error_report(vm, message, 0, REQICON_ERROR);
        return;
    }
    if (!rs->debug_host_window) console_printf("\n");
    if (rs->format_error || rs->debug_host_window) {
        console_printf("%s", format_error_machine(name, line, message).c_str());
        if (!rs->debug_host_window) console_printf("\n");
    } else {
        console_printf("%s", format_error_printed(name, line, message).c_str());
    }
    std::fflush(stdout);
}

int startup_cleanup(int code, VMState* vm, RunState* rs, AppletSettings* as) {
    g_shutting_down = 1;
    set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, RTAG_QUIET, rs->quiet, 0);
    if (vm && g_startup_hooks.free_libraries) g_startup_hooks.free_libraries(vm);
    startup_report_error(vm, rs, code);
    pp_free_include_list();
    startup_keep_script_stream(nullptr, std::string());
    if (vm) plugin_libraries_free(vm);
    if (vm && g_startup_hooks.vm_close) g_startup_hooks.vm_close(vm);
    vm_current_state = nullptr;
    plugins_shutdown();
    linked_plugins_cleanup();
    cat_close_message_catalog();
    startup_set_records(nullptr, nullptr);
    delete as;
    delete rs;
    std::fflush(stdout);
    return 0;
}

// The exit status: End's code after a normal end; 1 after a reported error, so a failed
// run is never taken for a successful one.
static int run_edition(int count, const char* const* args, bool full) {
    os_memory_keep_freed_blocks();
    g_argc = count;
    g_argv = args;
    RunState* rs = new (std::nothrow) RunState();
    AppletSettings* as = new (std::nothrow) AppletSettings();
    if (!rs || !as) {
        delete rs;
        delete as;
        std::printf("Not enough memory.\n");
        return 1;
    }
    startup_engine_init();
    VMState* vm = nullptr;
    if (g_startup_hooks.vm_open) {
        vm = g_startup_hooks.vm_open();
        if (!vm) {
            std::printf("Not enough memory.\n");
            delete rs;
            delete as;
            return 1;
        }
    }
    vm_current_state = vm;
    startup_set_records(rs, as);
    g_exit_code = 0;
    g_end_requested = 0;

    int code = 0;
    bool help_only = false;
    try {
        code = startup_init(vm, rs, as, count, args, full);
        help_only = full && code == ERR_USERABORT && rs->help;
        bool exported = false;
        if (code == 0 && full) code = export_runs(vm, rs, &exported);
        if (code == 0 && !exported) code = load_and_run(vm, rs, as, full);
    } catch (const VMError& e) {
        // A VM error outside every protected run still ends the run with its report.
        code = e.code;
    } catch (const std::bad_alloc&) {
        code = ERR_MEM;
    }
    if (code == 0 || code == ERR_USERABORT) {
        bool ended = code == 0 || g_end_requested || help_only;
        startup_cleanup(0, vm, rs, as);
        // An abort that End did not ask for (a cancelled requester) is a failure.
        return ended ? g_exit_code : 1;
    }
    startup_cleanup(code, vm, rs, as);
    return 1;
}

int startup_main(int count, const char* const* args) { return run_edition(count, args, false); }
int startup_main_full(int count, const char* const* args) { return run_edition(count, args, true); }
