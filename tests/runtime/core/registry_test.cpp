/*
 * Tests the global tables that libraries fill at startup: command names, object lists by type, and
 * the rows that register and free whole libraries. These tables live outside any VM, so they are
 * cleared before a test uses them. The dump functions are checked by writing to a file in /tmp
 * named after the process id, reading it back whole and deleting it. The last test runs the
 * startup path on a real VM and inspects the registry, the globals and the constant dump it
 * produces.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/library_registry.h"
#include "runtime/object_registry.h"

namespace {

// Fills the function slot of the command entries. The tests look only at names and never call it.
int dummy(VMState*) { return 0; }

// Gives an empty string when the file cannot be opened, so a missing dump fails the comparison.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CommandTables : public ::testing::Test {
protected:
    void SetUp() override { command_tables_reset(); }
    void TearDown() override { command_tables_reset(); }
};

// A row of two nulls ends each table. The first two tables share one command name in different
// spellings, which lets a test see which table wins.
const CommandEntry kFirst[] = {{"GetAttribute", dummy}, {"DebugPrint", dummy}, {nullptr, nullptr}};
const CommandEntry kSecond[] = {{"getattribute", dummy}, {"WaitEvent", dummy}, {nullptr, nullptr}};
const CommandEntry kEmpty[] = {{nullptr, nullptr}};

TEST_F(CommandTables, FindsTheWrittenFormOfTheFirstTable) {
    // Registration order decides between equal names: this table goes in first, so a query for
    // GETATTRIBUTE returns its spelling and not "getattribute".
    ASSERT_EQ(register_command_table(kFirst, "object"), 0);
    ASSERT_EQ(register_command_table(kSecond, "event"), 0);
    struct Case {
        const char* query;
        const char* expect;
    } cases[] = {{"GETATTRIBUTE", "GetAttribute"}, {"waitevent", "WaitEvent"},
                 {"debugprint", "DebugPrint"},     {"nosuch", nullptr}};
    for (const Case& c : cases) {
        const char* found = find_command_name(c.query);
        if (!c.expect) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr) << c.query;
            EXPECT_STREQ(found, c.expect);
        }
    }
    // Compares addresses, not text: the lookup returns the name pointer held in the table, so a
    // registered table must stay alive.
    EXPECT_EQ(find_command_name("GetAttribute"), kFirst[0].name);
}

TEST_F(CommandTables, DumpListsEveryTableAndKeepsLibraryNamesBounded) {
    ASSERT_EQ(register_command_table(kFirst, "object"), 0);
    // The temporary string is gone after this statement, so the registry has to keep its own copy
    // of the name. It keeps 63 of the 100 characters, as the dump below shows.
    ASSERT_EQ(register_command_table(kEmpty, std::string(100, 'L').c_str()), 0);
    std::string path = "/tmp/gx_cmddump_" + std::to_string(getpid());
    dump_command_names(path.c_str());
    // Each library is written as "::" and its name, then the number of commands, then one command
    // per line. An empty table still appears, with count 0, and "::end" closes the file.
    EXPECT_EQ(read_all(path), "::object\n2\nGetAttribute\nDebugPrint\n::" + std::string(63, 'L') + "\n0\n::end\n");
    unlink(path.c_str());
    dump_command_names("/nonexistent-dir/x/y");  // silently skipped

    dump_preprocessor_names(path.c_str());
    std::string pre = read_all(path);
    // Only the first 12 and the last 9 characters are compared, which pins the order at both ends
    // while names in between may change.
    EXPECT_EQ(pre.substr(0, 12), "BGPIC\nBRUSH\n");
    EXPECT_EQ(pre.substr(pre.size() - 9), "APPENTRY\n");
    unlink(path.c_str());
}

// The header comes first, so the object and its header share one address, the one that serves as a
// pointer id below.
struct TestObject {
    ObjectHeader h;
    int payload;
};

class ObjectRegistry : public ::testing::Test {
protected:
    void SetUp() override { objreg_free_all(nullptr); }
    void TearDown() override { objreg_free_all(nullptr); }
};

TEST_F(ObjectRegistry, CountsFindsAndNamesTypes) {
    TestObject a{{3, {1, nullptr}, nullptr, nullptr}, 0};
    TestObject b{{3, {0, nullptr}, nullptr, nullptr}, 0};
    b.h.id.pointer = &b;
    // Has the same number as a but another type: ids need to be unique only within a type, and
    // objreg_find must use both.
    TestObject c{{8, {1, nullptr}, nullptr, nullptr}, 0};
    a.h.next = &b.h;
    ObjectHeader* brushes = &a.h;
    ObjectHeader* texts = &c.h;
    ObjectHeader* empty = nullptr;
    ASSERT_EQ(objreg_register_list(&brushes), 0);
    ASSERT_EQ(objreg_register_list(&texts), 0);
    // An empty list can be registered too, although it has no object yet to show a type.
    ASSERT_EQ(objreg_register_list(&empty), 0);

    EXPECT_EQ(objreg_count(3), 2);
    EXPECT_EQ(objreg_count(8), 1);
    EXPECT_EQ(objreg_count(44), 0);
    EXPECT_EQ(objreg_find(3, ObjectId{1, nullptr}), &a.h);
    EXPECT_EQ(objreg_find(8, ObjectId{1, nullptr}), &c.h);
    EXPECT_EQ(objreg_find(3, ObjectId{0, &b}), &b.h);
    EXPECT_EQ(objreg_find(3, ObjectId{0, nullptr}), nullptr);  // 0 does not find a pointer-named object
    EXPECT_EQ(objreg_type_of_pointer(&b), 3);
    // This object is known by number, so its address is not an id and gives -1.
    EXPECT_EQ(objreg_type_of_pointer(&c), -1);
    // Null gives -1 as well, even though number-named objects carry a null pointer in their id.
    EXPECT_EQ(objreg_type_of_pointer(nullptr), -1);

    int32_t t1 = 0, t2 = 0;
    ASSERT_EQ(objreg_register_type(&empty, "widget", nullptr, &t1, 0), 0);
    ASSERT_EQ(objreg_register_type(&empty, "gadget", nullptr, &t2, 0), 0);
    // New types are numbered in order of registration starting at 65, so after two of them the
    // next free one is 67.
    EXPECT_EQ(t1, 65);
    EXPECT_EQ(t2, 66);
    EXPECT_EQ(objreg_next_plugin_type(), 67);
}

}  // namespace

#include "runtime/object_library.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Shutdown calls each row's free, last row first, and passes over rows without one.
TEST(StartupRegistration, FreesLibrariesInReverseOrder) {
    // Static so that the capture-free lambdas, stored as plain function pointers, can reach it. It
    // keeps its content when the test is repeated in one process, hence the clear.
    static std::string order;
    order.clear();
    const LibraryEntry rows[] = {
        {"a", nullptr, [](VMState*) { order += "a"; }},
        {"b", nullptr, nullptr},
        {"c", nullptr, [](VMState*) { order += "c"; }},
    };
    startup_free_libraries(nullptr, rows, 3);
    EXPECT_EQ(order, "ca");
}

TEST(StartupRegistration, RegistersRecordsGlobalsAndExistingLibraries) {
    // This test has no fixture, so it empties both global tables itself; leftovers from earlier
    // tests would show in the results.
    command_tables_reset();
    objreg_free_all(nullptr);
    VMState* vm = vm_open();
    ASSERT_NE(vm, nullptr);
    int run_state = 0, applet = 0;
    // Rows may lack an init function: "string" and "arexx" have none, and registration must still
    // return 0.
    const LibraryEntry rows[] = {{"string", nullptr, nullptr}, {"object", object_lib_init, nullptr},
                                 {"arexx", nullptr, nullptr}};
    ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, rows, 3), 0);
    // The registry holds the addresses of these two locals, which therefore have to outlive the
    // VM's use of them.
    EXPECT_EQ(vm_registry_get_pointer(vm, "clargs"), &run_state);
    EXPECT_EQ(vm_registry_get_pointer(vm, "applet"), &applet);
    vm_push_string(vm, "inclevels");
    vm_raw_get(vm, VM_REGISTRY_INDEX);
    ASSERT_TRUE(vm_is_table(vm, -1));
    vm_push_string(vm, "count");
    // The table sits at -2 because the key was just pushed above it.
    vm_raw_get(vm, -2);
    EXPECT_EQ(vm_to_number(vm, -1), 0);
    vm_set_top(vm, 0);
    vm_push_string(vm, "_g");
    vm_raw_get(vm, VM_GLOBALS_INDEX);
    vm_push_value(vm, VM_GLOBALS_INDEX);
    // The entry "_g" must be the globals table itself, not a table with the same content.
    EXPECT_TRUE(vm_raw_equal(vm, -1, -2));
    vm_set_top(vm, 0);
    vm_push_string(vm, "getattribute");  // from the "object" row
    vm_raw_get(vm, VM_GLOBALS_INDEX);
    EXPECT_TRUE(vm_is_function(vm, -1));
    EXPECT_EQ(vm_get_top(vm), 1);

    std::string path = "/tmp/gx_constdump_" + std::to_string(getpid());
    dump_constant_names(vm, path.c_str());
    std::string dump = read_all(path);
    unlink(path.c_str());
    EXPECT_NE(dump.find("attrcount\n"), std::string::npos);
    // The 12 characters are the 11 of the name plus its line break, so this name must be the last
    // line of the dump.
    EXPECT_EQ(dump.substr(dump.size() - 12), "gx_amigaos3\n");
    EXPECT_EQ(dump.find("gx_linux"), dump.rfind("gx_linux"));  // listed once, at the end
    vm_close(vm);
    command_tables_reset();
}

}  // namespace
