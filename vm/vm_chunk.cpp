// Byte-level writer and reader of compiled chunks.
#include "vm/vm_chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/error_codes.h"
#include "vm/vm_debug.h"

namespace {

// Turns a compiled function and its nested functions into chunk bytes and back, by way of a plain
// ChunkFunction tree. Encoding walks the tree through a Writer, which passes fields to a sink or
// gathers them in a buffer; decoding reads the same fields in the same order through a Reader,
// which pulls blocks and checks a function once its code is in. Writer::function, function_size
// and Reader::function describe one record layout and must change together. On the VM side,
// vm_dump copies a prototype into a tree and encodes it, while vm_load decodes and rebuilds
// prototypes inside a protected run.
constexpr uint8_t kSignature[4] = {0x1b, 'G', 'X', 'B'};

bool host_little_endian() { return std::endian::native == std::endian::little; }

// ---------------------------------------------------------------------------------------
// Writing

class Writer {
public:
    // Without a buffer every field goes to the sink on its own; with one, fields are
    // gathered there and the sink sees whole buffers (and arrays too long for one).
    Writer(const ChunkLayout& layout, const ChunkSink* sink, std::span<uint8_t> buffer = {})
        : swap_(layout.little_endian != host_little_endian()), width_(layout.size_width),
          sink_(sink), buf_(buffer) {}

    // A non-zero status sticks: raw and flush return at once from then on, so callers can write a
    // whole tree and look at the result once at the end.
    int status() const { return status_; }

    // Every field passes through here. An empty buffer means unbuffered mode, which needs a sink,
    // because the pointer is dereferenced without a check.
    void raw(const void* p, size_t n) {
        if (status_ != 0 || n == 0) return;
        if (buf_.empty()) {
            status_ = (*sink_)(p, n);
            return;
        }
        // used_ never exceeds the buffer size, so the subtraction cannot wrap. With 10 bytes of
        // room left, a 10-byte field still fits and an 11-byte one goes through the flush.
        if (n > buf_.size() - used_) {
            if (!sink_) {  // a buffer measured too small: never, the sizes are exact
                status_ = ERR_MEM;
                return;
            }
            // The gathered bytes must go out before a long array is passed on directly, or the
            // sink would receive the fields out of order.
            flush();
            if (status_ != 0) return;
            if (n > buf_.size()) {
                status_ = (*sink_)(p, n);
                return;
            }
        }
        std::memcpy(buf_.data() + used_, p, n);
        used_ += n;
    }
    // Hands the gathered bytes to the sink (a buffer without a sink is the output).
    void flush() {
        if (status_ != 0 || used_ == 0 || !sink_) return;
        status_ = (*sink_)(buf_.data(), used_);
        used_ = 0;
    }
    void byte(uint8_t b) { raw(&b, 1); }

    template <typename T>
    void scalar(T v) {
        // Works on a byte copy, so a value of any scalar type can be reversed without type
        // punning. On a little-endian host with a big-endian layout, the integer 1 goes from 01 00
        // 00 00 to 00 00 00 01.
        uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if (swap_) std::reverse(b, b + sizeof(T));
        raw(b, sizeof(T));
    }
    void integer(int32_t v) { scalar(v); }
    // Size fields have the width named in the header. Widths other than 4 write eight bytes, so
    // the layout has to hold 4 or 8 for function_size to agree.
    void size(uint64_t v) {
        if (width_ == 4)
            scalar(static_cast<uint32_t>(v));
        else
            scalar(v);
    }
    void number(double v) { scalar(v); }

    // The stored size counts the terminating zero, which keeps an absent string apart from an
    // empty one: absent is size 0 with no bytes, "" is size 1 and a zero byte, "abc" is size 4 and
    // four bytes.
    void string(const std::optional<std::string>& s) {
        if (!s) {
            size(0);
            return;
        }
        size(s->size() + 1);
        raw(s->data(), s->size());
        byte(0);
    }

    template <typename T>
    void block(const std::vector<T>& v) {
        if (v.empty()) return;
        // In host byte order the whole array goes out as one piece. Otherwise the elements are
        // reversed in a copy, since the tree being written is const.
        if (!swap_) {
            raw(v.data(), v.size() * sizeof(T));
            return;
        }
        std::vector<T> copy(v);
        for (T& x : copy) {
            uint8_t b[sizeof(T)];
            std::memcpy(b, &x, sizeof(T));
            std::reverse(b, b + sizeof(T));
            std::memcpy(&x, b, sizeof(T));
        }
        raw(copy.data(), copy.size() * sizeof(T));
    }

    // Writes one record, nested functions included, in the order Reader::function expects. Element
    // counts are 32-bit integers whatever the size width is.
    void function(const ChunkFunction& f, const std::optional<std::string>* parent_source) {
        if (parent_source && *parent_source == f.source)
            size(0);
        else
            string(f.source);
        integer(f.line_defined);
        byte(f.upvalue_count);
        byte(f.param_count);
        byte(f.vararg);
        byte(f.max_stack);
        integer(static_cast<int32_t>(f.line_info.size()));
        block(f.line_info);
        integer(static_cast<int32_t>(f.locals.size()));
        for (const ChunkLocal& l : f.locals) {
            string(l.name);
            integer(l.start_pc);
            integer(l.end_pc);
        }
        integer(static_cast<int32_t>(f.upvalue_names.size()));
        for (const auto& n : f.upvalue_names) string(n);
        integer(static_cast<int32_t>(f.constants.size()));
        for (const ChunkConstant& k : f.constants) {
            // A nil constant is just its type byte; numbers add eight bytes and strings a string
            // field.
            byte(k.type);
            if (k.type == CHUNK_CONST_NUMBER)
                number(k.number);
            else if (k.type == CHUNK_CONST_STRING)
                string(k.text);
        }
        integer(static_cast<int32_t>(f.protos.size()));
        // The parent passed down is the direct one, so a name shared by a whole tree is written
        // once, at the top.
        for (const ChunkFunction& sub : f.protos) function(sub, &f.source);
        integer(static_cast<int32_t>(f.code.size()));
        block(f.code);
    }

private:
    // True when the layout's byte order differs from the host's; fixed for the life of the writer.
    bool swap_;
    uint8_t width_;
    // Borrowed from the caller, so the sink must outlive the writer. Null means the buffer itself
    // is the output.
    const ChunkSink* sink_;
    std::span<uint8_t> buf_;
    // Bytes gathered in buf_ and not yet handed over. Without a sink it only grows and ends as the
    // length of the output.
    size_t used_ = 0;
    int status_ = 0;
};

// The bytes a string field takes.
uint64_t string_size(const std::optional<std::string>& s, uint8_t width) {
    return width + (s ? s->size() + 1 : 0);
}

// Mirrors Writer::function term by term without writing. With width 8, no source, empty tables and
// one instruction: 8 for the source, 8 for line and flag bytes, five empty counts of 4, then 4 + 4
// for the code, 44 in all, or 65 with the header.
uint64_t function_size(const ChunkFunction& f, const std::optional<std::string>* parent_source,
                       uint8_t width) {
    uint64_t n = parent_source && *parent_source == f.source ? width : string_size(f.source, width);
    n += 4 + 4;                                    // line defined, the four bytes
    n += 4 + 4 * uint64_t(f.line_info.size());    // line info
    n += 4;
    // The 8 is the start and end pc of the local, four bytes each.
    for (const ChunkLocal& l : f.locals) n += string_size(l.name, width) + 8;
    n += 4;
    for (const auto& u : f.upvalue_names) n += string_size(u, width);
    n += 4;
    for (const ChunkConstant& k : f.constants) {
        n += 1;
        if (k.type == CHUNK_CONST_NUMBER) n += 8;
        else if (k.type == CHUNK_CONST_STRING) n += string_size(k.text, width);
    }
    n += 4;
    for (const ChunkFunction& sub : f.protos) n += function_size(sub, &f.source, width);
    n += 4 + 4 * uint64_t(f.code.size());
    return n;
}

// The header is 4 signature bytes, 1 order byte, 8 size bytes and an 8-byte number; that sum is
// CHUNK_HEADER_SIZE, which chunk_encoded_size adds on its own.
void encode(Writer& w, const ChunkFunction& main, const ChunkLayout& layout) {
    w.raw(kSignature, 4);
    w.byte(layout.little_endian ? 1 : 0);
    // The order matches the expect calls in Reader::header, and a differing byte there makes the
    // load fail. The second entry is the one value that varies.
    const uint8_t sizes[8] = {4, layout.size_width, 4, 6, 8, 9, 9, 8};
    w.raw(sizes, 8);
    w.number(CHUNK_TEST_NUMBER);
    w.function(main, nullptr);
    // A buffered writer may still hold the last partial block; without this the sink would miss
    // the end of the chunk.
    w.flush();
}

// ---------------------------------------------------------------------------------------
// Reading

struct ReadError {
    // Thrown by Reader::fail out of any nesting depth and turned into a return code in
    // chunk_decode.
    int code;
};

// Decodes one chunk from a pull function. The byte order and size width come from the header, so
// header() has to run before a size or number is read.
class Reader {
public:
    Reader(const ChunkPull& pull, const ChunkCheck& check) : pull_(pull), check_(check) {}

    void run(ChunkFunction& out) {
        header();
        function(out, nullptr, 0);
    }

private:
    static constexpr size_t kBlock = 4096;

    [[noreturn]] static void fail(int code) { throw ReadError{code}; }

    // Copies exactly n bytes or raises ERR_UNEXPECTEDEOF.
    void raw(void* out, size_t n) {
        auto* dst = static_cast<uint8_t*>(out);
        while (n > 0) {
            // Also true before the first read, when both are 0, so the first field triggers the
            // first pull. Pulls ask for a full block and can therefore take input beyond the end
            // of the chunk.
            if (pos_ == len_) {
                len_ = pull_(buf_, kBlock);
                pos_ = 0;
                // A pull that claims more than its capacity is treated like the end of input,
                // which keeps pos_ and len_ within buf_.
                if (len_ == 0 || len_ > kBlock) {
                    len_ = 0;
                    fail(ERR_UNEXPECTEDEOF);
                }
            }
            const size_t take = std::min(n, len_ - pos_);
            std::memcpy(dst, buf_ + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
    }
    uint8_t byte() {
        uint8_t b;
        raw(&b, 1);
        return b;
    }
    template <typename T>
    T scalar() {
        uint8_t b[sizeof(T)];
        raw(b, sizeof(T));
        if (swap_) std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    // Used for counts, lines and pcs, which are never negative. Rejecting the sign here lets
    // array() and the loops convert or compare a count without further checks.
    int32_t integer() {
        const int32_t v = scalar<int32_t>();
        if (v < 0) fail(ERR_BADINTEGER);
        return v;
    }
    uint64_t size() {
        if (width_ == 4) return scalar<uint32_t>();
        return scalar<uint64_t>();
    }
    // Returns no value for size 0, so an absent string and an empty one stay distinct.
    std::optional<std::string> string() {
        const uint64_t s = size();
        if (s == 0) return std::nullopt;
        // Grow with the bytes actually read, so a huge size in a short input costs nothing.
        std::string text;
        uint64_t left = s;
        char piece[kBlock];
        while (left > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
            raw(piece, take);
            text.append(piece, take);
            left -= take;
        }
        // The size is at least 1 here, so the text holds at least one character to remove.
        text.pop_back();  // the terminating zero byte
        return text;
    }
    // Reads `count` elements of T in blocks, growing the vector with the input.
    template <typename T>
    void array(std::vector<T>& v, int32_t count) {
        v.clear();
        size_t left = static_cast<size_t>(count);
        while (left > 0) {
            // For four-byte elements a block is 1024 of them: a count of 2500 is read as 1024,
            // 1024 and 452. A huge count in a short input fails after at most one block of
            // unneeded growth.
            const size_t take = std::min(left, kBlock / sizeof(T));
            const size_t at = v.size();
            v.resize(at + take);
            raw(v.data() + at, take * sizeof(T));
            if (swap_) {
                for (size_t k = at; k < at + take; k++) {
                    uint8_t b[sizeof(T)];
                    std::memcpy(b, &v[k], sizeof(T));
                    std::reverse(b, b + sizeof(T));
                    std::memcpy(&v[k], b, sizeof(T));
                }
            }
            left -= take;
        }
    }

    void header() {
        uint8_t sig[4];
        // Checking byte by byte reports a wrong first byte as a bad signature even when the input
        // is shorter than four bytes; empty input gives ERR_UNEXPECTEDEOF.
        for (int k = 0; k < 4; k++) {
            sig[k] = byte();
            if (sig[k] != kSignature[k]) fail(ERR_BADSIGNATURE);
        }
        const uint8_t endian = byte();
        // Values other than 1 count as big-endian. On a little-endian host, 1 gives true != true,
        // so no swap, and 0 gives false != true, so every multi-byte field is reversed.
        swap_ = (endian == 1) != host_little_endian();
        // Returns the byte that was read when it is in the list, which is how the size field picks
        // its width; otherwise the chunk is refused.
        auto expect = [&](std::initializer_list<uint8_t> allowed) {
            const uint8_t v = byte();
            for (uint8_t a : allowed)
                if (v == a) return v;
            fail(ERR_VMMISMATCH);
        };
        expect({4});              // integer
        width_ = expect({4, 8});  // size field
        expect({4});              // instruction
        expect({6});              // opcode bits
        expect({8});              // A bits
        expect({9});              // B bits
        expect({9});              // C bits
        expect({8});              // number
        // Read with the swap setting just chosen, so it tests the byte order together with the
        // number format. The range test comes before the integer cast because converting an
        // out-of-range double is undefined.
        const double test = scalar<double>();
        // Compare as the truncated 32-bit integer (NaN and out-of-range values fail).
        if (!(test > 31415925.0 && test < 31415927.0) ||
            static_cast<int32_t>(test) != 31415926)
            fail(ERR_UNKNUMFMT);
    }

    void function(ChunkFunction& f, const std::optional<std::string>* parent_source,
                  int depth) {
        // The main function has depth 0, so depths 0 to 200 are accepted. The test precedes all
        // reading at this level and thereby bounds the recursion.
        if (depth > CHUNK_MAX_NESTING) fail(ERR_BADBYTECODE);
        f.source = string();
        // The parent's source has already been resolved, so a name stored once at the top reaches
        // functions several levels down.
        if (!f.source && parent_source) f.source = *parent_source;
        f.line_defined = integer();
        f.upvalue_count = byte();
        f.param_count = byte();
        f.vararg = byte();
        f.max_stack = byte();
        array(f.line_info, integer());
        const int32_t nlocals = integer();
        f.locals.clear();
        // Entries are appended as they are read, with nothing reserved from the count, so a false
        // count runs into the end of input before it can claim much memory.
        for (int32_t k = 0; k < nlocals; k++) {
            ChunkLocal l;
            l.name = string();
            l.start_pc = integer();
            l.end_pc = integer();
            f.locals.push_back(std::move(l));
        }
        const int32_t nupnames = integer();
        // The names may be left out entirely, but if present there must be one for each upvalue.
        if (nupnames != 0 && nupnames != f.upvalue_count) fail(ERR_BADUPVALUES);
        f.upvalue_names.clear();
        for (int32_t k = 0; k < nupnames; k++) f.upvalue_names.push_back(string());
        const int32_t nconst = integer();
        f.constants.clear();
        for (int32_t k = 0; k < nconst; k++) {
            ChunkConstant c;
            c.type = byte();
            switch (c.type) {
                case CHUNK_CONST_NIL: break;
                case CHUNK_CONST_NUMBER: c.number = scalar<double>(); break;
                case CHUNK_CONST_STRING: c.text = string(); break;
                default: fail(ERR_BADCONSTANT);
            }
            f.constants.push_back(std::move(c));
        }
        const int32_t nprotos = integer();
        f.protos.clear();
        for (int32_t k = 0; k < nprotos; k++) {
            f.protos.emplace_back();
            // The element is filled in place. The parent's list does not grow during the call, so
            // both the reference and the pointer to the parent's source stay valid.
            function(f.protos.back(), &f.source, depth + 1);
        }
        array(f.code, integer());
        // Runs last because the default verifier needs the code, the constants and the upvalue
        // counts of the nested functions. Nested functions have passed their own check by now.
        const int ok = check_ ? check_(f, depth) : chunk_verify_function(f, depth);
        if (!ok) fail(ERR_BADBYTECODE);
    }

    const ChunkPull& pull_;
    const ChunkCheck& check_;
    uint8_t buf_[kBlock];
    // Read position and fill level of buf_, with pos_ <= len_ <= kBlock; equal means the next read
    // has to pull.
    size_t pos_ = 0, len_ = 0;
    bool swap_ = false;
    uint8_t width_ = 8;
};

}  // namespace

// The size width follows size_t, so a 64-bit build writes 8-byte size fields and a 32-bit build
// 4-byte ones.
ChunkLayout chunk_native_layout() {
    return ChunkLayout{host_little_endian(), static_cast<uint8_t>(sizeof(size_t))};
}

// Unbuffered: the sink is called for each non-empty field, starting with pieces of 4, 1, 8 and 8
// bytes for the header.
int chunk_encode(const ChunkFunction& main, const ChunkLayout& layout, const ChunkSink& sink) {
    Writer w(layout, &sink);
    encode(w, main, layout);
    return w.status();
}

int chunk_encode_blocks(const ChunkFunction& main, const ChunkLayout& layout, const ChunkSink& sink) {
    std::vector<uint8_t> buffer(CHUNK_BLOCK_SIZE);
    Writer w(layout, &sink, buffer);
    encode(w, main, layout);
    return w.status();
}

uint64_t chunk_encoded_size(const ChunkFunction& main, const ChunkLayout& layout) {
    return CHUNK_HEADER_SIZE + function_size(main, nullptr, layout.size_width);
}

std::vector<uint8_t> chunk_encode_bytes(const ChunkFunction& main, const ChunkLayout& layout) {
    // Measured first, so the bytes are written once into a buffer of their exact size.
    std::vector<uint8_t> out(static_cast<size_t>(chunk_encoded_size(main, layout)));
    // With no sink the vector is the output and flush does nothing. The record is complete because
    // function_size counts exactly what the writer stores.
    Writer w(layout, nullptr, out);
    encode(w, main, layout);
    return out;
}

int chunk_decode(const ChunkPull& pull, ChunkFunction& out, const ChunkCheck& check) {
    try {
        Reader r(pull, check);
        // Decoding into a local tree leaves the caller's out untouched on failure. Exceptions
        // other than the two caught below, for instance from the pull function, pass through.
        ChunkFunction f;
        r.run(f);
        out = std::move(f);
        return 0;
    } catch (const ReadError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

int chunk_decode_bytes(std::span<const uint8_t> bytes, ChunkFunction& out,
                       const ChunkCheck& check) {
    size_t at = 0;
    return chunk_decode(
        [&](uint8_t* dst, size_t cap) {
            const size_t n = std::min(cap, bytes.size() - at);
            // Skipped for zero bytes, as an empty span may have a null data pointer. Returning 0
            // then tells the reader that the input has ended.
            if (n) std::memcpy(dst, bytes.data() + at, n);
            at += n;
            return n;
        },
        out, check);
}

int chunk_verify_function(const ChunkFunction& fn, int depth) {
    // A string constant without text is shown to the verifier as nil, because chunk_to_proto loads
    // it as nil; the check must see the types the code will run with.
    std::vector<uint8_t> ktypes;
    ktypes.reserve(fn.constants.size());
    for (const ChunkConstant& k : fn.constants)
        ktypes.push_back(k.type == CHUNK_CONST_STRING && !k.text ? uint8_t{CHUNK_CONST_NIL} : k.type);
    std::vector<uint8_t> nested;
    nested.reserve(fn.protos.size());
    // The upvalue count is all the verifier is given about a nested function.
    for (const ChunkFunction& p : fn.protos) nested.push_back(p.upvalue_count);
    VerifyProto v;
    v.code = fn.code;
    v.line_info_count = static_cast<int>(fn.line_info.size());
    v.max_stack = fn.max_stack;
    v.upvalue_count = fn.upvalue_count;
    v.param_count = fn.param_count;
    v.is_main = depth == 0;
    v.constant_types = ktypes;
    v.nested_upvalues = nested;
    return verify_proto(v);
}

// ---------------------------------------------------------------------------------------
// The VM side: prototypes to chunk records and back.

#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm/vm_object.h"
#include "vm/vm_string.h"

namespace {

// Copies by length, so zero bytes inside a string survive. A null string becomes an absent one,
// and intern_opt maps it back.
std::optional<std::string> text_of(const VMString* s) {
    if (!s) return std::nullopt;
    return std::string(s->data(), s->len);
}

// Deep-copies a prototype into a fresh record. Locals, names, constants and nested functions are
// appended, so f must start out empty.
void proto_to_chunk(const VMProto* p, ChunkFunction& f) {
    f.source = text_of(p->source);
    f.line_defined = p->linedefined;
    f.upvalue_count = p->nups;
    f.param_count = p->numparams;
    f.vararg = p->is_vararg;
    f.max_stack = p->maxstacksize;
    // A prototype without line information yields an empty vector, whatever its recorded size
    // says.
    f.line_info.assign(p->lineinfo, p->lineinfo + (p->lineinfo ? p->sizelineinfo : 0));
    for (int k = 0; k < p->sizelocvars; k++)
        f.locals.push_back({text_of(p->locvars[k].name), p->locvars[k].startpc,
                            p->locvars[k].endpc});
    for (int k = 0; k < p->sizeupvalues; k++) f.upvalue_names.push_back(text_of(p->upvalues[k]));
    for (int k = 0; k < p->sizek; k++) {
        const VMValue* v = &p->k[k];
        // Starts as nil, so a constant that is neither number nor string is stored as nil.
        ChunkConstant c;
        if (val_is_number(v)) {
            c.type = CHUNK_CONST_NUMBER;
            c.number = val_number(v);
        } else if (val_is_string(v)) {
            c.type = CHUNK_CONST_STRING;
            c.text = text_of(val_string(v));
        }
        f.constants.push_back(std::move(c));
    }
    for (int k = 0; k < p->sizep; k++) {
        f.protos.emplace_back();
        proto_to_chunk(p->p[k], f.protos.back());
    }
    f.code.assign(p->code, p->code + p->sizecode);
}

VMString* intern_opt(VMState* L, const std::optional<std::string>& s) {
    return s ? vm_intern_string(L, s->data(), s->size()) : nullptr;
}

// Builds the prototype tree. Every object made here is linked into the collector's lists
// at once; no collection runs until the main closure is on the stack.
VMProto* chunk_to_proto(VMState* L, const ChunkFunction& f) {
    VMProto* p = vm_new_proto(L);
    p->source = intern_opt(L, f.source);
    p->linedefined = f.line_defined;
    p->nups = f.upvalue_count;
    p->numparams = f.param_count;
    p->is_vararg = f.vararg;
    p->maxstacksize = f.max_stack;
    if (!f.line_info.empty()) {
        p->lineinfo = vm_new_array<int32_t>(L, f.line_info.size());
        p->sizelineinfo = static_cast<int32_t>(f.line_info.size());
        std::memcpy(p->lineinfo, f.line_info.data(), f.line_info.size() * sizeof(int32_t));
    }
    if (!f.locals.empty()) {
        p->locvars = vm_new_array<VMLocVar>(L, f.locals.size());
        // Here and in the tables below, the entries get an empty value before the size is set.
        // Interning strings and building nested prototypes come afterwards, so the size never
        // covers an entry without a value.
        for (size_t k = 0; k < f.locals.size(); k++) p->locvars[k] = {nullptr, 0, 0};
        p->sizelocvars = static_cast<int32_t>(f.locals.size());
        for (size_t k = 0; k < f.locals.size(); k++)
            p->locvars[k] = {intern_opt(L, f.locals[k].name), f.locals[k].start_pc,
                             f.locals[k].end_pc};
    }
    if (!f.upvalue_names.empty()) {
        p->upvalues = vm_new_array<VMString*>(L, f.upvalue_names.size());
        for (size_t k = 0; k < f.upvalue_names.size(); k++) p->upvalues[k] = nullptr;
        p->sizeupvalues = static_cast<int32_t>(f.upvalue_names.size());
        for (size_t k = 0; k < f.upvalue_names.size(); k++)
            p->upvalues[k] = intern_opt(L, f.upvalue_names[k]);
    }
    if (!f.constants.empty()) {
        p->k = vm_new_array<VMValue>(L, f.constants.size());
        for (size_t k = 0; k < f.constants.size(); k++) val_set_nil(&p->k[k]);
        p->sizek = static_cast<int32_t>(f.constants.size());
        for (size_t k = 0; k < f.constants.size(); k++) {
            const ChunkConstant& c = f.constants[k];
            if (c.type == CHUNK_CONST_NUMBER)
                val_set_number(&p->k[k], c.number);
            else if (c.type == CHUNK_CONST_STRING && c.text)  // no text: stays nil
                val_set_string(&p->k[k], vm_intern_string(L, c.text->data(), c.text->size()));
        }
    }
    if (!f.protos.empty()) {
        p->p = vm_new_array<VMProto*>(L, f.protos.size());
        for (size_t k = 0; k < f.protos.size(); k++) p->p[k] = nullptr;
        p->sizep = static_cast<int32_t>(f.protos.size());
        for (size_t k = 0; k < f.protos.size(); k++) p->p[k] = chunk_to_proto(L, f.protos[k]);
    }
    p->code = vm_new_array<uint32_t>(L, f.code.size());
    p->sizecode = static_cast<int32_t>(f.code.size());
    std::memcpy(p->code, f.code.data(), f.code.size() * sizeof(uint32_t));
    return p;
}

// Bundles the reader and its data because vm_run_protected passes a single pointer to the function
// it runs. It lives on vm_load's native stack during the run.
struct LoadJob {
    VMReader reader;
    void* data;
    int code = 0;
    VMProto* main = nullptr;
};

void load_protected(VMState* L, void* ud) {
    auto* job = static_cast<LoadJob*>(ud);
    // The block and its remaining length persist between pulls, since the reader's blocks and the
    // decoder's requests differ in size: a 10000-byte block is handed out as 4096, 4096 and 1808
    // bytes.
    const char* block = nullptr;
    size_t left = 0;
    ChunkFunction f;
    const int rc = chunk_decode(
        [&](uint8_t* out, size_t cap) -> size_t {
            while (left == 0) {
                size_t n = 0;
                // The reader receives a null state here, so it has to work from its data pointer
                // alone. A null block or a zero length ends the input.
                block = job->reader(nullptr, job->data, &n);
                if (!block || n == 0) return 0;
                left = n;
            }
            const size_t take = std::min(cap, left);
            std::memcpy(out, block, take);
            block += take;
            left -= take;
            return take;
        },
        f);
    // Decoding, including verification, has finished before any VM object is made, so a rejected
    // chunk leaves no partial prototypes behind.
    if (rc != 0) vm_throw(L, rc);
    job->main = chunk_to_proto(L, f);
    VMClosure* c = vm_new_script_closure(L, 0, &L->globals);
    c->p = job->main;
    VMValue v;
    val_set_closure(&v, c);
    // Puts the closure on the stack, from where it keeps the new prototype tree reachable for the
    // collector.
    vm_api_push(L, &v);
}

}  // namespace

int vm_dump(VMState* L, int idx, VMWriter writer, void* data) {
    const VMValue* v = vm_index_address(L, idx);
    if (!val_is_function(v) || val_closure(v)->is_c) return ERR_NOGXFUNC;
    ChunkFunction f;
    // The tree is complete before the first byte is written, so a failing writer stops the output
    // but never the copying.
    proto_to_chunk(val_closure(v)->p, f);
    return chunk_encode(f, chunk_native_layout(), [&](const void* p, size_t n) {
        return writer(L, p, n, data);
    });
}

int vm_load(VMState* L, VMReader reader, void* data, const char* chunkname) {
    (void)chunkname;  // compiled chunks carry their own source name
    LoadJob job{reader, data};
    // A protected run leaves the stack top where the error left it, so the height is noted first
    // and restored on failure. On success the stack is one value higher, with the closure on top.
    const int top = vm_get_top(L);
    const int rc = vm_run_protected(L, load_protected, &job);
    if (rc != 0) vm_set_top(L, top);
    return rc;
}
