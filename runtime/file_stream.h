// The lowest stream of the file layer: a C library file opened by name, plus the
// program-folder prefix "PROGDIR:", the standard streams "::stdin", "::stdout" and
// "::stderr", and windows into container files named by linked chunk names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    FSTREAM_READ = 1,
    FSTREAM_WRITE = 2,
    FSTREAM_UPDATE = 4,      // read and write; creates a missing file
    FSTREAM_ADAPTERS = 8,    // meaningful to the file layer only
    FSTREAM_UTF8NAME = 0x20,
};

enum { FSTREAM_SEEK_CUR = 0, FSTREAM_SEEK_SET = 1, FSTREAM_SEEK_END = 2 };

struct FileStream {
    FILE* file;
    uint32_t flags;
    int32_t windowed;
    int64_t window_start;
    int64_t length;
    int64_t position;
    int32_t last_was_write;
    int32_t standard_stream;
    char name[1024];
};

FileStream* fstream_open(const char* name, uint32_t flags);
// A window of size bytes at offset in container (no file when container is empty).
FileStream* fstream_open_window(const char* name, const char* container, int64_t offset, int64_t size,
                                uint32_t flags);
int fstream_close(FileStream* s);
int64_t fstream_seek(FileStream* s, int64_t offset, int mode);
size_t fstream_read(FileStream* s, void* buffer, size_t count);
int fstream_getc(FileStream* s);
size_t fstream_write(FileStream* s, const void* data, size_t count);
int fstream_putc(FileStream* s, int byte);
int fstream_flush(FileStream* s);
int64_t fstream_size(FileStream* s);
FILE* fstream_native_handle(FileStream* s, const char** name, int64_t* window_length);

// Opens a file by its 8-bit name (names are bytes on this platform).
FILE* wfopen_utf8(const char* name, const char* mode, int utf8);
// Copies name into buffer; with convert set in ISO-8859-1 mode, the bytes are turned into UTF-8.
// Linked chunk names are copied unchanged.
char* to_native_path(const char* name, char* buffer, size_t size, int convert);
// The folder of the running program, ending in '/'.
char* os_program_dir(char* buffer, size_t size, int utf8);
