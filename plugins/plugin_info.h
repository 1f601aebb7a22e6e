/* The plugin record and the entry-point names: the binary contract between the host and
 * separately built plugins (".gxp" shared objects). Plain C, usable from C and C++.
 *
 * The host allocates a zero-filled PluginInfo, presets the required interface version
 * (10.0) and hands it to the plugin's InitPlugin entry, which fills the fields marked
 * "plugin"; the host writes the rest. Fields are never moved: every offset below is part
 * of the contract and checked at compile time (64-bit layout; pointers are 8 bytes).
 *
 * Entry names: a current plugin exports every entry as "gxp_" followed by the entry's
 * name (gxp_InitPlugin, gxp_ClosePlugin, gxp_GetCommands ...). A module without
 * "gxp_InitPlugin" is an older plugin: its entries carry their plain names, except
 * FreeLibrary and Sleep, exported as "_FreeLibrary" and "_Sleep".
 */
#ifndef GX_PLUGINS_PLUGIN_INFO_H
#define GX_PLUGINS_PLUGIN_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this host implements. */
#define GXP_INTERFACE_VERSION 10
#define GXP_INTERFACE_REVISION 0

/* Prefix of current plugins' entry names. */
#define GXP_ENTRY_PREFIX "gxp_"

/* For plugin sources: exports an entry under its current name, e.g.
 *   GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) */
#if defined(__GNUC__)
#define GXP_EXPORT __attribute__((visibility("default")))
#else
#define GXP_EXPORT
#endif

/* Capability bits (PluginInfo.capabilities). */
#define PLUGINCAPS_CONVERT 0x00000001u
#define PLUGINCAPS_LIBRARY 0x00000002u
#define PLUGINCAPS_IMAGE 0x00000004u
#define PLUGINCAPS_ANIM 0x00000008u
#define PLUGINCAPS_SOUND 0x00000010u
#define PLUGINCAPS_VECTOR 0x00000020u
#define PLUGINCAPS_VIDEO 0x00000040u
#define PLUGINCAPS_SAVEIMAGE 0x00000080u
#define PLUGINCAPS_SAVEANIM 0x00000100u
#define PLUGINCAPS_SAVESAMPLE 0x00000200u
#define PLUGINCAPS_REQUIRE 0x00000400u
#define PLUGINCAPS_DISPLAYADAPTER 0x00000800u
#define PLUGINCAPS_TIMERADAPTER 0x00001000u
#define PLUGINCAPS_REQUESTERADAPTER 0x00002000u
#define PLUGINCAPS_FILEADAPTER 0x00004000u
#define PLUGINCAPS_DIRADAPTER 0x00008000u
#define PLUGINCAPS_AUDIOADAPTER 0x00010000u
#define PLUGINCAPS_EXTENSION 0x00020000u
#define PLUGINCAPS_NETWORKADAPTER 0x00040000u
#define PLUGINCAPS_SERIALIZE 0x00080000u
#define PLUGINCAPS_ICON 0x00100000u
#define PLUGINCAPS_SAVEICON 0x00200000u
#define PLUGINCAPS_IPCADAPTER 0x00400000u
#define PLUGINCAPS_FONT 0x00800000u
#define PLUGINCAPS_FILESYSADAPTER 0x01000000u

/* Index of a capability's extension word in PluginInfo.ext_flags = its bit position. */
#define GXP_EXT_INDEX_LIBRARY 1
#define GXP_EXT_INDEX_IMAGE 2
#define GXP_EXT_INDEX_ANIM 3
#define GXP_EXT_INDEX_EXTENSION 17

/* Extension bits read by the loader and the plugin core (returned by GetExtensions). */
#define GXP_EXT_LIBRARY_MULTI 1u         /* GetLibraryCount and SetCurrentLibrary present */
#define GXP_EXT_LIBRARY_ON_REQUIRE 2u    /* library registered only when required */
#define GXP_EXT_LIBRARY_HELP 4u          /* GetHelpStrings present */
#define GXP_EXT_LIBRARY_UPVALUES 8u      /* PushUpvalues present */
#define GXP_EXT_NOT_LISTED 1u            /* IMAGE, ANIM, SOUND, VIDEO, ICON, FONT: not put in
                                            the capability's plugin list at load time */
#define GXP_EXT_IMAGE_FORMAT 2u          /* GetImageFormat present */
#define GXP_EXT_ANIM_FRAMES 2u           /* GetFrame, TransformFrame, FreeVectorFrame present */
#define GXP_EXT_ANIM_FORMAT 4u           /* GetAnimFormat present */
#define GXP_EXT_SAVEANIM_EXT 1u          /* BeginAnimStreamExt present */
#define GXP_EXT_DISPLAY_MAINLOOP 1u      /* AdapterMainLoop */
#define GXP_EXT_DISPLAY_PALETTE 2u       /* SetPalette */
#define GXP_EXT_DISPLAY_MENUS 4u         /* SetMenuBar, SetMenuAttributes, GetMenuAttributes */
#define GXP_EXT_DISPLAY_TRAYICON 8u      /* SetTrayIcon */
#define GXP_EXT_DISPLAY_POPUPMENU 16u    /* OpenPopupMenu */
#define GXP_EXT_DIR_REWIND 1u            /* RewindDir */
#define GXP_EXT_DIR_STAT 2u              /* StatDir */
#define GXP_EXT_ICON_FORMAT 2u           /* GetIconFormat */

/* "more" bits of saver format records. */
#define GXP_SAVEIMAGE_MORE 8u
#define GXP_SAVEANIM_MORE 16u
#define GXP_SAVESAMPLE_MORE 1u
#define GXP_SAVEICON_MORE 1u

/* Calling-convention kinds (PluginInfo.call_kind). */
#define GXP_CALL_NATIVE 0u
#define GXP_CALL_FOREIGN 2u

/* Tags of the RequirePlugin tag list. */
#define GXP_REQTAG_RESULT 1u    /* data: int* receiving the plugin's result word */
#define GXP_REQTAG_USERTAGS 2u  /* data: the caller's user tag list */

struct VMState;
struct PluginApi;
struct PluginInfo;

/* A resolved entry point; cast to the entry's own type before calling. */
typedef void (*GxpEntry)(void);

/* A script command handler: takes the VM, returns the number of results it pushed, or an
 * error code of 1000 or more. */
typedef int (*GxpCommandFn)(struct VMState* L);

/* Library tables handed out by the plugin; every array ends at an entry whose name is
 * null. An entry with a null handler is listed but not registered. */
typedef struct GxpCommandEntry {
    const char* name;
    GxpCommandFn handler;
} GxpCommandEntry;

typedef struct GxpConstantEntry {
    const char* name;
    const char* text; /* a string constant, or null for a number */
    double number;
} GxpConstantEntry;

/* Parallel to the command entries. */
typedef struct GxpHelpEntry {
    const char* text;
    const char* node;
} GxpHelpEntry;

/* One output format of a saver; filled by the Register...Saver entries. */
typedef struct GxpSaverFormat {
    uint32_t flags; /* the "more" bit: another format follows */
    uint32_t format_id;
    const char* name;
} GxpSaverFormat;

/* {u32 tag, 8-byte value}, ended by tag 0. */
typedef struct GxpTagItem {
    uint32_t tag;
    uint32_t pad;
    void* data;
} GxpTagItem;

/* Entry types the host calls. */
typedef int (*GxpInitPluginFn)(struct PluginInfo* info, struct PluginApi* api, const char* path);
typedef void (*GxpClosePluginFn)(void);
typedef uint32_t (*GxpGetExtensionsFn)(uint32_t capability, uint32_t zero);
typedef int (*GxpRequirePluginFn)(struct VMState* L, int version, int revision, uint32_t zero,
                                  GxpTagItem* tags);
typedef int (*GxpGetLibraryCountFn)(void);
typedef void (*GxpSetCurrentLibraryFn)(int index);
typedef const char* (*GxpGetBaseTableFn)(void);
typedef GxpCommandEntry* (*GxpGetCommandsFn)(void);
typedef GxpConstantEntry* (*GxpGetConstantsFn)(void);
typedef GxpHelpEntry* (*GxpGetHelpStringsFn)(void);
typedef int (*GxpPushUpvaluesFn)(struct VMState* L);
typedef int (*GxpInitLibraryFn)(struct VMState* L);
typedef void (*GxpFreeLibraryFn)(struct VMState* L);
typedef int (*GxpRegisterSaverFn)(GxpSaverFormat* format);

typedef struct PluginInfo {
    uint32_t capabilities;      /*   0 plugin */
    int32_t version;            /*   4 plugin */
    int32_t revision;           /*   8 plugin */
    int32_t required_version;   /*  12 host presets 10, plugin may change */
    int32_t required_revision;  /*  16 host presets 0, plugin may change */
    uint32_t pad20;
    const char* name;           /*  24 plugin: display name */
    const char* module_name;    /*  32 plugin: identity, must match the file name */
    const char* author;         /*  40 plugin */
    const char* description;    /*  48 plugin */
    const char* copyright;      /*  56 plugin */
    const char* url;            /*  64 plugin */
    const char* date;           /*  72 plugin */
    const char* settings;       /*  80 plugin */
    const char* help_file;      /*  88 plugin */
    uint32_t call_kind;         /*  96 plugin: GXP_CALL_NATIVE or GXP_CALL_FOREIGN */
    uint32_t pad100;
    void* file_types;           /* 104 host: head of the plugin's file-type list */
    uint32_t display_features;  /* 112 host */
    uint32_t display_pixel_format; /* 116 host */
    uint32_t disabled;          /* 120 host */
    uint32_t pad124;
    void* user_data;            /* 128 host, for the plugin */
    uint32_t display_op_mask;   /* 136 host */
    uint32_t unused140;
    void* audio_handle;         /* 144 host */
    uint32_t audio_buffer_size; /* 152 host */
    uint32_t audio_frequency;   /* 156 host */
    uint32_t display_flags;     /* 160 host */
    uint32_t requester_flags;   /* 164 host */
    uint32_t timer_flags;       /* 168 host */
    uint32_t audio_flags;       /* 172 host */
    uint32_t reqonly_fileadapter;   /* 176 host: require-only masks */
    uint32_t reqonly_diradapter;    /* 180 */
    uint32_t reqonly_image;         /* 184 */
    uint32_t reqonly_anim;          /* 188 */
    uint32_t reqonly_sound;         /* 192 */
    uint32_t reqonly_video;         /* 196 */
    uint32_t reqonly_networkadapter; /* 200 */
    uint32_t reqonly_icon;          /* 204 */
    uint32_t ipc_flags;             /* 208 host */
    uint32_t reqonly_font;          /* 212 */
    uint32_t reqonly_filesysadapter; /* 216 */
    uint32_t ext_flags[32];     /* 220 host: extension word per capability bit index */
    uint32_t on_demand;         /* 348 host: added to a list only because a loader list named it */
    uint32_t library_initialised; /* 352 host */
    uint32_t required;          /* 356 host: RequirePlugin has been called */
    GxpEntry InitPlugin;        /* 360 host */
    GxpEntry ClosePlugin;       /* 368 host */
    /* 376 ... 1792: resolved entries and host-owned saver format lists */
    /* IMAGE */
    GxpEntry IsImage;
    GxpEntry LoadImage;
    GxpEntry GetImage;
    GxpEntry FreeImage;
    GxpEntry TransformImage;
    GxpEntry GetImageFormat;
    /* ANIM */
    GxpEntry OpenAnim;
    GxpEntry LoadFrame;
    GxpEntry FreeFrame;
    GxpEntry GetFrameDelay;
    GxpEntry CloseAnim;
    GxpEntry GetFrame;
    GxpEntry TransformFrame;
    GxpEntry FreeVectorFrame;
    GxpEntry GetAnimFormat;
    /* SOUND */
    GxpEntry OpenStream;
    GxpEntry CloseStream;
    GxpEntry SeekStream;
    GxpEntry StreamSamples;
    GxpEntry GetFormatName;
    /* VECTOR */
    GxpEntry GetPathExtents;
    GxpEntry DrawPath;
    GxpEntry TranslatePath;
    GxpEntry GetCurrentPoint;
    GxpEntry CreateVectorFont;
    GxpEntry FreeVectorFont;
    GxpEntry OpenFont;
    GxpEntry CloseFont;
    /* VIDEO */
    GxpEntry OpenVideo;
    GxpEntry CloseVideo;
    GxpEntry NextPacket;
    GxpEntry FreePacket;
    GxpEntry DecodeVideoFrame;
    GxpEntry DecodeAudioFrame;
    GxpEntry SeekVideo;
    GxpEntry FlushAudio;
    GxpEntry FlushVideo;
    GxpEntry GetVideoFrames;
    GxpEntry GetVideoFormat;
    /* LIBRARY */
    GxpEntry GetBaseTable;
    GxpEntry GetCommands;
    GxpEntry GetConstants;
    GxpEntry InitLibrary;
    GxpEntry FreeLibrary;
    GxpEntry GetLibraryCount;
    GxpEntry SetCurrentLibrary;
    GxpEntry GetHelpStrings;
    GxpEntry PushUpvalues;
    /* CONVERT */
    GxpEntry GetScript;
    GxpEntry FreeScript;
    /* SAVEIMAGE */
    GxpEntry RegisterImageSaver;
    GxpEntry SaveImage;
    struct GxpSaverFormat* image_formats;
    /* SAVEANIM */
    GxpEntry RegisterAnimSaver;
    GxpEntry BeginAnimStream;
    GxpEntry BeginAnimStreamExt;
    GxpEntry WriteAnimFrame;
    GxpEntry FinishAnimStream;
    struct GxpSaverFormat* anim_formats;
    /* SAVESAMPLE */
    GxpEntry RegisterSampleSaver;
    GxpEntry SaveSample;
    struct GxpSaverFormat* sample_formats;
    /* REQUIRE */
    GxpEntry RequirePlugin;
    /* DISPLAYADAPTER */
    GxpEntry HandleEvents;
    GxpEntry WaitEvents;
    GxpEntry ForceEventLoopIteration;
    GxpEntry Sleep;
    GxpEntry VWait;
    GxpEntry DetermineBorderSizes;
    GxpEntry OpenDisplay;
    GxpEntry CloseDisplay;
    GxpEntry ChangeBufferSize;
    GxpEntry ShowHideDisplay;
    GxpEntry SizeMoveDisplay;
    GxpEntry SetDisplayTitle;
    GxpEntry ActivateDisplay;
    GxpEntry SetDisplayAttributes;
    GxpEntry CreatePointer;
    GxpEntry FreePointer;
    GxpEntry SetPointer;
    GxpEntry ShowHidePointer;
    GxpEntry MovePointer;
    GxpEntry GetMousePos;
    GxpEntry GetQualifiers;
    GxpEntry BltBitMap;
    GxpEntry RectFill;
    GxpEntry WritePixel;
    GxpEntry Line;
    GxpEntry GetMonitorInfo;
    GxpEntry FreeMonitorInfo;
    GxpEntry GrabScreenPixels;
    GxpEntry FreeGrabScreenPixels;
    GxpEntry AdapterMainLoop;
    GxpEntry SetPalette;
    GxpEntry SetMenuBar;
    GxpEntry SetMenuAttributes;
    GxpEntry GetMenuAttributes;
    GxpEntry SetTrayIcon;
    GxpEntry OpenPopupMenu;
    GxpEntry BeginDoubleBuffer;
    GxpEntry EndDoubleBuffer;
    GxpEntry Flip;
    GxpEntry Cls;
    GxpEntry AllocVideoBitMap;
    GxpEntry FreeVideoBitMap;
    GxpEntry ReadVideoPixels;
    GxpEntry FreeVideoPixels;
    GxpEntry DoVideoBitMapMethod;
    GxpEntry AllocBitMap;
    GxpEntry FreeBitMap;
    GxpEntry LockBitMap;
    GxpEntry UnLockBitMap;
    GxpEntry GetBitMapAttr;
    /* TIMERADAPTER */
    GxpEntry RegisterTimer;
    GxpEntry FreeTimer;
    /* REQUESTERADAPTER */
    GxpEntry SystemRequest;
    GxpEntry FileRequest;
    GxpEntry PathRequest;
    GxpEntry StringRequest;
    GxpEntry ListRequest;
    GxpEntry FontRequest;
    GxpEntry ColorRequest;
    GxpEntry FreeRequest;
    /* FILEADAPTER */
    GxpEntry FOpen;
    GxpEntry FClose;
    GxpEntry FRead;
    GxpEntry FGetC;
    GxpEntry FWrite;
    GxpEntry FPutC;
    GxpEntry FSeek;
    GxpEntry FFlush;
    GxpEntry FEof;
    GxpEntry FStat;
    GxpEntry Stat;
    /* DIRADAPTER */
    GxpEntry OpenDir;
    GxpEntry CloseDir;
    GxpEntry NextDirEntry;
    GxpEntry RewindDir;
    GxpEntry StatDir;
    /* AUDIOADAPTER */
    GxpEntry OpenAudio;
    GxpEntry CloseAudio;
    GxpEntry AllocAudioChannel;
    GxpEntry FreeAudioChannel;
    GxpEntry SetChannelAttributes;
    /* EXTENSION */
    GxpEntry GetExtensions;
    /* NETWORKADAPTER */
    GxpEntry OpenConnection;
    GxpEntry CloseConnection;
    GxpEntry GetConnectionInfo;
    GxpEntry ReceiveData;
    GxpEntry SendData;
    /* SERIALIZE */
    GxpEntry InitSerializer;
    GxpEntry FreeSerializer;
    GxpEntry SerializeItem;
    GxpEntry DeserializeItem;
    /* ICON */
    GxpEntry LoadIcon;
    GxpEntry GetIconImages;
    GxpEntry FreeIcon;
    GxpEntry GetIconFormat;
    /* SAVEICON */
    GxpEntry RegisterIconSaver;
    GxpEntry SaveIcon;
    struct GxpSaverFormat* icon_formats;
    /* IPCADAPTER */
    GxpEntry CreateIPCPort;
    GxpEntry FreeIPCPort;
    GxpEntry SendIPCMessage;
    /* FONT */
    GxpEntry LoadFont;
    GxpEntry FreeFont;
    GxpEntry MeasureText;
    GxpEntry RenderText;
    GxpEntry GetKerning;
    GxpEntry SetFontScale;
    GxpEntry GetFontFormat;
    /* FILESYSADAPTER */
    GxpEntry ChangeDir;
    GxpEntry GetCurDir;
    GxpEntry MakeDir;
    GxpEntry DeleteFSObj;
    GxpEntry RenameFSObj;
    GxpEntry MoveFSObj;
    GxpEntry SetFSObjAttributes;
} PluginInfo;

#ifdef __cplusplus
#define GXP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define GXP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#define GXP_CHECK_OFFSET(field, off) GXP_STATIC_ASSERT(offsetof(PluginInfo, field) == (off), #field)

GXP_STATIC_ASSERT(sizeof(void*) == 8, "the plugin record is laid out for 64-bit builds");
GXP_STATIC_ASSERT(sizeof(PluginInfo) == 1800, "PluginInfo is 1800 bytes");
GXP_STATIC_ASSERT(sizeof(GxpCommandEntry) == 16, "command entry");
GXP_STATIC_ASSERT(sizeof(GxpConstantEntry) == 24, "constant entry");
GXP_STATIC_ASSERT(sizeof(GxpHelpEntry) == 16, "help entry");
GXP_STATIC_ASSERT(sizeof(GxpSaverFormat) == 16, "saver format record");
GXP_STATIC_ASSERT(sizeof(GxpTagItem) == 16, "tag item");
GXP_CHECK_OFFSET(capabilities, 0);
GXP_CHECK_OFFSET(version, 4);
GXP_CHECK_OFFSET(revision, 8);
GXP_CHECK_OFFSET(required_version, 12);
GXP_CHECK_OFFSET(required_revision, 16);
GXP_CHECK_OFFSET(name, 24);
GXP_CHECK_OFFSET(module_name, 32);
GXP_CHECK_OFFSET(author, 40);
GXP_CHECK_OFFSET(description, 48);
GXP_CHECK_OFFSET(copyright, 56);
GXP_CHECK_OFFSET(url, 64);
GXP_CHECK_OFFSET(date, 72);
GXP_CHECK_OFFSET(settings, 80);
GXP_CHECK_OFFSET(help_file, 88);
GXP_CHECK_OFFSET(call_kind, 96);
GXP_CHECK_OFFSET(file_types, 104);
GXP_CHECK_OFFSET(display_features, 112);
GXP_CHECK_OFFSET(display_pixel_format, 116);
GXP_CHECK_OFFSET(disabled, 120);
GXP_CHECK_OFFSET(user_data, 128);
GXP_CHECK_OFFSET(display_op_mask, 136);
GXP_CHECK_OFFSET(audio_handle, 144);
GXP_CHECK_OFFSET(audio_buffer_size, 152);
GXP_CHECK_OFFSET(audio_frequency, 156);
GXP_CHECK_OFFSET(display_flags, 160);
GXP_CHECK_OFFSET(requester_flags, 164);
GXP_CHECK_OFFSET(timer_flags, 168);
GXP_CHECK_OFFSET(audio_flags, 172);
GXP_CHECK_OFFSET(reqonly_fileadapter, 176);
GXP_CHECK_OFFSET(reqonly_diradapter, 180);
GXP_CHECK_OFFSET(reqonly_image, 184);
GXP_CHECK_OFFSET(reqonly_anim, 188);
GXP_CHECK_OFFSET(reqonly_sound, 192);
GXP_CHECK_OFFSET(reqonly_video, 196);
GXP_CHECK_OFFSET(reqonly_networkadapter, 200);
GXP_CHECK_OFFSET(reqonly_icon, 204);
GXP_CHECK_OFFSET(ipc_flags, 208);
GXP_CHECK_OFFSET(reqonly_font, 212);
GXP_CHECK_OFFSET(reqonly_filesysadapter, 216);
GXP_CHECK_OFFSET(ext_flags, 220);
GXP_CHECK_OFFSET(on_demand, 348);
GXP_CHECK_OFFSET(library_initialised, 352);
GXP_CHECK_OFFSET(required, 356);
GXP_CHECK_OFFSET(InitPlugin, 360);
GXP_CHECK_OFFSET(ClosePlugin, 368);
GXP_CHECK_OFFSET(IsImage, 376);
GXP_CHECK_OFFSET(LoadImage, 384);
GXP_CHECK_OFFSET(GetImage, 392);
GXP_CHECK_OFFSET(FreeImage, 400);
GXP_CHECK_OFFSET(TransformImage, 408);
GXP_CHECK_OFFSET(GetImageFormat, 416);
GXP_CHECK_OFFSET(OpenAnim, 424);
GXP_CHECK_OFFSET(LoadFrame, 432);
GXP_CHECK_OFFSET(FreeFrame, 440);
GXP_CHECK_OFFSET(GetFrameDelay, 448);
GXP_CHECK_OFFSET(CloseAnim, 456);
GXP_CHECK_OFFSET(GetFrame, 464);
GXP_CHECK_OFFSET(TransformFrame, 472);
GXP_CHECK_OFFSET(FreeVectorFrame, 480);
GXP_CHECK_OFFSET(GetAnimFormat, 488);
GXP_CHECK_OFFSET(OpenStream, 496);
GXP_CHECK_OFFSET(CloseStream, 504);
GXP_CHECK_OFFSET(SeekStream, 512);
GXP_CHECK_OFFSET(StreamSamples, 520);
GXP_CHECK_OFFSET(GetFormatName, 528);
GXP_CHECK_OFFSET(GetPathExtents, 536);
GXP_CHECK_OFFSET(DrawPath, 544);
GXP_CHECK_OFFSET(TranslatePath, 552);
GXP_CHECK_OFFSET(GetCurrentPoint, 560);
GXP_CHECK_OFFSET(CreateVectorFont, 568);
GXP_CHECK_OFFSET(FreeVectorFont, 576);
GXP_CHECK_OFFSET(OpenFont, 584);
GXP_CHECK_OFFSET(CloseFont, 592);
GXP_CHECK_OFFSET(OpenVideo, 600);
GXP_CHECK_OFFSET(CloseVideo, 608);
GXP_CHECK_OFFSET(NextPacket, 616);
GXP_CHECK_OFFSET(FreePacket, 624);
GXP_CHECK_OFFSET(DecodeVideoFrame, 632);
GXP_CHECK_OFFSET(DecodeAudioFrame, 640);
GXP_CHECK_OFFSET(SeekVideo, 648);
GXP_CHECK_OFFSET(FlushAudio, 656);
GXP_CHECK_OFFSET(FlushVideo, 664);
GXP_CHECK_OFFSET(GetVideoFrames, 672);
GXP_CHECK_OFFSET(GetVideoFormat, 680);
GXP_CHECK_OFFSET(GetBaseTable, 688);
GXP_CHECK_OFFSET(GetCommands, 696);
GXP_CHECK_OFFSET(GetConstants, 704);
GXP_CHECK_OFFSET(InitLibrary, 712);
GXP_CHECK_OFFSET(FreeLibrary, 720);
GXP_CHECK_OFFSET(GetLibraryCount, 728);
GXP_CHECK_OFFSET(SetCurrentLibrary, 736);
GXP_CHECK_OFFSET(GetHelpStrings, 744);
GXP_CHECK_OFFSET(PushUpvalues, 752);
GXP_CHECK_OFFSET(GetScript, 760);
GXP_CHECK_OFFSET(FreeScript, 768);
GXP_CHECK_OFFSET(RegisterImageSaver, 776);
GXP_CHECK_OFFSET(SaveImage, 784);
GXP_CHECK_OFFSET(image_formats, 792);
GXP_CHECK_OFFSET(RegisterAnimSaver, 800);
GXP_CHECK_OFFSET(BeginAnimStream, 808);
GXP_CHECK_OFFSET(BeginAnimStreamExt, 816);
GXP_CHECK_OFFSET(WriteAnimFrame, 824);
GXP_CHECK_OFFSET(FinishAnimStream, 832);
GXP_CHECK_OFFSET(anim_formats, 840);
GXP_CHECK_OFFSET(RegisterSampleSaver, 848);
GXP_CHECK_OFFSET(SaveSample, 856);
GXP_CHECK_OFFSET(sample_formats, 864);
GXP_CHECK_OFFSET(RequirePlugin, 872);
GXP_CHECK_OFFSET(HandleEvents, 880);
GXP_CHECK_OFFSET(WaitEvents, 888);
GXP_CHECK_OFFSET(ForceEventLoopIteration, 896);
GXP_CHECK_OFFSET(Sleep, 904);
GXP_CHECK_OFFSET(VWait, 912);
GXP_CHECK_OFFSET(DetermineBorderSizes, 920);
GXP_CHECK_OFFSET(OpenDisplay, 928);
GXP_CHECK_OFFSET(CloseDisplay, 936);
GXP_CHECK_OFFSET(ChangeBufferSize, 944);
GXP_CHECK_OFFSET(ShowHideDisplay, 952);
GXP_CHECK_OFFSET(SizeMoveDisplay, 960);
GXP_CHECK_OFFSET(SetDisplayTitle, 968);
GXP_CHECK_OFFSET(ActivateDisplay, 976);
GXP_CHECK_OFFSET(SetDisplayAttributes, 984);
GXP_CHECK_OFFSET(CreatePointer, 992);
GXP_CHECK_OFFSET(FreePointer, 1000);
GXP_CHECK_OFFSET(SetPointer, 1008);
GXP_CHECK_OFFSET(ShowHidePointer, 1016);
GXP_CHECK_OFFSET(MovePointer, 1024);
GXP_CHECK_OFFSET(GetMousePos, 1032);
GXP_CHECK_OFFSET(GetQualifiers, 1040);
GXP_CHECK_OFFSET(BltBitMap, 1048);
GXP_CHECK_OFFSET(RectFill, 1056);
GXP_CHECK_OFFSET(WritePixel, 1064);
GXP_CHECK_OFFSET(Line, 1072);
GXP_CHECK_OFFSET(GetMonitorInfo, 1080);
GXP_CHECK_OFFSET(FreeMonitorInfo, 1088);
GXP_CHECK_OFFSET(GrabScreenPixels, 1096);
GXP_CHECK_OFFSET(FreeGrabScreenPixels, 1104);
GXP_CHECK_OFFSET(AdapterMainLoop, 1112);
GXP_CHECK_OFFSET(SetPalette, 1120);
GXP_CHECK_OFFSET(SetMenuBar, 1128);
GXP_CHECK_OFFSET(SetMenuAttributes, 1136);
GXP_CHECK_OFFSET(GetMenuAttributes, 1144);
GXP_CHECK_OFFSET(SetTrayIcon, 1152);
GXP_CHECK_OFFSET(OpenPopupMenu, 1160);
GXP_CHECK_OFFSET(BeginDoubleBuffer, 1168);
GXP_CHECK_OFFSET(EndDoubleBuffer, 1176);
GXP_CHECK_OFFSET(Flip, 1184);
GXP_CHECK_OFFSET(Cls, 1192);
GXP_CHECK_OFFSET(AllocVideoBitMap, 1200);
GXP_CHECK_OFFSET(FreeVideoBitMap, 1208);
GXP_CHECK_OFFSET(ReadVideoPixels, 1216);
GXP_CHECK_OFFSET(FreeVideoPixels, 1224);
GXP_CHECK_OFFSET(DoVideoBitMapMethod, 1232);
GXP_CHECK_OFFSET(AllocBitMap, 1240);
GXP_CHECK_OFFSET(FreeBitMap, 1248);
GXP_CHECK_OFFSET(LockBitMap, 1256);
GXP_CHECK_OFFSET(UnLockBitMap, 1264);
GXP_CHECK_OFFSET(GetBitMapAttr, 1272);
GXP_CHECK_OFFSET(RegisterTimer, 1280);
GXP_CHECK_OFFSET(FreeTimer, 1288);
GXP_CHECK_OFFSET(SystemRequest, 1296);
GXP_CHECK_OFFSET(FileRequest, 1304);
GXP_CHECK_OFFSET(PathRequest, 1312);
GXP_CHECK_OFFSET(StringRequest, 1320);
GXP_CHECK_OFFSET(ListRequest, 1328);
GXP_CHECK_OFFSET(FontRequest, 1336);
GXP_CHECK_OFFSET(ColorRequest, 1344);
GXP_CHECK_OFFSET(FreeRequest, 1352);
GXP_CHECK_OFFSET(FOpen, 1360);
GXP_CHECK_OFFSET(FClose, 1368);
GXP_CHECK_OFFSET(FRead, 1376);
GXP_CHECK_OFFSET(FGetC, 1384);
GXP_CHECK_OFFSET(FWrite, 1392);
GXP_CHECK_OFFSET(FPutC, 1400);
GXP_CHECK_OFFSET(FSeek, 1408);
GXP_CHECK_OFFSET(FFlush, 1416);
GXP_CHECK_OFFSET(FEof, 1424);
GXP_CHECK_OFFSET(FStat, 1432);
GXP_CHECK_OFFSET(Stat, 1440);
GXP_CHECK_OFFSET(OpenDir, 1448);
GXP_CHECK_OFFSET(CloseDir, 1456);
GXP_CHECK_OFFSET(NextDirEntry, 1464);
GXP_CHECK_OFFSET(RewindDir, 1472);
GXP_CHECK_OFFSET(StatDir, 1480);
GXP_CHECK_OFFSET(OpenAudio, 1488);
GXP_CHECK_OFFSET(CloseAudio, 1496);
GXP_CHECK_OFFSET(AllocAudioChannel, 1504);
GXP_CHECK_OFFSET(FreeAudioChannel, 1512);
GXP_CHECK_OFFSET(SetChannelAttributes, 1520);
GXP_CHECK_OFFSET(GetExtensions, 1528);
GXP_CHECK_OFFSET(OpenConnection, 1536);
GXP_CHECK_OFFSET(CloseConnection, 1544);
GXP_CHECK_OFFSET(GetConnectionInfo, 1552);
GXP_CHECK_OFFSET(ReceiveData, 1560);
GXP_CHECK_OFFSET(SendData, 1568);
GXP_CHECK_OFFSET(InitSerializer, 1576);
GXP_CHECK_OFFSET(FreeSerializer, 1584);
GXP_CHECK_OFFSET(SerializeItem, 1592);
GXP_CHECK_OFFSET(DeserializeItem, 1600);
GXP_CHECK_OFFSET(LoadIcon, 1608);
GXP_CHECK_OFFSET(GetIconImages, 1616);
GXP_CHECK_OFFSET(FreeIcon, 1624);
GXP_CHECK_OFFSET(GetIconFormat, 1632);
GXP_CHECK_OFFSET(RegisterIconSaver, 1640);
GXP_CHECK_OFFSET(SaveIcon, 1648);
GXP_CHECK_OFFSET(icon_formats, 1656);
GXP_CHECK_OFFSET(CreateIPCPort, 1664);
GXP_CHECK_OFFSET(FreeIPCPort, 1672);
GXP_CHECK_OFFSET(SendIPCMessage, 1680);
GXP_CHECK_OFFSET(LoadFont, 1688);
GXP_CHECK_OFFSET(FreeFont, 1696);
GXP_CHECK_OFFSET(MeasureText, 1704);
GXP_CHECK_OFFSET(RenderText, 1712);
GXP_CHECK_OFFSET(GetKerning, 1720);
GXP_CHECK_OFFSET(SetFontScale, 1728);
GXP_CHECK_OFFSET(GetFontFormat, 1736);
GXP_CHECK_OFFSET(ChangeDir, 1744);
GXP_CHECK_OFFSET(GetCurDir, 1752);
GXP_CHECK_OFFSET(MakeDir, 1760);
GXP_CHECK_OFFSET(DeleteFSObj, 1768);
GXP_CHECK_OFFSET(RenameFSObj, 1776);
GXP_CHECK_OFFSET(MoveFSObj, 1784);
GXP_CHECK_OFFSET(SetFSObjAttributes, 1792);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GX_PLUGINS_PLUGIN_INFO_H */
