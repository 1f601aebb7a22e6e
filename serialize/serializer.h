// Table serialisation. A table walker turns a VM table into key/value events for a
// serializer (or into the library's binary table format); a table builder turns the
// events (or the binary format) back into a table. The built-in serializer writes and
// reads JSON text in three dialects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/tag_item.h"

struct VMState;

// Item types of an event's key or value.
enum : int32_t {
    SER_ITEM_NUMBER = 0,
    SER_ITEM_STRING = 1,
    SER_ITEM_TABLE = 2,     // length 1: the table begins, 0: it ends
    SER_ITEM_FUNCTION = 3,  // bytecode in compiled chunk format
};

// Key flags (set on every key of one table's events) and the value flag of a table begin.
enum : uint32_t {
    SER_KEYFLAG_NOTLIST = 1,    // pairs other than the gap-free run t[0] .. t[n-1]
    SER_KEYFLAG_BINARY = 2,     // a binary string value or a function value
    SER_KEYFLAG_NUMBERKEY = 4,
    SER_KEYFLAG_STRINGKEY = 8,
    SER_VALUEFLAG_PAIRTABLE = 16,
};

// Serialize modes (script constants SERIALIZEMODE_*).
enum : int32_t {
    SERIALIZEMODE_GLIMMERIX = 0,  // typed JSON
    SERIALIZEMODE_NAMED = 1,      // plain JSON
    SERIALIZEMODE_LIST = 2,       // plain JSON, objects as lists of {key, value} pairs
};

// Tags of json_serializer_new / the "InitSerializer" entry.
enum : uint32_t {
    SER_TAG_SRCENCODING = 1,
    SER_TAG_DSTENCODING = 2,
    SER_TAG_USERTAGS = 3,
    SER_TAG_MODE = 4,
    SER_TAG_FLAGS = 5,
};
enum : int32_t { SER_FLAG_NOLOWERCASE = 1 };

// Nesting limit of every walker, builder and reader (tables deeper than this fail).
inline constexpr int SER_MAX_DEPTH = 256;
// String keys longer than this fail to read from the binary format.
inline constexpr uint32_t SER_MAX_BINARY_KEY = 256;

struct SerializerItem {
    int32_t type;
    void* data;
    int32_t length;
    uint32_t flags;
};

// Fills buffer with up to size bytes; returns the count, 0 at the end of input.
using SerReadCallback = int32_t (*)(void* buffer, int32_t size, void* user);
// Returns the number of bytes taken; anything but length is a failure.
using SerWriteCallback = int32_t (*)(const void* data, int32_t length, void* user);

// The four entries every serializer provides.
struct SerializerInterface {
    void* (*init_serializer)(SerReadCallback read, SerWriteCallback write, void* user, const TagItem* tags);
    int (*free_serializer)(void* handle);
    int (*serialize_item)(void* handle, SerializerItem* key, SerializerItem* value, void* reserved);
    int (*deserialize_item)(void* handle, SerializerItem* key, SerializerItem* value, int32_t* done,
                            void* reserved);
};

// ---- the built-in JSON serializer ----
void* json_serializer_new(SerReadCallback read, SerWriteCallback write, void* user, const TagItem* tags);
int json_serializer_free(void* handle);
int json_write_event(void* handle, SerializerItem* key, SerializerItem* value, void* reserved);
int json_read_event(void* handle, SerializerItem* key, SerializerItem* value, int32_t* done, void* reserved);
// 1 when the string is written as base64 binary data under the given source encoding.
int json_value_is_binary(const char* s, size_t length, int encoding);

// The built-in serializer's record; find_serializer answers "default" with it and any
// other name with null (no serializer plugins are linked).
const SerializerInterface* ser_builtin_get();
const SerializerInterface* find_serializer(const char* name);

// ---- base64 ----
// Appends the base64 text of data (no line breaks) to out.
void ser_base64_encode(const void* data, size_t length, std::string& out);
// Appends the text as 72-character lines, each break "\n" or "\r\n".
void ser_base64_encode_lines(const void* data, size_t length, bool crlf, std::string& out);
// Decodes strictly: 0, or ERR_BADBASE64 1323 for a bad character or a text that ends
// inside a group. Bytes of value 32 and below are skipped.
int ser_base64_decode(const char* text, size_t length, std::string& out);
// Lenient form: stops without error at the first bad character or incomplete group.
void ser_base64_decode_lenient(const char* text, size_t length, std::string& out);

// ---- walker and builder ----
// Emits the events of the table at idx to the serializer; src_encoding decides which
// strings count as binary data. Returns 0 or an error code.
int ser_write_table_events(VMState* L, int idx, const SerializerInterface* ser, void* handle,
                           int src_encoding);
// Appends the binary body of the table at idx (ended by its 0 byte) to out.
int ser_write_table_binary(VMState* L, int idx, std::string& out);
// Builds a table from events and pushes it (fill: stores into the table on top instead).
int ser_read_table_events(VMState* L, const SerializerInterface* ser, void* handle, int fill);
// Builds a table from a binary body; *used receives the bytes consumed. Pushes the table
// (fill: stores into the table on top instead).
int ser_read_table_binary(VMState* L, const uint8_t* data, size_t size, size_t* used, int fill);
// The same, reading the body from a stream (exactly the body's bytes are consumed).
// A body that ends early gives ERR_READ.
struct VfsStream;
int ser_read_table_binary_stream(VMState* L, VfsStream* stream, int fill);

// Whole operations in memory. The global text encoding is used where an encoding is -1.
struct SerOptions {
    int mode = 0;
    int mode_given = 0;
    int flags = 0;
    int src_encoding = -1;
    int dst_encoding = -1;
};
int ser_write_via_serializer(VMState* L, int idx, const SerializerInterface* ser, const SerOptions& opt,
                             std::string& out);
int ser_read_via_serializer(VMState* L, const SerializerInterface* ser, const SerOptions& opt,
                            const char* data, size_t size, int fill);
// The same with the serializer reading through a callback.
int ser_read_via_serializer_cb(VMState* L, const SerializerInterface* ser, const SerOptions& opt,
                               SerReadCallback read, void* user, int fill);

// Registers the "serialize" library.
int serialize_lib_init(VMState* vm);

// ---- preferences files ----
// One file per application: <preferences folder>/<identifier>, the folder being the
// platform's (os_prefs_dir). The file holds typed JSON ("default" or no adapter), "PRFS"
// and a binary body ("inbuilt"), or what another serializer writes.
// The file's path; ERR_WRONGUSAGE 1055 for an empty identifier or one that is not a plain
// file name (a separator, "." or ".."), which could point the file elsewhere.
int prefs_file_path(const char* identifier, std::string& out);
// Reads the file. fill_index 0 pushes a new table; otherwise the entries are stored into
// the table at that stack index. 0, ERR_READFILE 1045 when there is no file, or the
// serializer's and the binary format's codes.
int load_prefs_file(VMState* L, const char* identifier, int fill_index, const char* adapter);
// Writes the table at idx to a temporary file beside the old one and renames it over it.
int save_prefs_file(VMState* L, const char* identifier, int idx, const char* adapter);
// Deletes the file; whether that succeeded is not reported.
void delete_prefs_file(const char* identifier);
// The handlers behind the system library's LoadPrefs, SavePrefs and DeletePrefs rows
// (start-up connects them); the identifier is the applet's (RunText::Identifier).
int prefs_cmd_load(VMState* L);
int prefs_cmd_save(VMState* L);
int prefs_cmd_delete(VMState* L);
