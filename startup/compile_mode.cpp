// Compile mode: the glue between the start-up records and the build driver.
#include "startup/compile_mode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/build_driver.h"
#include "compiler/compiler.h"
#include "files/applet_reader.h"
#include "libs/system_errors.h"
#include "plugins/plugin_loader.h"
#include "platform/os_memory.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "startup/constants.h"
#include "startup/run_state.h"
#include "startup/source.h"

namespace {

const char* const kPlatformConstants[] = {
    "gx_amiga", "gx_macos", "gx_linux", "gx_windows", "gx_android", "gx_ios", "gx_little_endian",
    "gx_64bit", "gx_amigaos4", "gx_morphos", "gx_aros", "gx_warpos", "gx_amigaos3",
};

bool is_platform_constant(const std::string& name) {
    for (const char* p : kPlatformConstants)
        if (name == p) return true;
    return false;
}

// The constants of a target row, lower-cased, as "|name|" pieces for a plain search.
std::string row_constants(uint32_t mask) {
    const TargetPlatform* row = build_target_row(mask);
    std::string s = "|";
    if (row && row->constants) s += row->constants;
    s += "|";
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

std::string program_folder(const std::string& program) {
    size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
}

// The settings of the build that come from the command line.
void fill_request(const RunState* rs, BuildRequest* r) {
    BuildRequest& req = *r;
    req.output_path = rs->output_path;
    req.extra_output_path = rs->extra_output_path;
    req.exe_types = rs->exe_types;
    req.quiet = rs->quiet != 0;
    req.compress = rs->compress != 0;
    req.overwrite = rs->overwrite != 0;
    req.lock_settings = rs->lock_settings != 0;
    req.console_mode = (g_run_flags & RUNFLAG_CONSOLE) != 0;
    req.temp_dir = rs->temp_dir;
    const std::string folder = program_folder(rs->program_path);
    req.archive_path = folder + "/Glimmerix.sys";
    req.linker_plugins_dir = folder + "/LinkerPlugins";
    req.link_plugins = rs->link_plugins;
    req.source_unit = rs->script_path;
    for (int i = 0; i < 10; ++i) req.icon_paths[i] = rs->icon_paths[i];
}

// COMPILE given an applet: the applet is already compiled, so it is the build's applet
// as it is (copied for the applet and mobile targets, appended to every program). What
// the build needs of it besides the bytes are its header strings and options.
int compile_from_applet(const RunState* rs) {
    // Its linked files are fixed inside it; more cannot be added without rewriting it.
    if (!rs->link_files.empty() || !rs->link_fonts.empty())
        return register_user_error("Files cannot be linked into an applet that is compiled already!");
    AppletData data;
    if (int rc = applet_read_file(rs->script_path.c_str(), 0, &data, APPLET_RUN)) return rc;
    BuildRequest req;
    fill_request(rs, &req);
    req.source_applet = rs->script_path;
    req.compile = [&data](uint32_t, bool, BuildCompiled* out) {
        PreprocessorInfo& info = out->info;
        info.title = data.title;
        info.version = data.version;
        info.copyright = data.copyright;
        info.author = data.author;
        info.description = data.description;
        info.identifier = data.identifier;
        out->utf8 = data.encoding != 0;
        out->option_bits = static_cast<uint32_t>(data.options);
        out->platform_constant_used = false;  // compiled once, for every target
        return 0;
    };
    return build_targets(req);
}

}  // namespace

int startup_read_link_db(const std::string& file, std::vector<std::string>* names) {
    std::string text;
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) {
            set_error_arg_string(file.c_str());
            return ERR_READFILE;
        }
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        bool bad = std::ferror(f) != 0;
        std::fclose(f);
        if (bad) {
            set_error_arg_string(file.c_str());
            return ERR_READFILE;
        }
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && blank(text[i])) ++i;
        if (i < n && (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))) {
            i += text[i] == '\r' ? 2 : 1;  // a blank line
            continue;
        }
        if (i >= n) break;
        std::string name;
        if (text[i] == '"') {
            size_t end = text.find_first_of("\"\r\n", i + 1);
            if (end == std::string::npos || text[end] != '"') return ERR_LFSYNTAX;
            name = text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t start = i;
            while (i < n && !blank(text[i]) && text[i] != '\n' && text[i] != '\r') ++i;
            name = text.substr(start, i - start);
        }
        while (i < n && blank(text[i])) ++i;
        if (i < n) {
            if (text[i] == '\n') ++i;
            else if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') i += 2;
            else return ERR_LFSYNTAX;
        }
        if (!name.empty()) names->push_back(std::move(name));
    }
    return 0;
}

void startup_apply_applet_options(RunState* rs, int32_t options) {
    g_run_flags = options;
    if (options & RUNFLAG_NODEBUG) {
        if (rs) rs->no_debug = 1;
        g_no_debug = 1;
    }
}

// From this much script text on, compiling tunes the heap for many large blocks.
constexpr size_t kLargeHeapScript = size_t(256) << 10;

int startup_compile_mode(VMState* vm, RunState* rs, AppletSettings* as) {
    if (rs->is_applet) return compile_from_applet(rs);
    int rc = startup_read_script(rs->script_path, &as->source_text);
    if (rc) return rc;
    // The text and the compiled tree are built once and written out: no heap given back.
    // Only a large script gains by it; a small one would pay for the first huge page.
    if (as->source_text.size() >= kLargeHeapScript) os_memory_prefer_large_heap();
    pp_set_script_info(vm, rs->script_path.c_str(), 1);

    BuildRequest req;
    // The link databases name further files and fonts to copy into the applet.
    if (!rs->link_files.empty() && (rc = startup_read_link_db(rs->link_files, &req.link_files))) return rc;
    if (!rs->link_fonts.empty() && (rc = startup_read_link_db(rs->link_fonts, &req.link_fonts))) return rc;
    fill_request(rs, &req);
    // Compile mode starts with debug output off; @OPTIONS {EnableDebug = True} turns it on.
    const uint32_t base_flags = static_cast<uint32_t>(g_run_flags) | RUNFLAG_NODEBUG;
    const std::string& text = as->source_text;
    const std::string path = rs->script_path;
    const bool encoding_fixed = rs->encoding_given != 0;

    req.compile = [vm, &text, path, base_flags, encoding_fixed](uint32_t mask, bool quiet, BuildCompiled* out) {
        if (!quiet) print_catalog_message(get_catalog_message(106), nullptr, 1);
        const std::string wanted = row_constants(mask);
        CompileOptions options;
        options.utf8 = text_utf8_mode != 0;
        options.encoding_fixed = encoding_fixed;
        // Every compile starts again from the loaded (UTF-8) text; an @OPTIONS switch to
        // ISO-8859-1 converts the rest of it back inside the compile.
        options.source_converted = g_source_converted != 0;
        options.preprocessor = &out->info;
        options.constants = [vm, wanted](const std::string& name, LexConstant& c) {
            if (is_platform_constant(name)) {
                if (wanted.find("|" + name + "|") == std::string::npos) return false;
                c.is_string = false;
                c.number = 1;
                c.text.clear();
                return true;
            }
            return startup_find_constant(vm, name, &c.is_string, &c.number, &c.text);
        };
        options.require_plugin = [vm](const std::string& name, int version, int revision) {
            return plugin_require(vm, name.c_str(), version, revision, 1);
        };
        CompileResult res = compile_to_chunk(text.data(), text.size(), path.c_str(), out->main, options);
        pp_free_include_list();
        if (res.code) {
            if (!quiet) console_printf("\n");
            if (!res.arg.empty()) set_error_arg_string(res.arg.c_str());
            error_context_set(path.c_str(), "----", res.line);
            return res.code;
        }
        if (!quiet) print_done();
        out->platform_constant_used = res.platform_constant_used;
        out->utf8 = options.utf8 && out->info.encoding != 0;
        const PreprocessorInfo& info = out->info;
        out->option_bits = (base_flags & ~info.run_flags_mask) | (info.run_flags & info.run_flags_mask);
        return 0;
    };
    return build_targets(req);
}
