// The built-in serializer: a streaming JSON writer and reader in three dialects: typed
// JSON, plain JSON, and plain JSON whose objects appear as lists of {key, value} tables.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/text_encoding.h"
#include "serialize/serializer.h"

namespace {

// Converts between a sequence of key/value events and JSON text. A JsonState holds a stack of
// JsonNode, one per open container with the root at the bottom. json_serializer_new makes a state
// that either reads or writes, json_read_event or json_write_event then handles one event per
// call, and json_serializer_free ends the work, closing the root bracket for a writer. The writer
// holds back a nested bracket until the next event shows what the container is. The reader returns
// pointers into its own state, so items must be used before the next call.
constexpr int32_t kReadWindow = 16384;
// Applies to names being written; the reader does not test it.
constexpr size_t kMaxKeyBytes = 128;
constexpr size_t kMaxNumberToken = 255;

// One open array or object. The reader also keeps the current key and value here, because the
// items it returns point into these fields.
struct JsonNode {
    int kind = '[';          // '{' or '['
    bool first = true;       // reader: no element yet; writer: bracket still to write
    bool empty = false;      // writer: the bracket was written for an empty table
    int32_t counter = 0;     // reader: next array index
    // List dialect. Reader: next member index, pair state (0 none, 1 the pair table closes
    // next, 2 its "key" entry is due, 3 its "value" entry is due) and the character a later
    // call continues with. Writer: kind decided, and a pair's member written whose table end
    // is still to come.
    int32_t member_counter = 0;
    int pair_state = 0;
    int saved = -1;
    bool decided = false;
    bool pair_open = false;
    std::string key_text, value_text;
    double key_number = 0, value_number = 0;
};

struct JsonState {
    SerReadCallback read = nullptr;
    SerWriteCallback write = nullptr;
    void* user = nullptr;
    int depth = 0;
    // Held by pointer so that a node keeps its address when the vector grows: read_event points
    // the key item into the current node, and read_value may then push a new node before the
    // caller sees that item.
    std::vector<std::unique_ptr<JsonNode>> nodes;
    char window[kReadWindow];
    int32_t pos = 0, left = 0;
    // One character of look-ahead, -1 for none. A number needs it, since its end shows only in the
    // character after it.
    int pushed = -1;
    bool eof = false;
    // When writing, src_enc is the encoding of the items' strings and dst_enc that of the JSON
    // text; when reading, src_enc is that of the JSON text and dst_enc that of the strings handed
    // out.
    int src_enc = 1, dst_enc = 1;
    int mode = 0;
    int flags = 0;
    bool has_pending = false;  // list dialect writer: the pending member name
    std::string pending;
    // Part of the state, not a temporary, because a key item points to it after the call returns.
    std::string value_word = "value";
};

// ---- writing ----

bool put_raw(JsonState* s, const char* data, size_t len) {
    if (len == 0) return true;
    // The callback counts in int32_t, so a longer piece is refused. A count that differs from the
    // one asked for is a failure; the rest is not retried.
    if (len > INT32_MAX) return false;
    return s->write(data, static_cast<int32_t>(len), s->user) == static_cast<int32_t>(len);
}

// Indentation is depth + 1 tabs: the root's elements (depth 0) get one, those of a container
// inside it two. Tabs and line ends go out as they are; only the text is converted. An empty text
// with line_end writes just the line end.
bool write_text(JsonState* s, const std::string& text, bool indent, bool line_end) {
    if (indent)
        for (int i = 0; i <= s->depth; ++i)
            if (!put_raw(s, "\t", 1)) return false;
    if (!text.empty()) {
        if (s->src_enc != s->dst_enc) {
            TagItem tags[2] = {{TEXT_CONVERT_TAG_LENGTH, static_cast<int64_t>(text.size())}, {0, 0}};
            char* conv = text_convert_dup(text.c_str(), s->src_enc, s->dst_enc, tags);
            if (!conv) return false;
            // Measured anew because conversion can change the length: a character of one byte in
            // one encoding may take two in the other.
            bool ok = put_raw(s, conv, std::strlen(conv));
            sys_free(conv);
            if (!ok) return false;
        } else if (!put_raw(s, text.data(), text.size())) {
            return false;
        }
    }
    return !line_end || put_raw(s, "\r\n", 2);
}

// Quoted and escaped, up to the first NUL.
std::string quote(const char* s, size_t len) {
    std::string out = "\"";
    for (size_t i = 0; i < len && s[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // DEL is escaped too: the reader refuses raw control characters.
            if (c < 32 || c == 127) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u00%.2x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

bool integral(double d) { return std::isfinite(d) && std::ceil(d) == d; }

// JSON has no form for infinity or NaN, so they fail. Whole numbers in the range of int64_t print
// without point or exponent; the upper bound is exclusive because 2^63 does not fit and the cast
// would be undefined. Other values get 17 significant digits, enough to read the same double back:
// 0.5 stays 0.5, 0.1 becomes 0.10000000000000001.
bool format_number(double d, std::string& out) {
    if (!std::isfinite(d)) return false;
    char buf[64];
    if (integral(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(d));
    else
        std::snprintf(buf, sizeof buf, "%.17g", d);
    out = buf;
    return true;
}

// The pieces of 80 digits follow each other without a break, since read_string refuses a line end
// inside a string. The digits skip the encoding conversion, being ASCII.
bool write_base64(JsonState* s, const void* data, size_t len) {
    std::string text;
    ser_base64_encode(data, len, text);
    if (!write_text(s, "\"", false, false)) return false;
    for (size_t i = 0; i < text.size(); i += 80)
        if (!put_raw(s, text.data() + i, std::min<size_t>(80, text.size() - i))) return false;
    return write_text(s, "\"", false, false);
}

bool close_container(JsonState* s, JsonNode* cur);

// Writes the bracket or comma that is due, then the key, then the value. A result of 0 can come
// after part of that text has gone out, so a failed event cannot simply be sent again.
int write_event(JsonState* s, const SerializerItem* key, const SerializerItem* value) {
    const bool is_object = (key->flags & (SER_KEYFLAG_NOTLIST | SER_KEYFLAG_BINARY)) != 0;
    // Outside the typed dialect a number key in an object would read back as a string, so a table
    // that mixes number keys with other keys is refused.
    if (s->mode != SERIALIZEMODE_GLIMMERIX && (key->flags & SER_KEYFLAG_NUMBERKEY) &&
        (key->flags & (SER_KEYFLAG_STRINGKEY | SER_KEYFLAG_NOTLIST | SER_KEYFLAG_BINARY)))
        return 0;
    const bool is_end = value->type == SER_ITEM_TABLE && value->length == 0;

    // Opening brackets and separators.
    if (s->nodes.empty()) {
        // The root has no begin event of its own: the first event of its contents opens it and
        // picks its bracket. It does not raise depth, which counts the containers below it.
        auto root = std::make_unique<JsonNode>();
        root->kind = is_object ? '{' : '[';
        root->first = false;
        if (!write_text(s, std::string(1, static_cast<char>(root->kind)), false, true)) return 0;
        s->nodes.push_back(std::move(root));
    } else {
        JsonNode* cur = s->nodes.back().get();
        if (cur->first) {
            // The bracket of a nested table was held back at its begin event, because only the
            // first element's key flags tell object from list. If the end comes at once, the table
            // is written as [] on one line.
            cur->kind = is_end ? '[' : (is_object ? '{' : '[');
            // Inside a list the bracket starts its own line; inside an object it follows the key
            // on the same line.
            bool indent = s->nodes.size() >= 2 && s->nodes[s->nodes.size() - 2]->kind == '[';
            if (!write_text(s, std::string(1, static_cast<char>(cur->kind)), indent, !is_end)) return 0;
            cur->first = false;
            cur->empty = is_end;
            s->depth++;
        } else if (!is_end) {
            if (!write_text(s, ",", false, true)) return 0;
        }
    }
    JsonNode* cur = s->nodes.back().get();
    const bool in_object = cur->kind == '{';

    // The key.
    const bool binary_value = value->type == SER_ITEM_STRING &&
                              json_value_is_binary(static_cast<const char*>(value->data),
                                                   static_cast<size_t>(value->length), s->src_enc);
    const bool function_value = value->type == SER_ITEM_FUNCTION;
    if (key->type == SER_ITEM_NUMBER) {
        double k = *static_cast<const double*>(key->data);
        // A fractional key fails even in a list, where keys are checked but not written and the
        // elements' order stands for them.
        if (!integral(k)) return 0;
        if (in_object && !is_end) {
            if (k < INT32_MIN || k > INT32_MAX) return 0;
            // Key 7 is written as "7"; in the typed dialect a function under it gets the name "7
            // f".
            std::string text = "\"" + std::to_string(static_cast<int32_t>(k));
            if (binary_value || function_value) {
                if (s->mode != SERIALIZEMODE_GLIMMERIX) return 0;
                text += function_value ? " f" : " b";
            }
            text += "\": ";
            if (!write_text(s, text, true, false)) return 0;
        }
    } else if (key->type == SER_ITEM_STRING) {
        const char* k = static_cast<const char*>(key->data);
        size_t len = static_cast<size_t>(key->length);
        // The length must match the first NUL, so a name with a NUL inside is refused instead of
        // being cut short by quote.
        if (key->length < 0 || len > kMaxKeyBytes || std::strlen(k) != len) return 0;
        if (s->mode == SERIALIZEMODE_GLIMMERIX)
            for (size_t i = 0; i < len; ++i)
                if (static_cast<unsigned char>(k[i]) <= 32) return 0;
        if (in_object && !is_end) {
            std::string text = quote(k, len);
            // The closing quote comes off so that the type letter lands inside it: icon with a
            // binary value becomes "icon b".
            text.pop_back();
            if (binary_value || function_value) {
                if (s->mode != SERIALIZEMODE_GLIMMERIX) return 0;
                text += function_value ? " f" : " b";
            }
            text += "\": ";
            if (!write_text(s, text, true, false)) return 0;
        }
    } else {
        return 0;
    }
    if ((binary_value || function_value) && s->mode != SERIALIZEMODE_GLIMMERIX) return 0;

    // The value.
    switch (value->type) {
    case SER_ITEM_NUMBER: {
        std::string text;
        if (!format_number(*static_cast<const double*>(value->data), text)) return 0;
        return write_text(s, text, !in_object, false) ? 1 : 0;
    }
    case SER_ITEM_STRING:
        if (binary_value) return write_base64(s, value->data, static_cast<size_t>(value->length)) ? 1 : 0;
        return write_text(s, quote(static_cast<const char*>(value->data), static_cast<size_t>(value->length)),
                          !in_object, false)
                   ? 1
                   : 0;
    case SER_ITEM_FUNCTION:
        return write_base64(s, value->data, static_cast<size_t>(value->length)) ? 1 : 0;
    case SER_ITEM_TABLE:
        if (value->length == 1) {
            // The limit counts the root too, and read_value applies the same test, so the writer
            // does not nest deeper than the reader accepts.
            if (static_cast<int>(s->nodes.size()) >= SER_MAX_DEPTH) return 0;
            s->nodes.push_back(std::make_unique<JsonNode>());
            return 1;
        }
        if (s->nodes.size() < 2) return 0;  // an end without a begin
        return close_container(s, cur) ? 1 : 0;
    default:
        return 0;
    }
}

// Closes the innermost container for its table-end event.
bool close_container(JsonState* s, JsonNode* cur) {
    // Depth drops first so that the closing bracket lines up with the line that opened the
    // container instead of with its elements. An empty container still has its opening bracket on
    // the current line and needs no line end or tabs.
    s->depth--;
    if (cur->empty) {
        if (!write_text(s, "]", false, false)) return false;
    } else {
        if (!write_text(s, "", false, true)) return false;
        if (!write_text(s, std::string(1, static_cast<char>(cur->kind == '{' ? '}' : ']')), true, false))
            return false;
    }
    s->nodes.pop_back();
    return true;
}

// The list dialect: a list of pair tables {key = name, value = v} is written as an object
// whose members keep the list's order.
int write_event_list(JsonState* s, const SerializerItem* key, const SerializerItem* value) {
    if ((key->flags & SER_KEYFLAG_NUMBERKEY) &&
        (key->flags & (SER_KEYFLAG_STRINGKEY | SER_KEYFLAG_NOTLIST | SER_KEYFLAG_BINARY)))
        return 0;
    const bool is_end = value->type == SER_ITEM_TABLE && value->length == 0;
    const bool is_begin = value->type == SER_ITEM_TABLE && value->length == 1;
    const bool pair_begin = is_begin && (value->flags & SER_VALUEFLAG_PAIRTABLE);
    if (value->type == SER_ITEM_FUNCTION) return 0;
    if (value->type == SER_ITEM_STRING &&
        json_value_is_binary(static_cast<const char*>(value->data), static_cast<size_t>(value->length), s->src_enc))
        return 0;

    // A pair arrives as a table begin with the pair flag, a "key" entry, a "value" entry and an
    // end. For name a and value 5, the begin writes at most a comma, "key" stores a, "value"
    // writes "a": 5, and the end clears pair_open.
    bool member = false, decided_now = false;
    if (key->type == SER_ITEM_STRING) {
        std::string_view k(static_cast<const char*>(key->data), static_cast<size_t>(key->length));
        if (k == "key") {
            if (value->type == SER_ITEM_STRING) {
                const char* v = static_cast<const char*>(value->data);
                size_t len = static_cast<size_t>(value->length);
                if (len == 0 || len > kMaxKeyBytes || std::strlen(v) != len) return 0;
                // Copied, because the name is written only when the "value" entry arrives in a
                // later call. A number is stored as its text, so 5 names the member "5".
                s->pending.assign(v, len);
            } else if (value->type == SER_ITEM_NUMBER) {
                double d = *static_cast<const double*>(value->data);
                if (!format_number(d, s->pending)) return 0;
            } else {
                return 0;
            }
            s->has_pending = true;
            return 1;
        }
        if (k != "value") return 0;
        if (is_end) return 1;  // the pair table's own end closes what this opened
        // The name must come first: a "value" entry without a stored name fails, and writing a
        // member uses the name up.
        if (!s->has_pending || s->nodes.empty()) return 0;
        JsonNode* cur = s->nodes.back().get();
        if (!cur->decided) {
            // The container becomes an object at its first "value" entry, not at the pair's begin,
            // so its bracket is written from here on.
            cur->kind = '{';
            cur->decided = decided_now = true;
        } else if (cur->kind != '{') {
            return 0;  // pair tables mixed with other elements
        }
        // Marks the pair's end as still to come. Until then no further comma is written, and an
        // end event that finds this node innermost belongs to the pair, not to the container.
        cur->pair_open = true;
        member = true;
    } else if (key->type == SER_ITEM_NUMBER) {
        if (!integral(*static_cast<const double*>(key->data))) return 0;
        if (!s->nodes.empty()) {
            JsonNode* cur = s->nodes.back().get();
            if (!cur->decided && !pair_begin && !is_end) {
                cur->kind = '[';
                cur->decided = decided_now = true;
            } else if (cur->decided && cur->kind == '{' && !pair_begin && !is_end && !cur->pair_open) {
                return 0;  // a plain element among pair tables
            } else if (cur->decided && cur->kind == '[' && pair_begin) {
                return 0;  // a pair table among plain elements
            }
        }
    } else {
        return 0;
    }

    bool root_now = false;
    if (s->nodes.empty()) {
        auto root = std::make_unique<JsonNode>();
        root_now = true;
        // A plain first element settles the root as a list at once. A table begin leaves it open:
        // a pair may make it an object, and a plain table is handled in the value step below.
        if (!is_begin) {
            root->kind = '[';
            root->decided = true;
            root->first = false;
            if (!write_text(s, "[", false, true)) return 0;
        }
        s->nodes.push_back(std::move(root));
    } else {
        JsonNode* cur = s->nodes.back().get();
        if (cur->first && (decided_now || is_end)) {
            // An end on an undecided container means it had no elements, so it is written as an
            // empty list.
            if (!cur->decided) cur->kind = '[';
            cur->decided = true;
            cur->first = false;
            if (s->nodes.size() == 1) {
                if (!write_text(s, std::string(1, static_cast<char>(cur->kind)), false, true)) return 0;
            } else {
                bool indent = s->nodes[s->nodes.size() - 2]->kind == '[';
                if (!write_text(s, std::string(1, static_cast<char>(cur->kind)), indent, !is_end)) return 0;
                cur->empty = is_end;
                s->depth++;
            }
        } else if (!cur->first && !is_end && !cur->pair_open) {
            // Between pairs the comma is written at the next pair's begin, when the previous end
            // has cleared pair_open. The "value" entry that follows has set the flag again and
            // adds none.
            if (!write_text(s, ",", false, true)) return 0;
        }
    }
    JsonNode* cur = s->nodes.back().get();

    if (member) {
        std::string text = quote(s->pending.data(), s->pending.size());
        text.pop_back();
        text += "\": ";
        s->has_pending = false;
        if (!write_text(s, text, true, false)) return 0;
    }
    switch (value->type) {
    case SER_ITEM_NUMBER: {
        std::string text;
        if (!format_number(*static_cast<const double*>(value->data), text)) return 0;
        return write_text(s, text, !member, false) ? 1 : 0;
    }
    case SER_ITEM_STRING:
        return write_text(s, quote(static_cast<const char*>(value->data), static_cast<size_t>(value->length)),
                          !member, false)
                   ? 1
                   : 0;
    case SER_ITEM_TABLE:
        if (is_begin) {
            // No node is pushed for a pair table: it has no bracket of its own in the text.
            if (pair_begin) return 1;  // the container's kind waits for the pair's "value" entry
            if (root_now) {
                cur->kind = '[';
                cur->decided = true;
                cur->first = false;
                if (!write_text(s, "[", false, true)) return 0;
            }
            if (static_cast<int>(s->nodes.size()) >= SER_MAX_DEPTH) return 0;
            s->nodes.push_back(std::make_unique<JsonNode>());
            return 1;
        }
        // The pair held a simple value, so its end writes nothing.
        if (cur->pair_open) {
            cur->pair_open = false;
            return 1;
        }
        if (s->nodes.size() < 2) return 0;
        // A table under "value" is closed here by the pair's end, its own end having been passed
        // over above. The outer container then becomes innermost, and its flag is cleared because
        // the same event ended the pair.
        if (!close_container(s, cur)) return 0;
        s->nodes.back()->pair_open = false;
        return 1;
    default:
        return 0;
    }
}

// ---- reading ----

int next_char(JsonState* s) {
    // A pushed-back character comes before the window, or input would be read out of order.
    if (s->pushed >= 0) {
        int c = s->pushed;
        s->pushed = -1;
        return c;
    }
    if (s->left == 0) {
        if (s->eof) return -1;
        int32_t n = s->read(s->window, kReadWindow, s->user);
        // Zero, a negative count and a count larger than the window all end the input. The flag
        // stays set, so the callback is not asked again.
        if (n <= 0 || n > kReadWindow) {
            s->eof = true;
            return -1;
        }
        s->pos = 0;
        s->left = n;
    }
    s->left--;
    return static_cast<unsigned char>(s->window[s->pos++]);
}

int skip_ws(JsonState* s) {
    int c;
    do c = next_char(s);
    while (c >= 0 && std::isspace(c));
    return c;
}

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// After the opening quote: up to the closing quote, escapes resolved.
bool read_string(JsonState* s, std::string& out) {
    out.clear();
    for (;;) {
        int c = next_char(s);
        // End of input before the closing quote fails, as does a raw control character; those must
        // be written as escapes.
        if (c < 0 || std::iscntrl(c)) return false;
        if (c == '"') return true;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        c = next_char(s);
        switch (c) {
        case '"': case '/': case '\\': out += static_cast<char>(c); break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                int h = hex_value(next_char(s));
                if (h < 0) return false;
                v = v * 16 + static_cast<uint32_t>(h);
            }
            if (s->src_enc == TEXT_ENCODING_UTF8) {
                char buf[8];
                text_utf8_encode(buf, v);
                // Code 0 is appended by hand, since appending buf as a C string would add nothing
                // for it.
                if (v == 0) out += '\0';
                else out += buf;
            } else {
                // A single-byte encoding has no place for codes above 255, so the whole string
                // fails instead of losing a character.
                if (v >= 256) return false;
                out += static_cast<char>(v);
            }
            break;
        }
        default: return false;
        }
    }
}

bool convert_text(JsonState* s, std::string& text) {
    if (s->src_enc == s->dst_enc || text.empty()) return true;
    TagItem tags[2] = {{TEXT_CONVERT_TAG_LENGTH, static_cast<int64_t>(text.size())}, {0, 0}};
    char* conv = text_convert_dup(text.c_str(), s->src_enc, s->dst_enc, tags);
    if (!conv) return false;
    text.assign(conv);
    sys_free(conv);
    return true;
}

// The caller has already taken the word's first letter, so rest is "rue" for true.
bool expect_word(JsonState* s, const char* rest) {
    for (; *rest; ++rest)
        if (next_char(s) != *rest) return false;
    return true;
}

// The item borrows the string's storage: it goes stale when that string is changed or its owner is
// freed.
void set_string(SerializerItem* item, int32_t type, std::string& text) {
    item->type = type;
    item->data = text.data();
    item->length = static_cast<int32_t>(text.size());
    item->flags = 0;
}

int read_value(JsonState* s, JsonNode* cur, int c, char suffix, SerializerItem* value);

void set_number_key(SerializerItem* key, double* storage, double v) {
    *storage = v;
    key->type = SER_ITEM_NUMBER;
    key->data = storage;
    key->length = 8;
    key->flags = 0;
}

void set_table_begin(SerializerItem* value) {
    value->type = SER_ITEM_TABLE;
    value->data = nullptr;
    value->length = 1;
    value->flags = 0;
}

// The list dialect's member: the pair table's "key" entry; the value's first character is
// kept for the "value" entry of the next call.
int read_list_member(JsonState* s, JsonNode* cur, int c, SerializerItem* key, SerializerItem* value) {
    // The member's name is the value of this entry, so it goes into value_text, while key_text
    // holds the literal word key.
    if (c != '"' || !read_string(s, cur->value_text) || cur->value_text.empty()) return 0;
    if (!convert_text(s, cur->value_text)) return 0;
    cur->key_text = "key";
    set_string(key, SER_ITEM_STRING, cur->key_text);
    set_string(value, SER_ITEM_STRING, cur->value_text);
    if (skip_ws(s) != ':') return 0;
    c = skip_ws(s);
    if (c < 0) return 0;
    // Finding the colon and the value's start has already consumed this character, so it is stored
    // for the next call.
    cur->saved = c;
    cur->pair_state = 3;
    return 1;
}

int read_event(JsonState* s, SerializerItem* key, SerializerItem* value, int32_t* done) {
    *done = 0;
    // The text {"a": 5} becomes four events: key 0 with a table begin, "key" with a, "value" with
    // 5, and a table end. The last three are due from pair_state, so this comes before reading a
    // character, which would swallow the comma or bracket behind the value.
    if (s->mode == SERIALIZEMODE_LIST && !s->nodes.empty() && s->nodes.back()->kind == '{') {
        JsonNode* cur = s->nodes.back().get();
        switch (cur->pair_state) {
        case 1:
            cur->pair_state = 0;
            value->type = SER_ITEM_TABLE;
            value->data = nullptr;
            value->length = 0;
            value->flags = 0;
            return 1;
        case 2: return read_list_member(s, cur, cur->saved, key, value);
        case 3:
            set_string(key, SER_ITEM_STRING, s->value_word);
            // Set before the value is read, because the value may open a container. Events then go
            // to that new node, and this state waits until it is popped.
            cur->pair_state = 1;  // after the value, the pair table closes
            return read_value(s, cur, cur->saved, 0, value);
        default: break;
        }
    }
    int c = skip_ws(s);
    if (c < 0) return 0;
    // The root's bracket gives no event; reading goes straight on to its first element or its
    // closing bracket.
    if (s->nodes.empty()) {
        if (c != '[' && c != '{') return 0;
        auto root = std::make_unique<JsonNode>();
        root->kind = c;
        s->nodes.push_back(std::move(root));
        c = skip_ws(s);
        if (c < 0) return 0;
    }
    if (c == ']' || c == '}') {
        if (s->nodes.back()->kind != (c == ']' ? '[' : '{')) return 0;
        // The end event fills in the value and leaves the key item untouched. Closing the root
        // gives no table end but sets done, provided nothing except white space follows.
        s->nodes.pop_back();
        if (!s->nodes.empty()) {
            value->type = SER_ITEM_TABLE;
            value->data = nullptr;
            value->length = 0;
            value->flags = 0;
            return 1;
        }
        if (skip_ws(s) >= 0) return 0;  // text after the document
        *done = 1;
        return 1;
    }
    JsonNode* cur = s->nodes.back().get();
    if (cur->first) {
        cur->first = false;
    } else {
        // The closing bracket was tested before this comma, so one directly after it is taken as
        // an element and fails: [1,] is refused.
        if (c != ',') return 0;
        c = skip_ws(s);
        if (c < 0) return 0;
    }

    char suffix = 0;
    if (cur->kind == '{' && s->mode == SERIALIZEMODE_LIST) {
        set_number_key(key, &cur->key_number, cur->member_counter++);
        set_table_begin(value);
        cur->pair_state = 2;
        cur->saved = c;
        return 1;
    }
    if (cur->kind == '{') {
        if (c != '"' || !read_string(s, cur->key_text) || cur->key_text.empty()) return 0;
        std::string& name = cur->key_text;
        if (s->mode == SERIALIZEMODE_GLIMMERIX) {
            size_t sp = name.find(' ');
            if (sp != std::string::npos) {
                // The space must be followed by exactly one letter, b or f, at the end. In "icon
                // b" the space is at 4 and the size is 6, so the suffix is b and the name icon.
                if (sp == 0 || sp + 2 != name.size() || (name[sp + 1] != 'b' && name[sp + 1] != 'f')) return 0;
                suffix = name[sp + 1];
                name.resize(sp);
            }
        }
        // In the typed dialect a name made of digits alone turns back into a number key: "12"
        // gives 12. The type letter is already off, so "12 b" counts too.
        bool digits = s->mode == SERIALIZEMODE_GLIMMERIX &&
                      name.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            cur->key_number = std::strtod(name.c_str(), nullptr);
            key->type = SER_ITEM_NUMBER;
            key->data = &cur->key_number;
            key->length = 8;
            key->flags = 0;
        } else {
            if (!convert_text(s, name)) return 0;
            if (s->mode == SERIALIZEMODE_GLIMMERIX)
                for (char ch : name)
                    if (static_cast<unsigned char>(ch) <= 32) return 0;
            // Lowercasing follows the conversion because it works in the target encoding.
            if (!(s->flags & SER_FLAG_NOLOWERCASE)) text_lower_inplace_enc(name.data(), s->dst_enc);
            set_string(key, SER_ITEM_STRING, name);
        }
        c = skip_ws(s);
        if (c != ':') return 0;
        c = skip_ws(s);
        if (c < 0) return 0;
        // Binary data and functions are stored as Base64 strings, so a typed member with another
        // kind of value fails.
        if (suffix && c != '"') return 0;
    } else {
        set_number_key(key, &cur->key_number, cur->counter++);
    }
    return read_value(s, cur, c, suffix, value);
}

int read_value(JsonState* s, JsonNode* cur, int c, char suffix, SerializerItem* value) {
    value->flags = 0;
    if (c == '"') {
        if (!read_string(s, cur->value_text)) return 0;
        if (suffix) {
            std::string decoded;
            // Decoding is strict, and the bytes are handed out without encoding conversion, which
            // would damage binary data.
            if (ser_base64_decode(cur->value_text.data(), cur->value_text.size(), decoded) != 0) return 0;
            cur->value_text.swap(decoded);
            set_string(value, suffix == 'f' ? SER_ITEM_FUNCTION : SER_ITEM_STRING, cur->value_text);
        } else {
            if (!convert_text(s, cur->value_text)) return 0;
            set_string(value, SER_ITEM_STRING, cur->value_text);
        }
        return 1;
    }
    if (c == '[' || c == '{') {
        if (static_cast<int>(s->nodes.size()) >= SER_MAX_DEPTH) return 0;
        auto node = std::make_unique<JsonNode>();
        node->kind = c;
        s->nodes.push_back(std::move(node));
        set_table_begin(value);
        return 1;
    }
    if (c == 't' || c == 'f' || c == 'n') {
        if (!expect_word(s, c == 't' ? "rue" : c == 'f' ? "alse" : "ull")) return 0;
        // The literals come out as numbers: true is 1, false and null are 0.
        cur->value_number = c == 't' ? 1 : 0;
    } else {
        if (c != '-' && !(c >= '0' && c <= '9')) return 0;
        std::string token(1, static_cast<char>(c));
        bool dot = false, exp = false, sign = false;
        // Takes the longest run that can belong to a number: digits, one point before the
        // exponent, one exponent, and a sign directly behind the e. From 1.5e-3, it takes 1.5e-3
        // and stops at the comma.
        for (;;) {
            c = next_char(s);
            bool fits = false;
            if (c >= '0' && c <= '9') fits = true;
            else if (c == '.' && !dot && !exp) fits = dot = true;
            else if ((c == 'e' || c == 'E') && !exp) fits = exp = true;
            else if ((c == '+' || c == '-') && exp && !sign && (token.back() == 'e' || token.back() == 'E'))
                fits = sign = true;
            if (!fits) break;
            token += static_cast<char>(c);
            if (token.size() > kMaxNumberToken) return 0;
        }
        // The character that ended the number is usually the comma or bracket the next event
        // needs.
        if (c >= 0) s->pushed = c;
        char* end = nullptr;
        cur->value_number = std::strtod(token.c_str(), &end);
        // The scan alone lets through unfinished forms such as "-" or "1e"; strtod stops short of
        // their end, and they fail here.
        if (end != token.c_str() + token.size()) return 0;
    }
    value->type = SER_ITEM_NUMBER;
    value->data = &cur->value_number;
    value->length = 8;
    return 1;
}

}  // namespace

// Decides whether a string can be written as JSON text. A NUL makes it binary in both encodings,
// because quote stops there. UTF-8 must pass the check; in the other encoding, control characters
// except tab, line feed and carriage return count as binary.
int json_value_is_binary(const char* s, size_t length, int encoding) {
    if (std::memchr(s, 0, length)) return 1;
    if (encoding == TEXT_ENCODING_UTF8) return text_utf8_check(s, length, nullptr) ? 0 : 1;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 1 && c <= 31 && c != 9 && c != 10 && c != 13) return 1;
    }
    return 0;
}

void* json_serializer_new(SerReadCallback read, SerWriteCallback write, void* user, const TagItem* tags) {
    // Exactly one callback must be given: both or neither is refused. Later calls tell a reader
    // from a writer by which one is set.
    if ((read == nullptr) == (write == nullptr)) return nullptr;
    auto* s = new (std::nothrow) JsonState();
    if (!s) return nullptr;
    s->read = read;
    s->write = write;
    s->user = user;
    s->src_enc = s->dst_enc = text_utf8_mode ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1;
    // The list may be null and ends at tag 0. Tags override the defaults set above, and when a tag
    // is repeated the last one counts.
    for (const TagItem* t = tags; t && t->tag != 0; ++t) {
        switch (t->tag) {
        case SER_TAG_SRCENCODING: s->src_enc = t->value ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1; break;
        case SER_TAG_DSTENCODING: s->dst_enc = t->value ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1; break;
        case SER_TAG_MODE: s->mode = static_cast<int>(t->value); break;
        case SER_TAG_FLAGS: s->flags = static_cast<int>(t->value); break;
        default: break;
        }
    }
    if (s->mode != SERIALIZEMODE_GLIMMERIX && s->mode != SERIALIZEMODE_NAMED && s->mode != SERIALIZEMODE_LIST) {
        delete s;
        return nullptr;
    }
    return s;
}

int json_serializer_free(void* handle) {
    auto* s = static_cast<JsonState*>(handle);
    if (!s) return 0;
    int ok = 1;
    if (s->write) {
        // With balanced events only the root is left, and its bracket is closed here because it
        // has no end event. A writer that received no events leaves [], so the output is still a
        // JSON document.
        if (!s->nodes.empty()) {
            JsonNode* inner = s->nodes.back().get();
            ok = write_text(s, "", false, true) &&
                 write_text(s, std::string(1, static_cast<char>(inner->kind == '{' ? '}' : ']')), false, true);
        } else {
            ok = write_text(s, "[]", false, true);
        }
    }
    // The state is freed even when the last write failed; the result reports that failure.
    delete s;
    return ok ? 1 : 0;
}

int json_write_event(void* handle, SerializerItem* key, SerializerItem* value, void*) {
    auto* s = static_cast<JsonState*>(handle);
    // A reader's handle is refused here, as a writer's is in json_read_event.
    if (!s || !s->write || !key || !value) return 0;
    if (s->mode == SERIALIZEMODE_LIST) return write_event_list(s, key, value);
    return write_event(s, key, value);
}

int json_read_event(void* handle, SerializerItem* key, SerializerItem* value, int32_t* done, void*) {
    auto* s = static_cast<JsonState*>(handle);
    if (!s || !s->read || !key || !value || !done) return 0;
    return read_event(s, key, value, done);
}

const SerializerInterface* ser_builtin_get() {
    // A single static record, so callers get the same pointer each time and must not free it.
    static const SerializerInterface record = {json_serializer_new, json_serializer_free, json_write_event,
                                               json_read_event};
    return &record;
}

const SerializerInterface* find_serializer(const char* name) {
    // The name is compared without regard to case; a null or unknown name gives a null result.
    if (name && text_casecmp(name, "default") == 0) return ser_builtin_get();
    return nullptr;
}
