// Small routines shared by many modules: bounded strings, the three-word list,
// number formatting, CRC-32 and the 48-bit random generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Strings ----------------------------------------------------------------------

// 1 when the whole source fit, 0 when it was cut or size is 0; at most size - 1
// bytes are copied and the target always ends with a zero byte (nothing is written
// when size is 0).
int string_copy_bounded(char* target, size_t size, const char* source);
int string_concat_bounded(char* target, size_t size, const char* source);
// Compares two texts ignoring the case of the ASCII letters only (other bytes compare
// as they are, unsigned): <0, 0 or >0 as strcmp.
int ascii_casecmp(const char* a, const char* b);
// Null when the text is empty or has no '%'; else a sys_alloc copy with every '%'
// doubled.
char* escape_percent(const char* text);

// ---- Lists with a three-word header ------------------------------------------------

struct ListNode {
    ListNode* succ;
    ListNode* pred;
};

// first; middle (always null, the successor of the last node); last.
struct ListHeader {
    ListNode* first;
    ListNode* middle;
    ListNode* last;
};

void list_init(ListHeader* header);
ListNode* list_remove_head(ListHeader* header);  // null when empty
void list_insert_after(ListNode* predecessor, ListNode* node);
void list_add_tail(ListHeader* header, ListNode* node);
void list_remove(ListNode* node);
// After the predecessor; at the tail when the predecessor is the header's middle
// word; at the head when no predecessor is given.
void list_insert(ListHeader* header, ListNode* node, ListNode* predecessor);

// ---- Numbers ----------------------------------------------------------------------

// Upper-case hexadecimal of the value truncated to a non-negative 64-bit integer
// ("0" for zero and for negative or non-finite values); needs 17 bytes.
void hex_format(double value, char* buffer);
int hex_digits(uint64_t value, char* buffer);  // digits written, no terminator
int lowest_set_bit(uint32_t value);            // 0 to 31, -1 for 0
int32_t fast_round(double value);              // nearest, ties to even, |v| < 2^31

uint32_t crc32_compute(const void* data, size_t length);

// ---- 48-bit random generator ------------------------------------------------------

struct Rand48State {
    uint16_t x[3];  // least significant first
    uint16_t a[3];
    uint16_t c;
};

// Seeds the global state: the low 32 bits of the seed shifted left by 16, 0x330E
// below, multiplier 0x5DEECE66D, addend 0xB.
void rand48_seed(int64_t seed);
void rand48_seed_state(Rand48State* state, int64_t seed);
double rand48_next(Rand48State* state);  // [0, 1)
double rand48_global(void);

// ---- Requester buttons ------------------------------------------------------------

// When `buttons` (case-insensitive) is "OK", "OK|Cancel", "Yes|No" or
// "Yes|No|Cancel", *set becomes 3, 0, 1 or 2 and the text is cleared; returns 1 then.
int requester_buttons(char* buttons, int* set);
