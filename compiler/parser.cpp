// The parser: recursive descent over the lexer's tokens, one pass, asking the code
// generator (codegen.h) for the instructions of each construct as soon as it is read.
// Statements keep scopes, locals and upvalues; labels of the main block are resolved
// once the whole script is read.
#include "compiler/compiler.h"

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "compiler/codegen.h"
#include "compiler/preprocessor.h"

namespace gx_compiler {
namespace {

// A `Goto` or `Gosub` not resolved yet. Its OP_JUMP (kind 1 or 2) holds the index of
// this record in its offset field until resolve_labels puts the real offset there, after
// the main block is read (a label may come after the jump).
struct LabelRef {
    std::string name;
    int pc;
};

// Recursive descent over one current token, ls.token, with at most one more held in ls.lookahead.
// CodeGen supplies the shared compile state: fs is the builder of the innermost open function, and
// its free_reg and active_locals must agree between statements. Each parse method starts with its
// first token current and leaves the token after its construct current.
struct Parser : CodeGen {
    explicit Parser(LexerState& lexer) : CodeGen(lexer) {}

    // Set by compile_to_chunk before chunk() runs. It points at a local variable of that call, so
    // it must not be used once the call has returned.
    PPContext* pp = nullptr;
    std::map<std::string, int> labels;  // label name -> position in the main function
    // Records are only appended, because the operand of each unresolved jump is an index into this
    // list.
    std::vector<LabelRef> label_refs;
    int switch_count = 0;               // Switch statements so far (names their hidden value)
    // The arrays of the functions being compiled grow here, one set per nesting level,
    // and are moved out at their final size when the function closes (settle): each
    // function allocates each array once, and the grown storage serves the next one.
    struct Scratch {
        std::vector<uint32_t> code;
        std::vector<int32_t> line_info;
        std::vector<ChunkConstant> constants;
        std::vector<ChunkLocal> locals;
    };
    // Indexed by FunctionBuilder::level. One set per level is enough because the open functions
    // form a single chain, so no two at the same level are open together. Arrays in use have been
    // swapped into their ChunkFunction, so resizing this vector does not disturb an outer
    // function.
    std::vector<Scratch> scratch;

    // The next token (a looked-ahead one first); for the preprocessor, pp_mode reads an
    // unknown constant as 0.
    void next_pp(bool pp_mode)
    {
        // Keeps the line of the token being left. Afterwards `ls.line != ls.last_line` means the
        // new token stands on a later line than the one before it, which is how calls, Return and
        // Break decide whether a '(' belongs to them.
        ls.last_line = ls.line;
        // TK_EOS doubles as the mark of an empty look-ahead slot. A token taken from the slot
        // keeps the value it was read with, so pp_mode has no effect on it.
        if (ls.lookahead != TK_EOS) {
            ls.token = ls.lookahead;
            ls.value = std::move(ls.lookahead_value);
            ls.lookahead = TK_EOS;
        } else {
            ls.token = lex_next_token(ls, ls.value, pp_mode);
        }
    }
    void next() { next_pp(false); }
    // There is a single slot: calling this again before next() would overwrite the token held
    // there and lose it. ls.token and ls.value stay as they are.
    void lookahead()
    {
        ls.lookahead = lex_next_token(ls, ls.lookahead_value);
    }
    // Reserved words are looked up first, then one-character tokens give their own character.
    // Other multi-character tokens, such as TK_CONCAT, give an empty text.
    static std::string token_text(int tok)
    {
        if (const char* r = lex_reserved_name(tok)) return r;
        if (tok < 256) return std::string(1, static_cast<char>(tok));
        return {};
    }
    [[noreturn]] void error_expected(int tok, int line = -1)
    {
        switch (tok) {
        case ',': error(ERR_NOCOMMA, line);
        case '(': error(ERR_BRACKETOPEN, line);
        case ')': error(ERR_BRACKETCLOSE, line);
        case ':': error(ERR_NOCOLON, line);
        case '=': error(ERR_EQUALEXPECTED, line);
        case '{': error(ERR_BRACEOPEN, line);
        case '}': error(ERR_BRACECLOSE, line);
        case '[': error(ERR_SQBRACKETOPEN, line);
        case ']': error(ERR_SQBRACKETCLOSE, line);
        case TK_NUMBER: error(ERR_VALUEEXPECTED, line);
        default: error(ERR_TOKENEXPECTED, line, token_text(tok));
        }
    }
    bool test_next(int tok)
    {
        if (ls.token != tok) return false;
        next();
        return true;
    }
    void check(int tok)
    {
        if (ls.token != tok) error_expected(tok);
    }
    void check_next(int tok)
    {
        check(tok);
        next();
    }
    // A closing bracket expected on another line than its opening one is reported there.
    void check_close(int tok, int open_line)
    {
        if (ls.token != tok) error_expected(tok, open_line == ls.line ? -1 : open_line);
        next();
    }
    // A closing word that belongs to another construct is blamed first, at the current position;
    // otherwise the unclosed opener is reported at its own line. For example, a While body that
    // runs into EndIf gives ERR_ENDIFWOIF, while one that runs into the end of the text gives
    // ERR_WHILEWOWEND. An opener of 0, passed for the main block, ends in ERR_SYNTAXERROR for a
    // stray Case or Default.
    [[noreturn]] void error_match(int opener, int line)
    {
        switch (ls.token) {
        case TK_ELSE: case TK_ELSEIF: error(ERR_ELSEWOIF);
        case TK_ENDFUNCTION: error(ERR_ENDFUNCWOFUNC);
        case TK_ENDIF: error(ERR_ENDIFWOIF);
        case TK_NEXT: error(ERR_NEXTWOFOR);
        case TK_UNTIL: error(ERR_UNTILWOREPEAT);
        case TK_WEND: error(ERR_WENDWOWHILE);
        case TK_ENDSWITCH: error(ERR_ENDSWCHWOSWCH);
        case TK_ENDBLOCK: error(ERR_ENDBLKWOBLK);
        case TK_FOREVER: error(ERR_FOREVERWOREPEAT);
        default: break;
        }
        switch (opener) {
        case TK_FOR: error(ERR_FORWONEXT, line);
        case TK_FUNCTION: error(ERR_FUNCWOENDFUNC, line);
        case TK_IF: error(ERR_IFWOENDIF, line);
        case TK_REPEAT: error(ERR_REPEATWOUNTIL, line);
        case TK_WHILE: error(ERR_WHILEWOWEND, line);
        case TK_SWITCH: error(ERR_SWCHWOENDSWCH, line);
        case TK_BLOCK: error(ERR_BLKWOENDBLK, line);
        default: error(ERR_SYNTAXERROR);
        }
    }
    void check_match(int what, int opener, int line)
    {
        if (ls.token != what) error_match(opener, line);
        next();
    }
    void skip_empty_parens()
    {
        test_next('(');
        test_next(')');
    }
    std::string str_name()
    {
        if (ls.token != TK_NAME) error(ERR_VAREXPECTED);
        // Copied before next(), which overwrites ls.value with the following token.
        std::string s = ls.value.text;
        next();
        return s;
    }
    // Bounds the recursion of both statement_list and subexpr with one counter, so deep nesting
    // ends in a compile error instead of exhausting the native stack. Callers lower ls.depth
    // themselves on the normal way out; an error abandons the whole compile, so nothing is undone
    // there.
    void enter_depth()
    {
        if (++ls.depth > MAX_DEPTH) error(ERR_SYNTAXLEVELS);
    }

    // ================= locals and variables =================

    // Declares local number active_locals + n; it is not visible until activate_locals
    // (so `Local x = x` reads the outer x).
    void new_local(const std::string& name, int n)
    {
        // A declaration numbers its locals n = 0, 1, ... while active_locals stays put. With 3
        // active locals, `Local a, b` fills actvar[3] and actvar[4], and the count becomes 5 only
        // in activate_locals(2). f->locals keeps a record of each local the function ever
        // declared, whereas actvar maps the live slots to those records and is reused after a
        // block ends.
        if (fs->active_locals + n + 1 > MAX_LOCALS) error(ERR_MAXLOCALS);
        ChunkLocal loc;
        loc.name = name;
        fs->f->locals.push_back(std::move(loc));
        fs->actvar[fs->active_locals + n] = static_cast<int>(fs->f->locals.size()) - 1;
    }
    ChunkLocal& local_record(int i) { return fs->f->locals[fs->actvar[i]]; }
    // A local's number is also its register, so the caller must have its value in place, or the
    // register reserved, at that number. The start is the current pc, after the code of the
    // initial value. With 3 active locals and n = 2, records 3 and 4 are stamped.
    void activate_locals(int n)
    {
        fs->active_locals += n;
        for (int i = n; i > 0; i--) local_record(fs->active_locals - i).start_pc = fs->pc;
    }
    // Stamps the end of each local's range but leaves its record in f->locals. Registers are not
    // released here; leave_block_keep does that.
    void remove_locals(int to_level)
    {
        while (fs->active_locals > to_level) local_record(--fs->active_locals).end_pc = fs->pc;
    }
    // Searches from the newest local down, so an inner declaration hides an outer one of the same
    // name. The result is the local's register, or -1.
    static int search_local(FunctionBuilder* f, const std::string& name)
    {
        for (int i = f->active_locals - 1; i >= 0; i--)
            if (f->f->locals[f->actvar[i]].name == name) return i;
        return -1;
    }
    // Captures are identified by kind and index, not by name, so repeated uses of one variable
    // share a slot. VLOCAL means a register of the directly enclosing function and VUPVAL one of
    // that function's own upvalues. body() later emits one capture instruction per entry in this
    // order, so entries must not be reordered.
    int index_upvalue(FunctionBuilder* f, const std::string& name, const ExprDescriptor& v)
    {
        for (size_t i = 0; i < f->upvalues.size(); i++)
            if (f->upvalues[i].kind == v.k && f->upvalues[i].index == v.info) return static_cast<int>(i);
        if (static_cast<int>(f->upvalues.size()) >= MAX_UPVALUES) error(ERR_MAXUPVALS);
        f->upvalues.push_back({v.k, v.info});
        f->upvalue_names.push_back(name);
        return static_cast<int>(f->upvalues.size()) - 1;
    }
    // The block that declared local `level` will need OP_CLOSE_UPVALUES when it is left.
    void mark_upvalue(FunctionBuilder* f, int level)
    {
        // A block's active_locals is the count at its entry, so the innermost block whose count is
        // not above `level` declared the local. With blocks entered at 0, 2 and 3, local 2 skips
        // the block entered at 3 and marks the one entered at 2. Parameters and locals at the
        // outermost level of a function lie in no block, so nothing is marked for them.
        BlockScope* b = f->block;
        while (b && b->active_locals > level) b = b->previous;
        if (b) b->upvalue = true;
    }
    // Resolves a name from function f outwards: a local of f, else an upvalue of f
    // that captures a local or upvalue of an enclosing function, else a global. `base` is
    // true for the function the name is used in (only there a global needs its name
    // constant).
    void single_var_aux(FunctionBuilder* f, const std::string& name, ExprDescriptor& v, bool base)
    {
        if (!f) {
            init_exp(v, VGLOBAL, NO_REG);
            return;
        }
        int r = search_local(f, name);
        if (r >= 0) {
            init_exp(v, VLOCAL, r);
            // Reaching a local with base false means an inner function uses it, so its block has
            // to close it on the way out.
            if (!base) mark_upvalue(f, r);
            return;
        }
        single_var_aux(f->enclosing, name, v, false);
        if (v.k == VGLOBAL) {
            if (base) v.info = string_constant(name);
            return;
        }
        // index_upvalue needs v as it describes the variable in the enclosing function, so the
        // kind is changed to VUPVAL only afterwards. For a main-block local in register 1 used two
        // functions deep, the middle function records {VLOCAL, 1} as its upvalue 0 and the inner
        // one records {VUPVAL, 0}.
        v.info = index_upvalue(f, name, v);
        v.k = VUPVAL;
    }
    void single_var(const std::string& name, ExprDescriptor& v) { single_var_aux(fs, name, v, true); }

    // ================= blocks and functions =================
    void enter_block(BlockScope& bl, bool breakable)
    {
        // The BlockScope lives on the caller's native stack and is linked into fs->block, so it
        // must be left, innermost first, before the caller returns. active_locals remembers the
        // level to fall back to.
        bl.breakable = breakable;
        bl.active_locals = fs->active_locals;
        bl.previous = fs->block;
        fs->block = &bl;
    }
    // Leaves the innermost block `bl`: its locals go out of scope (closed first when a
    // function captured one) and their registers are free again. Its break list stays for
    // the caller: the For loops patch it after their loop test, which follows the body.
    void leave_block_keep(BlockScope& bl)
    {
        fs->block = bl.previous;
        remove_locals(bl.active_locals);
        // Closes the registers from the block's first local upwards, so captured variables survive
        // when those registers are reused.
        if (bl.upvalue) emit_abc(OP_CLOSE_UPVALUES, bl.active_locals, 0, 0);
        fs->free_reg = fs->active_locals;
    }
    // Leaves the innermost block; its breaks go to the instruction after it.
    void leave_block()
    {
        BlockScope* bl = fs->block;
        leave_block_keep(*bl);
        // Patched after any OP_CLOSE_UPVALUES of the block, so a break jumps past that
        // instruction. break_stat therefore emits its own close for the blocks it crosses.
        patch_to_here(bl->break_list);
    }

    // Makes nf the current function. `proto` must stay at its address until close_function,
    // because nf.f points to it. The swaps hand it empty arrays that still have the capacity grown
    // by the previous function of this level; the main function has level 0.
    void open_function(FunctionBuilder& nf, ChunkFunction& proto)
    {
        nf.f = &proto;
        nf.level = fs ? fs->level + 1 : 0;
        proto.source = ls.source;
        proto.max_stack = 2;
        if (scratch.size() <= static_cast<size_t>(nf.level)) scratch.resize(nf.level + 1);
        Scratch& s = scratch[nf.level];
        proto.code.swap(s.code);
        proto.line_info.swap(s.line_info);
        proto.constants.swap(s.constants);
        proto.locals.swap(s.locals);
        nf.enclosing = fs;
        fs = &nf;
    }
    // Moves the elements into an array of their exact size; the grown one goes back to
    // the spare storage.
    template <typename T>
    static void settle(std::vector<T>& v, std::vector<T>& spare)
    {
        std::vector<T> exact;
        exact.reserve(v.size());
        exact.insert(exact.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
        // clear() keeps the capacity, and the following move hands that grown storage to the spare
        // array, ready for the next function of the level.
        v.clear();
        spare = std::move(v);
        v = std::move(exact);
    }
    void close_function()
    {
        // Done before the last instruction is emitted, so the remaining locals end at the closing
        // OP_LEAVE. That instruction is added even after an explicit Return, so control cannot run
        // off the end of the code. Its B of 1 stands for no values, as B is the value count plus
        // one in return_stat.
        remove_locals(0);
        emit_abc(OP_LEAVE, 0, 1, 0);
        ChunkFunction& f = *fs->f;
        f.upvalue_count = static_cast<uint8_t>(fs->upvalues.size());
        f.upvalue_names.assign(fs->upvalue_names.begin(), fs->upvalue_names.end());
        // The main function is the last at its level: it keeps the arrays it grew.
        if (fs->level > 0) {
            Scratch& s = scratch[fs->level];
            settle(f.code, s.code);
            settle(f.line_info, s.line_info);
            settle(f.constants, s.constants);
            settle(f.locals, s.locals);
        }
        fs = fs->enclosing;
    }
    // Gives each Goto/Gosub of the main function the offset of its label (see LabelRef).
    void resolve_labels(ChunkFunction& main)
    {
        // Scanning the main function alone is enough, since Goto and Gosub are refused inside
        // functions. Kind 0 is an ordinary jump that already holds its offset and must be left
        // alone.
        for (size_t pc = 0; pc < main.code.size(); pc++) {
            VMInstruction& i = main.code[pc];
            if (vm_get_op(i) != OP_JUMP || vm_get_jump_kind(i) == 0) continue;
            int r = vm_get_sj(i);
            const LabelRef& ref = label_refs.at(static_cast<size_t>(r));
            auto it = labels.find(ref.name);
            if (it == labels.end()) error(ERR_LABELDECLA, main.line_info[pc], ref.name);
            // Offsets count from the instruction after the jump. A jump at 5 to a label at 12 gets
            // 12 - 6 = 6, and one back to a label at 2 gets 2 - 6 = -4.
            int off = it->second - (ref.pc + 1);
            if (off > MAX_SJ || off < -MAX_SJ) error(ERR_CTRLSTRUCT, main.line_info[pc]);
            vm_set_sj(i, off);
        }
    }

    // ================= expressions =================

    void field_sel(ExprDescriptor& v)
    {
        exp_to_any_reg(v);
        next();  // '.'
        ExprDescriptor key;
        init_exp(key, VK, string_constant(str_name()));
        indexed(v, key);
    }
    void index_sel(ExprDescriptor& v)
    {
        int line = ls.line;
        next();  // '['
        expr(v);
        exp_to_val(v);
        check_close(']', line);
    }
    // Expects the function value in register f.info with the free registers starting right after
    // it, or after the object when method_self has added one. Arguments are evaluated into the
    // registers that follow, and f becomes the call, whose result replaces the function.
    void call_args(ExprDescriptor& f, bool code_call, bool has_args)
    {
        int line = ls.line;
        ExprDescriptor args;
        init_exp(args, VVOID, 0);
        if (has_args) {
            if (ls.line != ls.last_line) error(ERR_SYNTAXERROR);
            next();  // '('
            if (ls.token != ')') {
                expr_list(args);
                // When the last argument is itself a call, -1 keeps all its results. The argument
                // count is then unknown at compile time, and nparams = -1 makes operand B 0.
                set_call_results(args, -1);
            }
            check_close(')', line);
        }
        int base = f.info;
        int nparams;
        if (args.k == VCALL) {
            nparams = -1;
        } else {
            if (args.k != VVOID) exp_to_next_reg(args);
            // Counting registers instead of expressions includes the object of a method call
            // without a special case. With the function in register 4 and two arguments in 5 and
            // 6, free_reg is 7, so nparams is 2 and B is 3.
            nparams = fs->free_reg - (base + 1);
        }
        // C is the result count plus one, so 2 asks for a single result. set_call_results or
        // expr_statement changes it later when the context wants another number.
        init_exp(f, VCALL, emit_abc(code_call ? OP_INVOKE_CODE : OP_INVOKE, base, nparams + 1, 2));
        fix_line(line);
        fs->free_reg = base + 1;
    }
    void primary_exp(ExprDescriptor& v, bool autocall, bool case_flag)
    {
        switch (ls.token) {
        case '(': {
            int line = ls.line;
            next();
            expr(v);
            check_close(')', line);
            // Reads the bracketed variable or call as a value, so that what follows no longer
            // works on the variable itself.
            discharge_vars(v);
            return;
        }
        case TK_NAME:
            if (case_flag) error(ERR_CASECST);
            single_var(str_name(), v);
            return;
        default:
            if (autocall) {
                if (ls.token == '{' || ls.token == TK_NUMBER || ls.token == TK_STRING) error(ERR_BRACKETOPEN);
                if (lex_reserved_name(ls.token)) error(ERR_REVDWORD);
            }
            error(ERR_UNEXPECTEDSYM);
        }
    }
    // A name with its field, index, method and call suffixes; a leading '?' makes the call
    // a code call. With `autocall` (a statement starting with a name) a bare name not
    // followed by ',' or '=' is called without arguments.
    void prefix_exp(ExprDescriptor& v, bool autocall, bool case_flag)
    {
        bool code_call = false;
        int q_line = 0;
        if (ls.token == '?') {
            code_call = true;
            q_line = ls.line;
            next();
        }
        int start_line = ls.line;
        primary_exp(v, autocall, case_flag);
        bool called = false;
        // In this loop `continue` looks for a further suffix, while `break` leaves the switch and
        // reaches the break below it, ending the name. A code call takes that way after its first
        // call, so `?f(x)` accepts no suffix after the bracket.
        for (;;) {
            switch (ls.token) {
            case '.':
                if (code_call) error(ERR_UNEXPECTEDSYM, q_line);
                field_sel(v);
                continue;
            case '[': {
                if (code_call) error(ERR_UNEXPECTEDSYM, q_line);
                // An index, method or call suffix cancels the automatic call, but a '.' does not.
                // As statements, `a.b` alone is therefore a call without arguments, while `a[1]`
                // alone must go on as an assignment.
                autocall = false;
                exp_to_any_reg(v);
                ExprDescriptor key;
                index_sel(key);
                indexed(v, key);
                continue;
            }
            case ':': {
                autocall = false;
                next();
                ExprDescriptor key;
                init_exp(key, VK, string_constant(str_name()));
                method_self(v, key);
                // A method name without a bracket on the same line is a call whose only argument
                // is the object.
                call_args(v, code_call, ls.token == '(' && ls.line == ls.last_line);
                called = true;
                if (code_call) break;
                continue;
            }
            case '(':
                if (ls.line != ls.last_line && !autocall && !code_call && v.k != VCALL) {
                    // a bracket at the start of a line is not a call of the previous line
                    error(ERR_SYNTAXERROR);
                }
                autocall = false;
                exp_to_next_reg(v);
                call_args(v, code_call, true);
                called = true;
                if (code_call) break;
                continue;
            default:
                break;
            }
            break;
        }
        if (code_call && !called) error(ERR_UNEXPECTEDSYM, q_line);
        if (autocall && ls.token != ',' && ls.token != '=') {
            exp_to_next_reg(v);
            int base = v.info;
            // B is 1 for no arguments, so a bare `Foo` whose function lands in register 3 becomes
            // OP_INVOKE 3, 1, 2. The ',' and '=' tests before it keep assignment targets from
            // being called.
            init_exp(v, VCALL, emit_abc(OP_INVOKE, base, 1, 2));
            fix_line(start_line);
            fs->free_reg = base + 1;
        }
    }
    // A table constructor. Positional items are collected in registers and stored in
    // groups of VM_LIST_FLUSH; OP_NEW_TABLE's size hints are filled in at the end.
    void constructor(ExprDescriptor& t)
    {
        int line = ls.line;
        // The sizes are not known yet, so the instruction is emitted with zeros and its position
        // kept for the end.
        int pc = emit_abc(OP_NEW_TABLE, 0, 0, 0);
        init_exp(t, VRELOCABLE, pc);
        exp_to_next_reg(t);
        check_next('{');
        // The newest positional item is held back here until it is clear whether another one
        // follows. If it is the last and is a call, all its results go into the table; otherwise
        // it is put into one register as a single value.
        ExprDescriptor pending;
        init_exp(pending, VVOID, 0);
        long long named = 0, list_items = 0;
        int to_store = 0;
        // Stores the items waiting in the registers above the table. The operand is the number of
        // items read so far minus one, so a last group ending with item 3 carries 2. After a plain
        // store the registers above the table are free for the next group.
        auto flush = [&](bool last) {
            if (last && pending.k == VCALL) {
                set_call_results(pending, -1);
                emit_abx(OP_STORE_LIST_OPEN, t.info, static_cast<int>(list_items - 1));
                return;
            }
            if (pending.k != VVOID) exp_to_next_reg(pending);
            emit_abx(OP_STORE_LIST, t.info, static_cast<int>(list_items - 1));
            fs->free_reg = t.info + 1;
        };
        for (;;) {
            while (ls.token == ';') next();
            // Tested before the held item is settled, so a trailing separator changes nothing: in
            // `{f(),}` the call is still last and keeps all its results.
            if (ls.token == '}') break;
            if (pending.k != VVOID) {
                exp_to_next_reg(pending);
                init_exp(pending, VVOID, 0);
                if (to_store == static_cast<int>(VM_LIST_FLUSH)) {
                    flush(false);
                    to_store = 0;
                }
            }
            bool keyed = false;
            ExprDescriptor key, val;
            if (ls.token == TK_NAME) {
                // `{x}` and `{x = 1}` both begin with a name, so one token of look-ahead is needed
                // to tell an item from a key.
                lookahead();
                if (ls.lookahead == '=') {
                    init_exp(key, VK, string_constant(str_name()));
                    keyed = true;
                    if (++named > 2147483645) error(ERR_CONITEMS);
                }
            } else if (ls.token == '[') {
                index_sel(key);
                keyed = true;
            }
            if (keyed) {
                // Remembers the first free register so that temporaries of the key and value are
                // released after the store. Positional items already waiting lie below it and are
                // kept.
                int reg = fs->free_reg;
                check_next('=');
                int rk_key = exp_to_rk(key);
                expr(val);
                emit_abc(OP_WRITE_FIELD, t.info, rk_key, exp_to_rk(val));
                fs->free_reg = reg;
            } else {
                expr(pending);
                if (++list_items > MAX_CONSTANTS) error(ERR_CONITEMS);
                to_store++;
            }
            if (ls.token == ',' || ls.token == ';') { next(); continue; }
            break;
        }
        check_close('}', line);
        if (to_store > 0) flush(true);
        // the list-item count as a floating byte and the log2 of the named-item count + 1
        long long x = list_items;
        // Counts of 8 or more are halved, rounding up, until they fit in three bits, and the
        // number of halvings goes into the higher bits. 20 becomes 10, then 5 with e = 2, giving 5
        // + 16 = 21, which stands for 5 * 4 = 20. A count of 9 gives 13, which stands for 10, so
        // the hint is never below the real count.
        int e = 0;
        while (x >= 8) { x = (x + 1) / 2; e++; }
        int fb = static_cast<int>(x) + 8 * e;
        // Five named items give lg = 2 and a stored 3; none leaves lg at -1 and stores 0. Items
        // written as `[key] = value` are not part of this count.
        int lg = -1;
        for (long long n = named; n > 0; n >>= 1) lg++;
        vm_set_b(instr(pc), static_cast<uint32_t>(fb));
        vm_set_c(instr(pc), static_cast<uint32_t>(lg + 1));
    }
    // Compiles a function from its parameter list to EndFunction and leaves in e the instruction
    // that creates the closure, whose target register is still open. The caller has consumed the
    // `function` keyword and the name, and passes the keyword's line for error reports.
    void body(ExprDescriptor& e, bool method, int line)
    {
        FunctionBuilder nf;
        ChunkFunction proto;
        open_function(nf, proto);
        proto.line_defined = line;
        check_next('(');
        int nparams = 0;
        // The object of a method is an ordinary first parameter: it takes register 0 and counts
        // towards MAX_PARAMS.
        if (method) { new_local("self", nparams++); }
        bool vararg = false;
        if (ls.token != ')') {
            for (;;) {
                if (ls.token == TK_NAME) {
                    new_local(str_name(), nparams++);
                    if (nparams > MAX_PARAMS) error(ERR_MAXPARAMS);
                } else if (ls.token == TK_DOTS) {
                    next();
                    vararg = true;
                    break;
                } else {
                    error(ERR_FUNCARGS);
                }
                if (!test_next(',')) break;
            }
        }
        if (nparams > MAX_PARAMS) error(ERR_MAXPARAMS);
        activate_locals(nparams);
        proto.param_count = static_cast<uint8_t>(nparams);
        if (vararg) {
            // The extra arguments get a local of their own after the named parameters. It is
            // activated separately and left out of param_count.
            new_local("arg", 0);
            activate_locals(1);
            proto.vararg = 1;
        }
        // Reserves registers without emitting loads: the parameters occupy the first registers of
        // the new function from its start.
        reserve(fs->active_locals);
        check_next(')');
        statement_list(true, false);
        check_match(TK_ENDFUNCTION, TK_FUNCTION, line);
        close_function();
        // Back in the enclosing function: the closure, then one pseudo-instruction per
        // upvalue telling OP_MAKE_CLOSURE where to capture it from.
        if (fs->f->protos.size() >= static_cast<size_t>(MAX_CONSTANTS)) error(ERR_MEMCST);
        // Moved only after close_function, since until then nf.f points to proto and code is still
        // being added to it.
        fs->f->protos.push_back(std::move(proto));
        init_exp(e, VRELOCABLE, emit_abx(OP_MAKE_CLOSURE, 0, static_cast<int>(fs->f->protos.size()) - 1));
        // nf is still alive here and its upvalue list is complete. These instructions must
        // directly follow OP_MAKE_CLOSURE in upvalue order, so nothing may be emitted between
        // them.
        for (const UpvalueDesc& u : nf.upvalues)
            emit_abc(u.kind == VLOCAL ? OP_COPY : OP_READ_UPVALUE, 0, u.index, 0);
    }
    // Puts each expression except the last into the next register and leaves the last one in v
    // unfinished. That lets the caller choose how many results a final call gives, or store a
    // single value without an extra copy.
    int expr_list(ExprDescriptor& v)
    {
        int n = 1;
        expr(v);
        while (test_next(',')) {
            exp_to_next_reg(v);
            expr(v);
            n++;
        }
        return n;
    }
    void simple_exp(ExprDescriptor& v, bool case_flag)
    {
        switch (ls.token) {
        case TK_NUMBER: init_exp(v, VK, number_constant(ls.value.number)); next(); return;
        case TK_STRING: init_exp(v, VK, string_constant(ls.value.text)); next(); return;
        case TK_NIL: init_exp(v, VNIL, 0); next(); return;
        case '{':
            if (case_flag) error(ERR_CASECST);
            constructor(v);
            return;
        case TK_FUNCTION: {
            if (case_flag) error(ERR_CASECST);
            int line = ls.line;
            next();
            body(v, false, line);
            return;
        }
        default:
            prefix_exp(v, false, case_flag);
            return;
        }
    }
    static UnOp unary_op(int tok)
    {
        switch (tok) {
        case '-': return OPR_MINUS;
        case TK_NOT: return OPR_NOT;
        case '~': return OPR_BNOT;
        default: return OPR_NOUNOPR;
        }
    }
    // A '=' inside an expression is the equality test, since statements consume their own '='
    // before calling expr. `a = b = c` thus assigns the result of comparing b with c. '~' is an
    // exclusive or here and a bitwise not in unary_op, depending on whether an operand stands
    // before it.
    static BinOp binary_op(int tok)
    {
        switch (tok) {
        case '+': return OPR_ADD; case '-': return OPR_SUB; case '*': return OPR_MUL;
        case '/': return OPR_DIV; case '\\': return OPR_IDIV; case '%': return OPR_MOD;
        case TK_SHL: return OPR_SHL; case TK_SHR: return OPR_SHR; case '|': return OPR_BOR;
        case '&': return OPR_BAND; case '~': return OPR_BXOR; case '^': return OPR_POW;
        case TK_CONCAT: return OPR_CONCAT; case TK_NE: return OPR_NE; case '=': return OPR_EQ;
        case '<': return OPR_LT; case TK_LE: return OPR_LE; case '>': return OPR_GT;
        case TK_GE: return OPR_GE; case TK_AND: return OPR_AND; case TK_OR: return OPR_OR;
        default: return OPR_NONE;
        }
    }
    // Left and right priority of each binary operator (by BinOp): an operator binds the
    // expression to its left when its left priority is above the caller's limit; the
    // right side is parsed with the right priority as its limit, so a lower right value
    // (`^`, `..`) makes the operator right-associative.
    static constexpr int kLeft[] = {10, 10, 11, 11, 11, 11, 9, 9, 6, 8, 7, 14, 5, 3, 3, 3, 3, 3, 3, 2, 1};
    static constexpr int kRight[] = {10, 10, 11, 11, 11, 11, 9, 9, 6, 8, 7, 13, 4, 3, 3, 3, 3, 3, 3, 2, 1};
    // Above the multiplicative operators (11) and below the left priority of '^' (14), so `-a * b`
    // is (-a) * b but `-a ^ b` is -(a ^ b).
    static constexpr int kUnaryPriority = 12;

    // An expression whose binary operators all bind tighter than `limit`; returns the
    // first operator that does not (OPR_NONE at the end of the expression).
    BinOp subexpr(ExprDescriptor& v, int limit, bool case_flag)
    {
        // In `1 + 2 * 3` the right side of '+' is read with limit 10, and '*' with 11 is taken in
        // there. In `1 * 2 + 3` the right side is read with limit 11, so '+' with 10 stops it and
        // comes back as nextop for this loop to handle. Equal priorities fail the `>` test, which
        // makes `a - b - c` group from the left.
        enter_depth();
        UnOp uop = unary_op(ls.token);
        if (uop != OPR_NOUNOPR) {
            next();
            subexpr(v, kUnaryPriority, case_flag);
            prefix(uop, v);
        } else {
            simple_exp(v, case_flag);
        }
        BinOp op = binary_op(ls.token);
        while (op != OPR_NONE && kLeft[op] > limit) {
            next();
            // Runs before the right operand is read, because the left operand must be put in place
            // first, and the jump of a short-circuit operator has to stand ahead of the right
            // side's code.
            infix(op, v);
            ExprDescriptor v2;
            BinOp nextop = subexpr(v2, kRight[op], case_flag);
            postfix(op, v, v2);
            op = nextop;
        }
        ls.depth--;
        return op;
    }
    // The lowest operator priority is 1, so a limit of -1 takes in a whole expression.
    void expr(ExprDescriptor& v, bool case_flag = false) { subexpr(v, -1, case_flag); }

    // ================= statements =================
    static bool block_follow(int tok)
    {
        switch (tok) {
        case TK_ELSE: case TK_ELSEIF: case TK_ENDFUNCTION: case TK_ENDIF: case TK_NEXT:
        case TK_UNTIL: case TK_WEND: case TK_CASE: case TK_DEFAULT: case TK_ENDSWITCH:
        case TK_ENDBLOCK: case TK_FOREVER: case TK_EOS: return true;
        default: return false;
        }
    }
    bool in_function_ = false;  // inside a Function (no labels, Goto or Gosub there)
    bool top_level_ = false;    // in the main block itself (where labels may stand)

    void statement_list(bool in_function, bool top_level)
    {
        // Saved and restored because a function body can be compiled in the middle of a main-block
        // statement, which must find its own flags again afterwards.
        bool saved_f = in_function_, saved_t = top_level_;
        in_function_ = in_function;
        top_level_ = top_level;
        enter_depth();
        while (!block_follow(ls.token)) {
            statement();
            // Between statements just the locals occupy registers. Code that takes free_reg as the
            // number of the next local relies on this.
            fs->free_reg = fs->active_locals;
        }
        // Nested lists leave the closing word to their caller, which knows which one it needs. The
        // main block has no caller to do so, and anything but the end of the text is an error.
        if (top_level && ls.token != TK_EOS) error_match(0, ls.line);
        ls.depth--;
        in_function_ = saved_f;
        top_level_ = saved_t;
    }
    void block()
    {
        // Passes on whether it is inside a function but clears top_level, so a Label in a nested
        // block is refused.
        BlockScope bl;
        enter_block(bl, false);
        statement_list(in_function_, false);
        leave_block();
    }
    // The single statement after `then`, `else`, `elseif` and `do`, in a block of its own.
    void single_statement()
    {
        BlockScope bl;
        enter_block(bl, false);
        // Set by hand because no statement_list runs here; the statement is nested even when its
        // If or loop stands in the main block.
        bool saved_t = top_level_;
        top_level_ = false;
        switch (ls.token) {
        case TK_BREAK: case TK_RETURN: case TK_GOTO: case TK_GOSUB: case TK_CONTINUE:
        case TK_FALLTHROUGH:
            statement();
            break;
        default:
            // Besides the jump statements listed above, a short form takes just a call or an
            // assignment. `If a Then If b ...` is refused, for instance.
            if (lex_reserved_name(ls.token)) error(ERR_REVDWORD);
            expr_statement();
            break;
        }
        fs->free_reg = fs->active_locals;
        top_level_ = saved_t;
        leave_block();
    }
    // Emits the test and returns the list of jumps taken when the condition is false; the true
    // case falls through to the next instruction. The caller must patch that list. A constant Nil
    // is turned into false first, as both fail a test.
    int cond()
    {
        ExprDescriptor v;
        expr(v);
        if (v.k == VNIL) v.k = VFALSE;
        go_if_true(v);
        return v.f;
    }

    void if_stat(int line)
    {
        next();
        int flist = cond();
        // Collects the jumps from the end of each finished branch to the end of the whole If,
        // while flist holds the jumps of the latest failed test. Each following branch first
        // closes the previous one with a jump and then patches flist to its own start.
        int escape = NO_JUMP;
        if (ls.token == TK_THEN) {
            next();
            if (ls.line != line) error(ERR_SHORTIF);
            single_statement();
            // The line is compared because the short form has no EndIf: an ElseIf or Else on a
            // later line belongs to an enclosing If.
            while (ls.token == TK_ELSEIF && ls.line == line) {
                concat(escape, jump());
                patch_to_here(flist);
                next();
                flist = cond();
                if (ls.line != line) error(ERR_SHORTIF);
                single_statement();
            }
            if (ls.token == TK_ELSE && ls.line == line) {
                concat(escape, jump());
                patch_to_here(flist);
                next();
                if (ls.line != line) error(ERR_SHORTIF);
                single_statement();
            } else {
                // Without an Else, a failed last test leads to the end of the statement, together
                // with the finished branches.
                concat(escape, flist);
            }
            patch_to_here(escape);
            return;
        }
        block();
        while (ls.token == TK_ELSEIF) {
            concat(escape, jump());
            patch_to_here(flist);
            next();
            flist = cond();
            if (ls.token == TK_THEN) error(ERR_REVDWORD);
            block();
        }
        if (ls.token == TK_ELSE) {
            concat(escape, jump());
            patch_to_here(flist);
            next();
            skip_empty_parens();
            block();
        } else {
            concat(escape, flist);
        }
        patch_to_here(escape);
        check_match(TK_ENDIF, TK_IF, line);
        skip_empty_parens();
    }
    // After `Do` the body is one statement and the loop has no closing word. used_do tells the
    // caller not to expect one.
    void loop_body(bool& used_do)
    {
        used_do = false;
        if (ls.token == TK_DO) {
            next();
            used_do = true;
            single_statement();
        } else {
            block();
        }
    }
    // The body of a For loop whose test follows it (For Local, generic For): the jump
    // `prep` over the body and the body's Continue jumps land on the test the caller emits
    // next; returns where the body starts. The block's breaks stay for the caller.
    int body_before_test(BlockScope& bl, int prep, bool& used_do)
    {
        // Entered after the caller has activated its loop variables, so those belong to the
        // caller's outer block and stay alive for the test emitted after this returns.
        enter_block(bl, true);
        int body_start = get_label();
        loop_body(used_do);
        patch_to_here(bl.continue_list);
        patch_to_here(prep);
        leave_block_keep(bl);
        return body_start;
    }
    void while_stat(int line)
    {
        next();
        // Taken before the condition is compiled, so both Continue and the jump at the end of the
        // body evaluate it again.
        int start = get_label();
        int exit = cond();
        BlockScope bl;
        enter_block(bl, true);
        bool used_do;
        loop_body(used_do);
        patch_list(bl.continue_list, start);
        patch_list(jump(), start);
        if (!used_do) {
            check_match(TK_WEND, TK_WHILE, line);
            skip_empty_parens();
        }
        leave_block();
        patch_to_here(exit);
    }
    void repeat_stat(int line)
    {
        next();
        skip_empty_parens();
        int start = get_label();
        BlockScope bl;
        enter_block(bl, true);
        // The body has a block of its own inside bl, which is left before Until is read. The
        // condition therefore cannot see locals declared in the body.
        block();
        patch_to_here(bl.continue_list);
        if (ls.token == TK_UNTIL) {
            next();
            int f = cond();
            // The list holds the jumps taken when the condition is false, so the loop repeats
            // until it becomes true.
            patch_list(f, start);
        } else if (ls.token == TK_FOREVER) {
            next();
            patch_list(jump(), start);
        } else {
            error_match(TK_REPEAT, line);
        }
        leave_block();
    }
    void exp1_to_reg(int reg)
    {
        ExprDescriptor e;
        expr(e);
        exp_to_reg(e, reg);
    }
    void for_local(int line)
    {
        next();  // 'local'
        std::string name = str_name();
        // Holds the loop variable, limit and step for the whole loop. They are closed and released
        // once, when the loop ends, so functions created in different rounds share the same loop
        // variable.
        BlockScope outer;
        enter_block(outer, false);
        int base = fs->free_reg;
        new_local(name, 0);
        // A script name cannot contain a bracket or a space, so these hidden locals cannot clash
        // with the script's own variables.
        new_local("(for limit)", 1);
        new_local("(for step)", 2);
        check_next('=');
        exp1_to_reg(base);
        reserve(1);
        if (ls.token != TK_TO) error(ERR_TOKENEXPECTED, -1, "to");
        next();
        exp1_to_reg(base + 1);
        reserve(1);
        if (test_next(TK_STEP)) {
            exp1_to_reg(base + 2);
        } else {
            emit_abx(OP_LOAD_CONST, base + 2, number_constant(1));
        }
        reserve(1);
        // The start is lowered by one step because the first jump goes straight to the loop
        // instruction, which steps before it tests. `1 To 10` starts at 0 and enters the body with
        // 1; a range that is empty from the start never enters it.
        emit_abc(OP_MINUS, base, base, base + 2);
        int prep = jump();
        // Activated after the three expressions, so `For Local i = i To n` reads the outer i as
        // its start.
        activate_locals(3);
        BlockScope bl;
        bool used_do;
        int body_start = body_before_test(bl, prep, used_do);
        // Relative to the instruction after the loop instruction: with the body at 20 and the loop
        // instruction at 30 the offset is 20 - 31 = -11.
        int off = body_start - (fs->pc + 1);
        if (off < -MAX_SBX) error(ERR_CTRLSTRUCT);
        code(vm_make_asbx(OP_NUMERIC_LOOP, base, off), line);
        patch_to_here(bl.break_list);
        leave_block();
        if (!used_do) check_match(TK_NEXT, TK_FOR, line);
    }
    // Numeric loop on any variable; its limit and step live in hidden local registers so
    // that recursion and coroutines running the same statement keep their own bounds.
    void for_plain(int line)
    {
        int parens = 0;
        while (test_next('(')) parens++;
        std::string name = str_name();
        ExprDescriptor var;
        single_var(name, var);
        if (ls.token != '=' && ls.token != ',') error(ERR_EQUALEXPECTED);
        next();
        BlockScope outer;
        enter_block(outer, false);
        {
            ExprDescriptor start;
            expr(start);
            // The start is stored before the limit is compiled, so the limit of `For i = 1 To i +
            // 5` already sees i = 1 and becomes 6.
            store_var(var, start);
        }
        if (ls.token != TK_TO && ls.token != ',') error(ERR_TOKENEXPECTED, -1, "to");
        next();
        int base = fs->free_reg;
        new_local("(for limit)", 0);
        new_local("(for step)", 1);
        exp1_to_reg(base);
        reserve(1);
        // A step written as a number is known here: only its direction's test is needed.
        double known_step = 1;
        bool step_known = true;
        if (ls.token == TK_STEP || ls.token == ',') {
            next();
            ExprDescriptor e;
            expr(e);
            // Asked before exp_to_reg, which moves the expression into a register and no longer
            // leaves a constant to recognise.
            step_known = is_number_constant(e, known_step);
            exp_to_reg(e, base + 1);
        } else {
            emit_abx(OP_LOAD_CONST, base + 1, number_constant(1));
        }
        reserve(1);
        activate_locals(2);
        for (int i = 0; i < parens; i++) check_next(')');
        int limit = base, step = base + 1;
        // Emits variable = variable op step. It works on copies of var because reading or storing
        // changes the descriptor, and the variable, which may be a local, an upvalue or a global,
        // is accessed again later.
        auto update = [&](uint32_t op) {
            ExprDescriptor cur = var;
            exp_to_next_reg(cur);
            int r = cur.info;
            ExprDescriptor res;
            init_exp(res, VRELOCABLE, emit_abc(op, 0, r, step));
            free_exp(cur);
            ExprDescriptor target = var;
            store_var(target, res);
            fs->free_reg = fs->active_locals;
        };
        // One step is taken off here and added back after the jump to the test, so the first round
        // sees the start value and an empty range skips the body.
        update(OP_MINUS);
        int to_test = jump();
        BlockScope bl;
        enter_block(bl, true);
        int body_start = get_label();
        bool used_do;
        loop_body(used_do);
        patch_to_here(bl.continue_list);
        leave_block_keep(bl);
        patch_to_here(to_test);
        update(OP_PLUS);
        fs->free_reg = fs->active_locals;
        // Read again after the step, so a change the body made to the variable counts in the test.
        ExprDescriptor cur = var;
        exp_to_next_reg(cur);
        int v = cur.info;
        if (step_known) {
            // as the run-time choice below would choose (a NaN step counts upwards)
            int back = known_step < 0 ? cond_jump(OP_TEST_LESS_EQUAL, 1, limit, v)
                                      : cond_jump(OP_TEST_LESS_EQUAL, 1, v, limit);
            patch_list(back, body_start);
        } else {
            // The direction is chosen at run time: a negative step goes on to `limit <= v`, other
            // steps use `v <= limit`. With step -2, limit 1 and v = 3, the test 1 <= 3 jumps back
            // to the body. When the upward test fails, the jump `out` skips the downward one.
            int neg = cond_jump(OP_TEST_LESS, 1, step, vm_rk_const(number_constant(0)));
            int back1 = cond_jump(OP_TEST_LESS_EQUAL, 1, v, limit);
            patch_list(back1, body_start);
            int out = jump();
            patch_to_here(neg);
            int back2 = cond_jump(OP_TEST_LESS_EQUAL, 1, limit, v);
            patch_list(back2, body_start);
            patch_to_here(out);
        }
        // Breaks land behind the loop tests, with the hidden limit and step still in place until
        // the outer block is left.
        patch_to_here(bl.break_list);
        fs->free_reg = fs->active_locals;
        leave_block();
        if (!used_do) {
            check_match(TK_NEXT, TK_FOR, line);
            skip_empty_parens();
        }
    }
    // Called with the first name already consumed. The generator and the state come first,
    // followed by the named variables in consecutive registers, and the list after `In` is
    // adjusted to fill them all.
    void for_generic(int line, const std::string& first)
    {
        BlockScope outer;
        enter_block(outer, false);
        int base = fs->free_reg;
        new_local("(for generator)", 0);
        new_local("(for state)", 1);
        new_local(first, 2);
        int nvars = 3;
        while (test_next(',')) new_local(str_name(), nvars++);
        if (ls.token != TK_IN) error(ERR_TOKENEXPECTED, -1, "in");
        next();
        int list_line = ls.line;
        ExprDescriptor e;
        int nexps = expr_list(e);
        adjust_assign(nvars, nexps, e);
        check_stack(3);
        activate_locals(nvars);
        int prep = jump();
        BlockScope bl;
        bool used_do;
        int body_start = body_before_test(bl, prep, used_do);
        // nvars includes the two hidden locals and the first name, so `For k, v In` has 4 and
        // passes 1 for the name beyond the first. The instruction gets the line of the list, so a
        // failing iterator is reported there. The jump right after it leads back to the body.
        code(vm_make_abc(OP_ITERATOR_LOOP, base, 0, nvars - 3), list_line);
        patch_list(jump(), body_start);
        patch_to_here(bl.break_list);
        leave_block();
        if (!used_do) check_match(TK_NEXT, TK_FOR, line);
    }
    void for_stat(int line)
    {
        next();
        if (ls.token == TK_LOCAL) { for_local(line); return; }
        if (ls.token == TK_NAME) {
            lookahead();
            if (ls.lookahead == ',' || ls.lookahead == TK_IN) {
                // `for i, 1, 10` is a numeric loop; `for k, v in` a generic one
                std::string first = ls.value.text;
                if (ls.lookahead == TK_IN) {
                    next();
                    for_generic(line, first);
                    return;
                }
                // look further: name, name ... in  => generic
                if (generic_ahead()) {
                    // Moves from the first name to the token after it, where for_generic expects
                    // to start; the name itself was copied before.
                    next();
                    for_generic(line, first);
                    return;
                }
            }
        }
        for_plain(line);
    }
    // After `for NAME` with ',' as lookahead: decides whether names and `in` follow.
    bool generic_ahead()
    {
        // Reads straight from the lexer, beyond the ',' that is waiting in ls.lookahead, and then
        // puts the read position back. The current and looked-ahead tokens are untouched, so the
        // statement can be parsed normally afterwards.
        const unsigned char* p = ls.pos;
        size_t r = ls.remaining;
        int cur = ls.current;
        int32_t line = ls.line;
        bool gen = false;
        TokenValue tv;
        int t;
        for (;;) {
            t = lex_next_token(ls, tv);
            // In `i, 1, 10` the number stops the search at once, and in `i, n, 10` it stops after
            // n. In `k, v In t` the name v is followed by `In`, which settles it as generic.
            if (t != TK_NAME) break;
            t = lex_next_token(ls, tv);
            if (t == TK_IN) { gen = true; break; }
            if (t != ',') break;
        }
        ls.pos = p; ls.remaining = r; ls.current = cur; ls.line = line;
        return gen;
    }
    // The value is kept in a hidden global named after the Switch's number (so nested and
    // recursive Switches each test their own), compared with each Case value in turn; the
    // global is cleared after the statement. A failed Case test jumps to the next Case.
    void switch_stat(int line)
    {
        next();
        int n = ++switch_count;
        // The brackets keep the name out of reach of the script's own globals.
        std::string hidden = "(switch_val" + std::to_string(n) + ")";
        int hidden_k = string_constant(hidden);
        {
            ExprDescriptor v;
            expr(v);
            set_call_results(v, 1);
            int r = exp_to_any_reg(v);
            emit_abx(OP_WRITE_GLOBAL, r, hidden_k);
            free_exp(v);
        }
        // FallThrough after the Switch value makes each branch run on into the next one unless it
        // leaves by itself.
        bool automatic = test_next(TK_FALLTHROUGH);
        if (ls.token != TK_CASE) error(ERR_TOKENEXPECTED, -1, "case");
        BlockScope bl;
        enter_block(bl, true);
        bl.is_switch = true;
        bl.fallthrough_allowed = true;
        int failed = NO_JUMP;
        while (ls.token == TK_CASE) {
            next();
            patch_to_here(failed);
            ExprDescriptor val, cv;
            // A fresh descriptor for each Case, so the hidden global is read again for each test.
            init_exp(val, VGLOBAL, hidden_k);
            infix(OPR_NE, val);
            expr(cv, true);
            postfix(OPR_NE, val, cv);
            failed = val.info;  // taken when the values differ
            // Patched after the comparison, so a fall-through enters this Case's body without
            // testing its value.
            patch_to_here(bl.fallthrough_list);
            bl.fallthrough_list = NO_JUMP;
            test_next(':');
            block();
            if (automatic && (ls.token == TK_CASE || ls.token == TK_DEFAULT)) {
                concat(bl.fallthrough_list, jump());
                bl.fallthrough_line = ls.last_line;
            }
            // A finished body skips the remaining branches. The last one needs no jump, as the end
            // of the statement follows it.
            if (ls.token == TK_CASE || ls.token == TK_DEFAULT) concat(bl.break_list, jump());
        }
        if (ls.token == TK_DEFAULT) {
            next();
            bl.fallthrough_allowed = false;
            patch_to_here(failed);
            failed = NO_JUMP;
            patch_to_here(bl.fallthrough_list);
            bl.fallthrough_list = NO_JUMP;
            test_next(':');
            block();
        }
        // Without a Default, a value that matched no Case goes to the end together with the
        // breaks.
        concat(bl.break_list, failed);
        // A fall-through is satisfied by a following Case or Default. One still listed here came
        // from the last branch and has no target, so it is reported at its own line once EndSwitch
        // has been read.
        int pending_ft = bl.fallthrough_list;
        int ft_line = bl.fallthrough_line;
        bl.fallthrough_list = NO_JUMP;
        leave_block();
        // Emitted after the breaks are patched, so matched, unmatched and broken-off branches all
        // pass through the clearing.
        load_nil_global(hidden_k);
        check_match(TK_ENDSWITCH, TK_SWITCH, line);
        skip_empty_parens();
        if (pending_ft != NO_JUMP) error(ERR_NOFALLTHROUGH, ft_line);
    }
    void load_nil_global(int k)
    {
        int r = fs->free_reg;
        reserve(1);
        load_nil(r, 1);
        emit_abx(OP_WRITE_GLOBAL, r, k);
        fs->free_reg = r;
    }
    // Reads the optional level count of Break and Continue, 1 when absent. The bracket must be on
    // the keyword's line, and the number must be whole and from 1 to 100.
    int loop_number()
    {
        int n = 1;
        next();
        if (ls.token == '(' && ls.line == ls.last_line) {
            next();
            if (ls.token == TK_NUMBER) {
                double d = ls.value.number;
                if (d != std::floor(d)) error(ERR_INTEXPECTED);
                if (d < 1 || d > 100) error(ERR_LOOPRANGE);
                n = static_cast<int>(d);
                next();
            }
            check_next(')');
        }
        return n;
    }
    void break_stat(bool is_continue)
    {
        int line = ls.line;
        int n = loop_number();
        BlockScope* bl = fs->block;
        bool upval = false;
        for (;;) {
            // Blocks that cannot be left this way are passed over without counting. A Switch
            // counts as a level for Break but not for Continue, so Continue inside a Switch acts
            // on the loop around it.
            while (bl && !(bl->breakable && !(is_continue && bl->is_switch))) {
                upval |= bl->upvalue;
                bl = bl->previous;
            }
            if (!bl) error(is_continue ? ERR_NOLOOPCONT : ERR_NOBLOCKBREAK, line);
            if (--n == 0) break;
            upval |= bl->upvalue;
            bl = bl->previous;
        }
        // One instruction, from the target's level upwards, covers all the blocks crossed. It must
        // come before the jump, which bypasses the closes those blocks emit at their normal end.
        if (upval) emit_abc(OP_CLOSE_UPVALUES, bl->active_locals, 0, 0);
        concat(is_continue ? bl->continue_list : bl->break_list, jump());
    }
    void fallthrough_stat()
    {
        int line = ls.line;
        next();
        BlockScope* bl = fs->block;
        bool upval = false;
        // Looks for the nearest enclosing Switch that is still in its Case branches. The jump
        // joins its list, which the next Case or Default patches to its body.
        while (bl && !bl->fallthrough_allowed) {
            upval |= bl->upvalue;
            bl = bl->previous;
        }
        if (!bl) error(ERR_NOFALLTHROUGH, line);
        if (upval) emit_abc(OP_CLOSE_UPVALUES, bl->active_locals, 0, 0);
        concat(bl->fallthrough_list, jump());
        bl->fallthrough_line = line;
    }
    void label_jump(int kind)
    {
        if (in_function_) error(ERR_FUNCJMP);
        next();
        check_next('(');
        // Taken before the jump is emitted, so it is the jump's own position, from which
        // resolve_labels computes the offset.
        int p = fs->pc;
        // Names are cut to 127 characters here and in label_stat alike, so a long name still
        // matches its label. Two labels with the same first 127 characters count as duplicates.
        std::string name = str_name().substr(0, 127);
        int r = static_cast<int>(label_refs.size());
        label_refs.push_back({name, p});
        code(vm_make_jump(r, static_cast<uint32_t>(kind)), ls.last_line);
        check_next(')');
    }
    void label_stat()
    {
        if (in_function_) error(ERR_LABINFUNC);
        if (!top_level_) error(ERR_LABMAINBLK);
        next();
        check_next('(');
        std::string name = str_name().substr(0, 127);
        if (labels.count(name)) error(ERR_LABELDOUBLE, -1, name);
        // The position of the next instruction to be emitted. A label emits no code itself and may
        // stand before or after the jumps that use it.
        labels[name] = get_label();
        check_next(')');
    }
    void return_stat()
    {
        next();
        if (!in_function_) {
            skip_return_parens();
            // Outside functions Return takes no values, and C = 1 tells this OP_LEAVE apart from
            // the ones that leave a function.
            emit_abc(OP_LEAVE, 0, 0, 1);
            return;
        }
        int first = 0, nret = 0;
        if (ls.token == '(' && ls.line == ls.last_line) {
            int line = ls.line;
            next();
            if (ls.token != ')') {
                ExprDescriptor e;
                nret = expr_list(e);
                if (e.k == VCALL) {
                    set_call_results(e, -1);
                    // A call that is the sole return value becomes a tail call, keeping its kind.
                    // With other values beside it they already wait in registers, so an ordinary
                    // call with open results is used.
                    if (nret == 1) {
                        VMInstruction& i = instr(e.info);
                        vm_set_op(i, vm_get_op(i) == OP_INVOKE_CODE ? OP_INVOKE_TAIL_CODE : OP_INVOKE_TAIL);
                    }
                    first = fs->active_locals;
                    nret = -1;
                } else if (nret == 1) {
                    // A single value can be returned from the register it is in, so returning a
                    // local needs no copy.
                    first = exp_to_any_reg(e);
                } else {
                    exp_to_next_reg(e);
                    // Several values sit side by side from the first register above the locals,
                    // because no temporaries are in use when a statement starts.
                    first = fs->active_locals;
                }
            }
            check_close(')', line);
        }
        // B is the count plus one: 1 for none, 3 for two values, and 0 when a final call leaves
        // the count open.
        emit_abc(OP_LEAVE, first, nret + 1, 0);
    }
    void skip_return_parens()
    {
        if (ls.token == '(' && ls.line == ls.last_line) {
            next();
            check_next(')');
        }
    }
    // Makes the values of an expression list match nvars targets. Missing ones come from a final
    // call or are filled with Nil: `a, b, c = 1` loads two Nils. Surplus values are not dropped
    // here; assignment and global_stat lower free_reg for that.
    void adjust_assign(int nvars, int nexps, ExprDescriptor& e)
    {
        int extra = nvars - nexps;
        if (e.k == VCALL) {
            // The call stands for one expression but can fill several targets. For `a, b, c = f()`
            // extra goes from 2 to 3, so three results are requested and two more registers
            // reserved, the first result's being counted already.
            extra++;
            if (extra <= 0) extra = 0;
            else reserve(extra - 1);
            set_call_results(e, extra);
        } else {
            if (e.k != VVOID) exp_to_next_reg(e);
            if (extra > 0) {
                int reg = fs->free_reg;
                reserve(extra);
                load_nil(reg, extra);
            }
        }
    }
    void local_stat()
    {
        int nvars = 0;
        do {
            new_local(str_name(), nvars++);
        } while (test_next(','));
        ExprDescriptor e;
        int nexps;
        if (test_next('=')) {
            nexps = expr_list(e);
        } else {
            init_exp(e, VVOID, 0);
            nexps = 0;
        }
        adjust_assign(nvars, nexps, e);
        // Made visible after the values are in their registers, which are exactly the ones the new
        // locals are numbered for.
        activate_locals(nvars);
    }
    // The target is resolved before the body is compiled and the closure stored into it
    // afterwards. In `Function a.b:c()` the parts before the last become table reads, and the ':'
    // adds the hidden self parameter.
    void function_stat(int line)
    {
        next();  // 'function'
        ExprDescriptor v, key, b;
        single_var(str_name(), v);
        bool method = false;
        while (ls.token == '.') field_sel(v);
        if (ls.token == ':') {
            method = true;
            exp_to_any_reg(v);
            next();
            init_exp(key, VK, string_constant(str_name()));
            indexed(v, key);
        }
        body(b, method, line);
        store_var(v, b);
        // The current line is now at EndFunction; the storing instruction is given the line where
        // the definition starts.
        fix_line(line);
    }

    // One target of a multiple assignment, linked to the one on its left. In assignment() the
    // nodes live in the recursion's stack frames.
    struct AssignTarget {
        AssignTarget* prev;
        ExprDescriptor v;
    };
    // A later local target that an earlier indexed target uses is copied first.
    void check_conflict(AssignTarget* lh, const ExprDescriptor& v)
    {
        // Targets are stored from right to left, so in `a[i], i = 1, 2` the local i is written
        // before a[i] is. With a in register 0, i in 1 and 2 free, the old i is copied to register
        // 2 and the indexed target uses that. One copy serves all earlier targets that need it.
        int extra = fs->free_reg;
        bool conflict = false;
        for (; lh; lh = lh->prev) {
            if (lh->v.k == VINDEXED) {
                if (lh->v.info == v.info) { conflict = true; lh->v.info = extra; }
                if (lh->v.aux == v.info) { conflict = true; lh->v.aux = extra; }
            }
        }
        if (conflict) {
            emit_abc(OP_COPY, fs->free_reg, v.info, 0);
            reserve(1);
        }
    }
    // Recurses once per target, and the innermost call reads the expressions. The stores then
    // happen as the calls return, so the rightmost target is written first. nvars counts the
    // targets read so far.
    void assignment(AssignTarget* lh, int nvars)
    {
        // Relies on the variable kinds, from VLOCAL to VINDEXED, being adjacent in their
        // enumeration. Anything else, such as a call, cannot be assigned to.
        if (lh->v.k < VLOCAL || lh->v.k > VINDEXED) error(ERR_SYNTAXERROR);
        ExprDescriptor e;
        if (test_next(',')) {
            AssignTarget nv{lh, {}};
            prefix_exp(nv.v, false, false);
            if (nv.v.k == VLOCAL) check_conflict(lh, nv.v);
            assignment(&nv, nvars + 1);
        } else {
            if (ls.token != '=') error(ERR_EQUALEXPECTED);
            next();
            int nexps = expr_list(e);
            if (nexps != nvars) {
                adjust_assign(nvars, nexps, e);
                // Releases the registers of surplus values, so the top register again belongs to
                // the last target.
                if (nexps > nvars) fs->free_reg -= nexps - nvars;
            } else {
                set_call_results(e, 1);
                // With equal counts the last value goes straight to its target without a register
                // of its own. For `a, b = 1, 2` the 2 is stored into b directly, and the outer
                // call then takes the 1 for a from the top register.
                store_var(lh->v, e);
                return;
            }
        }
        init_exp(e, VNONRELOC, fs->free_reg - 1);
        store_var(lh->v, e);
    }
    void expr_statement()
    {
        AssignTarget v{nullptr, {}};
        prefix_exp(v.v, true, false);
        if (v.v.k == VCALL) {
            // C = 1 asks for no results, as the value of a call used as a statement is not needed.
            vm_set_c(instr(v.v.info), 1);
            return;
        }
        assignment(&v, 1);
    }
    void global_stat()
    {
        next();
        if (ls.token == TK_FUNCTION) {
            function_stat(ls.line);
            return;
        }
        AssignTarget v{nullptr, {}};
        prefix_exp(v.v, false, false);
        if (ls.token == '=' || ls.token == ',') {
            // with '=' an ordinary assignment; without, Nil to each variable
            if (ls.token == '=') { assignment(&v, 1); return; }
            // collect the variables separated by ',', then maybe '='
            AssignTarget* chain = &v;
            // Each target is allocated separately because the prev pointers must stay valid while
            // the vector grows.
            std::vector<std::unique_ptr<AssignTarget>> owned;
            while (test_next(',')) {
                owned.push_back(std::make_unique<AssignTarget>(AssignTarget{chain, {}}));
                chain = owned.back().get();
                prefix_exp(chain->v, false, false);
                if (ls.token == '=') break;
            }
            if (ls.token == '=') {
                next();
                int nvars = static_cast<int>(owned.size()) + 1;
                ExprDescriptor e;
                int nexps = expr_list(e);
                adjust_assign(nvars, nexps, e);
                if (nexps > nvars) fs->free_reg -= nexps - nvars;
                // The values lie in registers in target order, so walking back from the last
                // target takes each one from the top. Each store has to free its register for the
                // next one to find its own value there.
                for (AssignTarget* t = chain; t; t = t->prev) {
                    ExprDescriptor val;
                    init_exp(val, VNONRELOC, fs->free_reg - 1);
                    store_var(t->v, val);
                }
                return;
            }
            for (AssignTarget* t = chain; t; t = t->prev) {
                ExprDescriptor nil;
                init_exp(nil, VNIL, 0);
                store_var(t->v, nil);
            }
            return;
        }
        ExprDescriptor nil;
        init_exp(nil, VNIL, 0);
        store_var(v.v, nil);
    }
    void block_stat(int line)
    {
        next();
        skip_empty_parens();
        block();
        check_match(TK_ENDBLOCK, TK_BLOCK, line);
        skip_empty_parens();
    }
    void statement()
    {
        // Kept before the keyword is consumed, so a missing closing word can be reported where the
        // construct began.
        int line = ls.line;
        switch (ls.token) {
        case TK_IF: if_stat(line); return;
        case TK_WHILE: while_stat(line); return;
        case TK_REPEAT: repeat_stat(line); return;
        case TK_FOR: for_stat(line); return;
        case TK_SWITCH: switch_stat(line); return;
        case TK_BLOCK: block_stat(line); return;
        case TK_BREAK: break_stat(false); return;
        case TK_CONTINUE: break_stat(true); return;
        case TK_FALLTHROUGH: fallthrough_stat(); return;
        case TK_GOTO: label_jump(1); return;
        case TK_GOSUB: label_jump(2); return;
        case TK_LABEL: label_stat(); return;
        case TK_RETURN: return_stat(); return;
        case TK_FUNCTION: function_stat(line); return;
        case TK_GLOBAL: global_stat(); return;
        case TK_LOCAL:
            next();
            if (test_next(TK_FUNCTION)) {
                // name first, then the body
                ExprDescriptor v, b;
                new_local(str_name(), 0);
                init_exp(v, VLOCAL, fs->free_reg);
                reserve(1);
                // Activated before the body is compiled, unlike in local_stat, so the function can
                // call itself by its local name.
                activate_locals(1);
                body(b, false, line);
                store_var(v, b);
            } else {
                local_stat();
            }
            return;
        case TK_XOR: error(ERR_UNIMPLCMD);
        case '@': case '%': pp_dispatch(*pp, in_function_, top_level_); return;
        case TK_CONST: pp_declare_const(*pp); return;
        default: expr_statement(); return;
        }
    }

    // Compiles the whole script as the level 0 function. The function has to be open before
    // statements are read, since they emit into fs, and the first next() supplies the token that
    // statement_list starts on.
    void chunk(ChunkFunction& main)
    {
        FunctionBuilder mf;
        open_function(mf, main);
        next();
        statement_list(false, true);
        pp_check_conditions_closed(ls);
        check(TK_EOS);
        close_function();
        // Possible now because all labels have been seen and the main code is complete. A failure
        // here still reaches the handlers in compile_to_chunk, so no chunk with unresolved jumps
        // is returned.
        resolve_labels(main);
        for (const auto& [name, position] : labels) pp->info->labels[name] = position;
    }
};

}  // namespace
}  // namespace gx_compiler

using gx_compiler::Parser;

// Compiles one script into `out`. Compile errors are thrown as CompileFailure from any depth and
// turned into the result's code, line and argument here. On failure `out` is reset to an empty
// function, so a caller never receives a half-built one.
CompileResult compile_to_chunk(const char* text, size_t len, const char* chunkname,
                               ChunkFunction& out, const CompileOptions& options)
{
    CompileResult res;
    auto lexer = std::make_unique<LexerState>();
    auto p = std::make_unique<Parser>(*lexer);
    p->ls.utf8 = options.utf8;
    p->ls.constants = options.constants;
    PreprocessorInfo local_info;
    // The caller's record is filled when one is given; otherwise a local one takes its place, so
    // the preprocessor has a target in both cases.
    PreprocessorInfo* info = options.preprocessor ? options.preprocessor : &local_info;
    *info = PreprocessorInfo{};
    Parser* parser = p.get();
    // The preprocessor reads tokens through this callback, so it shares the parser's current token
    // and look-ahead slot instead of reading past them.
    PPContext pp{p->ls, [parser](bool pp_mode) { parser->next_pp(pp_mode); }, &options, info};
    p->pp = &pp;
    out = ChunkFunction{};
    try {
        // A null text is compiled as an empty script and its length ignored; a null chunk name
        // becomes an empty one.
        lex_set_input(p->ls, text ? text : "", text ? len : 0, chunkname ? chunkname : "");
        p->chunk(out);
    } catch (const CompileFailure& f) {
        res.code = f.code;
        res.line = f.line;
        res.arg = f.arg;
        out = ChunkFunction{};
    } catch (const std::bad_alloc&) {
        res.code = ERR_MEM;
        res.line = p->ls.line;
        out = ChunkFunction{};
    }
    // Copied on success and on failure alike, so the flag also covers a script that stopped at an
    // error.
    res.platform_constant_used = p->ls.platform_constant_used;
    return res;
}
