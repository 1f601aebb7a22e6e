// ISO country and language codes mapped to the locale library's identifiers.
#pragma once

enum { COUNTRY_UNKNOWN = 38, LANGUAGE_UNKNOWN = 18 };

int country_id_from_code(const char* text);  // exact match; 38 when none
// 1 with the first row of that identifier, 0 when none. Outputs may be null.
int country_info_by_id(int id, const char** code2, const char** code3);
int language_id_from_code(const char* text);  // exact match; 18 when none
int language_info_by_id(int id, const char** code, const char** english_name);
const char* language_native_name(int id);   // UTF-8, or null
const char* language_english_name(int id);  // or null
