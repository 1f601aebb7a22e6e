// The built-in message table: catalog ids with their English texts, the catalog id of
// every built-in error code, and the script-visible names of the codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error_codes.h"

enum { ERROR_MESSAGE_ROWS = 932 };

// One row of the message table; the id equals the row's position and is also the id
// of the program's catalog entry that may translate the text.
struct ErrorMessage {
    int32_t id;
    const char* text;
};

struct ErrorName {
    const char* name;
    int32_t code;
};

extern const ErrorMessage g_error_messages[ERROR_MESSAGE_ROWS];
// Catalog id per code from ERR_FIRST_BUILTIN to ERR_LAST_BUILTIN; -1 for codes whose
// message is the error argument text (1064, 1239), for 1265 and for unused numbers.
extern const int32_t g_error_catalog_ids[ERR_LAST_BUILTIN - ERR_FIRST_BUILTIN + 1];
extern const ErrorName g_error_names[];
extern const size_t g_error_name_count;

// Catalog ids of the texts the reports and notices use.
enum {
    MSG_NO_ERROR = 0,
    MSG_UNKNOWN_ERROR = 91,
    MSG_CURRENT_LINE = 92,
    MSG_DONE = 95,
    MSG_FAILED = 108,
    MSG_FILE = 194,
    MSG_SKIPPED = 195,
    MSG_IN_FUNCTION = 280,
    MSG_OVERWRITE_QUESTION = 380,  // "%s already exists!\nDo you want to overwrite it?"
};
