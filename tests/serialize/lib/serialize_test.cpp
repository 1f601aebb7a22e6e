// The serialize library driven by scripts on a VM with the library registered: the exact
// text and bytes written, round trips through every format, and malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "compiler/compiler.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

// Each test gets a VM of its own, with the library's functions in its globals. Values pass between
// C++ and the scripts through global variables, because run empties the stack before and after it
// works, so nothing left on the stack outlives a call.
class Serialize : public ::testing::Test {
protected:
    void SetUp() override {
        errors_install_vm_hooks();
        L = vm_open();
        ASSERT_NE(L, nullptr);
        // The globals table is pushed for serialize_lib_init to work on. The stack is then emptied
        // whatever init left there, so each test begins with index 1 free.
        vm_push_value(L, VM_GLOBALS_INDEX);
        ASSERT_EQ(serialize_lib_init(L), 0);
        vm_set_top(L, 0);
    }
    void TearDown() override {
        vm_close(L);
        // These two calls take no VM: they reset state kept outside it, which closing the VM alone
        // would carry into the next test.
        command_tables_reset();
        errors_reset();
    }

    // Runs script text; 0, or the error code it raised.
    int run(const std::string& code) {
        // Anything the caller still had on the stack is lost here. A test that needs a value after
        // run must have the script store it in a global.
        vm_set_top(L, 0);
        int line = 0;
        int rc = compile_script(L, code.data(), code.size(), "test", &line);
        if (rc) {
            // A compile error is recorded as a failure as well as returned, so a test that expects
            // an error code can't pass just because its script text was wrong.
            ADD_FAILURE() << "compile error " << rc << " at line " << line << " in:\n" << code;
            return rc;
        }
        rc = vm_pcall(L, 0, 0, 0);
        // Drops whatever the call left behind, such as an error value, so the stack is empty on
        // success and on failure alike.
        vm_set_top(L, 0);
        return rc;
    }
    // Leaves exactly one value on the stack, since vm_raw_get replaces the pushed name with what
    // it finds. The caller has to pop it.
    void push_global(const char* name) {
        vm_push_string(L, name);
        vm_raw_get(L, VM_GLOBALS_INDEX);
    }
    // The length is passed along, so the value may hold NUL bytes. This also brings JSON and
    // binary input into a script without quoting it as script text.
    void set_global_string(const char* name, const std::string& value) {
        vm_push_string(L, name);
        vm_push_lstring(L, value.data(), value.size());
        vm_raw_set(L, VM_GLOBALS_INDEX);
    }
    std::string global_string(const char* name) {
        push_global(name);
        std::string s = vm_is_string(L, -1) ? std::string(vm_to_string(L, -1), vm_string_length(L, -1)) : "<none>";
        vm_pop(L, 1);
        return s;
    }
    double global_number(const char* name) {
        push_global(name);
        double d = vm_to_number(L, -1);
        vm_pop(L, 1);
        return d;
    }

    // Deep comparison of two tables (functions compare by type only).
    bool equal_values(int a, int b, int depth = 0) {
        // Types must match before values are looked at, so the number 1 and the string "1" differ.
        // Both indexes must be absolute, as the table walk below pushes values while still using
        // them.
        if (vm_type(L, a) != vm_type(L, b)) return false;
        switch (vm_type(L, a)) {
        case VT_NUMBER: return vm_to_number(L, a) == vm_to_number(L, b);
        case VT_STRING:
            return vm_string_length(L, a) == vm_string_length(L, b) &&
                   std::memcmp(vm_to_string(L, a), vm_to_string(L, b), vm_string_length(L, a)) == 0;
        case VT_FUNCTION: return true;
        case VT_TABLE: break;
        default: return false;
        }
        // Ends the descent in tables that contain themselves, and counts anything nested deeper
        // than this as unequal.
        if (depth > 100) return false;
        int count_a = 0, count_b = 0;
        vm_push_nil(L);
        while (vm_next(L, a)) {
            ++count_a;
            // vm_next has left a key and its value. The copied key is swapped for b's value under
            // the same key, so the top two slots hold the pair to compare, with the original key
            // beneath them.
            vm_push_value(L, -2);
            vm_raw_get(L, b);
            int top = vm_get_top(L);
            bool same = equal_values(top - 1, top, depth + 1);
            // Removes both values but leaves the key, which vm_next needs to find the following
            // entry.
            vm_pop(L, 2);
            if (!same) {
                // Leaving in the middle of the walk means the key must go too, or every outer
                // level would find its stack one slot too high.
                vm_pop(L, 1);
                return false;
            }
        }
        // The first walk proved that each entry of a is in b with an equal value, so only extra
        // entries in b remain to be found. With a = {x = 1} and b = {x = 1, y = 2} the first walk
        // succeeds, and the counts 1 and 2 tell them apart.
        vm_push_nil(L);
        while (vm_next(L, b)) {
            ++count_b;
            vm_pop(L, 1);
        }
        return count_a == count_b;
    }
    bool globals_equal(const char* x, const char* y) {
        push_global(x);
        push_global(y);
        int top = vm_get_top(L);
        // x has to be a table, so two globals holding the same plain string or number don't pass
        // as a successful round trip.
        bool same = vm_is_table(L, top - 1) && equal_values(top - 1, top);
        vm_pop(L, 2);
        return same;
    }

    VMState* L = nullptr;
};

// Table constructors number their items from 0, so {1, 2} is a list, while {[1] = 5} has no item 0
// and becomes an object. An empty table is written as [] wherever it stands. Numbers carry up to
// 17 significant digits, which is why 0.1 appears as 0.10000000000000001. Each keyed table has a
// single member, so the expected text doesn't depend on the order in which a table is walked.
TEST_F(Serialize, TypedJsonExactText) {
    struct Case {
        const char* table;
        const char* text;
    } cases[] = {
        {"{1, 2}", "[\r\n\t1,\r\n\t2\r\n]\r\n"},
        {"{}", "[]\r\n"},
        {"{10, \"a\\tb\"}", "[\r\n\t10,\r\n\t\"a\\tb\"\r\n]\r\n"},
        {"{[1] = 5}", "{\r\n\t\"1\": 5\r\n}\r\n"},
        {"{3.0, 0.1, -7, 1e300}", "[\r\n\t3,\r\n\t0.10000000000000001,\r\n\t-7,\r\n\t1.0000000000000001e+300\r\n]\r\n"},
        {"{sub = {}}", "{\r\n\t\"sub\": []\r\n}\r\n"},
        {"{list = {1, 2}}", "{\r\n\t\"list\": [\r\n\t\t1,\r\n\t\t2\r\n\t]\r\n}\r\n"},
        {"{{1}, {}}", "[\r\n\t[\r\n\t\t1\r\n\t],\r\n\t[]\r\n]\r\n"},
        {"{\"q\\\"b\\\\\\n\\r/\"}", "[\r\n\t\"q\\\"b\\\\\\n\\r/\"\r\n]\r\n"},
        {"{volume = 5}", "{\r\n\t\"volume\": 5\r\n}\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("s = SerializeTable(") + c.table + ")"), 0) << c.table;
        EXPECT_EQ(global_string("s"), c.text) << c.table;
    }
}

TEST_F(Serialize, BinaryStringsAndControlBytes) {
    // A NUL makes the value binary: the key gets the " b" suffix and base64 text.
    set_global_string("bin", std::string("a\0b", 3));
    // Four bytes: 78 7f 79 01. They encode as "eH95" for the first three and "AQ==" for the last.
    set_global_string("del", std::string("x\x7fy\x01", 4));
    ASSERT_EQ(run("s = SerializeTable({data = bin})\nu = DeserializeTable(s)\nd = u.data"), 0);
    // The bytes 61 00 62 form one full base64 group, YQBi, so there is no padding.
    EXPECT_EQ(global_string("s"), "{\r\n\t\"data b\": \"YQBi\"\r\n}\r\n");
    EXPECT_EQ(global_string("d"), std::string("a\0b", 3));
    // DEL and other control bytes are escaped, so the text reads back.
    ASSERT_EQ(run("s = SerializeTable({del}, {srcencoding = 0})\nd = DeserializeTable(s)[0]"), 0);
    // An array item has no key that could carry the " b" suffix, so the list is written as an
    // object, and the item's index 0 becomes the key "0 b".
    EXPECT_EQ(global_string("s"), "{\r\n\t\"0 b\": \"eH95AQ==\"\r\n}\r\n");
    set_global_string("del", "x\x7fy");
    ASSERT_EQ(run("s = SerializeTable({del})\nd = DeserializeTable(s)[0]"), 0);
    EXPECT_EQ(global_string("s"), "[\r\n\t\"x\\u007fy\"\r\n]\r\n");
    EXPECT_EQ(global_string("d"), "x\x7fy");
}

TEST_F(Serialize, BinaryFormExactBytes) {
    ASSERT_EQ(run("b = SerializeTable({1, 2}, \"inbuilt\")\nu = DeserializeTable(b, \"inbuilt\")"), 0);
    std::string b = global_string("b");
    // The header takes 4 bytes, each of the two entries 18 (a 9-byte key and a 9-byte value), and
    // the closing zero 1: 4 + 36 + 1 = 41.
    ASSERT_EQ(b.size(), 41u);
    EXPECT_EQ(b.substr(0, 4), "GXT0");
    // Builds the expected bytes of one entry. Each number is the tag byte 2 followed by the eight
    // bytes of the double, highest byte first, whatever the byte order of the machine running the
    // test.
    auto entry = [](double k, double v) {
        std::string e;
        for (double d : {k, v}) {
            e += '\2';
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            for (int i = 7; i >= 0; --i) e += static_cast<char>(bits >> (i * 8));
        }
        return e;
    };
    std::string body = b.substr(4);
    // The order in which the writer walks the table isn't part of the format, so both orders of
    // the entries 0 -> 1 and 1 -> 2 are accepted. The single zero byte ends the table.
    EXPECT_TRUE(body == entry(0, 1) + entry(1, 2) + std::string(1, '\0') ||
                body == entry(1, 2) + entry(0, 1) + std::string(1, '\0'));
    ASSERT_EQ(run("b = SerializeTable({volume = 5}, \"inbuilt\")"), 0);
    // A string key is the tag 3, a four-byte length with the high byte first, here 6, and then the
    // characters. The value 5 is the double 40 14 00 00 00 00 00 00. The size 25 is given
    // explicitly because the literal contains NULs.
    EXPECT_EQ(global_string("b"), std::string("GXT0\3\0\0\0\6volume\2\x40\x14\0\0\0\0\0\0\0\0", 25));
    // u still holds the table read back by the first script, as globals survive from one run to
    // the next. Its item 1 is the second list element.
    push_global("u");
    vm_raw_get_index(L, -1, 1);
    EXPECT_EQ(vm_to_number(L, -1), 2);
}

TEST_F(Serialize, ReadingKeysAndValues) {
    set_global_string("j", "{\"Volume\": 5, \"7\": [1, 2.5e1, true, false, null, -0.5E-1], \"s\": \"\\u0041\\t\"}");
    // By default member names are folded to lower case and "7" becomes the number key 7. Arrays
    // start at 0, so u[7][1] is 2.5e1, u[7][2] is true and u[7][4] is null.
    ASSERT_EQ(run("u = DeserializeTable(j)\nv = u.volume\na = u[7][1]\nb = u[7][2]\nc = u[7][4]\n"
                  "e = u[7][5]\ns = u.s\n"
                  "k = DeserializeTable(j, {options = {nolowercase = 1}})\nkv = k[\"Volume\"]\n"
                  "n = DeserializeTable(j, {mode = 1})\nn7 = n[\"7\"][2]"),
              0);
    EXPECT_EQ(global_number("v"), 5);
    EXPECT_EQ(global_number("a"), 25);
    EXPECT_EQ(global_number("b"), 1);
    EXPECT_EQ(global_number("c"), 0);
    EXPECT_EQ(global_number("e"), -0.05);
    EXPECT_EQ(global_string("s"), "A\t");
    EXPECT_EQ(global_number("kv"), 5);
    EXPECT_EQ(global_number("n7"), 1);  // mode 1 keeps "7" a string key
    // Looks a field up by name, or by number when key is null, and removes both the result and the
    // table again.
    auto field_is_nil = [&](const char* table, const char* key, int number) {
        push_global(table);
        if (key) vm_push_string(L, key);
        else vm_push_number(L, number);
        vm_raw_get(L, -2);
        bool nil = vm_is_nil(L, -1);
        vm_pop(L, 2);
        return nil;
    };
    // Finding "Volume" and "7" isn't enough: these two checks make sure the folded name and the
    // number key were not stored beside them.
    EXPECT_TRUE(field_is_nil("k", "volume", 0));
    EXPECT_TRUE(field_is_nil("n", nullptr, 7));
    // The options of SetSerializeOptions and SetSerializeMode become the defaults.
    ASSERT_EQ(run("SetSerializeOptions({nolowercase = 1})\nSetSerializeMode(1)\nm = GetSerializeMode()\n"
                  "u = DeserializeTable(j)\nv = u[\"Volume\"]\nn7 = u[\"7\"][0]"),
              0);
    // The same text is now read with no options argument, so the results that follow can come only
    // from the stored defaults.
    EXPECT_EQ(global_number("m"), 1);
    EXPECT_EQ(global_number("v"), 5);
    EXPECT_EQ(global_number("n7"), 1);
    // \u escapes: UTF-8 source text stores the sequence, ISO-8859-1 refuses values >= 256.
    set_global_string("j", "[\"\\u0100\"]");
    ASSERT_EQ(run("s = DeserializeTable(j)[0]"), 0);
    // U+0100 needs two bytes in UTF-8: its upper bits give c4 and its low six bits give 80.
    EXPECT_EQ(global_string("s"), "\xc4\x80");
    EXPECT_EQ(run("s = DeserializeTable(j, {srcencoding = 0, dstencoding = 1})"), ERR_DESERIALIZE);
}

TEST_F(Serialize, ListDialectKeepsMemberOrder) {
    // Text read in the list dialect and written back in it comes out unchanged.
    const char* texts[] = {
        "{\r\n\t\"b\": 1,\r\n\t\"a\": 2\r\n}\r\n",
        "{\r\n\t\"Z\": {\r\n\t\t\"y\": [\r\n\t\t\t1,\r\n\t\t\t\"t\"\r\n\t\t]\r\n\t},\r\n\t\"c\": []\r\n}\r\n",
        "[\r\n\t1,\r\n\t[\r\n\t\t2,\r\n\t\t3\r\n\t],\r\n\t{\r\n\t\t\"k\": 0\r\n\t}\r\n]\r\n",
        "[]\r\n",
    };
    for (const char* text : texts) {
        set_global_string("j", text);
        // The table goes through a global between reading and writing, so the member order has to
        // be kept in the table's own contents.
        ASSERT_EQ(run("u = DeserializeTable(j, {mode = 2})\ns = SerializeTable(u, {mode = 2})"), 0) << text;
        EXPECT_EQ(global_string("s"), text);
    }
    set_global_string("j", "{\"b\": 1, \"a\": 2}");
    // In mode 2 an object is read as a list starting at 0, with one {key, value} table for each
    // member in the order of the text. Here u[0] is {key = "b", value = 1} and u[1] has the key
    // "a".
    ASSERT_EQ(run("u = DeserializeTable(j, {mode = 2})\nk0 = u[0].key\nv0 = u[0].value\nk1 = u[1].key"), 0);
    EXPECT_EQ(global_string("k0"), "b");
    EXPECT_EQ(global_number("v0"), 1);
    EXPECT_EQ(global_string("k1"), "a");
    // Mode 2 accepts only its own shape. Refused are a table with ordinary keys, a pair that isn't
    // inside a list, pairs mixed with plain items in either order, and a string value containing a
    // NUL.
    const char* refused[] = {
        "s = SerializeTable({a = 1}, {mode = 2})",
        "s = SerializeTable({key = \"a\", value = 1}, {mode = 2})",
        "s = SerializeTable({{key = \"a\", value = 1}, 5}, {mode = 2})",
        "s = SerializeTable({5, {key = \"a\", value = 1}}, {mode = 2})",
        "s = SerializeTable({{key = \"a\", value = \"x\\0y\"}}, {mode = 2})",
    };
    for (const char* script : refused) EXPECT_EQ(run(script), ERR_SERIALIZE) << script;
}

TEST_F(Serialize, MalformedJsonFails) {
    // Besides plain syntax errors, the list covers empty and blank input, an empty member name, a
    // raw control byte in a string, a " b" suffix on a number or on bad base64, and an unknown
    // suffix letter. The long number is refused even though its value, about 1.2e269, would fit a
    // double.
    const char* inputs[] = {
        "[1,]", "[1] x", "[1]]", "[", "", "   ", "{\"a\" 1}", "{\"a\": }", "[tru]", "[nul]", "[-]", "[1e5e]",
        "{\"\": 1}", "[\"abc", "[\"a\\q\"]", "[\"a\x01\"]", "{\"a b\": 1}", "{\"a x\": \"AA==\"}",
        "{\"a b\": \"A*==\"}", "[1 2]", "{]", "x", "{\"a\":1,}", "[\"\\u12g4\"]",
        "[1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "1234567890123456789012345678901234567890123456789012345678901234567890]",
    };
    for (const char* in : inputs) {
        set_global_string("j", in);
        EXPECT_EQ(run("u = DeserializeTable(j)"), ERR_DESERIALIZE) << in;
    }
    // Nesting is bounded: a million brackets end in an error, not a stack overflow.
    set_global_string("j", std::string(1000000, '['));
    EXPECT_EQ(run("u = DeserializeTable(j)"), ERR_DESERIALIZE);
    // One level below SER_MAX_DEPTH must still be accepted, so the limit can't creep down
    // unnoticed.
    std::string deep = std::string(SER_MAX_DEPTH - 1, '[') + std::string(SER_MAX_DEPTH - 1, ']');
    set_global_string("j", deep);
    EXPECT_EQ(run("u = DeserializeTable(j)"), 0);
}

TEST_F(Serialize, MalformedBinaryFails) {
    // The table mixes number and string keys with number, string, table and function values, so
    // that the cuts below fall inside each of these kinds of entry.
    ASSERT_EQ(run("b = SerializeTable({1, \"two\", x = {y = 3}, f = Function() Return(1) EndFunction}, "
                  "\"inbuilt\")"),
              0);
    std::string good = global_string("b");
    // Every truncation fails cleanly.
    for (size_t n = 0; n < good.size(); ++n) {
        // n stays below the full size, so even the longest prefix lacks the zero byte that closes
        // the outer table.
        set_global_string("j", good.substr(0, n));
        int rc = run("u = DeserializeTable(j, \"inbuilt\")");
        // Where the cut falls decides the code: the header, an entry, or the bytecode of the
        // function. The codes from 1198 up are accepted as well; the bad bytecode case below
        // yields one of them, 1204.
        EXPECT_TRUE(rc == ERR_READ || rc == ERR_READTABLE || rc >= 1198) << n << " -> " << rc;
        EXPECT_NE(rc, 0) << n;
    }
    // Most entries start with the number key 0, which is tag 2 and eight zero bytes, so that the
    // fault lies in what follows. In the long-key case the length bytes 00 00 01 2c mean 300.
    // Sizes are spelled out because a literal with NULs would otherwise be cut at the first one.
    struct Case {
        std::string data;
        int code;
    } cases[] = {
        {"GXT1", ERR_READTABLE},
        {std::string("GXT0\2\0\0\0\0\0\0\0\0\3\xff\xff\xff\xff", 18), ERR_READ},  // 4 GB string
        {std::string("GXT0\3\0\0\1\x2c", 9) + std::string(300, 'k') + std::string("\2\0\0\0\0\0\0\0\0\0", 10),
         ERR_WRONGUSAGE},                                                          // key over 256 bytes
        {std::string("GXT0\7", 5), ERR_FILEFORMAT},                                // bad key tag
        {std::string("GXT0\2\0\0\0\0\0\0\0\0\x09", 14), ERR_FILEFORMAT},           // bad value tag
        {std::string("GXT0\0junk", 9), ERR_FILEFORMAT},                            // trailing bytes
        {std::string("GXT0\2\0\0\0\0\0\0\0\0\5\0\0\0\4abcd\0", 23), 1204},         // bad bytecode
    };
    for (const Case& c : cases) {
        set_global_string("j", c.data);
        EXPECT_EQ(run("u = DeserializeTable(j, \"inbuilt\")"), c.code);
    }
    // Deep tag-4 nesting ends with a format error.
    std::string deep = "GXT0";
    // Each round adds 10 bytes: the number key 0 and the tag 4, which opens another table. None is
    // ever closed, yet the expected code is a format error and not a read error, so the reader has
    // to stop before it runs out of data.
    for (int i = 0; i < 100000; ++i) deep += std::string("\2\0\0\0\0\0\0\0\0\4", 10);
    set_global_string("j", deep);
    EXPECT_EQ(run("u = DeserializeTable(j, \"inbuilt\")"), ERR_FILEFORMAT);
}

TEST_F(Serialize, WriterRefusals) {
    // Some refusals belong to one form only: {key = 1} fails as typed JSON but is written by
    // "inbuilt". A name like "a b" is refused since its ending looks like a type suffix.
    // GetSerializeMode is a library function rather than one compiled from script. A table that
    // contains itself ends with ERR_STACK in both forms.
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {"s = SerializeTable({[0.5] = 1})", ERR_SERIALIZE},
        {"s = SerializeTable({[1] = 5}, {mode = 1})", ERR_SERIALIZE},
        {"s = SerializeTable({1, a = 2}, {mode = 1})", ERR_SERIALIZE},
        {"s = SerializeTable({f = Function() EndFunction}, {mode = 1})", ERR_SERIALIZE},
        {"s = SerializeTable({key = 1})", ERR_WRONGUSAGE},
        {"s = SerializeTable({[\"a b\"] = 1})", ERR_SERIALIZE},
        {"s = SerializeTable({[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"] = 1})",
         ERR_SERIALIZE},
        {"s = SerializeTable({1}, \"nosuch\")", ERR_FINDPLUGIN},
        {"s = SerializeTable({1}, {mode = 7})", ERR_SERIALIZE},
        {"s = SerializeTable({1}, {srcencoding = 3})", ERR_BADENCODING},
        {"s = SerializeTable({GetSerializeMode})", ERR_NOGXFUNC},
        {"t = {}\nt.me = t\ns = SerializeTable(t)", ERR_STACK},
        {"t = {}\nt.me = t\ns = SerializeTable(t, \"inbuilt\")", ERR_STACK},
        {"s = SerializeTable({key = 1}, \"inbuilt\")", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.script), c.code) << c.script;
    // A deeply nested table written by a script fails cleanly.
    EXPECT_EQ(run("t = {}\nc = t\nFor i = 1 To 100000\n  c.n = {}\n  c = c.n\nNext\ns = SerializeTable(t)"),
              ERR_STACK);
}

TEST_F(Serialize, Base64Str) {
    // The second argument is 0 to encode and 1 to decode. Decoding skips characters outside the
    // alphabet, such as blanks and *, drops an incomplete last group, so "YW" gives nothing, and
    // stops at padding, so "YQ==YWJj" gives only "a".
    struct Case {
        std::string in;
        int decode;
        std::string out;
    } cases[] = {
        {"abc", 0, "YWJj"},          {"ab", 0, "YWI="},          {"a", 0, "YQ=="},
        {"", 0, ""},                  {"YWJj", 1, "abc"},         {"YW", 1, ""},
        {"YWJj*YWJj", 1, "abc"},     {" YW\nJj ", 1, "abc"},     {"YQ==YWJj", 1, "a"},
        {std::string("\0\xff", 2), 0, "AP8="},
    };
    for (const Case& c : cases) {
        set_global_string("inp", c.in);
        ASSERT_EQ(run("s = Base64Str(inp, " + std::to_string(c.decode) + ")"), 0);
        EXPECT_EQ(global_string("s"), c.out) << c.in;
    }
    std::string out;
    // Stream text breaks its lines after 72 characters.
    std::string bytes(60, 'x');
    ser_base64_encode_lines(bytes.data(), bytes.size(), false, out);
    // 60 bytes make 20 groups of 4 characters, 80 in all, and the one line break after the first
    // 72 brings the size to 81.
    EXPECT_EQ(out.size(), 81u);
    EXPECT_EQ(out[72], '\n');
    out.clear();
    ser_base64_encode_lines(bytes.data(), bytes.size(), true, out);
    EXPECT_EQ(out.substr(72, 2), "\r\n");
    out.clear();
    // This decoder is strict where the script function is lenient: an incomplete group and a
    // foreign character are both errors.
    EXPECT_EQ(ser_base64_decode("YWJ", 3, out), ERR_BADBASE64);
    EXPECT_EQ(ser_base64_decode("YW*j", 4, out), ERR_BADBASE64);
}

// Builds a random table of n entries with nested tables, NUL strings and binary data.
void push_random_table(VMState* L, std::mt19937& rng, int n, int depth, bool text_only) {
    vm_new_table(L);
    // The absolute index keeps pointing at this table while keys, values and nested tables are
    // pushed above it. The finished table stays on the stack for the caller.
    int t = vm_get_top(L);
    for (int i = 0; i < n; ++i) {
        int kind = static_cast<int>(rng() % 6);
        // Keys: the list part, or lower-case names.
        if (text_only || rng() % 2) {
            // Names may repeat, in which case the later value replaces the earlier one, so n is an
            // upper limit and not the exact number of entries.
            std::string key = "k" + std::to_string(rng() % 100000);
            vm_push_lstring(L, key.data(), key.size());
        } else {
            // Number keys are whole and not negative, since the JSON writer refuses a key such as
            // 0.5.
            vm_push_number(L, static_cast<double>(rng() % 5000));
        }
        switch (kind) {
        // Dividing by 7 gives fractions that need all their digits, so a writer that rounds would
        // be caught by the exact comparison.
        case 0: vm_push_number(L, static_cast<double>(static_cast<int32_t>(rng())) / 7.0); break;
        case 1: vm_push_number(L, static_cast<double>(rng() % 1000000)); break;
        case 2: {
            std::string s;
            int len = static_cast<int>(rng() % 40);
            // Text strings use the codes 32 to 126, the printable ASCII characters. Otherwise any
            // byte from 0 to 255 may occur.
            for (int j = 0; j < len; ++j) s += static_cast<char>(text_only ? 32 + rng() % 95 : rng() % 256);
            vm_push_lstring(L, s.data(), s.size());
            break;
        }
        case 3:
            if (text_only) vm_push_string(L, "plain \"quoted\" \\ text\t\r\n");
            else vm_push_lstring(L, "nul\0inside", 10);
            break;
        case 4:
            // Nested tables have at most 7 entries and stop at depth 4, where a plain 1 is stored,
            // so the recursion always ends.
            if (depth < 4) push_random_table(L, rng, static_cast<int>(rng() % 8), depth + 1, text_only);
            else vm_push_number(L, 1);
            break;
        default: vm_push_string(L, "h\xc3\xa9llo"); break;
        }
        vm_raw_set(L, t);
    }
}

TEST_F(Serialize, RandomTablesRoundTrip) {
    // The fixed seed yields the same tables on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (bool text_only : {false, true}) {
        // The name goes onto the stack before the table, because vm_raw_set expects the key below
        // the value.
        vm_push_string(L, "t");
        push_random_table(L, rng, 2000, 0, text_only);
        vm_raw_set(L, VM_GLOBALS_INDEX);
        ASSERT_EQ(run("u = DeserializeTable(SerializeTable(t))\n"
                      "b = DeserializeTable(SerializeTable(t, \"inbuilt\"), \"inbuilt\")"),
                  0);
        EXPECT_TRUE(globals_equal("t", "u"));
        EXPECT_TRUE(globals_equal("t", "b"));
        if (text_only) {
            // Mode 1 refuses number keys in objects, so only the text-only table can take this
            // route.
            ASSERT_EQ(run("n = DeserializeTable(SerializeTable(t, {mode = 1}), {mode = 1})"), 0);
            EXPECT_TRUE(globals_equal("t", "n"));
        }
    }
    // Functions survive the typed JSON and the binary form.
    ASSERT_EQ(run("t = {f = Function(a) Return(a * 2) EndFunction}\n"
                  "x = DeserializeTable(SerializeTable(t)).f(21)\n"
                  "y = DeserializeTable(SerializeTable(t, \"inbuilt\"), \"inbuilt\").f(4)"),
              0);
    // The table comparison looks only at the type of functions, so here they are called after the
    // round trip: 21 * 2 = 42 and 4 * 2 = 8.
    EXPECT_EQ(global_number("x"), 42);
    EXPECT_EQ(global_number("y"), 8);
}

// Binary mode keeps CR LF pairs as they are. A file that can't be opened yields an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    return std::string(dir ? dir : "/tmp") + "/gx_serialize_" + std::to_string(::getpid()) + "_" + name;
}

TEST_F(Serialize, PlainJsonAgreesWithPython) {
    // A machine without Python skips the test instead of failing it.
    if (std::system("/usr/bin/python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::mt19937 rng(777);
    vm_push_string(L, "t");
    push_random_table(L, rng, 300, 0, true);
    vm_raw_set(L, VM_GLOBALS_INDEX);
    ASSERT_EQ(run("s = SerializeTable(t, {mode = 1})"), 0);
    std::string ours = temp_path("ours.json"), theirs = temp_path("theirs.json");
    {
        // The block closes the file, which flushes it, before Python opens it.
        std::ofstream f(ours, std::ios::binary);
        f << global_string("s");
    }
    // Python parses our text and writes it again in its own layout.
    std::string cmd = "/usr/bin/python3 -m json.tool --compact " + ours + " > " + theirs;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(theirs, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    set_global_string("p", ss.str());
    ASSERT_EQ(run("u = DeserializeTable(p, {mode = 1})"), 0);
    // Equality here means that names, strings and every digit of the numbers survived both our
    // writer and Python's.
    EXPECT_TRUE(globals_equal("t", "u"));
    // A document of Python's own: lists, literals, escapes and non-ASCII text.
    cmd = "/usr/bin/python3 -c 'import json; print(json.dumps({\"List\": [1, 2.5, True, False, None, \"\\u00e9\\u0001\"], "
          "\"o\": {\"N\": -3e-05, \"e\": []}}))' > " + theirs;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    set_global_string("p", read_all(theirs));
    // Names are folded to lower case in mode 1 too: "List" is read as u.list and "N" as u.o.n.
    ASSERT_EQ(run("u = DeserializeTable(p, {mode = 1})\nn = u.o.n\ne = u.o.e\n"
                  "a = u.list[1]\nb = u.list[2]\nc = u.list[4]\nd = u.list[5]"),
              0);
    EXPECT_EQ(global_number("n"), -3e-05);
    push_global("e");
    ASSERT_TRUE(vm_is_table(L, -1));
    vm_push_nil(L);
    EXPECT_EQ(vm_next(L, -2), 0);  // an empty list
    vm_set_top(L, 0);
    EXPECT_EQ(global_number("a"), 2.5);
    EXPECT_EQ(global_number("b"), 1);
    EXPECT_EQ(global_number("c"), 0);
    EXPECT_EQ(global_string("d"), "\xc3\xa9\x01");
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

// Points XDG_CONFIG_HOME at a fresh folder for each test, so the user's real preferences are
// neither read nor changed, and puts the old setting back afterwards.
class Prefs : public Serialize {
protected:
    void SetUp() override {
        Serialize::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/gx_prefs_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Remembered apart from the text, so that a variable set to an empty string can be told
        // from one that wasn't set.
        had_old_ = old != nullptr;
        // The text is copied, because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        if (old) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        Serialize::TearDown();
    }
    // The preferences folder the platform names under the temporary config folder.
    std::string folder() const {
        char path[1024];
        EXPECT_EQ(os_prefs_dir(path, sizeof path), 1);
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the temporary folder.
        EXPECT_EQ(std::string(path).rfind(dir_ + "/", 0), 0u);
        return path;
    }
    // Builds the table in a script, saves it under "app.id" and returns the code of the save. A
    // null adapter leaves the choice of format to save_prefs_file.
    int save(const char* script_table, const char* adapter) {
        EXPECT_EQ(run(std::string("t = ") + script_table), 0);
        push_global("t");
        int rc = save_prefs_file(L, "app.id", -1, adapter);
        vm_set_top(L, 0);
        return rc;
    }
    std::string dir_, old_;
    bool had_old_ = false;
};

TEST_F(Prefs, SaveWritesTheFileAndLoadFillsTheTable) {
    ASSERT_EQ(save("{Volume = 5}", nullptr), 0);
    EXPECT_EQ(read_all(folder() + "/app.id"), "{\r\n\t\"volume\": 5\r\n}\r\n");
    ASSERT_EQ(save("{volume = 5}", "inbuilt"), 0);
    // The layout is that of the "inbuilt" bytes, with PRFS in place of GXT0 at the start.
    EXPECT_EQ(read_all(folder() + "/app.id"), std::string("PRFS\3\0\0\0\6volume\2\x40\x14\0\0\0\0\0\0\0\0", 25));
    // The old file was replaced, and no temporary file stays behind.
    std::string cmd = "test $(ls -A '" + folder() + "' | wc -l) -eq 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);

    // Loading stores into the given table, keeping entries the file lacks.
    for (const char* adapter : {static_cast<const char*>(nullptr), "default"}) {
        ASSERT_EQ(save("{Volume = 7, name = \"n\"}", adapter), 0);
        // volume must be overwritten by the loaded 7, while keep isn't in the file and has to
        // stay.
        ASSERT_EQ(run("s = {keep = 1, volume = 0}"), 0);
        push_global("s");
        ASSERT_EQ(load_prefs_file(L, "app.id", 1, adapter), 0);
        // Loading into an existing table leaves just that table on the stack.
        EXPECT_EQ(vm_get_top(L), 1);
        vm_set_top(L, 0);
        ASSERT_EQ(run("v = s.volume\nk = s.keep\nn = s.name"), 0);
        EXPECT_EQ(global_number("v"), 7);
        EXPECT_EQ(global_number("k"), 1);
        EXPECT_EQ(global_string("n"), "n");
    }
}

TEST_F(Prefs, Errors) {
    // Nothing has been saved in this test's fresh folder yet, so the file can't exist.
    EXPECT_EQ(load_prefs_file(L, "app.id", 0, nullptr), ERR_READFILE);
    // An id has to be a plain file name. Empty ids, the names "." and "..", and ids with a slash
    // are refused for saving and loading alike.
    for (const char* id : {"", "../escape", "a/b", "..", "."}) {
        EXPECT_EQ(save("{1}", nullptr), 0);  // the valid one still works
        push_global("t");
        EXPECT_EQ(save_prefs_file(L, id, 1, nullptr), ERR_WRONGUSAGE) << id;
        EXPECT_EQ(load_prefs_file(L, id, 0, nullptr), ERR_WRONGUSAGE) << id;
        vm_set_top(L, 0);
    }
    ASSERT_EQ(save("{a = 1}", "inbuilt"), 0);
    // The format isn't detected from the file: binary data read as JSON fails in the parser, and
    // the opposite mix-up below gives ERR_FINDPLUGIN.
    EXPECT_EQ(load_prefs_file(L, "app.id", 0, "default"), ERR_DESERIALIZE);
    // A failed load must leave nothing on the stack.
    EXPECT_EQ(vm_get_top(L), 0);
    ASSERT_EQ(save("{a = 1}", nullptr), 0);
    EXPECT_EQ(load_prefs_file(L, "app.id", 0, "inbuilt"), ERR_FINDPLUGIN);
    EXPECT_EQ(save("{a = 1}", "nosuch"), ERR_FINDPLUGIN);
    delete_prefs_file("app.id");
    EXPECT_EQ(load_prefs_file(L, "app.id", 0, nullptr), ERR_READFILE);
}

}  // namespace
