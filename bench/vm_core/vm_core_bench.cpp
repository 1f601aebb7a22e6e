// Speed of the object core's hot paths: table reads and writes by string and integer
// key, string interning and full collections. Prints nanoseconds per operation.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vm/vm_gc.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// Times each hot path by running a whole loop inside one call and dividing by the number of
// operations, so clock overhead is spread thin. The measurements share one VM state and one table,
// and run in a fixed order: the string fields and the integer slots are filled before the loops
// that read them.
template <class F>
void measure(const char* name, long ops, F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    std::printf("%-28s %8.2f ns/op\n", name, ns / static_cast<double>(ops));
}

}  // namespace

int main()
{
    VMState* L = vm_open();
    if (!L) return 1;
    VMTable* t = table_new(L, 0, 0);
    VMValue tv;
    // The registry entry keeps the table, and through it the key strings, reachable when the last
    // measurement collects.
    val_set_table(&tv, t);
    *table_set_str(L, val_table(&L->global->registry), vm_intern_cstring(L, "bench")) = tv;

    std::vector<VMString*> keys;
    for (int i = 0; i < 64; i++) keys.push_back(vm_intern_cstring(L, ("field" + std::to_string(i)).c_str()));
    for (size_t i = 0; i < keys.size(); i++) {
        VMValue v;
        val_set_number(&v, static_cast<double>(i));
        *table_set_str(L, t, keys[i]) = v;
    }
    const long N = 20000000;
    double sum = 0;
    measure("table_get_str", N, [&] {
        // Masking with 63 cycles through the 64 keys without a division.
        for (long i = 0; i < N; i++) sum += val_number(table_get_str(t, keys[static_cast<size_t>(i & 63)]));
    });
    for (int i = 1; i <= 1024; i++) {
        VMValue v;
        val_set_number(&v, i);
        *table_set_int(L, t, i) = v;
    }
    measure("table_get_int (array)", N, [&] {
        for (long i = 0; i < N; i++) sum += val_number(table_get_int(t, static_cast<int>(i & 1023) + 1));
    });
    measure("table_set number key", N, [&] {
        VMValue k;
        for (long i = 0; i < N; i++) {
            // Keys run from 1 to 1024, all present already, so this times overwriting and not
            // growth.
            val_set_number(&k, static_cast<double>((i & 1023) + 1));
            val_set_number(table_set(L, t, &k), static_cast<double>(i));
        }
    });
    const long M = 2000000;
    measure("intern existing string", M, [&] {
        for (long i = 0; i < M; i++) sum += vm_intern_string(L, "field17", 7)->len;
    });
    measure("intern + collect (per str)", M, [&] {
        char buf[32];
        for (long i = 0; i < M; i++) {
            // Each turn makes a new string that nothing keeps, so garbage builds up for the
            // collector.
            int n = std::snprintf(buf, sizeof buf, "s%ld", i);
            vm_intern_string(L, buf, static_cast<size_t>(n));
            vm_gc_check(L);
        }
    });
    // Printing the sum uses the values read, so the compiler cannot drop those loops.
    std::printf("(checksum %g)\n", sum);
    vm_close(L);
    return 0;
}
