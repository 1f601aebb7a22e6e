// @INCLUDE: the included texts, the stack of open includes through which the lexer
// returns to the including text, and the source map that traces every compiled line
// back to the file it came from.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "base/error_codes.h"
#include "core/file_text.h"
#include "core/util.h"

// One open include: where reading continues in the including text.
struct PPIncludeLevel {
    const unsigned char* pos = nullptr;
    size_t remaining = 0;
    int current = -1;
    const unsigned char* input_begin = nullptr;
    std::string script;
    std::string directory;
    // once closed: the included text's own state, to reopen it
    std::string inner_script;
    std::string inner_directory;
    int32_t inner_begin_line = 0;
    size_t map_size = 0;  // source-map length before its closing stretch was recorded
};

PPIncludes::~PPIncludes()
{
    for (PPIncludeLevel* l : levels) delete l;
    for (PPIncludeLevel* l : closed) delete l;
}

namespace {

namespace fs = std::filesystem;

void add_segment(PreprocessorInfo& info, const std::string& file, int32_t first, int32_t last)
{
    PPSourceSegment seg;
    seg.first_line = first;
    seg.last_line = last;
    for (const PPSourceSegment& s : info.source_map)
        if (ascii_casecmp(s.file.c_str(), file.c_str()) == 0) seg.line_offset += s.last_line - s.first_line;
    seg.file = file;
    info.source_map.push_back(std::move(seg));
}

std::string absolute_path(const std::string& name)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    if (ec) return name;
    return p.string();
}

// The reader used when the compile's caller gives none: straight from disk.
int read_from_disk(const std::string& name, std::string* full, std::string* text, bool* skipped)
{
    *skipped = false;
    std::string body;
    if (int rc = read_text_file(name, &body)) return rc;
    if (body.size() > 2 && static_cast<unsigned char>(body[0]) == 0xEF &&
        static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
        body.replace(0, 3, "   ");  // the mark becomes blanks so columns and lines hold
    *full = absolute_path(name);
    *text = "\n" + body + "\n";
    return 0;
}

// The end of an included text: records its stretch and returns to the including text.
// At the end of the main text its last stretch is recorded.
bool end_of_text(PreprocessorInfo& info, LexerState& ls)
{
    PPIncludes& inc = *info.includes;
    if (inc.levels.empty()) {
        if (!inc.finished) {
            add_segment(info, inc.script, inc.begin_line, ls.line);
            inc.finished = true;
        }
        return false;
    }
    PPIncludeLevel* level = inc.levels.back();
    level->map_size = info.source_map.size();
    level->inner_script = inc.script;
    level->inner_directory = inc.directory;
    level->inner_begin_line = inc.begin_line;
    add_segment(info, inc.script, inc.begin_line, ls.line - 1);
    inc.levels.pop_back();
    inc.closed.push_back(level);
    ls.pos = level->pos;
    ls.remaining = level->remaining;
    ls.current = level->current;
    ls.input_begin = level->input_begin;
    ls.include_level = static_cast<int>(inc.levels.size());
    inc.script = level->script;
    inc.directory = level->directory;
    inc.begin_line = ls.line;
    return true;
}

// Undoes the last end_of_text that switched texts: the lexer goes back to a position
// inside that include (the caller restores the read position itself).
void reopen_text(PreprocessorInfo& info, LexerState& ls)
{
    PPIncludes& inc = *info.includes;
    if (inc.closed.empty()) return;
    PPIncludeLevel* level = inc.closed.back();
    inc.closed.pop_back();
    if (info.source_map.size() > level->map_size) info.source_map.resize(level->map_size);
    inc.script = level->inner_script;
    inc.directory = level->inner_directory;
    inc.begin_line = level->inner_begin_line;
    inc.levels.push_back(level);
    ls.include_level = static_cast<int>(inc.levels.size());
}

std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool pp_map_line(const PreprocessorInfo& info, int32_t line, std::string* file, int32_t* file_line)
{
    if (!info.includes) return false;
    for (const PPSourceSegment& s : info.source_map) {
        if (line >= s.first_line && line <= s.last_line) {
            *file = s.file;
            *file_line = line - s.first_line + s.line_offset + 1;
            return true;
        }
    }
    const PPIncludes& inc = *info.includes;
    if (inc.finished || line < inc.begin_line) return false;
    int32_t offset = 0;
    for (const PPSourceSegment& s : info.source_map)
        if (ascii_casecmp(s.file.c_str(), inc.script.c_str()) == 0) offset += s.last_line - s.first_line;
    *file = inc.script;
    *file_line = line - inc.begin_line + offset + 1;
    return true;
}

// @INCLUDE "file": the current token is the command word's successor on entry; the
// first token of the included text (or, for a file included before, the token after
// the name) is current on return.
void pp_include_command(PPContext& ctx, PPIncludeReader reader)
{
    LexerState& ls = ctx.ls;
    PreprocessorInfo& info = *ctx.info;
    pp_next(ctx, false);
    if (ls.token != TK_STRING) lex_error(ls, ERR_STRINGEXPECTED, ctx.command_line);
    std::string name = ls.value.text;
    if (name.empty()) lex_error(ls, ERR_READFILE, ctx.command_line, name);

    if (!info.includes) {
        auto inc = std::make_shared<PPIncludes>();
        inc->script = ls.source;
        std::error_code ec;
        inc->directory = fs::current_path(ec).string();
        info.includes = inc;
        PreprocessorInfo* target = &info;
        ls.end_of_input = [target](LexerState& l) { return end_of_text(*target, l); };
        ls.reopen_input = [target](LexerState& l) { reopen_text(*target, l); };
    }
    PPIncludes& inc = *info.includes;

    // Names resolve from the folder of the file that includes them.
    std::string path = name;
    if (name[0] != '/' && !inc.directory.empty()) path = inc.directory + "/" + name;

    std::string full, text;
    bool skipped = false;
    int rc = reader ? reader(path, &full, &text, &skipped) : read_from_disk(path, &full, &text, &skipped);
    if (rc) lex_error(ls, rc, ctx.command_line, name);
    if (full.empty()) full = absolute_path(path);
    for (const std::string& seen : inc.included)
        if (ascii_casecmp(seen.c_str(), full.c_str()) == 0) skipped = true;
    if (skipped) {
        pp_next(ctx, false);
        return;
    }
    inc.included.push_back(full);

    add_segment(info, inc.script, inc.begin_line, ls.line);
    auto* level = new PPIncludeLevel;
    level->pos = ls.pos;
    level->remaining = ls.remaining;
    level->current = ls.current;
    level->input_begin = ls.input_begin;
    level->script = inc.script;
    level->directory = inc.directory;
    inc.levels.push_back(level);
    ls.include_level = static_cast<int>(inc.levels.size());

    inc.texts.push_back(std::make_unique<std::string>(std::move(text)));
    const std::string& body = *inc.texts.back();
    ls.pos = reinterpret_cast<const unsigned char*>(body.data());
    ls.input_begin = ls.pos;
    ls.remaining = body.size();
    lex_advance(ls);
    inc.script = full;
    std::string dir = directory_of(full);
    if (!dir.empty()) inc.directory = dir;
    inc.begin_line = ls.line + 1;
    pp_next(ctx, false);
}

std::string pp_current_file(const PPContext& ctx)
{
    return ctx.info->includes ? ctx.info->includes->script : ctx.ls.source;
}

std::string pp_current_directory(const PPContext& ctx)
{
    return ctx.info->includes ? ctx.info->includes->directory : std::string();
}
