// Library plugins, saver format constants and the plugin description export.
#include "plugins/plugin_library.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

// The plugin's tables share the layout of the host's own command and constant entries.
static_assert(sizeof(GxpCommandEntry) == sizeof(CommandEntry));
static_assert(sizeof(GxpConstantEntry) == sizeof(ConstantEntry));
static_assert(offsetof(GxpConstantEntry, number) == offsetof(ConstantEntry, number));

namespace {

enum { METATABLE_BASE_MAX = 63, COMMAND_NAME_MAX = 255 };

template <typename Fn>
Fn entry(GxpEntry e) {
    return reinterpret_cast<Fn>(e);
}

int library_count(const PluginInfo* info) {
    return info->GetLibraryCount ? entry<GxpGetLibraryCountFn>(info->GetLibraryCount)() : 1;
}

void select_library(const PluginInfo* info, int index) {
    if (info->SetCurrentLibrary) entry<GxpSetCurrentLibraryFn>(info->SetCurrentLibrary)(index);
}

void lower_copy(char* out, size_t size, const char* name) {
    size_t i = 0;
    for (; name[i] && i + 1 < size; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
    }
    out[i] = 0;
}

// Commands as methods of the registry metatable "<module>.gxp.<base>".
void register_methods(VMState* vm, const PluginInfo* info, const char* base, const GxpCommandEntry* commands,
                      int nup) {
    std::string table = std::string(info->module_name ? info->module_name : "") + ".gxp." +
                        std::string(base, std::strlen(base) - 1);
    vm_new_metatable(vm, table.c_str());
    vm_push_string(vm, "__index");
    vm_push_value(vm, -2);
    vm_set_table(vm, -3);
    // stack: upvalues (nup), metatable
    for (const GxpCommandEntry* c = commands; c->name; ++c) {
        if (!c->handler) continue;
        char lower[COMMAND_NAME_MAX + 1];
        lower_copy(lower, sizeof lower, c->name);
        vm_push_string(vm, lower);
        for (int k = 0; k < nup; ++k) vm_push_value(vm, -(nup + 2));
        vm_push_closure(vm, reinterpret_cast<VMCFunction>(c->handler), nup);
        vm_set_table(vm, -3);
    }
}

}  // namespace

int register_plugin_library(VMState* vm, PluginNode* node, int constants, int commands) {
    PluginInfo* info = plugin_descriptor(node->plugin);
    if (!info || !(info->capabilities & PLUGINCAPS_LIBRARY)) return 0;
    int count = library_count(info);
    for (int index = 0; index < count; ++index) {
        select_library(info, index);
        const char* base = entry<GxpGetBaseTableFn>(info->GetBaseTable)();
        GxpCommandEntry* cmds = entry<GxpGetCommandsFn>(info->GetCommands)();
        GxpConstantEntry* consts = entry<GxpGetConstantsFn>(info->GetConstants)();
        if (commands && cmds) {
            int top = vm_get_top(vm);
            bool methods = base && *base && base[std::strlen(base) - 1] == ':';
            if (methods && std::strlen(base) > METATABLE_BASE_MAX) {
                vm_set_top(vm, top);
                return ERR_INTERNAL;
            }
            if (!methods && !base) vm_push_value(vm, VM_GLOBALS_INDEX);
            int nup = info->PushUpvalues ? entry<GxpPushUpvaluesFn>(info->PushUpvalues)(vm) : 0;
            if (nup < 0) nup = 0;
            if (methods) {
                register_methods(vm, info, base, cmds, nup);
            } else {
                static_assert(sizeof(VMRegEntry) == sizeof(GxpCommandEntry));
                bool any = vm_register_library(vm, base, reinterpret_cast<const VMRegEntry*>(cmds), nup) != 0;
                if (any) register_command_table(reinterpret_cast<const CommandEntry*>(cmds), base ? base : "plugin");
            }
            vm_set_top(vm, top);
        }
        if (constants && consts) vm_register_constants(vm, reinterpret_cast<const ConstantEntry*>(consts), 0);
    }
    if (!commands) return 0;
    int top = vm_get_top(vm);
    int rc = entry<GxpInitLibraryFn>(info->InitLibrary)(vm);
    vm_set_top(vm, top);
    info->library_initialised = 1;
    return rc;
}

int register_format_constants(VMState* vm, const char* prefix, GxpEntry registration, GxpSaverFormat** out_list,
                              uint32_t more_bit, PluginInfo*) {
    auto reg = entry<GxpRegisterSaverFn>(registration);
    // First pass: count the formats and the bytes of their constant names. Each pass
    // starts from a zeroed record; the plugin sees its previous answer.
    enum { FORMAT_MAX = 4096 };
    size_t count = 0, bytes = 0;
    const size_t prefix_length = std::strlen(prefix);
    GxpSaverFormat record{};
    do {
        reg(&record);
        ++count;
        bytes += prefix_length + (record.name ? std::strlen(record.name) : 0) + 1;
    } while ((record.flags & more_bit) && count < FORMAT_MAX);

    // One block: the format list (count + 2 entries, the last two zero), then the names
    // it points into; freed with one sys_free.
    const size_t list_bytes = (count + 2) * sizeof(GxpSaverFormat);
    auto* list = static_cast<GxpSaverFormat*>(sys_alloc(list_bytes + bytes, 1));
    auto* consts = static_cast<ConstantEntry*>(sys_alloc((count + 2) * sizeof(ConstantEntry), 1));
    if (!list || !consts) {
        sys_free(list);
        sys_free(consts);
        return ERR_MEM;
    }
    char* p = reinterpret_cast<char*>(list) + list_bytes;
    char* const end = p + bytes;
    std::memset(&record, 0, sizeof record);
    for (size_t i = 0; i < count; ++i) {
        reg(&record);
        const char* name = record.name ? record.name : "";
        size_t room = static_cast<size_t>(end - p);
        size_t n = prefix_length + std::strlen(name);
        if (n + 1 > room) n = room ? room - 1 : 0;  // a plugin that answered differently
        std::string full = std::string(prefix) + name;
        std::memcpy(p, full.data(), n);
        p[n] = 0;
        list[i].flags = record.flags;
        list[i].format_id = record.format_id;
        list[i].name = n >= prefix_length ? p + prefix_length : p + n;
        consts[i].name = p;
        consts[i].text = nullptr;
        consts[i].number = record.format_id;
        p += n + 1;
    }
    vm_register_constants(vm, consts, 0);
    sys_free(consts);
    *out_list = list;
    return 0;
}

int register_saver_formats(VMState* vm, PluginNode* node) {
    PluginInfo* info = plugin_descriptor(node->plugin);
    if (!info) return 0;
    if ((info->capabilities & PLUGINCAPS_LIBRARY) &&
        !(info->ext_flags[GXP_EXT_INDEX_LIBRARY] & GXP_EXT_LIBRARY_ON_REQUIRE)) {
        if (int rc = register_plugin_library(vm, node, 1, 1)) return rc;
    }
    struct Saver {
        uint32_t capability;
        const char* prefix;
        GxpEntry PluginInfo::*registration;
        GxpSaverFormat* PluginInfo::*list;
        uint32_t more;
    };
    static const Saver savers[] = {
        {PLUGINCAPS_SAVEIMAGE, "imgfmt_", &PluginInfo::RegisterImageSaver, &PluginInfo::image_formats,
         GXP_SAVEIMAGE_MORE},
        {PLUGINCAPS_SAVEANIM, "anmfmt_", &PluginInfo::RegisterAnimSaver, &PluginInfo::anim_formats, GXP_SAVEANIM_MORE},
        {PLUGINCAPS_SAVESAMPLE, "smpfmt_", &PluginInfo::RegisterSampleSaver, &PluginInfo::sample_formats,
         GXP_SAVESAMPLE_MORE},
        {PLUGINCAPS_SAVEICON, "icnfmt_", &PluginInfo::RegisterIconSaver, &PluginInfo::icon_formats, GXP_SAVEICON_MORE},
    };
    for (const Saver& s : savers) {
        if (!(info->capabilities & s.capability) || info->*(s.list)) continue;
        if (int rc = register_format_constants(vm, s.prefix, info->*(s.registration), &(info->*(s.list)), s.more, info))
            return rc;
    }
    return 0;
}

void plugin_formats_free(PluginInfo* info) {
    for (GxpSaverFormat** l : {&info->image_formats, &info->anim_formats, &info->sample_formats, &info->icon_formats}) {
        sys_free(*l);
        *l = nullptr;
    }
}

void plugin_libraries_free(VMState* vm) {
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        PluginInfo* info = plugin_descriptor(node->plugin);
        if (!info || !(info->capabilities & PLUGINCAPS_LIBRARY) || !info->library_initialised) continue;
        info->library_initialised = 0;
        int top = vm_get_top(vm);
        entry<GxpFreeLibraryFn>(info->FreeLibrary)(vm);
        vm_set_top(vm, top);
    }
}

void export_plugin_descriptions(const char* file_name, int help) {
    if (!file_name) return;
    std::FILE* f = std::fopen(file_name, "wb");
    if (!f) return;
    auto line = [f](const char* s) { std::fprintf(f, "%s\n", s ? s : ""); };
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        PluginInfo* info = plugin_descriptor(node->plugin);
        if (!info) continue;
        line("::plugin");
        std::fprintf(f, "%d.%d\n", info->version, info->revision);
        std::fprintf(f, "0x%.8x\n", info->capabilities);
        for (const char* s : {info->name, info->author, info->description, info->copyright, info->url, info->date,
                              info->settings, info->help_file})
            line(s);
        if (!(info->capabilities & PLUGINCAPS_LIBRARY)) continue;
        int count = library_count(info);
        bool commands_header = false;
        for (int index = 0; index < count; ++index) {
            select_library(info, index);
            const char* base = entry<GxpGetBaseTableFn>(info->GetBaseTable)();
            const GxpCommandEntry* cmds = entry<GxpGetCommandsFn>(info->GetCommands)();
            const GxpHelpEntry* helps =
                info->GetHelpStrings ? entry<GxpGetHelpStringsFn>(info->GetHelpStrings)() : nullptr;
            if (!cmds) continue;
            for (int i = 0; cmds[i].name; ++i) {
                if (!commands_header) {
                    line("::commands");
                    commands_header = true;
                }
                std::string text;
                if (base) {
                    text = base;
                    if (text.empty() || text.back() != ':') text += ".";
                }
                text += cmds[i].name;
                line(text.c_str());
                if (help) {
                    line(helps ? helps[i].text : nullptr);
                    line(helps ? helps[i].node : nullptr);
                }
            }
        }
        bool constants_header = false;
        for (int index = 0; index < count; ++index) {
            select_library(info, index);
            const GxpConstantEntry* consts = entry<GxpGetConstantsFn>(info->GetConstants)();
            if (!consts) continue;
            for (int i = 0; consts[i].name; ++i) {
                if (!constants_header) {
                    line("::constants");
                    constants_header = true;
                }
                line(consts[i].name);
            }
        }
    }
    line("::end");
    std::fclose(f);
}
