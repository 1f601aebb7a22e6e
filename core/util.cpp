/*
 * Small helpers that mostly stand alone: bounded strings, an intrusive doubly linked list, number
 * formatting, a checksum and a random generator. Nothing here takes a lock, and the only state
 * that changes between calls is the global generator, which rand48_seed resets and rand48_global
 * advances. Concatenation finishes in the copy routine, list insertion finishes in
 * list_insert_after, and the button lookup rests on the case-blind compare.
 */
#include "core/util.h"

#include <math.h>
#include <string.h>

#include <array>

#include "core/memory.h"

// ---- Strings ----------------------------------------------------------------------

int ascii_casecmp(const char* a, const char* b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (;; ++a, ++b) {
        const int d = lower(static_cast<unsigned char>(*a)) - lower(static_cast<unsigned char>(*b));
        // A shorter text stops here too, because its zero byte differs from the other's character,
        // so neither pointer passes its terminator.
        if (d != 0 || *a == '\0') return d;
    }
}

int string_copy_bounded(char* target, size_t size, const char* source) {
    if (size == 0 || !target) return 0;
    size_t n = source ? strlen(source) : 0;
    // Size is at least 1 here, so size - 1 cannot wrap. With size 4, "abcd" gives k = 3: "abc" is
    // stored and 0 returned. A null source counts as empty and returns 1.
    size_t k = n < size - 1 ? n : size - 1;
    if (k) memcpy(target, source, k);
    target[k] = 0;
    return k == n ? 1 : 0;
}

int string_concat_bounded(char* target, size_t size, const char* source) {
    if (size == 0 || !target) return 0;
    size_t used = strnlen(target, size);
    if (used == size) {  // no terminator inside the buffer: end it, nothing fits
        target[size - 1] = 0;
        return 0;
    }
    return string_copy_bounded(target + used, size - used, source);
}

char* escape_percent(const char* text) {
    if (!text || !*text) return nullptr;
    size_t n = strlen(text), extra = 0;
    for (size_t i = 0; i < n; i++)
        if (text[i] == '%') extra++;
    if (!extra) return nullptr;
    // One more byte per percent sign plus the terminator: "50%" needs 3 + 1 + 1 = 5 bytes.
    auto* out = static_cast<char*>(sys_alloc(n + extra + 1, 0));
    if (!out) return nullptr;
    char* p = out;
    for (size_t i = 0; i < n; i++) {
        *p++ = text[i];
        if (text[i] == '%') *p++ = '%';
    }
    *p = 0;
    return out;
}

// ---- Lists ------------------------------------------------------------------------

void list_init(ListHeader* h) {
    // The header acts as two overlapping nodes: first and middle form the head node, middle and
    // last the tail node. Insertion and removal therefore always find a neighbour on both sides
    // and need no end cases.
    h->first = reinterpret_cast<ListNode*>(&h->middle);
    h->middle = nullptr;
    h->last = reinterpret_cast<ListNode*>(&h->first);
}

ListNode* list_remove_head(ListHeader* h) {
    ListNode* n = h->first;
    if (!n->succ) return nullptr;  // the sentinel: empty
    list_remove(n);
    return n;
}

void list_insert_after(ListNode* pred, ListNode* node) {
    ListNode* succ = pred->succ;
    node->succ = succ;
    node->pred = pred;
    succ->pred = node;
    pred->succ = node;
}

void list_add_tail(ListHeader* h, ListNode* node) {
    list_insert_after(h->last, node);
}

void list_remove(ListNode* node) {
    // The node must be linked; its own two pointers keep their old values afterwards.
    node->pred->succ = node->succ;
    node->succ->pred = node->pred;
}

void list_insert(ListHeader* h, ListNode* node, ListNode* pred) {
    if (!pred) list_insert_after(reinterpret_cast<ListNode*>(&h->first), node);
    else if (!pred->succ) list_add_tail(h, node);
    else list_insert_after(pred, node);
}

// ---- Numbers ----------------------------------------------------------------------

int hex_digits(uint64_t value, char* buffer) {
    // The recursion writes the higher digits first and returns their count, which is the index for
    // this digit. For 255 the inner call stores F at 0 and returns 1, then F goes to 1 and the
    // result is 2.
    int n = value >= 16 ? hex_digits(value / 16, buffer) : 0;
    buffer[n] = "0123456789ABCDEF"[value % 16];
    return n + 1;
}

void hex_format(double value, char* buffer) {
    uint64_t v = 0;
    // Values outside the 64-bit range would be undefined to convert.
    if (value >= 1.0 && value < 18446744073709551616.0) v = static_cast<uint64_t>(value);
    buffer[hex_digits(v, buffer)] = 0;
}

int lowest_set_bit(uint32_t value) {
    return value ? __builtin_ctz(value) : -1;
}

int32_t fast_round(double value) {
    // At this magnitude a double has no fraction bits, so the addition itself rounds and leaves
    // the integer in the low bits: 2.5 yields 2, and -1 leaves 0xFFFFFFFF, which converts back to
    // -1.
    double biased = value + 6755399441055744.0;  // 1.5 * 2^52
    uint64_t bits;
    memcpy(&bits, &biased, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        // Bits leave at the low end, so entry 128 shifts down to 1 in seven steps and becomes
        // 0xEDB88320 in the eighth.
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// Built when the program is compiled, so it is ready before any caller runs.
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// The same state as after rand48_seed(0), so an unseeded program gets that sequence.
Rand48State g_rand48 = {{0x330E, 0, 0}, {0xE66D, 0xDEEC, 0x0005}, 0x000B};

}  // namespace

uint32_t crc32_compute(const void* data, size_t length) {
    auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- 48-bit random generator ------------------------------------------------------

void rand48_seed_state(Rand48State* s, int64_t seed) {
    uint32_t v = static_cast<uint32_t>(seed);
    s->x[0] = 0x330E;
    s->x[1] = static_cast<uint16_t>(v & 0xFFFF);
    s->x[2] = static_cast<uint16_t>(v >> 16);
    s->a[0] = 0xE66D;
    s->a[1] = 0xDEEC;
    s->a[2] = 0x0005;
    s->c = 0x000B;
}

void rand48_seed(int64_t seed) { rand48_seed_state(&g_rand48, seed); }

double rand48_next(Rand48State* s) {
    uint64_t x = static_cast<uint64_t>(s->x[0]) | static_cast<uint64_t>(s->x[1]) << 16 |
                 static_cast<uint64_t>(s->x[2]) << 32;
    uint64_t a = static_cast<uint64_t>(s->a[0]) | static_cast<uint64_t>(s->a[1]) << 16 |
                 static_cast<uint64_t>(s->a[2]) << 32;
    // The product may wrap at 64 bits without harm, since only its low 48 bits are kept.
    x = (a * x + s->c) & 0xFFFFFFFFFFFFull;
    s->x[0] = static_cast<uint16_t>(x);
    s->x[1] = static_cast<uint16_t>(x >> 16);
    s->x[2] = static_cast<uint16_t>(x >> 32);
    return ldexp(static_cast<double>(x), -48);
}

double rand48_global(void) { return rand48_next(&g_rand48); }

// ---- Requester buttons ------------------------------------------------------------

int requester_buttons(char* buttons, int* set) {
    if (!buttons || !set) return 0;
    static const struct {
        const char* text;
        int set;
    } kSets[] = {{"OK", 3}, {"OK|Cancel", 0}, {"Yes|No", 1}, {"Yes|No|Cancel", 2}};
    for (const auto& s : kSets) {
        if (ascii_casecmp(buttons, s.text) == 0) {
            *set = s.set;
            buttons[0] = 0;
            return 1;
        }
    }
    return 0;
}
