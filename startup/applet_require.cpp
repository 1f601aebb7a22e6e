// Plugins required at start-up and the REQUIRETAGS text of their user tags.
#include "startup/applet_require.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "core/util.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "startup/applet_create.h"
#include "startup/run_state.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_object.h"

namespace {

// Requires the start-up plugins, command-line names first and declared entries second, stopping at
// the first error. Both paths turn their user tags into a linked list, hand it to one shared
// require step and free it afterwards, whatever the result. That step calls the installed requirer
// under protection and gathers the flags of the plugins that succeeded. The requirer must be
// installed before the run, and the flags are meaningful only after it.
PluginRequirer g_requirer = nullptr;
// Cleared at the start of each run and kept after it, so a later run does not inherit bits from an
// earlier one.
int g_require_flags = 0;

UserTagList* new_tag(const std::string& name, const std::string* text, double number)
{
    // Node, name and optional text share one allocation, so freeing the node frees its strings
    // too. Name "KEY" with text "abc" takes the node size plus 4 plus 4 bytes.
    size_t total = sizeof(UserTagList) + name.size() + 1 + (text ? text->size() + 1 : 0);
    auto* node = static_cast<UserTagList*>(sys_alloc(total, 1));
    if (!node) return nullptr;
    char* names = reinterpret_cast<char*>(node + 1);
    std::memcpy(names, name.c_str(), name.size() + 1);
    node->name = names;
    if (text) {
        node->text = names + name.size() + 1;
        // Copied by length rather than as a C string, so zero bytes inside the text survive;
        // length leaves out the added terminator.
        std::memcpy(node->text, text->data(), text->size());
        node->text[text->size()] = 0;
        node->length = static_cast<uint32_t>(text->size());
    } else {
        node->number = number;
        node->length = 8;
    }
    return node;
}

// The user tags of a declaration as the list a plugin reads; false on a memory failure.
bool tag_list_of(const std::vector<AppletUserTag>& tags, UserTagList** out)
{
    *out = nullptr;
    // tail points at the link to fill next, first the caller's pointer and then each node's next,
    // which keeps declaration order without a special case for the first node.
    UserTagList** tail = out;
    for (const AppletUserTag& t : tags) {
        UserTagList* node = new_tag(t.name, t.is_string ? &t.text : nullptr, t.number);
        if (!node) {
            // The nodes built so far are released and the result is nulled, so a failing call
            // leaves the caller nothing to free.
            free_tag_list(*out, 0);
            *out = nullptr;
            return false;
        }
        *tail = node;
        tail = &node->next;
    }
    return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One "name[KEY=value, ...]" group.
struct TagGroup {
    std::string name;
    std::vector<AppletUserTag> tags;
};

// Parses the whole REQUIRETAGS text; false on any deviation from its form.
bool parse_tag_groups(std::string_view text, std::vector<TagGroup>* out)
{
    size_t p = 0;
    auto skip_spaces = [&] {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    };
    for (;;) {
        skip_spaces();
        // Text may end only between groups, so empty or blank text is valid and gives no groups.
        if (p >= text.size()) return true;
        TagGroup g;
        while (p < text.size() && text[p] != '[' && text[p] != ' ' && text[p] != '\t' && text[p] != ']' &&
               text[p] != ',' && text[p] != '=' && text[p] != '\'')
            g.name.push_back(text[p++]);
        skip_spaces();
        if (g.name.empty() || p >= text.size() || text[p] != '[') return false;
        ++p;
        skip_spaces();
        // Empty brackets are accepted: "foo[]" yields a group without tags.
        if (p < text.size() && text[p] == ']') {
            ++p;
            out->push_back(std::move(g));
            continue;
        }
        for (;;) {
            skip_spaces();
            AppletUserTag t;
            // A key has to start with a letter; later characters may be anything but a delimiter.
            // This also rejects a trailing comma, since in "foo[A=1,]" the bracket stands where a
            // key must begin.
            if (p >= text.size() || !is_letter(text[p])) return false;
            while (p < text.size() && text[p] != '=' && text[p] != ' ' && text[p] != '\t' && text[p] != ',' &&
                   text[p] != ']' && text[p] != '[' && text[p] != '\'')
                t.name.push_back(text[p++]);
            skip_spaces();
            if (p >= text.size() || text[p] != '=') return false;
            ++p;
            skip_spaces();
            std::string value;
            bool quoted = p < text.size() && text[p] == '\'';
            if (quoted) {
                // There is no escape for a quote: the value runs to the next one, with spaces,
                // commas and brackets taken literally. A quoted value may be empty, an unquoted
                // one may not.
                size_t close = text.find('\'', p + 1);
                if (close == std::string_view::npos) return false;
                value.assign(text.substr(p + 1, close - p - 1));
                p = close + 1;
            } else {
                while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != ',' && text[p] != ']') {
                    if (text[p] == '[' || text[p] == '=' || text[p] == '\'') return false;
                    value.push_back(text[p++]);
                }
                if (value.empty()) return false;
            }
            double number = 0;
            // Only unquoted values are converted, so KEY=5 gives the number 5 while KEY='5' gives
            // the string "5"; the same holds for true and false.
            if (!quoted && value == "true") {
                t.number = 1;
            } else if (!quoted && value == "false") {
                t.number = 0;
            } else if (!quoted && vm_str_to_number(value.c_str(), &number)) {
                t.number = number;
            } else {
                t.is_string = true;
                t.text = value;
            }
            g.tags.push_back(std::move(t));
            skip_spaces();
            // Running out of text before the closing bracket is an error, even after a complete
            // value.
            if (p >= text.size()) return false;
            if (text[p] == ',') {
                ++p;
                continue;
            }
            if (text[p] != ']') return false;
            ++p;
            break;
        }
        out->push_back(std::move(g));
    }
}

// Requires one plugin through the plugin layer, protected; ORs its require flags.
int require_one(VMState* vm, const char* name, int version, int revision, UserTagList* tags,
                const AppletEntry* entry, const RunState* rs)
{
    if (!g_requirer) {
        ResourceCreator creator = applet_resource_creator(RES_REQUIRE);
        // The creator gets no tag list; the declared entry it receives carries the user tags
        // itself. Command-line plugins have no entry, so without a requirer they end in
        // ERR_FINDPLUGIN.
        if (entry && creator) return creator(vm, ResourceRequest{*entry, std::string(name), rs, 0});
        set_error_arg_string(name);
        return ERR_FINDPLUGIN;
    }
    struct Require {
        const char* name;
        int version, revision;
        UserTagList* tags;
        int flags, code;
    } r{name, version, revision, tags, 0, 0};
    int top = vm_get_top(vm);
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* q = static_cast<Require*>(data);
            q->code = g_requirer(L, q->name, q->version, q->revision, q->tags, &q->flags);
        },
        &r);
    // Restores the stack height on success and failure alike, so whatever the requirer left behind
    // does not pile up from plugin to plugin.
    vm_set_top(vm, top);
    if (status) return status;
    // A plugin that failed adds no flags, even if it had set some before returning its error.
    if (!r.code) g_require_flags |= r.flags;
    return r.code;
}

// Plugins named by REQUIREPLUGINS, with their REQUIRETAGS user tags.
int require_command_line_plugins(VMState* vm, const RunState* rs)
{
    for (const std::string& name : rs->require_plugins) {
        if (name.empty()) continue;
        UserTagList* tags = nullptr;
        // The whole text is parsed again for each name, so a malformed group fails the run even
        // when it belongs to another plugin. This happens before the plugin itself is required.
        if (int rc = applet_parse_require_tags(rs->require_tags.c_str(), name.c_str(), &tags)) return rc;
        int rc = require_one(vm, name.c_str(), 0, 0, tags, nullptr, rs);
        // The list belongs to this loop and is gone after the call, so it is freed before the
        // result is examined.
        free_tag_list(tags, 0);
        if (rc) return rc;
    }
    return 0;
}

// Plugins the applet requires (type-12 entries): version in the value, revision in the
// flags. In ISO-8859-1 text mode system callbacks wait until the plugin is set up.
int require_declared_plugins(VMState* vm, const RunState* rs, const std::vector<AppletEntry>& entries)
{
    for (const AppletEntry& e : entries) {
        if (e.type != RES_REQUIRE) continue;
        UserTagList* tags = nullptr;
        if (!tag_list_of(e.user_tags, &tags)) return ERR_MEM;
        // Sampled once before the call, so the unblock below matches the block even if the plugin
        // changes the text mode meanwhile.
        bool latin1 = text_utf8_mode == 0;
        if (latin1) block_system_callbacks(1);
        int rc = require_one(vm, e.name.c_str(), e.value, e.flags, tags, &e, rs);
        if (latin1) {
            block_system_callbacks(0);
            // Waiting callbacks run only after a successful require, and an error from them counts
            // as the failure of this plugin.
            if (!rc) rc = call_system_callbacks(vm, 3, nullptr, 0);
        }
        free_tag_list(tags, 0);
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

void applet_set_plugin_requirer(PluginRequirer requirer) { g_requirer = requirer; }
int applet_require_flags() { return g_require_flags; }

int applet_require_startup_plugins(VMState* vm, const RunState* rs, const std::vector<AppletEntry>& entries)
{
    g_require_flags = 0;
    int rc = require_command_line_plugins(vm, rs);
    if (!rc) rc = require_declared_plugins(vm, rs, entries);
    return rc;
}

int applet_parse_require_tags(const char* text, const char* plugin, UserTagList** out)
{
    *out = nullptr;
    std::vector<TagGroup> groups;
    // Null text is treated as empty and gives no tags. The form is checked in full before any
    // group is matched.
    if (!parse_tag_groups(text ? text : "", &groups)) return ERR_REQUIRETAGFMT;
    for (const TagGroup& g : groups) {
        // The first matching group wins: "foo[A=1] foo[B=2]" gives foo only A. A null plugin name
        // compares as empty and matches nothing, because the parser rejects groups without a name.
        if (ascii_casecmp(g.name.c_str(), plugin ? plugin : "") != 0) continue;
        return tag_list_of(g.tags, out) ? 0 : ERR_MEM;
    }
    return 0;
}
