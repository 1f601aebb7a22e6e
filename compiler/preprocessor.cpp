#include "compiler/preprocessor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "compiler/const_expr.h"
#include "runtime/core/error_codes.h"

const char* const pp_command_names[PP_COMMAND_COUNT] = {
    "BGPIC",  "BRUSH",    "ANIM",          "SPRITE",         "SAMPLE",       "MUSIC",
    "FILE",   "FONT",     "VIDEO",         "VERSION",        "APPTITLE",     "APPAUTHOR",
    "APPCOPYRIGHT", "APPDESCRIPTION", "APPVERSION", "APPICON", "BACKFILL",   "SCREEN",
    "DISPLAY", "INCLUDE", "OPTIONS",       "REQUIRE",        "MENU",         "APPIDENTIFIER",
    "WARNING", "ERROR",   "IF",            "ELSEIF",         "ELSE",         "ENDIF",
    "ICON",   "DIRECTORY", "LINKER",       "PALETTE",        "CATALOG",      "APPENTRY"};

namespace {

enum Command {
    CMD_BGPIC, CMD_BRUSH, CMD_ANIM, CMD_SPRITE, CMD_SAMPLE, CMD_MUSIC, CMD_FILE, CMD_FONT,
    CMD_VIDEO, CMD_VERSION, CMD_APPTITLE, CMD_APPAUTHOR, CMD_APPCOPYRIGHT, CMD_APPDESCRIPTION,
    CMD_APPVERSION, CMD_APPICON, CMD_BACKFILL, CMD_SCREEN, CMD_DISPLAY, CMD_INCLUDE,
    CMD_OPTIONS, CMD_REQUIRE, CMD_MENU, CMD_APPIDENTIFIER, CMD_WARNING, CMD_ERROR, CMD_IF,
    CMD_ELSEIF, CMD_ELSE, CMD_ENDIF, CMD_ICON, CMD_DIRECTORY, CMD_LINKER, CMD_PALETTE,
    CMD_CATALOG, CMD_APPENTRY,
};

const char* const kPercentCommands[] = {
    "bgpic", "brush", "anim", "sample", "module", "button", "keydown", "code", "glimmerix",
    "displaysize", "title", "displaycolor", "displaydesktop", "constant"};

constexpr size_t kAppletStringMax = 255;
constexpr size_t kWarningMax = 1023;
constexpr size_t kConstantNameMax = 127;

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

[[noreturn]] void fail(PPContext& ctx, int code, std::string arg = {})
{
    lex_error(ctx.ls, code, ctx.command_line, std::move(arg));
}

int find_command(const std::string& word)
{
    for (int i = 0; i < PP_COMMAND_COUNT; i++)
        if (word == lower(pp_command_names[i])) return i;
    return -1;
}

// The text of a string argument (the current token); 1197 for anything else.
std::string string_arg(PPContext& ctx)
{
    if (ctx.ls.token != TK_STRING) fail(ctx, ERR_STRINGEXPECTED);
    return ctx.ls.value.text;
}

double number_arg(PPContext& ctx)
{
    double v = 0;
    pp_eval_constant(ctx, -1, false, v);
    return v;
}

int32_t truncate_int(double v)
{
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

void expect_comma(PPContext& ctx)
{
    if (ctx.ls.token != ',') fail(ctx, ERR_NOCOMMA);
    pp_next(ctx, false);
}

// `{ key = value, ... }`: `value` reads the value of a key (the current token is its
// first token) and raises 1222 for a key it does not know.
void read_options(PPContext& ctx, const std::function<void(const std::string& key)>& value)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    pp_next(ctx, false);
    while (ls.token != '}') {
        if (ls.token != TK_NAME) fail(ctx, ERR_TAGEXPECTED);
        std::string key = ls.value.text;
        pp_next(ctx, false);
        if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
        pp_next(ctx, false);
        value(key);
        if (ls.token == ',') pp_next(ctx, false);
        else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
    }
    pp_next(ctx, false);
}

void check_version(PPContext& ctx, int32_t major, int32_t minor)
{
    if (major > PP_VERSION_MAJOR || (major == PP_VERSION_MAJOR && minor > PP_VERSION_MINOR)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d.%d", major, minor);
        fail(ctx, ERR_VERSION, buf);
    }
}

void declare_constant(PPContext& ctx, const std::string& name, const LexConstant& value)
{
    std::string key = name.substr(0, kConstantNameMax);
    ctx.ls.declared_constants[key] = value;
    if (ctx.options && ctx.options->declare_constant) ctx.options->declare_constant(key, value);
}

// Fails with 1077 when a constant of that name exists already.
void check_new_constant(PPContext& ctx, const std::string& name)
{
    std::string key = name.substr(0, kConstantNameMax);
    LexConstant k;
    if (ctx.ls.declared_constants.count(key) || (ctx.ls.constants && ctx.ls.constants(key, k)))
        fail(ctx, ERR_CSTDOUBLEDEF, key);
}

// ---- conditional compilation ----

bool is_true(double v) { return v != 0 || std::isnan(v); }

// After a condition: returns to the text after it, then compiles or skips it.
void continue_after_condition(PPContext& ctx, bool compile, int32_t if_line)
{
    lex_restore(ctx.ls, ctx.before_last);
    if (!compile) lex_skip_conditional(ctx.ls, if_line, ctx.ls.conditions.size());
    pp_next(ctx, false);
}

double read_condition(PPContext& ctx)
{
    pp_next(ctx, true);
    double v = 0;
    pp_eval_constant(ctx, -1, true, v);
    return v;
}

void check_first_in_line(PPContext& ctx)
{
    if (!pp_at_line_start(ctx.ls)) fail(ctx, ERR_FIRSTPREPROC);
}

void cmd_if(PPContext& ctx)
{
    if (ctx.ls.conditions.size() >= LEX_MAX_CONDITIONS) fail(ctx, ERR_INTERNAL);
    check_first_in_line(ctx);
    bool taken = is_true(read_condition(ctx));
    ctx.ls.conditions.push_back(LexCondition{ctx.command_line, taken, false});
    continue_after_condition(ctx, taken, ctx.command_line);
}

void cmd_elseif(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ELSEWOIF);
    if (conds.back().else_seen) fail(ctx, ERR_ELSEIFAFTERELSE);
    check_first_in_line(ctx);
    bool value = is_true(read_condition(ctx));
    LexCondition& top = conds.back();
    bool compile = !top.taken && value;
    if (compile) top.taken = true;
    continue_after_condition(ctx, compile, top.line);
}

void cmd_else(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ELSEWOIF);
    check_first_in_line(ctx);
    LexCondition& top = conds.back();
    if (top.else_seen) fail(ctx, ERR_ELSETWICE);
    top.else_seen = true;
    if (top.taken) {
        // skipping starts right after the word, before any token of the branch is read
        lex_skip_conditional(ctx.ls, top.line, conds.size());
    } else {
        top.taken = true;
    }
    pp_next(ctx, false);
}

void cmd_endif(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ENDIFWOIF);
    check_first_in_line(ctx);
    conds.pop_back();
    pp_next(ctx, false);
}

// ---- other commands ----

void cmd_version(PPContext& ctx)
{
    pp_next(ctx, false);
    double major = number_arg(ctx);
    expect_comma(ctx);
    double minor = number_arg(ctx);
    check_version(ctx, truncate_int(major), truncate_int(minor));
}

void cmd_applet_string(PPContext& ctx, std::string* target)
{
    pp_next(ctx, false);
    std::string text = string_arg(ctx);
    if (target) *target = text.substr(0, kAppletStringMax);
    pp_next(ctx, false);
}

void set_option_flag(PPContext& ctx, uint32_t bit)
{
    double v = number_arg(ctx);
    bool on = v != 0;
    if (bit == PP_OPT_NODEBUG) on = !on;
    PreprocessorInfo& info = *ctx.info;
    info.run_flags_mask |= bit;
    if (on) info.run_flags |= bit;
    else info.run_flags &= ~bit;
}

void set_encoding(PPContext& ctx, int32_t value)
{
    int32_t current = ctx.ls.utf8 ? 1 : 0;
    if (value == current) return;
    if (ctx.options && ctx.options->encoding_fixed) fail(ctx, ERR_DBLENCODING);
    if (value != 0) fail(ctx, ERR_BADENCODING);
    ctx.ls.utf8 = false;
    ctx.info->encoding = 0;
}

void cmd_options(PPContext& ctx)
{
    static const struct { const char* key; uint32_t bit; } kFlags[] = {
        {"softtimer", PP_OPT_SOFTTIMER}, {"nocommodity", PP_OPT_NOCOMMODITY},
        {"registerapplication", PP_OPT_REGISTERAPPLICATION}, {"nochdir", PP_OPT_NOCHDIR},
        {"globalplugins", PP_OPT_GLOBALPLUGINS}, {"dpiaware", PP_OPT_DPIAWARE},
        {"consolemode", PP_OPT_CONSOLEMODE}, {"quiet", PP_OPT_QUIET},
        {"enabledebug", PP_OPT_NODEBUG}};
    PreprocessorInfo& info = *ctx.info;
    pp_next(ctx, false);
    read_options(ctx, [&](const std::string& key) {
        for (const auto& f : kFlags)
            if (key == f.key) return set_option_flag(ctx, f.bit);
        if (key == "locksettings") {
            info.has_lock_settings = true;
            info.lock_settings = truncate_int(number_arg(ctx));
        } else if (key == "dockybrush") {
            info.dock_brush = truncate_int(number_arg(ctx));
        } else if (key == "dockycontextmenu") {
            info.dock_context_menu = truncate_int(number_arg(ctx));
        } else if (key == "nodocky") {
            info.no_docky = truncate_int(number_arg(ctx));
        } else if (key == "encoding") {
            set_encoding(ctx, truncate_int(number_arg(ctx)));
        } else {
            fail(ctx, ERR_UNKNOWNTAG, key);
        }
    });
}

bool has_path(const std::string& name)
{
    return name.find_first_of("/\\:") != std::string::npos;
}

void cmd_require(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    pp_next(ctx, false);
    PPRequirement req;
    req.name = string_arg(ctx);
    if (has_path(req.name)) fail(ctx, ERR_NOABSPATH);
    pp_next(ctx, false);
    bool link = false;
    if (ls.token == ',') {
        pp_next(ctx, false);
        if (ls.token == '{') {
            read_options(ctx, [&](const std::string& key) {
                if (key == "version") {
                    req.version = ce_to_unsigned(number_arg(ctx));
                } else if (key == "revision") {
                    req.revision = ce_to_unsigned(number_arg(ctx));
                } else if (key == "link") {
                    link = number_arg(ctx) != 0;
                } else {
                    PPUserTag tag;
                    tag.key = key;
                    if (ls.token == TK_STRING) {
                        tag.is_string = true;
                        tag.text = ls.value.text;
                        pp_next(ctx, false);
                    } else {
                        tag.number = number_arg(ctx);
                    }
                    req.tags.push_back(std::move(tag));
                }
            });
        } else {
            req.version = ce_to_unsigned(number_arg(ctx));
            expect_comma(ctx);
            req.revision = ce_to_unsigned(number_arg(ctx));
        }
    }
    if (link) pp_add_link_plugin(ctx.info->link_plugins, req.name);
    int rc = ERR_FINDPLUGIN;
    if (ctx.options && ctx.options->require_plugin)
        rc = ctx.options->require_plugin(req.name, static_cast<int>(req.version),
                                         static_cast<int>(req.revision));
    if (rc) fail(ctx, rc, req.name);
    ctx.info->requirements.push_back(std::move(req));
}

void cmd_linker(PPContext& ctx)
{
    pp_next(ctx, false);
    read_options(ctx, [&](const std::string& key) {
        std::vector<std::string>* list = nullptr;
        if (key == "files") list = &ctx.info->linked_files;
        else if (key == "fonts") list = &ctx.info->linked_fonts;
        else fail(ctx, ERR_UNKNOWNTAG, key);
        LexerState& ls = ctx.ls;
        if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
        pp_next(ctx, false);
        while (ls.token != '}') {
            list->push_back(string_arg(ctx));
            pp_next(ctx, false);
            if (ls.token == ',') pp_next(ctx, false);
            else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
        }
        pp_next(ctx, false);
    });
}

std::string file_part(const std::string& path)
{
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

void cmd_warning(PPContext& ctx)
{
    pp_next(ctx, false);
    std::string text = string_arg(ctx);
    std::string msg = "(" + file_part(ctx.ls.source) + ": " + std::to_string(ctx.command_line) +
                      "): " + text;
    if (msg.size() > kWarningMax) msg.resize(kWarningMax);
    pp_next(ctx, false);
    ctx.info->warnings.push_back(std::move(msg));
}

void cmd_error(PPContext& ctx)
{
    pp_next(ctx, false);
    fail(ctx, ERR_ERRORCALLED, string_arg(ctx));
}

void skip_empty_parens(PPContext& ctx)
{
    if (ctx.ls.token != '(') return;
    pp_next(ctx, false);
    if (ctx.ls.token != ')') fail(ctx, ERR_BRACKETCLOSE);
    pp_next(ctx, false);
}

void expect_slash(PPContext& ctx)
{
    if (ctx.ls.token != '/') fail(ctx, ERR_TOKENEXPECTED, "/");
    pp_next(ctx, false);
}

void percent_constant(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    // the name is read from the text right after the '='
    std::string name = lex_read_constant_name(ls, true);
    check_new_constant(ctx, name);
    pp_next(ctx, false);
    expect_slash(ctx);
    bool negative = false;
    while (ls.token == '-') {
        negative = !negative;
        pp_next(ctx, false);
    }
    LexConstant value;
    if (ls.token == TK_NUMBER) {
        value.number = negative ? -ls.value.number : ls.value.number;
    } else if (ls.token == TK_STRING) {
        value.is_string = true;
        value.text = ls.value.text;
    } else {
        fail(ctx, ERR_UNEXPECTEDSYM);
    }
    declare_constant(ctx, name, value);
    pp_next(ctx, false);
}

void percent_dispatch(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    std::string word = lex_read_directive_word(ls);
    int index = -1;
    for (int i = 0; i < static_cast<int>(std::size(kPercentCommands)); i++)
        if (word == kPercentCommands[i]) index = i;
    if (index < 0) fail(ctx, ERR_KEYWORD, word);
    if (word == "constant") {
        // the name after the '=' is read from the text; a name where the '=' should
        // stand must not fail as an unknown constant
        pp_next(ctx, true);
        if (ls.token == '(') {
            pp_next(ctx, false);
            if (ls.token != ')') fail(ctx, ERR_BRACKETCLOSE);
            pp_next(ctx, true);
        }
        percent_constant(ctx);
        return;
    }
    pp_next(ctx, false);
    if (word == "code") {
        skip_empty_parens(ctx);
        return;
    }
    if (word == "glimmerix") {
        skip_empty_parens(ctx);
        if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
        pp_next(ctx, false);
        int32_t major = pp_read_int_arg(ctx, ctx.command_line);
        expect_slash(ctx);
        int32_t minor = pp_read_int_arg(ctx, ctx.command_line);
        check_version(ctx, major, minor);
        return;
    }
    // the resource and display declarations of this form are not built in this edition
    fail(ctx, ERR_UNIMPLCMD);
}

}  // namespace

void pp_next(PPContext& ctx, bool pp_mode)
{
    ctx.before_last = lex_save(ctx.ls);
    ctx.next_token(pp_mode);
}

void pp_next_after_operand(PPContext& ctx, bool pp_mode)
{
    ctx.before_last = lex_save(ctx.ls);
    if (!pp_mode) {
        ctx.next_token(false);
        return;
    }
    try {
        ctx.next_token(true);
    } catch (const CompileFailure&) {
        ctx.ls.token = PP_TOKEN_DEFERRED;
    }
}

bool pp_at_line_start(const LexerState& ls)
{
    return lex_line_start_at(ls, ls.directive_pos);
}

void pp_check_conditions_closed(LexerState& ls)
{
    if (!ls.conditions.empty()) lex_error(ls, ERR_IFWOENDIF, ls.conditions.back().line);
}

int32_t pp_read_int_arg(PPContext& ctx, int32_t line)
{
    LexerState& ls = ctx.ls;
    bool negative = false;
    while (ls.token == '-') {
        negative = !negative;
        pp_next(ctx, false);
    }
    if (ls.token != TK_NUMBER) lex_error(ls, ERR_VALUEEXPECTED, line);
    int32_t v = truncate_int(ls.value.number);
    if (negative) v = v == INT32_MIN ? INT32_MAX : -v;
    pp_next(ctx, false);
    return v;
}

void pp_add_link_plugin(std::vector<std::string>& list, const std::string& name)
{
    std::string bare = lower(name);
    std::string with_ext = bare;
    if (with_ext.size() < 4 || with_ext.compare(with_ext.size() - 4, 4, ".gxp") != 0)
        with_ext += ".gxp";
    for (const std::string& s : list) {
        std::string l = lower(s);
        if (l == bare || l == with_ext) return;
    }
    list.push_back(name);
}

void pp_declare_const(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    ctx.command_line = ls.line;
    std::string name = lex_read_constant_name(ls, false);
    check_new_constant(ctx, name);
    pp_next(ctx, false);
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    pp_next(ctx, false);
    LexConstant value;
    if (ls.token == TK_STRING) {
        value.is_string = true;
        value.text = ls.value.text;
        pp_next(ctx, false);
        while (ls.token == TK_CONCAT) {
            pp_next(ctx, false);
            if (ls.token != TK_STRING) lex_error(ls, ERR_SYNTAXERROR);
            value.text += ls.value.text;
            pp_next(ctx, false);
        }
    } else {
        pp_eval_constant(ctx, -1, false, value.number);
    }
    declare_constant(ctx, name, value);
}

void pp_dispatch(PPContext& ctx, bool /*in_function*/, bool /*main_block*/)
{
    LexerState& ls = ctx.ls;
    ctx.command_line = ls.line;
    if (ls.lookahead != TK_EOS) fail(ctx, ERR_UNEXPECTEDSYM);
    if (ls.token == '%') {
        percent_dispatch(ctx);
        return;
    }
    std::string word = lex_read_directive_word(ls);
    PreprocessorInfo& info = *ctx.info;
    switch (find_command(word)) {
    case CMD_IF: cmd_if(ctx); return;
    case CMD_ELSEIF: cmd_elseif(ctx); return;
    case CMD_ELSE: cmd_else(ctx); return;
    case CMD_ENDIF: cmd_endif(ctx); return;
    case CMD_VERSION: cmd_version(ctx); return;
    case CMD_APPTITLE: cmd_applet_string(ctx, &info.title); return;
    case CMD_APPAUTHOR: cmd_applet_string(ctx, &info.author); return;
    case CMD_APPCOPYRIGHT: cmd_applet_string(ctx, &info.copyright); return;
    case CMD_APPDESCRIPTION: cmd_applet_string(ctx, &info.description); return;
    case CMD_APPVERSION: cmd_applet_string(ctx, &info.version); return;
    case CMD_APPIDENTIFIER: cmd_applet_string(ctx, &info.identifier); return;
    case CMD_APPENTRY: cmd_applet_string(ctx, nullptr); return;
    case CMD_OPTIONS: cmd_options(ctx); return;
    case CMD_REQUIRE: cmd_require(ctx); return;
    case CMD_LINKER: cmd_linker(ctx); return;
    case CMD_WARNING: cmd_warning(ctx); return;
    case CMD_ERROR: cmd_error(ctx); return;
    case -1: fail(ctx, ERR_PREPROCSYM, word);
    default:
        // resource, display and include declarations are not built in this edition yet
        fail(ctx, ERR_UNIMPLCMD);
    }
}
