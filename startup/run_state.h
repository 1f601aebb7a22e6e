// The run's start-up record (RunState), the applet record (AppletSettings) and the run
// globals of start-up and shutdown. Start-up owns and fills the records; the libraries
// read what they need of them through runtime/run_info.h, which start-up answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VMState;

enum { RUN_PATH_SIZE = 1024, RUN_ALIAS_SIZE = 256, RUN_ERROR_TEXT_SIZE = 2048 };

// Target platform masks of the build table.
enum : uint32_t {
    EXETYPE_APPLET = 0x40,
    EXETYPE_WIN64 = 0x8000,
    EXETYPE_LINUX64 = 0x10000,
};

// One option or option-file key that the option table does not know; handed to the
// script by GetCommandLine.
struct UserArg {
    std::string name;
    std::string value;
    bool has_value = false;
};

struct RunState {
    uint32_t is_applet = 0;
    std::string script_path;
    std::string program_path;
    std::string output_path;
    std::string video_out_path;
    std::string script_alias;
    std::string extra_output_path;
    std::string script_arg;
    std::string script_full_path;
    uint32_t quiet = 0;
    uint32_t nosound = 0;
    uint32_t audio_buffer = 30;
    int32_t compile = 0;
    uint32_t exe_types = EXETYPE_LINUX64;
    std::string error_text;
    int32_t compress = 0;
    int32_t overwrite = 0;
    uint32_t video_fps = 50;
    uint32_t video_strategy = 0;
    uint32_t video_quality = 90;
    int32_t video_pointer = 0;
    std::vector<UserArg> user_args;
    int32_t lock_settings = 0;
    int32_t resource_monitor = 0;
    int32_t all_displays = 0;
    int32_t num_channels = 0;
    int32_t force_sound = 0;
    int32_t override_placement = 0;
    std::vector<std::string> link_plugins;
    std::vector<std::string> require_plugins;
    std::string require_tags;
    std::vector<std::string> skip_plugins;

    // Option values kept for later steps.
    std::string temp_dir;
    std::string export_commands, export_constants, export_preprocs, export_plugins;
    int32_t export_help_strings = 0;
    std::string link_files, link_fonts;
    std::string set_constants;
    bool has_set_constants = false;
    std::string debug_device;
    int32_t debug_device_open = 0;
    int32_t debug_host_window = 0;
    int32_t debug_output = 0;
    int32_t no_debug = 0;
    int32_t force_flush = 0;
    int32_t print_error = 0;
    int32_t format_error = 0;
    int32_t no_chdir = 0;
    int32_t help = 0;
    int32_t encoding_given = 0;
    int32_t encoding_latin1 = 0;
    std::string icon_paths[10];  // ICON16X16 ... ICON1024X1024
};

// Backfill decoration (kind 0 none, 1 colour, 2 gradient, 3 texture, 4 picture).
struct BackfillSettings {
    int32_t kind = 0;
    int32_t brush = -1;
    std::string brush_file;
    uint32_t start_color = 0;
    uint32_t end_color = 0;
    int32_t scale_picture = 0;
    int32_t pic_x = 0, pic_y = 0;
    bool has_pic_x = false, has_pic_y = false;
    double pic_trans = -1;
};

// Display overrides from the command line; 0 (or -1 for the monitor) means "as the
// applet declares".
struct DisplayOverrides {
    int32_t mode = 0;
    int32_t win_width = 0, win_height = 0;
    int32_t scr_width = 0, scr_height = 0, scr_depth = 0;
    int32_t scale_width = 0, scale_height = 0;
    double scale_factor = 0;
    int32_t monitor = -1;
    BackfillSettings backfill;
};

struct AppletSettings {
    std::vector<uint8_t> bytes;   // the applet's code bytes (once an applet is read)
    // header strings (the applet's, or the script's @APP... declarations)
    std::string title, version, copyright, author, description, identifier;
    std::string source_text;      // script text of the full edition
    int32_t hide_title_bar = 0;
    uint32_t display_flags = 0;
    uint32_t display_flags2 = 0;
    DisplayOverrides overrides;
};

// Run globals.
extern int32_t g_run_flags;        // bits RUNFLAG_*
extern int32_t g_shutting_down;
extern std::string g_start_directory;

enum {
    RUNFLAG_SOFTTIMER = 0x01,
    RUNFLAG_RESTORE_DIR = 0x08,
    RUNFLAG_NODEBUG = 0x10,
    RUNFLAG_DPIAWARE = 0x40,
    RUNFLAG_CONSOLE = 0x80,
    RUNFLAG_QUIET = 0x100,
};


// The records of the running program (null outside a run).
RunState* get_clargs_record(VMState* vm);
AppletSettings* get_applet_record(VMState* vm);
void startup_set_records(RunState* rs, AppletSettings* as);
