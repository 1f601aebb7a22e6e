// Compile mode: the glue between the start-up records and the build driver.
#include "runtime/startup/compile_mode.h"

#include <cstring>
#include <string>

#include "compiler/build_driver.h"
#include "compiler/compiler.h"
#include "libs/system_errors.h"
#include "plugins/plugin_loader.h"
#include "runtime/core/error_codes.h"
#include "runtime/core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/startup/constants.h"
#include "runtime/startup/run_state.h"
#include "runtime/startup/source.h"

namespace {

const char* const kPlatformConstants[] = {
    "gx_amiga", "gx_macos", "gx_linux", "gx_windows", "gx_android", "gx_ios", "gx_little_endian",
    "gx_64bit", "gx_amigaos4", "gx_morphos", "gx_aros", "gx_warpos", "gx_amigaos3",
};

// The match is exact and case-sensitive against lower-case entries, so name has to arrive in lower
// case.
bool is_platform_constant(const std::string& name) {
    for (const char* p : kPlatformConstants)
        if (name == p) return true;
    return false;
}

// The constants of a target row, lower-cased, as "|name|" pieces for a plain search.
std::string row_constants(uint32_t mask) {
    const TargetPlatform* row = build_target_row(mask);
    // The outer bars let the first and last names match like the middle ones. A mask without a row
    // gives "||", in which no platform constant is found.
    std::string s = "|";
    if (row && row->constants) s += row->constants;
    s += "|";
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// "/opt/player" gives "/opt", "/player" gives "/" because the root slash is kept, and "player"
// gives ".".
std::string program_folder(const std::string& program) {
    size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// Replaces the run flags as a whole, but only ever switches debugging off: options without
// RUNFLAG_NODEBUG leave an earlier no_debug set. A null rs is accepted.
void startup_apply_applet_options(RunState* rs, int32_t options) {
    g_run_flags = options;
    if (options & RUNFLAG_NODEBUG) {
        if (rs) rs->no_debug = 1;
        g_no_debug = 1;
    }
}

// Reads the script once, copies the run's settings into a build request and hands it to
// build_targets together with a callback that compiles the script for a given target mask.
int startup_compile_mode(VMState* vm, RunState* rs, AppletSettings* as) {
    if (rs->is_applet)
        return register_user_error("Linking an applet into programs is not supported by this build yet!");
    int rc = startup_read_script(rs->script_path, &as->source_text);
    if (rc) return rc;
    pp_set_script_info(vm, rs->script_path.c_str(), 1);

    BuildRequest req;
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
    // Compile mode starts with debug output off; @OPTIONS {EnableDebug = True} turns it on.
    const uint32_t base_flags = static_cast<uint32_t>(g_run_flags) | RUNFLAG_NODEBUG;
    // The callback holds this text by reference, so as->source_text must stay unchanged until
    // build_targets returns.
    const std::string& text = as->source_text;
    const std::string path = rs->script_path;
    const bool encoding_fixed = rs->encoding_given != 0;

    req.compile = [vm, &text, path, base_flags, encoding_fixed](uint32_t mask, bool quiet, BuildCompiled* out) {
        if (!quiet) print_catalog_message(get_catalog_message(106), nullptr, 1);
        const std::string wanted = row_constants(mask);
        CompileOptions options;
        options.utf8 = text_utf8_mode != 0;
        options.encoding_fixed = encoding_fixed;
        options.preprocessor = &out->info;
        options.constants = [vm, wanted](const std::string& name, LexConstant& c) {
            if (is_platform_constant(name)) {
                // A platform name missing from the target's row is reported as undefined here,
                // without asking startup_find_constant. The answer thus depends on the target
                // being built, not on the constants of the running player.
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
        // Runs before the result is checked, so a failed compile drops its include list as well.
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
        // Bits in the script's mask come from the script, the others from the base. With base
        // 0101, mask 0011 and script flags 0010, the base keeps 0100 and the result is 0110. A
        // script can therefore clear RUNFLAG_NODEBUG by having it in the mask and not in the
        // flags.
        out->option_bits = (base_flags & ~info.run_flags_mask) | (info.run_flags & info.run_flags_mask);
        return 0;
    };
    return build_targets(req);
}
