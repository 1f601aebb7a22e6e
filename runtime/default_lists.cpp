// The default loader and adapter lists: see default_lists.h.
#include "runtime/default_lists.h"

#include <cstdio>
#include <cstring>

namespace {

// Static storage starts zeroed, so an entry that was never set reads as the empty string.
char g_default_loaders[LOADER_COUNT][DEFAULT_ENTRY_SIZE];
char g_default_adapters[ADAPTER_COUNT][DEFAULT_ENTRY_SIZE];

// A bad index still writes an empty string, so a non-null dest is terminated in either case.
void copy_entry(char* dest, const char (*list)[DEFAULT_ENTRY_SIZE], int count, int index) {
    if (!dest) return;
    const char* src = index >= 0 && index < count ? list[index] : "";
    std::snprintf(dest, DEFAULT_ENTRY_SIZE, "%s", src);
}

// The text needs no terminating zero, as len alone bounds the copy. 300 bytes are cut to 255, with
// the zero at position 255; a zero byte inside the text is stored, but copy_entry stops there.
int store_entry(char (*list)[DEFAULT_ENTRY_SIZE], int count, int index, const char* text, size_t len) {
    if (index < 0 || index >= count) return -1;
    if (len > DEFAULT_ENTRY_SIZE - 1) len = DEFAULT_ENTRY_SIZE - 1;
    std::memcpy(list[index], text, len);
    list[index][len] = 0;
    return 0;
}

}  // namespace

void get_default_loader(char* dest, int index) { copy_entry(dest, g_default_loaders, LOADER_COUNT, index); }
void get_default_adapter(char* dest, int index) { copy_entry(dest, g_default_adapters, ADAPTER_COUNT, index); }

int set_default_loader(int index, const char* text, size_t length) {
    return store_entry(g_default_loaders, LOADER_COUNT, index, text, length);
}
int set_default_adapter(int index, const char* text, size_t length) {
    return store_entry(g_default_adapters, ADAPTER_COUNT, index, text, length);
}
