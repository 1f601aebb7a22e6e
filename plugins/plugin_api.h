/* PluginApi: the service table handed to every plugin's InitPlugin entry.
 *
 * This header is the binary contract with separately compiled plugins and is plain C.
 * Position order in PluginApi and slot order inside every sub-table are fixed: a slot
 * is never moved or removed, new services are only appended. Every slot is one
 * pointer wide (8 bytes on the 64-bit build).
 *
 * Conventions:
 *  - tag lists are PluginTagItem arrays ended by tag 0; unknown tags are ignored;
 *  - strings are in the run's text encoding (UTF-8 unless the run is in ISO-8859-1 mode);
 *  - memory a service hands out is freed with the free slot of the same sub-table.
 *
 * Slots typed PluginApiFn point to third-party functions (FreeType, zlib, libjpeg) with
 * their own library prototypes: cast to the library's prototype before calling.
 */
#ifndef GX_PLUGINS_PLUGIN_API_H
#define GX_PLUGINS_PLUGIN_API_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLUGIN_API_VERSION 10

typedef void (*PluginApiFn)(void);

/* Opaque host records (plugins only pass their pointers back). */
struct VMState;
struct VfsStream;
struct VfsLock;
struct PluginInfo;
struct VirtualFile;
struct UserTagList;
struct Catalog;
struct VMBuffer; /* the VM's string builder; plugins reserve its size from the VM headers */

typedef int (*PluginCFunction)(struct VMState* L);

/* {u32 tag, 4 bytes padding, 8-byte value}, ended by tag 0. */
typedef struct PluginTagItem {
    uint32_t tag;
    uint32_t pad;
    int64_t value;
} PluginTagItem;

/* Broken-down time, 56 bytes. */
typedef struct PluginTm {
    uint64_t size; /* 56 */
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
    int32_t reserved1;  /* 0 */
    uint64_t reserved2; /* 0 */
} PluginTm;

#define PLUGIN_STAT_DIRECTORY 0x20000u
#define PLUGIN_STAT_READABLE 1u
#define PLUGIN_STAT_WRITABLE 2u
#define PLUGIN_STAT_EXECUTABLE 8u

/* Stat record, 48 bytes; the first 8 bytes are left untouched. */
typedef struct PluginStat {
    uint8_t untouched[8];
    uint32_t flags;
    uint32_t pad;
    int64_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
} PluginStat;

/* Examine record (at least 28 bytes); the first 8 bytes are left untouched. */
typedef struct PluginExamine {
    uint8_t untouched[8];
    const char* name; /* set by examine-next, null from examine */
    uint32_t is_directory;
    uint32_t size; /* low 32 bits */
    uint32_t protection;
    uint32_t pad;
} PluginExamine;

/* Date record {second, minute, hour, day, month (0 = January), year}. */
typedef struct PluginDate {
    int32_t second, minute, hour, day, month, year;
} PluginDate;

/* File information filled by the two stat services of DosApi (the adapter file record). */
typedef struct PluginFileInfo {
    int32_t type; /* 1 directory, 0 file */
    int32_t pad;
    int64_t size;
    uint32_t protection; /* FILEATTR_ bits */
    PluginDate modification, access, creation;
    uint32_t pad2;
    char* path;    /* static buffer, or a copy to free with api_free (flag 2) */
    char* comment; /* likewise, or null */
    int32_t link_mode;
    int32_t pad3;
    const char* link_path;
} PluginFileInfo;

/* Description for api_define_virtual_file: the data is copied. */
typedef struct PluginVirtualFileDesc {
    const void* data;
    int64_t size;
} PluginVirtualFileDesc;

/* Record filled by api_linked_file_info for a linked chunk name. */
typedef struct PluginLinkedFileInfo {
    int64_t offset;
    int64_t size;
} PluginLinkedFileInfo;

typedef struct PluginTimeValue {
    uint32_t seconds;
    uint32_t microseconds;
} PluginTimeValue;

/* Script position record of api_script_position. */
typedef struct PluginScriptPosition {
    int32_t line;
    int32_t pad;
    const char* function; /* "----" when none */
    const char* script;
} PluginScriptPosition;

/* Description for api_memory_file_name. */
typedef struct PluginMemoryFileDesc {
    const char* container; /* container path, or null */
    const void* data;      /* data pointer, or null */
    const char* extension;
    int64_t offset;
    int64_t size;
} PluginMemoryFileDesc;

/* Hook node made by hook_register (48 bytes). */
struct PluginHook;
typedef int (*PluginHookDispatch)(struct PluginHook* hook, struct VMState* L, PluginCFunction fn, void* user);
typedef void (*PluginHookNotify)(struct PluginHook* hook, struct VMState* L, int status, void* user);
typedef struct PluginHook {
    struct PluginHook* next;
    PluginHookDispatch dispatch;
    PluginHookNotify notify;
    void* functions; /* host-owned list of intercepted native functions */
    uint32_t disabled;
    uint32_t pad;
    void* user_data;
} PluginHook;

/* Plugin list entry of api_list_plugins (16 bytes, all entries in one array). */
typedef struct PluginListEntry {
    struct PluginListEntry* next;
    struct PluginInfo* info;
} PluginListEntry;

/* File types a plugin declares: a list per plugin (PluginInfo.file_types), appended at
 * the end; the strings live in the same allocation as the entry. */
#define FILETYPE_IMAGE 0
#define FILETYPE_ANIM 1
#define FILETYPE_SOUND 2
#define FILETYPE_VIDEO 3
#define FILETYPE_ICON 4
#define FILETYPE_FONT 5
#define FILETYPEFLAGS_SAVE 1u
#define FILETYPEFLAGS_ALPHA 2u
#define FILETYPEFLAGS_QUALITY 4u
#define FILETYPEFLAGS_FPS 8u
typedef struct PluginFileType {
    struct PluginFileType* next;
    uint32_t type;
    uint32_t pad;
    const char* name;
    const char* mime_type; /* may be null */
    const char* extensions;
    int32_t format_id;     /* stored only with FILETYPEFLAGS_SAVE */
    uint32_t flags;
} PluginFileType;

/* Sample data record of api_sample_data. */
typedef struct PluginSampleData {
    void* data;
    uint32_t size;
    uint32_t frames;
    uint32_t channels;
    uint32_t bits;
    uint32_t frequency;
    uint32_t flags;
} PluginSampleData;

/* Object identifier {i32 number, pointer}. */
typedef struct PluginObjectId {
    int32_t number;
    int32_t pad;
    void* pointer;
} PluginObjectId;

/* Icon images exchanged with plugins (48 bytes in the list form): pixels are ARGB words,
 * or one palette index a byte when a palette is given; rows have no padding. Flags: 1 the
 * standard image, 2 a selected look (of the image before it in a list), 4 fully opaque,
 * 8 the record owns its palette. Lists from the host are freed with icon_image_list_free,
 * single records (icon_render_scaled) with icon_image_free: pixels, the palette when
 * flag 8 is set, and the record. */
typedef struct PluginIconImage {
    struct PluginIconImage* next;
    void* pixels;
    int32_t width, height;
    uint32_t flags;
    uint32_t pad;
    uint32_t* palette; /* 256 entries, or null */
    int32_t transparent_pen; /* -1 none */
    int32_t depth;           /* 32, or 1 to 8 with a palette */
} PluginIconImage;

/* A single icon image: the fields of PluginIconImage without next (40 bytes). */
typedef struct PluginIconPicture {
    void* pixels;
    int32_t width, height;
    uint32_t flags;
    uint32_t pad;
    uint32_t* palette;
    int32_t transparent_pen;
    int32_t depth;
} PluginIconPicture;

#define PLUGINICON_STANDARD 1u
#define PLUGINICON_SELECTED 2u
#define PLUGINICON_OPAQUE 4u
#define PLUGINICON_OWNS_PALETTE 8u

/* One entry of a file requester's filter list (32 bytes), handed to a requester adapter
 * as tag 5 of its FileRequest entry: the list is the caller's and lives for the call. */
typedef struct PluginFileFilter {
    struct PluginFileFilter* next;
    const char* description;
    const char* pattern;
    uint32_t flags; /* PLUGINFILTER_HIDE: the shown text leaves the pattern out */
    uint32_t pad;
} PluginFileFilter;

#define PLUGINFILTER_HIDE 1u

/* The properties of an icon (64 bytes): icon loaders fill it, icon savers read it. */
typedef struct PluginIconProperties {
    int32_t type;
    int32_t view_mode;
    int32_t icon_x, icon_y;
    int32_t drawer_x, drawer_y, drawer_width, drawer_height;
    int32_t stack_size;
    int32_t pad;
    char* default_tool;
    char** tool_types; /* null-ended, or null */
    int32_t flags;     /* bit 0: view all */
    int32_t pad2;
} PluginIconProperties;

/* The id argument of a creating command; nil_given is set when Nil asked for an
 * automatic id. */
typedef struct PluginNewObjectId {
    int32_t number;
    int32_t nil_given;
} PluginNewObjectId;

/* ---- 1: standard library ---- */
typedef struct CrtApi {
    void* (*malloc_)(size_t size);                                      /* 0 */
    void* (*calloc_)(size_t count, size_t size);                        /* 1 */
    void* (*realloc_)(void* block, size_t size);                        /* 2 */
    void (*free_)(void* block);                                         /* 3 */
    char* (*strdup_)(const char* s);                                    /* 4 */
    FILE* (*fopen_utf8)(const char* name, const char* mode);            /* 5 */
    int (*fclose_)(FILE* f);                                            /* 6 */
    int (*fseek_)(FILE* f, int64_t offset, int whence);                 /* 7 */
    int64_t (*ftell_)(FILE* f);                                         /* 8 */
    size_t (*fread_)(void* buffer, size_t size, size_t count, FILE* f); /* 9 */
    size_t (*fwrite_)(const void* buffer, size_t size, size_t count, FILE* f); /* 10 */
    int (*fgetc_)(FILE* f);                                             /* 11 */
    int (*fputc_)(int c, FILE* f);                                      /* 12 */
    int (*ferror_)(FILE* f);                                            /* 13 */
    int (*feof_)(FILE* f);                                              /* 14 */
    int (*vfprintf_)(FILE* f, const char* format, va_list args);        /* 15 */
    int (*vsnprintf_)(char* buffer, size_t size, const char* format, va_list args); /* 16 */
    int (*vprintf_)(const char* format, va_list args);                  /* 17 */
    void (*qsort_)(void* base, size_t count, size_t size, int (*cmp)(const void*, const void*)); /* 18 */
    int (*vsscanf_)(const char* s, const char* format, va_list args);   /* 19: not provided */
    double (*strtod_)(const char* s, char** end);                       /* 20 */
    long (*strtol_)(const char* s, char** end, int base);               /* 21 */
    unsigned long (*strtoul_)(const char* s, char** end, int base);     /* 22 */
    int (*stricmp_)(const char* a, const char* b);                      /* 23 */
    int (*strnicmp_)(const char* a, const char* b, size_t n);           /* 24 */
    int (*tolower_)(int c);                                             /* 25 */
    int (*toupper_)(int c);                                             /* 26 */
    char* (*strlwr_)(char* s);                                          /* 27 */
    char* (*strupr_)(char* s);                                          /* 28 */
    int (*gettimeofday_)(void* tv, void* tz);                           /* 29: not provided */
    int64_t (*time_)(int64_t* out);                                     /* 30 */
    int (*fast_round)(double value);                                    /* 31 */
    PluginTm* (*localtime_)(const int64_t* t);                          /* 32 */
    PluginTm* (*gmtime_)(const int64_t* t);                             /* 33 */
    char* (*asctime_)(const PluginTm* tm);                              /* 34 */
    char* (*ctime_)(const int64_t* t);                                  /* 35 */
    int64_t (*mktime_)(PluginTm* tm);                                   /* 36 */
    size_t (*strftime_)(char* buffer, size_t size, const char* format, const PluginTm* tm); /* 37 */
    long (*clock_)(void);                                               /* 38 */
    double (*difftime_)(int64_t t1, int64_t t0, double* out);           /* 39 */
    void (*clearerr_)(FILE* f);                                         /* 40 */
    int (*fileno_)(FILE* f);                                            /* 41 */
    int (*fflush_)(FILE* f);                                            /* 42 */
    int (*fstat_)(int fd, PluginStat* out);                             /* 43 */
    int (*stat_)(const char* path, PluginStat* out);                    /* 44 */
    PluginApiFn null45;                                                 /* 45 */
    int (*ungetc_)(int c, FILE* f);                                     /* 46 */
    int (*rename_)(const char* from, const char* to);                   /* 47 */
    int (*remove_)(const char* path);                                   /* 48 */
    int (*get_errno)(void);                                             /* 49 */
    void (*set_errno)(int value);                                       /* 50 */
    char* (*strerror_)(int code);                                       /* 51 */
    FILE* (*stdin_)(void);                                              /* 52 */
    FILE* (*stdout_)(void);                                             /* 53 */
    FILE* (*stderr_)(void);                                             /* 54 */
    int* (*errno_address)(void);                                        /* 55 */
    int (*fputs_)(const char* s, FILE* f);                              /* 56 */
    char* (*fgets_)(char* buffer, int size, FILE* f);                   /* 57 */
    void (*format_double)(double value, char* buffer64);                /* 58 */
} CrtApi;

/* ---- 2: system services ---- */
/* The input a plugin posts (api_post_input_event, post_input_event). type 0 quit;
 * 1 call `handle` as int (*)(struct VMState*, void* user) on the script thread with
 * `pointer` as user; 3 mouse (value 0 x, 1 y, 2 button: 1 left, 2 right, 3 middle,
 * else motion; 3 pressed); 4 key (0 code, 1 pressed, 2 qualifiers); 5 close request;
 * 6 size (0 width, 1 height); 7 moved (0 x, 1 y); 8 shown (0 non-zero) or hidden;
 * 9 active (0 non-zero) or inactive; 10 character (0); 11 files dropped (0 x, 1 y,
 * pointer the names, each NUL-ended, an empty name last; ownership passes: a block
 * from api_alloc); 12 raw key (0 code, 1 pressed); 13 wheel (1 delta, positive up);
 * 14 menu item (pointer the item, 2 bit 1 selected); 15 a message for the port
 * (pointer the bytes, 0 the length); 16 tray icon clicked; 34 and up an event of a
 * registered type with `pointer` as its data. `handle` names the display: its window
 * (an adapter display: the adapter's handle). */
typedef struct PluginInputEvent {
    int32_t type;
    int32_t reserved;
    void* handle;
    int32_t value[4];
    void* pointer;
} PluginInputEvent;

/* A display adapter's input (display_post_event, with the hook as display): kind 0
 * pointer moved (value 0 x, 1 y), 1 to 3 left, right, middle button (0 x, 1 y,
 * 2 state), 4 wheel (2 non-zero down), 5 key (0 key, 1 down, 2 qualifiers),
 * 6 character (0), 7 file drop (0 x, 1 y, pointer the names as above), 8 raw key
 * (0 key, 1 down). */
typedef struct PluginDisplayEvent {
    int32_t kind;
    int32_t value[3];
    void* pointer;
} PluginDisplayEvent;

typedef int (*PluginCallbackFn)(void* data, void* user);
typedef struct SysApi {
    int (*api_get_internal)(PluginTagItem* tags);                                    /* 0 */
    int (*register_user_error)(const char* text);                                    /* 1 */
    void (*set_error_arg_string)(const char* s);                                     /* 2 */
    void (*set_error_arg_number)(int n);                                             /* 3 */
    void (*error_message_for_code)(int code, char* buffer, size_t size);             /* 4 */
    void (*os_get_time)(PluginTimeValue* out);                                       /* 5 */
    void (*time_sub)(PluginTimeValue* a, const PluginTimeValue* b);                  /* 6 */
    void (*time_add)(PluginTimeValue* a, const PluginTimeValue* b);                  /* 7 */
    int (*time_cmp)(const PluginTimeValue* a, const PluginTimeValue* b);             /* 8 */
    void (*os_sleep)(int milliseconds);                                              /* 9 */
    void (*time_date_string)(char* buffer256);                                       /* 10 */
    void* (*api_alloc)(size_t size, uint32_t flags);                                 /* 11 */
    void (*api_free)(void* block);                                                   /* 12 */
    void* (*api_add_callback)(int kind, void* function, void* user);                 /* 13 */
    int (*api_register_event)(const char* name, void* callback);                     /* 14 */
    int (*api_post_input_event)(void* event);                                        /* 15 */
    int (*display_post_event)(void* display, void* event);                           /* 16 */
    int (*api_register_object_type)(void* reserved, const char* name, void* list_head, void* callback); /* 17 */
    void (*api_free_object_data)(struct VMState* L, void* object);                   /* 18 */
    int (*api_register_file_type)(struct PluginInfo* info, int type, const char* name, const char* mime,
                                  const char* extensions, int format_id, uint32_t flags); /* 19 */
    int (*api_process_events)(struct VMState* L, uint32_t flags);                    /* 20 */
    PluginHook* (*hook_register)(void* r1, void* r2, PluginHookDispatch dispatch, PluginHookNotify notify,
                                 void* user);                                        /* 21 */
    void (*hook_unregister)(PluginHook* hook);                                       /* 22 */
    int (*hook_add_function)(PluginHook* hook, PluginCFunction fn);                  /* 23 */
    void (*hook_set_notify)(PluginHook* hook, PluginHookNotify notify);              /* 24 */
    PluginHookNotify (*hook_get_notify)(PluginHook* hook);                           /* 25 */
    void (*hook_set_disabled)(PluginHook* hook, int disabled);                       /* 26 */
    int (*post_input_event)(void* event);                                            /* 27 */
    int (*api_pump_events)(struct VMState* L, uint32_t flags, int* out);             /* 28 */
    int (*api_wait_events)(struct VMState* L, int argument);                         /* 29 */
    void* (*os_lock_new)(void);                                                      /* 30 */
    void (*os_lock_free)(void* lock);                                                /* 31 */
    void (*os_lock_enter)(void* lock);                                               /* 32 */
    void (*os_lock_leave)(void* lock);                                               /* 33 */
    void (*disable_system_callback)(void* node, int flag);                           /* 34 */
    void (*remove_system_callback)(void* node);                                      /* 35 */
    int (*api_register_event2)(const char* name, uint32_t flags, void* callbacks);   /* 36 */
    void (*os_debug_print)(const char* format, va_list args);                        /* 37 */
    int (*timer_adapter_fire)(struct VMState* L, void* timer);                       /* 38 */
    int (*set_timer_adapter)(struct PluginInfo* info, uint32_t flags);               /* 39 */
    void (*date_now_record)(void* out);                                              /* 40 */
    char* (*text_convert_dup)(const char* text, int from, int to);                   /* 41 */
    void (*api_free2)(void* block);                                                  /* 42 */
    int (*plugin_list_add)(struct PluginInfo* info, uint32_t capability);            /* 43 */
    void (*plugin_list_remove)(struct PluginInfo* info, uint32_t capability);        /* 44 */
    int (*plugin_set_ext_flag)(struct PluginInfo* info, uint32_t capability, uint32_t value); /* 45 */
    int (*api_post_event)(int type, void* data);                                     /* 46 */
    int (*api_script_position)(struct VMState* L, PluginScriptPosition* out);        /* 47 */
    int (*api_find_event_type)(const char* name, int* out);                          /* 48 */
    int (*api_unicode_mode)(PluginTagItem* tags);                                    /* 49 */
    int (*api_call_error_handler)(struct VMState* L, int code);                      /* 50 */
    int (*api_strcmp_mode)(const char* a, const char* b, uint32_t flags);            /* 51 */
    int (*api_random_bytes)(void* buffer, size_t length);                            /* 52 */
    int (*api_system_folder)(int folder, char* buffer, size_t size);                 /* 53 */
    int (*api_object_exists)(int type, PluginObjectId* id);                          /* 54 */
    void (*event_type_unregister)(int type);                                         /* 55 */
    int (*set_ipc_adapter)(struct PluginInfo* plugin, uint32_t flags);              /* 56 */
} SysApi;

/* ---- 3: file services ---- */
typedef struct DosApi {
    struct VfsStream* (*api_fopen)(const char* name, uint32_t mode);                 /* 0 */
    int (*vfs_close)(struct VfsStream* s);                                           /* 1 */
    int64_t (*api_fseek)(struct VfsStream* s, int64_t position, int mode);           /* 2 */
    size_t (*vfs_read)(struct VfsStream* s, void* buffer, size_t count);             /* 3 */
    size_t (*vfs_write)(struct VfsStream* s, const void* buffer, size_t count);      /* 4 */
    int (*vfs_getc)(struct VfsStream* s);                                            /* 5 */
    int (*vfs_putc)(struct VfsStream* s, int byte);                                  /* 6 */
    int (*vfs_eof)(struct VfsStream* s);                                             /* 7 */
    int (*os_delete_file)(const char* path);                                         /* 8 */
    struct VfsLock* (*api_lock)(const char* name, uint32_t mode);                    /* 9 */
    void (*vfs_unlock)(struct VfsLock* lock);                                        /* 10 */
    int (*vfs_name_from_lock)(struct VfsLock* lock, char* out, size_t size);         /* 11 */
    int (*api_examine)(struct VfsLock* lock, PluginExamine* out);                    /* 12 */
    int (*vfs_dir_handle)(struct VfsLock* lock, void** out);                         /* 13 */
    void (*noop)(void);                                                              /* 14 */
    int (*api_examine_next)(struct VfsLock* lock, void* reserved, PluginExamine* out); /* 15 */
    int (*os_create_directory)(const char* path);                                    /* 16 */
    int (*os_rename)(const char* from, const char* to);                              /* 17 */
    int (*api_current_dir)(char* buffer, size_t size);                               /* 18 */
    int (*api_temp_file_name)(char* buffer1024);                                     /* 19 */
    int (*path_add_part)(char* path, const char* part, size_t size);                 /* 20 */
    const char* (*path_file_part)(const char* path);                                 /* 21 */
    const char* (*vfs_file_part)(const char* path);                                  /* 22 */
    int (*api_parse_linked_name)(const char* name, char* container, size_t size, int64_t* offset,
                                 int64_t* length);                                   /* 23 */
    int (*api_stat_name)(const char* name, uint32_t flags, PluginFileInfo* out);     /* 24 */
    int64_t (*vfs_seek)(struct VfsStream* s, int64_t offset, int mode);              /* 25 */
    uint32_t (*vfs_stream_flags)(struct VfsStream* s);                               /* 26 */
    int (*api_stat_stream)(struct VfsStream* s, uint32_t flags, PluginFileInfo* out); /* 27 */
    int (*api_link_file_data)(const char* destination, const void* source, int64_t offset, int64_t size,
                              uint32_t flags);                                       /* 28 */
    int (*api_linked_file_info)(const char* name, PluginLinkedFileInfo* info);       /* 29 */
    int (*vfs_flush)(struct VfsStream* s);                                           /* 30 */
    int (*api_temp_file_name2)(char* buffer1024);                                    /* 31 */
    struct VfsStream* (*api_fopen_tags)(const char* name, uint32_t mode, PluginTagItem* tags); /* 32 */
    int (*tempfile_register)(const char* path);                                      /* 33 */
    int (*api_memory_file_name)(char* buffer, size_t size, const PluginMemoryFileDesc* desc); /* 34 */
    int (*api_temp_name2)(char* buffer, size_t size, PluginTagItem* tags);           /* 35 */
    struct VirtualFile* (*api_define_virtual_file)(const PluginVirtualFileDesc* description); /* 36 */
    const void* (*api_virtual_file_data)(struct VirtualFile* file, int64_t* size);   /* 37 */
    void (*api_undefine_virtual_file)(struct VirtualFile* file);                     /* 38 */
} DosApi;

/* ---- 4: graphics engine ---- */
/* Raw pixel buffers of the raw drawing slots are rows of pixels of a pixel format
 * (10 = 32-bit 0xAARRGGBB native words unless a tag says otherwise). Their tags: */
#define GFXTAG_PIXEL_FORMAT 1 /* default 10 */
#define GFXTAG_BYTES_PER_ROW 2 /* must be nonzero, else nothing is drawn */
#define GFXTAG_CLIP 3 /* pointer to a PluginRect the drawing is clipped to */

typedef struct PluginRect {
    int32_t x, y, width, height;
} PluginRect;

/* Filled by api_lock_brush (96 bytes). */
typedef struct PluginBrushLock {
    void* pixels;                   /* 0: null for palette brushes */
    uint32_t bytes_per_row;         /* 8 */
    uint32_t pad1;
    void* alpha;                    /* 16: only with an alpha plane and no mask */
    uint32_t alpha_bytes_per_row;   /* 24 */
    uint32_t pad2;
    void* mask;                     /* 32: 1-bit rows, a set bit is visible */
    uint32_t mask_bytes_per_row;    /* 40 */
    uint32_t pixel_format;          /* 44: 14 for a palette brush */
    uint32_t bytes_per_pixel;       /* 48 */
    uint32_t width;                 /* 52 */
    uint32_t height;                /* 56 */
    uint32_t pad3;
    void* palette_pixels;           /* 64: the palette image's index bytes */
    uint32_t palette_bytes_per_row; /* 72 */
    uint32_t pad4;
    uint32_t* palette;              /* 80: 256 entries 0xRRGGBB */
    int32_t transparent_pen;        /* 88: -1 none */
    uint32_t depth;                 /* 92: only with tag 3 */
} PluginBrushLock;

/* Tags of api_lock_brush. */
#define BRUSHLOCKTAG_READONLY 1
#define BRUSHLOCKTAG_PALETTE 2
#define BRUSHLOCKTAG_DEPTH 3

/* Filled by api_lock_bitmap (32 bytes); the same record is passed to api_unlock_bitmap. */
typedef struct PluginBitmapLock {
    void* pixels;
    uint32_t bytes_per_row;
    uint32_t pixel_format;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t pad;
} PluginBitmapLock;

/* Read by api_raw_blit (64 bytes). */
typedef struct PluginBlitRecord {
    int32_t source_x, source_y;                             /* 0, 4 */
    int32_t x, y, width, height;                            /* 8 ... 20: destination rectangle */
    int32_t pixel_format;                                   /* 24 */
    int32_t pad;
    const uint8_t* mask;                                    /* 32: 1-bit rows at the source origin, or null */
    const uint8_t* alpha;                                   /* 40: 8-bit rows at the source origin, or null */
    int32_t source_bytes_per_row, dest_bytes_per_row;       /* 48, 52 */
    int32_t mask_bytes_per_row, alpha_bytes_per_row;        /* 56, 60 */
} PluginBlitRecord;

/* Read by api_raw_scale (44 bytes): the area (x, y, width, height) of the source becomes
 * new_width x new_height at (target_x, target_y) of the destination; row lengths in
 * pixels; pixel format 14 scales 8-bit pixels. */
typedef struct PluginScaleRecord {
    int32_t x, y, width, height;
    int32_t target_x, target_y, new_width, new_height;
    int32_t source_row_length, target_row_length;
    int32_t pixel_format;
} PluginScaleRecord;

/* Read and filled by api_quantize (1040 bytes): width x height ARGB pixels, rows
 * row_length pixels apart (0: the width); colours is the most colours wanted (at least
 * 8, at most 256) and receives the count used; with flag 2 the palette is copied. */
typedef struct PluginQuantizeRecord {
    int32_t width, height;
    int32_t row_length;
    int32_t colours;
    uint32_t palette[256];
} PluginQuantizeRecord;

/* Tags of api_load_image_source: 1 keep the system's pixel order, 2 pointer to the
 * scale factor (a double), 3 file adapter name, 4 user tags of the file adapter, 5 the
 * loader list. Tags of api_brush_to_argb: 1, 2, 3 pointers to an int receiving width,
 * height and the no-transparency flag; 4 flags (1 display scale, 2 smooth). Tags of
 * api_save_image: 1 quality, 2 depth, 3 palette pointer, 4 transparent pen, 5 file
 * adapter name, 6 user tags. */
typedef struct GfxApi {
    int (*api_load_image)(const char* name, int* width, int* height, int* has_alpha);               /* 0 */
    void* (*api_load_image_source)(const char* name, PluginTagItem* tags, int* width, int* height,
                                   int* has_alpha);                                                  /* 1 */
    uint32_t* (*api_image_pixels)(void* source);                                                     /* 2 */
    void (*api_image_release)(void* source);                                                         /* 3 */
    void* (*api_lock_brush)(PluginObjectId* brush, PluginTagItem* tags, void* out);                  /* 4 */
    void (*api_unlock_brush)(void* lock);                                                            /* 5 */
    uint32_t* (*api_brush_to_argb)(PluginObjectId* brush, PluginTagItem* tags);                      /* 6 */
    void (*api_free)(void* block);                                                                   /* 7 */
    void* (*api_add_display_hook)(void* display, void* callback, int value, void* user);             /* 8 */
    void (*display_hook_remove)(void* hook);                                                         /* 9 */
    void (*display_hook_refresh)(void* display);                                                     /* 10 */
    void (*display_adapter_resized)(void* display, int width, int height);                           /* 11 */
    int (*api_brush_from_picture)(struct VMState* L, PluginObjectId* brush, int width, int height,
                                  void* picture);                                                    /* 12 */
    int (*display_register_adapter)(struct PluginInfo* info, uint32_t flags, PluginTagItem* tags);   /* 13 */
    PluginIconImage* (*icon_app_image_list)(void);                                                   /* 14 */
    void (*icon_image_list_free)(PluginIconImage* list);                                             /* 15 */
    int (*api_lock_bitmap)(void* bitmap, void* reserved, void* out, PluginTagItem* tags);            /* 16 */
    void (*api_unlock_bitmap)(void* lock);                                                           /* 17 */
    int (*display_adapter_attrs)(void* display, PluginTagItem* tags);                                /* 18 */
    void (*display_refresh_by_window)(void* window);                                                 /* 19 */
    void* (*api_find_display)(PluginObjectId* id, void* window);                                     /* 20 */
    void (*api_raw_blit)(void* source, void* destination, void* record, void* reserved, PluginTagItem* tags); /* 21 */
    void (*api_raw_fill)(void* pixels, int x, int y, int width, int height, uint32_t colour, uint32_t flags,
                         PluginTagItem* tags);                                                       /* 22 */
    void (*api_raw_plot)(void* pixels, int x, int y, uint32_t colour, uint32_t flags, PluginTagItem* tags); /* 23 */
    void (*api_raw_line)(void* pixels, int x1, int y1, int x2, int y2, uint32_t colour, uint32_t flags,
                         PluginTagItem* tags);                                                       /* 24 */
    uint32_t* (*api_bitmap_to_argb)(void* bitmap, void* mask, void* alpha, PluginTagItem* tags);     /* 25 */
    int (*api_bitmap_dimension)(void* bitmap, int which);                                            /* 26 */
    uint32_t (*api_color_to_pixel)(uint32_t colour, int format);                                     /* 27 */
    uint32_t (*api_pixel_to_color)(uint32_t pixel, int format);                                      /* 28 */
    void (*api_free_brush)(struct VMState* L, PluginObjectId* brush);                                /* 29 */
    int (*api_find_brush_by_bitmap)(PluginObjectId* id, void* bitmap);                               /* 30 */
    int (*api_raw_polygon)(void* bitmap, const int32_t* vertices, int count, uint32_t colour, uint32_t flags,
                           PluginTagItem* tags);                                                     /* 31 */
    /* The images of an icon object; tag 1 nonzero asks for palette images as well. */
    PluginIconImage* (*icon_get_images)(PluginObjectId* icon, PluginTagItem* tags);                  /* 32 */
    /* One image of an icon at a scale (null: the display's): flags 1 the selected look,
     * 2 the nearest size unscaled, 4 exact sizes only, 8 smooth scaling. */
    PluginIconPicture* (*icon_render_scaled)(PluginObjectId* icon, const double* scale, uint32_t flags); /* 33 */
    void (*icon_image_free)(PluginIconPicture* image);                                               /* 34 */
    int (*api_raw_scale)(void* source, void* destination, void* record, uint32_t flags);             /* 35 */
    int (*api_save_image)(const char* name, void* pixels, int width, int height, int format, void* reserved,
                          PluginTagItem* tags);                                                      /* 36 */
    int (*api_quantize)(const uint32_t* pixels, uint8_t* out, void* record, uint32_t flags,
                        PluginTagItem* tags);                                                        /* 37 */
    int (*api_resolve_xy)(int axis, int coordinate, int size1, int size2, double* value);            /* 38 */
} GfxApi;

/* ---- 5: sound ---- */
typedef struct AudioApi {
    void* (*api_sample_data)(PluginObjectId* sample, int direct, void* reserved, PluginSampleData* out); /* 0 */
    void (*api_sample_data_free)(void* handle);                                                      /* 1 */
    int (*sound_register_adapter)(struct PluginInfo* info, uint32_t flags, PluginTagItem* tags);     /* 2 */
} AudioApi;

/* ---- 6: requesters ---- */
typedef struct RequesterApi {
    int (*api_system_request)(const char* title, const char* text, const char* buttons);             /* 0 */
    int (*api_file_request)(const char* title, char* buffer, size_t size);                           /* 1 */
    int (*api_path_request)(const char* title, char* buffer, size_t size);                           /* 2 */
    int (*display_register_adapter2)(struct PluginInfo* info, uint32_t flags, PluginTagItem* tags);  /* 3 */
} RequesterApi;

/* ---- 7: font files ---- */
typedef struct FontApi {
    int (*font_file_find)(const char* name, char* buffer, size_t size);                              /* 0 */
} FontApi;

/* ---- 8: FreeType (library prototypes) ---- */
typedef struct FreeTypeApi {
    PluginApiFn FT_Init_FreeType, FT_Done_FreeType, FT_New_Face, FT_New_Memory_Face, FT_Load_Glyph,
        FT_Render_Glyph, FT_Get_Glyph, FT_Done_Glyph, FT_Outline_Transform, FT_Outline_Translate,
        FT_Outline_Get_Bitmap, FT_Outline_Get_CBox, FT_Outline_Decompose, FT_Done_Face, FT_Get_Char_Index,
        FT_Get_First_Char, FT_Get_Next_Char, FT_Set_Transform, FT_Set_Charmap, FT_Set_Pixel_Sizes,
        FT_Set_Char_Size, FT_MulFix, FT_Vector_Transform, FT_Get_Kerning, FT_Get_Sfnt_Table,
        FT_Load_Sfnt_Table, FT_Get_X11_Font_Format, FT_Get_Name_Index, FT_Get_Glyph_Name, FT_Select_Charmap,
        FT_Get_Advance, FT_Library_Version, FT_Outline_Embolden, FT_Stroker_New, FT_Stroker_Set,
        FT_Stroker_Done, FT_Glyph_Stroke, FT_Glyph_To_Bitmap;
} FreeTypeApi;

/* ---- 9: VM native interface ---- */
typedef struct ScriptApi {
    int (*vm_get_top)(struct VMState* L);
    void (*vm_set_top)(struct VMState* L, int idx);
    void (*vm_push_value)(struct VMState* L, int idx);
    void (*vm_remove)(struct VMState* L, int idx);
    void (*vm_insert)(struct VMState* L, int idx);
    void (*vm_replace)(struct VMState* L, int idx);
    int (*vm_is_cfunction)(struct VMState* L, int idx);
    int (*vm_is_number)(struct VMState* L, int idx);
    int (*vm_is_string)(struct VMState* L, int idx);
    int (*vm_is_userdata)(struct VMState* L, int idx);
    int (*vm_type)(struct VMState* L, int idx);                                     /* 10 */
    int (*vm_equal)(struct VMState* L, int a, int b);
    int (*vm_raw_equal)(struct VMState* L, int a, int b);
    int (*vm_compare)(struct VMState* L, int a, int b, int case_sensitive);
    double (*vm_to_number)(struct VMState* L, int idx);
    const char* (*vm_to_string)(struct VMState* L, int idx);
    size_t (*vm_string_length)(struct VMState* L, int idx);
    PluginCFunction (*vm_to_cfunction)(struct VMState* L, int idx);
    void* (*vm_to_pointer)(struct VMState* L, int idx);
    const void* (*vm_to_pointer_any)(struct VMState* L, int idx);
    void (*vm_push_nil)(struct VMState* L);                                         /* 20 */
    void (*vm_push_number)(struct VMState* L, double n);
    void (*vm_push_lstring)(struct VMState* L, const char* s, size_t len);
    void (*vm_push_string)(struct VMState* L, const char* s);
    void (*vm_push_pointer)(struct VMState* L, void* p);
    void (*vm_push_closure)(struct VMState* L, PluginCFunction fn, int n);
    void (*vm_get_table)(struct VMState* L, int idx);
    void (*vm_raw_get)(struct VMState* L, int idx);
    void (*vm_raw_get_index)(struct VMState* L, int idx, int n);
    void (*vm_new_table)(struct VMState* L);
    void (*vm_get_environment)(struct VMState* L, int idx);                         /* 30 */
    void (*vm_set_table)(struct VMState* L, int idx);
    void (*vm_raw_set)(struct VMState* L, int idx);
    void (*vm_raw_set_index)(struct VMState* L, int idx, int n);
    int (*vm_set_environment)(struct VMState* L, int idx);
    int (*vm_pcall)(struct VMState* L, int nargs, int nresults, int errfunc);
    int (*vm_next)(struct VMState* L, int idx);
    void (*vm_concat)(struct VMState* L, int n);
    int (*vm_push_upvalues)(struct VMState* L);
    const char* (*vm_get_upvalue)(struct VMState* L, int idx, int n);
    const char* (*vm_set_upvalue)(struct VMState* L, int idx, int n);               /* 40 */
    void* (*vm_new_userdata)(struct VMState* L, size_t size);
    int (*vm_set_metatable)(struct VMState* L, int idx);
    int (*vm_get_metatable)(struct VMState* L, int idx);
    void (*api_raise_error)(struct VMState* L, int code); /* does not return */
    const char* (*vm_check_string)(struct VMState* L, int arg, size_t* len);
    const char* (*vm_opt_string)(struct VMState* L, int arg, const char* def, size_t* len);
    double (*vm_check_number)(struct VMState* L, int arg);
    double (*vm_opt_number)(struct VMState* L, int arg, double def);
    int64_t (*vm_check_integer)(struct VMState* L, int arg);
    int64_t (*vm_opt_integer)(struct VMState* L, int arg, int64_t def);             /* 50 */
    void (*vm_check_table)(struct VMState* L, int arg);
    void (*vm_check_function)(struct VMState* L, int arg);
    int (*vm_check_type)(struct VMState* L, int arg, int type);
    int (*vm_ref)(struct VMState* L, int table);
    void (*vm_unref)(struct VMState* L, int table, int ref);
    int (*api_get_object_id)(struct VMState* L, int arg, PluginObjectId* out);
    int (*vm_new_metatable)(struct VMState* L, const char* name);
    void (*vm_get_metatable_by_name)(struct VMState* L, const char* name);
    void* (*vm_check_udata_type)(struct VMState* L, int arg, const char* name);
    void (*vm_buffer_init)(struct VMState* L, struct VMBuffer* buffer);             /* 60 */
    char* (*vm_buffer_prepare)(struct VMBuffer* buffer);
    void (*vm_buffer_add_lstring)(struct VMBuffer* buffer, const char* s, size_t len);
    void (*vm_buffer_add_string)(struct VMBuffer* buffer, const char* s);
    void (*vm_buffer_add_value)(struct VMBuffer* buffer);
    void (*vm_buffer_push_result)(struct VMBuffer* buffer);
    int (*vm_find_string)(const char* name, const char* const* list);
    int (*vm_check_stack)(struct VMState* L, int n);
    const char* (*api_resolve_linked_file)(struct VMState* L, int arg);
    int (*api_get_new_object_id)(struct VMState* L, int arg, PluginNewObjectId* out);
    void (*vm_push_boolean)(struct VMState* L, int b);                              /* 70 */
    int (*vm_to_boolean)(struct VMState* L, int idx);
    void (*vm_new_table_sized)(struct VMState* L, int narray, int lnhash);
    const char* (*vm_type_name)(struct VMState* L, int tag);
    int (*vm_call)(struct VMState* L, int nargs, int nresults);
    int (*vm_gc_threshold_kb)(struct VMState* L);
    int (*vm_gc_count_kb)(struct VMState* L);
    void (*vm_set_gc_threshold_kb)(struct VMState* L, int kb);
    int (*api_get_constant)(struct VMState* L, const char* name, double* number, const char** string); /* 78 */
    PluginApiFn null79;
} ScriptApi;

/* ---- 10: built-in TrueType fonts (data) ---- */
typedef struct FontDataApi {
    const uint8_t* vera_sans;
    const uint8_t* vera_sans_mono;
    const uint8_t* vera_serif;
    uint32_t vera_sans_size; /* 65932 */
    uint32_t vera_sans_mono_size; /* 49224 */
    uint32_t vera_serif_size; /* 60280 */
} FontDataApi;

/* ---- 11: zlib (library prototypes), then a null slot ---- */
typedef struct ZlibApi {
    PluginApiFn inflateInit_, inflate, inflateEnd, deflateInit_, deflate, deflateEnd, deflateReset,
        deflateParams, inflateReset, inflateSync, inflateInit2_, deflateInit2_, crc32, compress, uncompress;
    PluginApiFn null15;
} ZlibApi;

/* ---- 12: libjpeg (library prototypes) ---- */
typedef struct JpegApi {
    PluginApiFn jpeg_CreateDecompress, jpeg_finish_decompress, jpeg_destroy_decompress, jpeg_std_error,
        jpeg_read_header, jpeg_read_scanlines, jpeg_start_decompress, jpeg_resync_to_restart,
        jpeg_CreateCompress, jpeg_finish_compress, jpeg_destroy_compress, jpeg_start_compress,
        jpeg_set_defaults, jpeg_write_scanlines, jpeg_set_quality, jpeg_set_colorspace,
        jpeg_default_colorspace, jpeg_destroy, jpeg_abort, jpeg_suppress_tables, jpeg_write_raw_data,
        jpeg_write_tables, jpeg_read_raw_data, jpeg_save_markers, jpeg_calc_output_dimensions;
} JpegApi;

/* ---- 13: plugin list ---- */
typedef struct PluginListApi {
    PluginListEntry* (*api_list_plugins)(void);                          /* 0 */
    void (*api_free)(void* block);                                       /* 1 */
    void (*plugin_set_disabled)(struct PluginInfo* info, int flag);      /* 2 */
    void (*plugin_set_user_data)(struct PluginInfo* info, void* data);   /* 3 */
    void* (*plugin_get_user_data)(struct PluginInfo* info);              /* 4 */
} PluginListApi;

/* ---- 14: utilities, then a null slot ---- */
typedef struct UtilApi {
    int (*api_base64_encode)(const void* data, size_t length, char** out, size_t* out_length);   /* 0 */
    int (*api_base64_decode)(const char* text, size_t length, void** out, size_t* out_length);   /* 1 */
    uint32_t (*api_crc32)(const void* data, int64_t length);                                     /* 2 */
    void (*api_md5_hex)(const void* data, int64_t length, char* out33);                          /* 3 */
    struct UserTagList* (*copy_tag_list)(const struct UserTagList* list);                        /* 4 */
    void (*free_tag_list)(struct UserTagList* list);                                             /* 5 */
    PluginApiFn null6;
} UtilApi;

/* ---- 15: Unicode text ---- */
typedef struct UnicodeApi {
    int (*utf8_count)(const char* s);                                    /* 0: -1 when not valid UTF-8 */
    int (*text_utf8_casecmp)(const char* a, const char* b);              /* 1 */
    int (*text_utf8_ncasecmp)(const char* a, const char* b, size_t n);   /* 2 */
    uint32_t (*text_uni_tolower)(uint32_t c);                            /* 3 */
    uint32_t (*text_uni_toupper)(uint32_t c);                            /* 4 */
    int (*text_uni_isalnum)(uint32_t c);                                 /* 5 */
    int (*text_uni_isalpha)(uint32_t c);                                 /* 6 */
    int (*text_uni_iscntrl)(uint32_t c);                                 /* 7 */
    int (*text_uni_isdigit)(uint32_t c);                                 /* 8 */
    int (*text_uni_isgraph)(uint32_t c);                                 /* 9 */
    int (*text_uni_islower)(uint32_t c);                                 /* 10 */
    int (*text_isprint)(uint32_t c);                                     /* 11 */
    int (*text_uni_ispunct)(uint32_t c);                                 /* 12 */
    int (*text_uni_isspace)(uint32_t c);                                 /* 13 */
    int (*text_uni_isxdigit)(uint32_t c);                                /* 14 */
    int (*text_uni_isupper)(uint32_t c);                                 /* 15 */
    int (*api_utf8_valid)(const char* s);                                /* 16 */
    size_t (*text_utf8_offset)(const char* s, size_t n);                 /* 17: byte offset of character n */
    size_t (*text_utf8_length)(const char* s, size_t bytes);             /* 18: characters in the bytes */
    uint32_t (*text_utf8_next_char)(const char* s, size_t* pos);         /* 19: decodes at *pos, advances it */
    int (*text_utf8_encode)(char* out, uint32_t c);                      /* 20: bytes written */
} UnicodeApi;

/* ---- 16: locale, then a null slot ---- */
typedef struct LocaleApi {
    int (*os_user_language)(void);                                       /* 0 */
    int (*os_user_country)(void);                                        /* 1 */
    int (*os_timezone_bias)(int* daylight);                              /* 2: minutes */
    struct Catalog* (*cat_open)(const char* name);                       /* 3: for the user's language */
    void (*cat_close)(struct Catalog* catalog);                          /* 4 */
    const char* (*cat_get_string)(struct Catalog* catalog, int id, const char* def); /* 5 */
    PluginApiFn null6;
} LocaleApi;

typedef struct PluginApi {
    int64_t version; /* 10 */
    const CrtApi* crt;
    const SysApi* sys;
    const DosApi* dos;
    const GfxApi* gfx;
    const AudioApi* audio;
    const RequesterApi* requester;
    const FontApi* font;
    const FreeTypeApi* freetype;
    const ScriptApi* script;
    const FontDataApi* fontdata;
    const ZlibApi* zlib;
    const JpegApi* jpeg;
    const PluginListApi* pluginlist;
    const UtilApi* util;
    const UnicodeApi* unicode;
    const LocaleApi* locale;
    const void* null17;
} PluginApi;

/* The host's table (static, read-only for plugins). */
PluginApi* plugin_api_table(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GX_PLUGINS_PLUGIN_API_H */
