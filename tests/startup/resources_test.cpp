// The start-up run of declared resources, the applet's labels and constants, and the
// display declarations with their overrides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/applet_reader.h"
#include "files/applet_resources.h"
#include "runtime/core/error_codes.h"
#include "runtime/errors.h"
#include "runtime/run_state.h"
#include "tests/files/applet_builder.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"
#include "vm/vm_state.h"

namespace {

// What one creator call was handed. The file name is copied into a string, so the record does not
// depend on the caller's buffer.
struct Created {
    int32_t type, id;
    std::string file;
};
std::vector<Created> g_created;

// Takes the place of a library's creator. It records the call before choosing the result, so a
// failing entry still shows up in g_created. Id 99 fails with ERR_READFILE and other ids succeed.
int record_creation(VMState*, const AppletEntry& e, const char* file) {
    g_created.push_back({e.type, e.id, file});
    return e.id == 99 ? ERR_READFILE : 0;
}

// The declared resources and the creator table are reached through free functions and outlive a
// fixture object, so they are reset around each test. The run state and the settings are members
// and start fresh every time.
class StartupResources : public ::testing::Test {
protected:
    void SetUp() override {
        vm_ = vm_open();
        ASSERT_NE(vm_, nullptr);
        applet_declared_reset();
        g_created.clear();
        rs_.quiet = 1;
    }
    void TearDown() override {
        // Clears every type's creator, so that record_creation does not stay registered for a
        // later test that counts on a type having none.
        for (int t = 0; t < RES_TYPE_COUNT; ++t) applet_set_resource_creator(t, nullptr);
        applet_declared_reset();
        vm_close(vm_);
    }
    // Returns the entry by value, so a test can change its copy before pushing it, as the linked
    // entry further down does.
    static AppletEntry entry(int32_t type, int32_t id, const char* name) {
        AppletEntry e;
        e.type = type;
        e.id = id;
        e.name = name;
        e.has_name = true;
        e.value = -1;
        return e;
    }
    VMState* vm_ = nullptr;
    RunState rs_;
    AppletSettings as_;
};

TEST_F(StartupResources, AppletLabelsAndConstantsAreRegistered) {
    std::vector<uint8_t> bytes = build_applet(
        "GXA u8 10 u8 10 u8 0 "
        "u8 9 be32 2 be32 5 cstr \"Start\" be32 17 cstr \"OnKeyDownAll\" "
        "u8 31 cstr \"Answer\" u8 0 double 42 cstr \"greeting\" u8 1 cstr \"hello\" cstr \"\" "
        "u8 1 code end",
        {});
    AppletData data;
    ASSERT_EQ(applet_read_memory(bytes.data(), bytes.size(), "t.gxa", &data), 0);
    // applet_register_names is given only the VM, so the parsed data has to be handed over before
    // it is called.
    applet_keep_data(std::move(data));
    ASSERT_EQ(applet_register_names(vm_), 0);
    // Label and constant names match without regard to case: the applet says "Start" and the
    // lookup "start" gets its position, 5. An unknown label gives -1.
    EXPECT_EQ(vm_find_label(vm_, "start"), 5);
    EXPECT_EQ(vm_find_label(vm_, "ONKEYDOWNALL"), 17);
    EXPECT_EQ(vm_find_label(vm_, "missing"), -1);
    const char* text = nullptr;
    double number = 0;
    // A numeric constant leaves the text pointer null and fills in the number, while a string
    // constant sets the pointer. That is how a caller tells them apart.
    ASSERT_TRUE(vm_find_constant(vm_, "answer", &text, &number));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 42);
    ASSERT_TRUE(vm_find_constant(vm_, "greeting", &text, &number));
    EXPECT_STREQ(text, "hello");
}

TEST_F(StartupResources, EntriesRunInOrderThroughTheirCreators) {
    applet_set_resource_creator(RES_FILE, record_creation);
    applet_set_resource_creator(RES_BRUSH, record_creation);
    auto& d = applet_declared();
    d.entries.push_back(entry(RES_FILE, 1, "a.txt"));
    // A warning needs no creator: the run prints it itself, even with quiet set. So four entries
    // lead to three records in g_created.
    d.entries.push_back(entry(RES_WARNING, 0, "(s.gxs: 2): careful"));
    d.entries.push_back(entry(RES_BRUSH, 2, "b.png"));
    AppletEntry linked = entry(RES_FILE, 3, "c.txt");
    linked.linked = true;
    // The linked data is 20 bytes at offset 100 of the container. The creator must get a name for
    // that range and not the entry's own name, c.txt.
    linked.data_offset = 100;
    linked.data_size = 20;
    linked.container = "/x/app.gxa";
    d.entries.push_back(linked);
    // The capture ends before the first assertion, because an ASSERT that returned early would
    // leave stdout captured.
    testing::internal::CaptureStdout();
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(g_created.size(), 3u);
    EXPECT_EQ(g_created[0].file, "a.txt");
    EXPECT_EQ(g_created[1].type, RES_BRUSH);
    // linked data is opened by the chunk name of its bytes in the container
    EXPECT_NE(g_created[2].file.find(":::chunk"), std::string::npos) << g_created[2].file;
    EXPECT_NE(g_created[2].file, "c.txt");
    EXPECT_EQ(out, "*** WARNING (s.gxs: 2): careful ***\n");
    EXPECT_TRUE(applet_declared().entries.empty());  // freed after the run
}

TEST_F(StartupResources, FailuresStopTheRun) {
    applet_set_resource_creator(RES_FILE, record_creation);
    auto& d = applet_declared();
    d.entries.push_back(entry(RES_FILE, 99, "fails.txt"));
    d.entries.push_back(entry(RES_FILE, 2, "never.txt"));
    EXPECT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), ERR_READFILE);
    // The failing entry was recorded before it returned its error, so a count of one shows that
    // the second entry never reached its creator.
    EXPECT_EQ(g_created.size(), 1u);

    // a type whose library is missing is reported, never passed over
    applet_declared_reset();
    // This test sets no creator for RES_SAMPLE, and the error text has to name the command that
    // would have loaded the file.
    applet_declared().entries.push_back(entry(RES_SAMPLE, 4, "beep.wav"));
    int rc = applet_run_preprocessor(vm_, &rs_, &as_);
    ASSERT_NE(rc, 0);
    char message[512];
    const char* name = nullptr;
    int line = 0;
    get_error_text(vm_, rc, message, sizeof message, &name, &line);
    EXPECT_NE(std::string(message).find("LoadSample"), std::string::npos) << message;

    // an applet's plugin requirement with no plugin layer to meet it fails
    applet_declared_reset();
    applet_declared().from_applet = true;
    applet_declared().entries.push_back(entry(RES_REQUIRE, 0, "someplugin"));
    EXPECT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), ERR_FINDPLUGIN);
}

TEST_F(StartupResources, DisplayOneGetsOverrides) {
    auto& d = applet_declared();
    // Display 1 is not declared as an entry. It is built from these older settings and the
    // overrides, and joins the declared display 2 to make two.
    d.legacy.mode = 2;
    d.legacy.width = 800;
    AppletEntry second;
    second.type = RES_DISPLAY;
    second.id = 2;
    d.entries.push_back(second);
    as_.overrides.scr_height = 600;
    as_.display_flags = 0x10;
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    const std::vector<AppletEntry>& displays = applet_display_decls();
    ASSERT_EQ(displays.size(), 2u);
    // The test does not depend on the order of the two declarations, so it tells them apart by id.
    const AppletEntry* one = displays[0].id == 1 ? &displays[0] : &displays[1];
    const AppletEntry* two = displays[0].id == 1 ? &displays[1] : &displays[0];
    // The older width of 800 arrives as scrwidth, while width itself reads 640, which the test
    // sets nowhere.
    EXPECT_EQ(one->field("width"), 640);
    EXPECT_EQ(one->field("mode"), 2);
    EXPECT_EQ(one->field("scrwidth"), 800);
    EXPECT_EQ(one->field("scrheight"), 600);
    // 0x410 is 0x400 plus the 0x10 put into display_flags above. The mask leaves other bits
    // unchecked.
    EXPECT_EQ(one->field("flags") & 0x410, 0x410);  // active, plus the command-line switch
    // The second argument of field() is what comes back when the field is not set, so -7 means
    // that display 2 got no override.
    EXPECT_EQ(two->field("scrheight", -7), -7);  // only display 1 without ALLDISPLAYS

    // locked display settings keep the command line out
    applet_declared_reset();
    applet_declared().locked_display = true;
    // The settings still hold the height of 600 from the first half, so a missing scrheight shows
    // that the lock kept it out. One display results even with no entries declared.
    ASSERT_EQ(applet_run_preprocessor(vm_, &rs_, &as_), 0);
    ASSERT_EQ(applet_display_decls().size(), 1u);
    EXPECT_EQ(applet_display_decls()[0].field("scrheight", -7), -7);
}

}  // namespace
