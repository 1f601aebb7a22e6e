// Builds applet bytes from a text description, for reader tests.
//
// Tokens (whitespace-separated, "#" starts a comment to the end of the line):
//   GXA | GXZ            the 4-byte magic
//   u8 N | be16 N | be32 N | fix6 X | double X
//   cstr "t" | istr "t" | str16 "t" | raw "t"     (escapes \n \\ \" \xHH)
//   code                 be32 length and the compiled chunk given to the builder
//   end                  zero padding and "EOF"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> build_applet(const std::string& description, const std::vector<uint8_t>& code);
// "GXZ", a NUL, four zero bytes and the zlib stream of a plain applet, then `tail`.
std::vector<uint8_t> compress_applet(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& tail = {});
