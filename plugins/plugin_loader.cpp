// Opening one plugin module: the identity and version checks and the resolution of its
// entry points into the plugin record.
#include "plugins/plugin_loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_caps.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "files/vfs_stream.h"

namespace {

// One entry slot: its name, its offset in PluginInfo and the extension bit that makes it
// present (0: always required).
struct EntrySlot {
    const char* name;
    size_t offset;
    uint32_t ext_bit;
};

#define SLOT(n) {#n, offsetof(PluginInfo, n), 0}
#define OPT(n, bit) {#n, offsetof(PluginInfo, n), bit}

const EntrySlot k_vector[] = {SLOT(GetPathExtents), SLOT(DrawPath), SLOT(TranslatePath), SLOT(GetCurrentPoint),
                              SLOT(CreateVectorFont), SLOT(FreeVectorFont), SLOT(OpenFont), SLOT(CloseFont)};
const EntrySlot k_video[] = {SLOT(OpenVideo), SLOT(CloseVideo), SLOT(NextPacket), SLOT(FreePacket),
                             SLOT(DecodeVideoFrame), SLOT(DecodeAudioFrame), SLOT(SeekVideo), SLOT(FlushAudio),
                             SLOT(FlushVideo), SLOT(GetVideoFrames), SLOT(GetVideoFormat)};
const EntrySlot k_library[] = {SLOT(GetBaseTable), SLOT(GetCommands), SLOT(GetConstants), SLOT(InitLibrary),
                               SLOT(FreeLibrary), OPT(GetLibraryCount, GXP_EXT_LIBRARY_MULTI),
                               OPT(SetCurrentLibrary, GXP_EXT_LIBRARY_MULTI),
                               OPT(GetHelpStrings, GXP_EXT_LIBRARY_HELP),
                               OPT(PushUpvalues, GXP_EXT_LIBRARY_UPVALUES)};
const EntrySlot k_convert[] = {SLOT(GetScript), SLOT(FreeScript)};
const EntrySlot k_image[] = {SLOT(IsImage), SLOT(LoadImage), SLOT(GetImage), SLOT(FreeImage), SLOT(TransformImage),
                             OPT(GetImageFormat, GXP_EXT_IMAGE_FORMAT)};
const EntrySlot k_anim[] = {SLOT(OpenAnim), SLOT(LoadFrame), SLOT(FreeFrame), SLOT(GetFrameDelay), SLOT(CloseAnim),
                            OPT(GetFrame, GXP_EXT_ANIM_FRAMES), OPT(TransformFrame, GXP_EXT_ANIM_FRAMES),
                            OPT(FreeVectorFrame, GXP_EXT_ANIM_FRAMES), OPT(GetAnimFormat, GXP_EXT_ANIM_FORMAT)};
const EntrySlot k_sound[] = {SLOT(OpenStream), SLOT(CloseStream), SLOT(SeekStream), SLOT(StreamSamples),
                             SLOT(GetFormatName)};
const EntrySlot k_saveimage[] = {SLOT(RegisterImageSaver), SLOT(SaveImage)};
const EntrySlot k_saveanim[] = {SLOT(RegisterAnimSaver), SLOT(BeginAnimStream), SLOT(WriteAnimFrame),
                                SLOT(FinishAnimStream), OPT(BeginAnimStreamExt, GXP_EXT_SAVEANIM_EXT)};
const EntrySlot k_savesample[] = {SLOT(RegisterSampleSaver), SLOT(SaveSample)};
const EntrySlot k_require[] = {SLOT(RequirePlugin)};
const EntrySlot k_display[] = {
    SLOT(HandleEvents), SLOT(WaitEvents), SLOT(ForceEventLoopIteration), SLOT(DetermineBorderSizes),
    SLOT(OpenDisplay), SLOT(CloseDisplay), SLOT(ChangeBufferSize), SLOT(ShowHideDisplay), SLOT(SizeMoveDisplay),
    SLOT(SetDisplayTitle), SLOT(ActivateDisplay), SLOT(SetDisplayAttributes), SLOT(CreatePointer),
    SLOT(FreePointer), SLOT(SetPointer), SLOT(ShowHidePointer), SLOT(MovePointer), SLOT(GetMousePos),
    SLOT(GetQualifiers), SLOT(BltBitMap), SLOT(RectFill), SLOT(WritePixel), SLOT(Line), SLOT(VWait),
    SLOT(GetMonitorInfo), SLOT(FreeMonitorInfo), SLOT(GrabScreenPixels), SLOT(FreeGrabScreenPixels),
    SLOT(AllocVideoBitMap), SLOT(FreeVideoBitMap), SLOT(ReadVideoPixels), SLOT(FreeVideoPixels),
    SLOT(DoVideoBitMapMethod), SLOT(BeginDoubleBuffer), SLOT(EndDoubleBuffer), SLOT(Flip), SLOT(Cls),
    SLOT(AllocBitMap), SLOT(FreeBitMap), SLOT(LockBitMap), SLOT(UnLockBitMap), SLOT(GetBitMapAttr), SLOT(Sleep),
    OPT(AdapterMainLoop, GXP_EXT_DISPLAY_MAINLOOP), OPT(SetPalette, GXP_EXT_DISPLAY_PALETTE),
    OPT(SetMenuBar, GXP_EXT_DISPLAY_MENUS), OPT(SetMenuAttributes, GXP_EXT_DISPLAY_MENUS),
    OPT(GetMenuAttributes, GXP_EXT_DISPLAY_MENUS), OPT(SetTrayIcon, GXP_EXT_DISPLAY_TRAYICON),
    OPT(OpenPopupMenu, GXP_EXT_DISPLAY_POPUPMENU)};
const EntrySlot k_timer[] = {SLOT(RegisterTimer), SLOT(FreeTimer)};
const EntrySlot k_requester[] = {SLOT(SystemRequest), SLOT(FileRequest), SLOT(PathRequest), SLOT(StringRequest),
                                 SLOT(ListRequest), SLOT(FontRequest), SLOT(ColorRequest), SLOT(FreeRequest)};
const EntrySlot k_file[] = {SLOT(FOpen), SLOT(FClose), SLOT(FRead), SLOT(FGetC), SLOT(FWrite), SLOT(FPutC),
                            SLOT(FSeek), SLOT(FFlush), SLOT(FEof), SLOT(FStat), SLOT(Stat)};
const EntrySlot k_dir[] = {SLOT(OpenDir), SLOT(CloseDir), SLOT(NextDirEntry), OPT(RewindDir, GXP_EXT_DIR_REWIND),
                           OPT(StatDir, GXP_EXT_DIR_STAT)};
const EntrySlot k_audio[] = {SLOT(OpenAudio), SLOT(CloseAudio), SLOT(AllocAudioChannel), SLOT(FreeAudioChannel),
                             SLOT(SetChannelAttributes)};
const EntrySlot k_network[] = {SLOT(OpenConnection), SLOT(CloseConnection), SLOT(GetConnectionInfo),
                               SLOT(ReceiveData), SLOT(SendData)};
const EntrySlot k_serialize[] = {SLOT(InitSerializer), SLOT(FreeSerializer), SLOT(SerializeItem),
                                 SLOT(DeserializeItem)};
const EntrySlot k_icon[] = {SLOT(LoadIcon), SLOT(GetIconImages), SLOT(FreeIcon),
                            OPT(GetIconFormat, GXP_EXT_ICON_FORMAT)};
const EntrySlot k_saveicon[] = {SLOT(RegisterIconSaver), SLOT(SaveIcon)};
const EntrySlot k_ipc[] = {SLOT(CreateIPCPort), SLOT(FreeIPCPort), SLOT(SendIPCMessage)};
const EntrySlot k_font[] = {SLOT(LoadFont), SLOT(FreeFont), SLOT(MeasureText), SLOT(RenderText), SLOT(GetKerning),
                            SLOT(SetFontScale), SLOT(GetFontFormat)};
const EntrySlot k_filesys[] = {SLOT(ChangeDir), SLOT(GetCurDir), SLOT(MakeDir), SLOT(DeleteFSObj),
                               SLOT(RenameFSObj), SLOT(MoveFSObj), SLOT(SetFSObjAttributes)};

#undef SLOT
#undef OPT

struct CapabilityEntries {
    uint32_t capability;
    const EntrySlot* slots;
    size_t count;
};

#define CAP(c, t) {PLUGINCAPS_##c, t, sizeof(t) / sizeof(t[0])}
// The order in which capabilities are resolved.
const CapabilityEntries k_capabilities[] = {
    CAP(VECTOR, k_vector),       CAP(VIDEO, k_video),
    CAP(LIBRARY, k_library),     CAP(CONVERT, k_convert),
    CAP(IMAGE, k_image),         CAP(ANIM, k_anim),
    CAP(SOUND, k_sound),         CAP(SAVEIMAGE, k_saveimage),
    CAP(SAVEANIM, k_saveanim),   CAP(SAVESAMPLE, k_savesample),
    CAP(REQUIRE, k_require),     CAP(DISPLAYADAPTER, k_display),
    CAP(TIMERADAPTER, k_timer),  CAP(REQUESTERADAPTER, k_requester),
    CAP(FILEADAPTER, k_file),    CAP(DIRADAPTER, k_dir),
    CAP(AUDIOADAPTER, k_audio),  CAP(NETWORKADAPTER, k_network),
    CAP(SERIALIZE, k_serialize), CAP(ICON, k_icon),
    CAP(SAVEICON, k_saveicon),   CAP(IPCADAPTER, k_ipc),
    CAP(FONT, k_font),           CAP(FILESYSADAPTER, k_filesys),
};
#undef CAP

// Capabilities whose plugins enter their list at load time unless extension bit 1 is set.
const uint32_t k_listed_at_load[] = {PLUGINCAPS_VIDEO, PLUGINCAPS_IMAGE, PLUGINCAPS_ANIM,
                                     PLUGINCAPS_SOUND, PLUGINCAPS_ICON, PLUGINCAPS_FONT};

const char* const k_reserved_module_names[] = {"default", "standard", "inbuilt", "glimmerix", "system", "native"};

int bit_index(uint32_t bit) {
    int i = 0;
    while (i < 32 && !(bit & (1u << i))) ++i;
    return i;
}

// Looks entries up under the module's naming scheme.
struct Module {
    OsModule* handle;
    bool prefixed;

    GxpEntry lookup(const char* name, char* used, size_t used_size) const {
        if (prefixed)
            std::snprintf(used, used_size, "%s%s", GXP_ENTRY_PREFIX, name);
        else if (std::strcmp(name, "FreeLibrary") == 0 || std::strcmp(name, "Sleep") == 0)
            std::snprintf(used, used_size, "_%s", name);
        else
            std::snprintf(used, used_size, "%s", name);
        void* p = os_module_symbol(handle, used);
        GxpEntry e;
        static_assert(sizeof e == sizeof p);
        std::memcpy(&e, &p, sizeof e);
        return p ? e : nullptr;
    }
};

GxpEntry& slot_at(PluginInfo* info, size_t offset) {
    return *reinterpret_cast<GxpEntry*>(reinterpret_cast<unsigned char*>(info) + offset);
}

bool writable_by_others(const OsFileStat& st) {
    return (st.protection & (FILEATTR_WRITE_GRP | FILEATTR_WRITE_OTH)) != 0;
}

}  // namespace

int plugin_file_trusted(const char* path) {
    char real[PLUGIN_PATH_SIZE];
    if (!path || !os_real_path(path, real, sizeof real)) return 0;
    OsFileStat st;
    if (!os_stat_path(real, &st) || !st.is_regular || writable_by_others(st)) return 0;
    std::string folder(real);
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return 0;
    folder.resize(slash == 0 ? 1 : slash);
    if (!os_stat_path(folder.c_str(), &st) || !st.is_directory || writable_by_others(st)) return 0;
    return 1;
}

PluginLoaderHooks g_plugin_loader_hooks;

PluginInfo* plugin_descriptor(PluginHandle* handle) { return handle ? handle->info : nullptr; }

void plugin_free(PluginHandle* handle) {
    if (!handle) return;
    if (handle->info && handle->info->ClosePlugin)
        reinterpret_cast<GxpClosePluginFn>(handle->info->ClosePlugin)();
    os_module_close(handle->module);
    plugin_file_types_free(handle->info);
    sys_free(handle->info);
    sys_free(handle);
}

int plugin_load(const char* path, int, int, int, uint32_t* out_capabilities, PluginHandle** out_handle) {
    const char* given_part = error_file_part(path ? path : "");
    auto* handle = static_cast<PluginHandle*>(sys_alloc(sizeof(PluginHandle), 1));
    if (!handle) return ERR_MEM;
    char full[PLUGIN_PATH_SIZE];
    char real[PLUGIN_PATH_SIZE];
    if (!path || !os_full_path(path, full, sizeof full) || !os_real_path(full, real, sizeof real)) {
        sys_free(handle);
        set_error_arg_string(given_part);
        return ERR_LOADPLUGIN;
    }
    // Code runs as soon as a module is opened: only from files nobody else can change.
    if (!plugin_file_trusted(real)) {
        sys_free(handle);
        return ERR_NOACCESS;
    }
    // The resolved path always holds a '/', so no library search path is consulted.
    char why[512];
    handle->module = os_module_open(real, why, sizeof why);
    if (!handle->module) {
        set_error_arg_string(*why ? why : given_part);
        sys_free(handle);
        return ERR_DLOPEN;
    }
    PluginInfo* info = static_cast<PluginInfo*>(sys_alloc(sizeof(PluginInfo), 1));
    if (!info) {
        os_module_close(handle->module);
        sys_free(handle);
        return ERR_MEM;
    }
    handle->info = info;

    auto fail = [&](int code) {
        for (uint32_t cap : k_listed_at_load) plugin_list_remove(info, cap);
        if (g_plugin_loader_hooks.forget_adapter) g_plugin_loader_hooks.forget_adapter(info);
        plugin_free(handle);  // ClosePlugin runs once InitPlugin succeeded
        return code;
    };
    auto fail_before_init = [&](int code) {
        info->ClosePlugin = nullptr;
        return fail(code);
    };

    Module module{handle->module, true};
    char used[256];
    GxpEntry init = module.lookup("InitPlugin", used, sizeof used);
    GxpEntry close = nullptr;
    if (init) {
        close = module.lookup("ClosePlugin", used, sizeof used);
    } else {
        module.prefixed = false;
        init = module.lookup("InitPlugin", used, sizeof used);
        close = module.lookup("ClosePlugin", used, sizeof used);
    }
    if (!init || !close) {
        set_error_arg_string(given_part);
        return fail_before_init(ERR_LOADPLUGIN);
    }
    info->InitPlugin = init;
    info->required_version = GXP_INTERFACE_VERSION;
    info->required_revision = GXP_INTERFACE_REVISION;
    PluginApi* api = plugin_api_table();
    if (!reinterpret_cast<GxpInitPluginFn>(init)(info, api, full)) {
        set_error_arg_string(given_part);
        return fail_before_init(ERR_LOADPLUGIN);
    }
    info->ClosePlugin = close;

    // Identity: the file name without its extension must be the module name.
    std::string stem(full);
    stem.resize(stem.size() >= 4 ? stem.size() - 4 : 0);
    const char* base = error_file_part(stem.c_str());
    const char* module_name = info->module_name;
    bool identity = false;
    if (module_name) {
        if (base[0] == '_' && text_casecmp(base + 1, module_name) == 0) {
            identity = true;
        } else if (text_casecmp(base, module_name) == 0) {
            identity = true;
            for (const char* reserved : k_reserved_module_names)
                if (text_casecmp(module_name, reserved) == 0) identity = false;
        }
    }
    if (!identity) {
        set_error_arg_string(given_part);
        return fail(ERR_LOADPLUGIN);
    }
    // Plugins of the foreign calling convention cannot be called on this platform.
    if (info->call_kind == GXP_CALL_FOREIGN) {
        set_error_arg_string(given_part);
        return fail(ERR_LOADPLUGIN);
    }

    const uint32_t caps = info->capabilities;
    handle->capabilities = caps;
    if (info->required_version > GXP_INTERFACE_VERSION ||
        (info->required_version == GXP_INTERFACE_VERSION && info->required_revision > GXP_INTERFACE_REVISION)) {
        char version[32];
        std::snprintf(version, sizeof version, "%d.%d", info->required_version, info->required_revision);
        set_error_arg_string(version);
        return fail(ERR_NEWGXPLUGIN);
    }

    if (caps & PLUGINCAPS_EXTENSION) {
        GxpEntry get = module.lookup("GetExtensions", used, sizeof used);
        if (!get) {
            set_error_arg_string(used);
            return fail(ERR_PLUGINSYMBOL);
        }
        info->GetExtensions = get;
        for (int i = 0; i < 32; ++i) {
            if (i == GXP_EXT_INDEX_EXTENSION || !(caps & (1u << i))) continue;
            info->ext_flags[i] = reinterpret_cast<GxpGetExtensionsFn>(get)(1u << i, 0);
        }
    }

    bool known = (caps & PLUGINCAPS_EXTENSION) != 0;
    for (const CapabilityEntries& ce : k_capabilities) {
        if (!(caps & ce.capability)) continue;
        known = true;
        uint32_t ext = info->ext_flags[bit_index(ce.capability)];
        for (size_t k = 0; k < ce.count; ++k) {
            const EntrySlot& s = ce.slots[k];
            if (s.ext_bit && !(ext & s.ext_bit)) continue;
            GxpEntry e = module.lookup(s.name, used, sizeof used);
            if (!e) {
                set_error_arg_string(used);
                return fail(ERR_PLUGINSYMBOL);
            }
            slot_at(info, s.offset) = e;
        }
    }
    for (uint32_t cap : k_listed_at_load) {
        if (!(caps & cap) || (info->ext_flags[bit_index(cap)] & GXP_EXT_NOT_LISTED)) continue;
        if (int rc = plugin_list_add(info, cap)) return fail(rc);
    }
    if (!known) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "%x", caps);
        set_error_arg_string(bits);
        return fail(ERR_PLUGINTYPE);
    }
    if (out_capabilities) *out_capabilities = caps;
    *out_handle = handle;
    return 0;
}
