// Compressed files: a 4-byte magic ("GXPK" for the dos library's own files), four zero
// bytes, then one zlib stream. The reading routine is shared with every caller that
// stores a zlib stream behind its own magic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/vfs_stream.h"

// Compresses the whole source file behind the magic into the destination name, or into
// the given destination stream when there is one. *compressed_size receives the bytes
// written (header included). 0 or an error code.
int dos_deflate_file(const char* magic, const char* source, const char* destination, VfsStream* dest_stream,
                     int64_t* compressed_size);

// Decompresses the stream that starts at offset of the source (name, or the given
// stream) into the destination file, or into memory (up to memory_size bytes), or
// nowhere when there is neither. *written receives the destination file's final size
// (or the bytes stored into memory), *consumed the compressed bytes used with the
// 8 header bytes. 0 or an error code.
int dos_inflate(const char* magic, const char* source, const char* destination, VfsStream* src_stream,
                int64_t offset, int64_t* written, int64_t* consumed, void* memory, size_t memory_size);

// The CRC-32 of a whole file, or its MD5 sum as 32 lower-case hex digits. 0,
// ERR_WRONGUSAGE (empty name), ERR_READFILE or ERR_MEM.
int dos_file_crc32(const char* name, uint32_t* out);
int dos_file_md5(const char* name, char hex[33]);
