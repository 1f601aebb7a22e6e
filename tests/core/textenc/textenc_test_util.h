// Helpers shared by the text-encoding tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text_encoding.h"

// Heap copy of exactly the given bytes (no terminator), so AddressSanitizer
// reports any read past the end.
inline std::unique_ptr<char[]> exact_bytes(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

// Heap copy with exactly one terminating NUL.
inline std::unique_ptr<char[]> c_string(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::copy(s.begin(), s.end(), p.get());
  p[s.size()] = '\0';
  return p;
}

inline std::string hex_of(const std::string &s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Sets the global mode for one test and restores UTF-8 afterwards.
class TextModeTest : public ::testing::Test {
 protected:
  void set_mode(int utf8) { text_utf8_mode = utf8; }
  void TearDown() override { text_utf8_mode = 1; }
};
