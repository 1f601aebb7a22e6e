// Constant Unicode 8.0.0 class and case-mapping tables (generated into
// unicode_tables.cpp by tools/unicode-gen).
//
// Class rows: c is a member when first <= c <= last and (c - first) is a
// multiple of stride.  Mapping rows: such a c maps to c + delta, every other
// code point to itself.  Rows are sorted, disjoint and never interleave.
#pragma once

#include <cstddef>
#include <cstdint>

struct UnicodeClassRow {
  uint32_t first;
  uint32_t last;
  uint32_t stride;
};

struct UnicodeMapRow {
  uint32_t first;
  uint32_t last;
  uint32_t stride;
  int32_t delta;
};

#define GX_UNICODE_CLASS(name)                        \
  extern const UnicodeClassRow text_uni_##name##_rows[]; \
  extern const size_t text_uni_##name##_count;
#define GX_UNICODE_MAP(name)                        \
  extern const UnicodeMapRow text_uni_##name##_rows[]; \
  extern const size_t text_uni_##name##_count;

GX_UNICODE_CLASS(alpha)
GX_UNICODE_CLASS(lower)
GX_UNICODE_CLASS(upper)
GX_UNICODE_CLASS(cntrl)
GX_UNICODE_CLASS(digit)
GX_UNICODE_CLASS(xdigit)
GX_UNICODE_CLASS(punct)
GX_UNICODE_CLASS(space)
GX_UNICODE_CLASS(graph_base)
GX_UNICODE_CLASS(graph_extend)
GX_UNICODE_CLASS(number)
GX_UNICODE_MAP(lower_map)
GX_UNICODE_MAP(upper_map)
GX_UNICODE_MAP(fold_map)

#undef GX_UNICODE_CLASS
#undef GX_UNICODE_MAP
