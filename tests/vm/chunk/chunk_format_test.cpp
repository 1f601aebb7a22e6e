/*
 * Checks the byte format of compiled chunks with hand-built functions, without a running VM. Most
 * tests encode sample() or large_sample() through dump() or the chunk_encode calls, alter the
 * function, the layout or the bytes, and compare the result of load() with an expected code. Round
 * trips are judged by encoding the decoded function again and comparing bytes. sample() is valid
 * as it stands, so a corruption must break one thing in it to get the code it names. The tests
 * share no state, as sample() builds a new function per call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/chunk/code_words.h"
#include "vm/vm_chunk.h"

using namespace tw;

namespace {

// A main function with a string and a number constant and one nested function that
// captures a local; the nested function shares its parent's source.
ChunkFunction sample() {
    ChunkFunction inner;
    inner.source = "@demo.gxs";
    inner.line_defined = 3;
    inner.upvalue_count = 1;
    inner.param_count = 1;
    inner.max_stack = 2;
    inner.code = {abc(READ_UPVALUE, 1, 0, 0), abc(LEAVE, 1, 2, 0)};
    inner.line_info = {4, 4};
    inner.upvalue_names = {std::string("x")};
    inner.locals = {{std::string("a"), 0, 2}};

    ChunkFunction f;
    f.source = "@demo.gxs";
    f.vararg = 1;
    f.max_stack = 3;
    // Positions matter: the code loads constant 0 and reads the global named by constant 1, which
    // therefore has to be a string. No instruction uses constant 2, so a test can spoil its type
    // without touching the code.
    f.constants = {{CHUNK_CONST_NUMBER, 2.5, {}}, {CHUNK_CONST_STRING, 0, std::string("print")},
                   {CHUNK_CONST_NIL, 0, {}}};
    f.protos = {inner};
    // The COPY after MAKE_CLOSURE is the capture for inner's one upvalue and names register 0, the
    // local x. Without it the closure would have fewer captures than inner declares and the code
    // would be rejected.
    f.code = {abx(LOAD_CONST, 0, 0), abx(MAKE_CLOSURE, 1, 0), abc(COPY, 0, 0, 0),
              abx(READ_GLOBAL, 2, 1), abc(LEAVE, 0, 1, 0)};
    f.line_info = {1, 3, 3, 5, 5};
    f.locals = {{std::string("x"), 1, 5}, {std::string("g"), 2, 5}};
    return f;
}

std::vector<uint8_t> dump(const ChunkFunction& f, ChunkLayout layout = chunk_native_layout()) {
    return chunk_encode_bytes(f, layout);
}

// The decoded function is copied to out whatever the result code is, so a caller must check the
// code before using it.
int load(const std::vector<uint8_t>& bytes, ChunkFunction* out = nullptr) {
    ChunkFunction f;
    const int rc = chunk_decode_bytes(bytes, f);
    if (out) *out = f;
    return rc;
}

}  // namespace

TEST(ChunkFormat, HeaderOfThisBuild) {
    const std::vector<uint8_t> bytes = dump(sample());
    // Offset 4 is the byte order and offset 6 the size width, so this expectation holds on a
    // little-endian host with 8-byte sizes. The header is 21 bytes long, a number other tests use
    // to cut after it or to edit past it.
    const std::vector<uint8_t> want = {0x1b, 0x47, 0x58, 0x42, 0x01, 0x04, 0x08, 0x04, 0x06, 0x08,
                                       0x09, 0x09, 0x08, 0xb6, 0x09, 0x93, 0x68, 0xe7, 0xf5, 0x7d,
                                       0x41};
    ASSERT_GE(bytes.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 21), want);
}

TEST(ChunkFormat, RoundTripIsByteIdenticalAndNestedSourceIsShared) {
    const std::vector<uint8_t> first = dump(sample());
    ChunkFunction back;
    ASSERT_EQ(load(first, &back), 0);
    EXPECT_EQ(dump(back), first);
    ASSERT_EQ(back.protos.size(), 1u);
    EXPECT_EQ(back.protos[0].source, std::optional<std::string>("@demo.gxs"));
    EXPECT_EQ(back.constants[1].text, std::optional<std::string>("print"));
    EXPECT_EQ(back.constants[0].number, 2.5);

    // The nested source is written as a zero size: a different nested source costs its
    // text again.
    ChunkFunction other = sample();
    other.protos[0].source = "@other.gxs";
    // Both dumps contain a size field for the nested source, zero in the first. The difference is
    // thus the ten characters of the name and one byte more, 11 in all.
    EXPECT_EQ(dump(other).size(), first.size() + strlen("@other.gxs") + 1);
}

TEST(ChunkFormat, EveryByteOrderAndSizeWidthReadsTheSame) {
    const std::vector<uint8_t> native = dump(sample());
    const ChunkLayout layouts[] = {{true, 8}, {true, 4}, {false, 8}, {false, 4}};
    for (const ChunkLayout& layout : layouts) {
        const std::vector<uint8_t> bytes = dump(sample(), layout);
        EXPECT_EQ(bytes[4], layout.little_endian ? 1 : 0);
        EXPECT_EQ(bytes[6], layout.size_width);
        ChunkFunction back;
        ASSERT_EQ(load(bytes, &back), 0) << int(layout.little_endian) << int(layout.size_width);
        EXPECT_EQ(dump(back), native);
    }
    // The big-endian form really is swapped.
    const std::vector<uint8_t> big = dump(sample(), {false, 8});
    // The eight-byte test number fills offsets 13 to 20. In little-endian order it starts with
    // 0xb6 and ends with 0x41, so swapping exchanges these two.
    EXPECT_EQ(big[13], 0x41);
    EXPECT_EQ(big[20], 0xb6);
}

TEST(ChunkFormat, TruncationAnywhereIsUnexpectedEnd) {
    for (const ChunkLayout layout : {ChunkLayout{true, 8}, ChunkLayout{false, 4}}) {
        const std::vector<uint8_t> bytes = dump(sample(), layout);
        // Starts at 0, so empty input and a cut inside the signature also have to report the end
        // of input rather than a bad signature. The full length is left out because it loads.
        for (size_t n = 0; n < bytes.size(); n++) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
            ASSERT_EQ(load(cut), ERR_UNEXPECTEDEOF) << "cut at " << n;
        }
    }
}

TEST(ChunkFormat, CorruptionsGiveTheirCodes) {
    struct Case {
        const char* what;
        // Called twice per case, first with the untouched function and an empty vector, then with
        // the dumped bytes. An edit of the function counts in the first call; its repeat in the
        // second comes after the dump and changes nothing that is loaded.
        std::function<void(ChunkFunction&, std::vector<uint8_t>&)> corrupt;
        int code;
    };
    auto header = [](size_t at, uint8_t v) {
        return [=](ChunkFunction&, std::vector<uint8_t>& b) {
            if (!b.empty()) b[at] = v;
        };
    };
    const Case cases[] = {
        {"fourth signature byte", header(3, 'C'), ERR_BADSIGNATURE},
        {"script text", [](ChunkFunction&, std::vector<uint8_t>& b) {
             if (b.empty()) return;
             const char text[] = "print(1)";
             // Eight characters without the terminator are fewer than the 21 header bytes, yet the
             // signature is judged before the missing rest is noticed.
             b.assign(text, text + 8);
         }, ERR_BADSIGNATURE},
        {"integer size", header(5, 8), ERR_VMMISMATCH},
        {"size-field width", header(6, 2), ERR_VMMISMATCH},
        {"opcode bits", header(8, 7), ERR_VMMISMATCH},
        {"number size", header(12, 4), ERR_VMMISMATCH},
        {"test number", header(17, 0x69), ERR_UNKNUMFMT},
        {"test number NaN", [](ChunkFunction&, std::vector<uint8_t>& b) {
             // All bits set is a NaN in either byte order, and a NaN compares unequal to any
             // number.
             if (!b.empty()) std::memset(&b[13], 0xff, 8);
         }, ERR_UNKNUMFMT},
        {"negative line defined", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.protos[0].line_defined = -1;
         }, ERR_BADINTEGER},
        {"negative local position", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.locals[0].end_pc = -5;
         }, ERR_BADINTEGER},
        {"upvalue names for a function without upvalues", [](ChunkFunction& f,
                                                              std::vector<uint8_t>&) {
             f.upvalue_names = {std::string("u")};
         }, ERR_BADUPVALUES},
        {"constant type 1", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.constants[2].type = 1;
         }, ERR_BADCONSTANT},
        {"last instruction not a return", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.code.back() = abc(COPY, 0, 0, 0);
         }, ERR_BADBYTECODE},
        {"line info count not the code size", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.line_info.pop_back();
         }, ERR_BADBYTECODE},
        {"main function with upvalues", [](ChunkFunction& f, std::vector<uint8_t>&) {
             // The name list stays empty, which is allowed, so the load gets as far as the rule
             // that a main function has no upvalues.
             f.upvalue_count = 1;
         }, ERR_BADBYTECODE},
        {"bad nested function", [](ChunkFunction& f, std::vector<uint8_t>&) {
             f.protos[0].code[0] = abc(READ_UPVALUE, 1, 1, 0);
         }, ERR_BADBYTECODE},
        {"global read of a string stored without text", [](ChunkFunction& f,
                                                          std::vector<uint8_t>&) {
             f.constants[1].text.reset();
         }, ERR_BADBYTECODE},
    };
    for (const Case& c : cases) {
        // First the function is edited (an empty byte vector), then the dumped bytes.
        ChunkFunction f = sample();
        std::vector<uint8_t> none;
        c.corrupt(f, none);
        std::vector<uint8_t> bytes = dump(f);
        c.corrupt(f, bytes);
        EXPECT_EQ(load(bytes), c.code) << c.what;
    }
}

TEST(ChunkFormat, HugeCountsInShortInputFailWithoutAllocating) {
    // Header, then a source whose size claims 2^60 bytes.
    std::vector<uint8_t> bytes = dump(sample());
    bytes.resize(21);
    const uint64_t huge = uint64_t{1} << 60;
    const auto* p = reinterpret_cast<const uint8_t*>(&huge);
    // Written in host order and eight bytes wide, as the native header announces. Two bytes of
    // text then face a claim of 2^60, and the decoder has to notice the shortage before it
    // reserves room.
    bytes.insert(bytes.end(), p, p + 8);
    bytes.insert(bytes.end(), {'a', 'b'});
    EXPECT_EQ(load(bytes), ERR_UNEXPECTEDEOF);

    // An empty source and a line-info count of 2^31 - 1.
    bytes.resize(21);
    // Eight zeros are the source size and four the line defined; four single bytes follow, then
    // the count in little-endian order. Three bytes remain for 2147483647 entries.
    const uint8_t body[] = {0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 2,
                            0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    bytes.insert(bytes.end(), body, body + sizeof body);
    EXPECT_EQ(load(bytes), ERR_UNEXPECTEDEOF);
}

TEST(ChunkFormat, NestingDepthIsBounded) {
    ChunkFunction leaf;
    leaf.max_stack = 1;
    leaf.code = {abc(LEAVE, 0, 1, 0)};
    ChunkFunction f = leaf;
    for (int k = 0; k < CHUNK_MAX_NESTING + 5; k++) {
        ChunkFunction parent = leaf;
        parent.protos.push_back(std::move(f));
        f = std::move(parent);
    }
    // A single return in a frame of 1 is valid at any level, so the depth is what gets refused.
    EXPECT_EQ(load(dump(f)), ERR_BADBYTECODE);
}

TEST(ChunkFormat, EncodingStopsAtTheFirstFailedWrite) {
    int calls = 0;
    const int rc = chunk_encode(sample(), chunk_native_layout(), [&](const void*, size_t) {
        return ++calls == 3 ? ERR_WRITE : 0;
    });
    EXPECT_EQ(rc, ERR_WRITE);
    EXPECT_EQ(calls, 3);
}

// A chunk larger than one block: many nested functions with names and constants, and a
// main function whose code array alone is longer than a block.
static ChunkFunction large_sample() {
    ChunkFunction f = sample();
    // A copy, not a reference: push_back below may move the elements of f.protos and leave a
    // reference dangling.
    const ChunkFunction inner = f.protos[0];
    for (int k = 0; k < 1000; k++) {
        ChunkFunction p = inner;
        p.constants.push_back({CHUNK_CONST_STRING, 0, "name" + std::to_string(k)});
        p.constants.push_back({CHUNK_CONST_NUMBER, double(k), {}});
        p.locals.push_back({"a_local_with_a_long_name_" + std::to_string(k), 0, 2});
        // True for 143 of the 1000 functions, so sources shared with the parent and sources
        // written in full both occur.
        if (k % 7 == 0) p.source = "@other.gxs";
        f.protos.push_back(std::move(p));
    }
    // Block size plus about 400 bytes of code. The words go in front, which keeps the closing
    // LEAVE last and MAKE_CLOSURE next to its capture.
    std::vector<uint32_t> body(CHUNK_BLOCK_SIZE / 4 + 100, abx(LOAD_CONST, 0, 0));
    f.code.insert(f.code.begin(), body.begin(), body.end());
    f.line_info.insert(f.line_info.begin(), body.size(), 1);
    return f;
}

TEST(ChunkFormat, BlockWritingGivesTheFieldByFieldBytes) {
    const ChunkFunction f = large_sample();
    for (const ChunkLayout layout : {chunk_native_layout(), ChunkLayout{false, 8}, ChunkLayout{true, 4}}) {
        std::vector<uint8_t> fields;
        ASSERT_EQ(chunk_encode(f, layout, [&](const void* p, size_t n) {
                      fields.insert(fields.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
                      return 0;
                  }), 0);
        std::vector<uint8_t> blocks;
        std::vector<size_t> sizes;
        ASSERT_EQ(chunk_encode_blocks(f, layout, [&](const void* p, size_t n) {
                      blocks.insert(blocks.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
                      sizes.push_back(n);
                      return 0;
                  }), 0);
        EXPECT_EQ(blocks, fields);
        EXPECT_EQ(chunk_encode_bytes(f, layout), fields);
        EXPECT_EQ(chunk_encoded_size(f, layout), fields.size());
        // Many fields to a block: only the code array longer than a block comes alone.
        ASSERT_GT(fields.size(), 2 * CHUNK_BLOCK_SIZE);
        EXPECT_LT(sizes.size(), fields.size() / 4096);
        for (size_t n : sizes) {
            if (n > CHUNK_BLOCK_SIZE) { EXPECT_EQ(n, f.code.size() * 4); }
        }
        ChunkFunction back;
        ASSERT_EQ(chunk_decode_bytes(blocks, back), 0);
        EXPECT_EQ(chunk_encode_bytes(back, layout), fields);
    }
    // A failed write stops the encoding and is its result.
    int calls = 0;
    EXPECT_EQ(chunk_encode_blocks(f, chunk_native_layout(), [&](const void*, size_t) {
                  return ++calls == 2 ? ERR_WRITE : 0;
              }), ERR_WRITE);
    EXPECT_EQ(calls, 2);
}
