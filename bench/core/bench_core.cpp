// Throughput of the hot core services: the time query taken for every raw event and
// timer step, CRC-32 over a large buffer, and a post/pop round trip of the event queue.
#include <stdio.h>

#include <chrono>
#include <vector>

#include "platform/os.h"
#include "core/event_queue.h"
#include "core/util.h"

namespace {

template <class F>
double ns_per_op(long ops, F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < ops; i++) f(i);
    std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
    return d.count() / static_cast<double>(ops);
}

}  // namespace

int main() {
    volatile uint32_t sink = 0;
    double t = ns_per_op(5000000, [&](long) {
        TimeValue tv;
        os_get_time(&tv);
        sink = sink + tv.microseconds;
    });
    printf("os_get_time          %8.1f ns/call\n", t);

    std::vector<unsigned char> buf(1 << 20, 0x5A);
    double c = ns_per_op(200, [&](long) { sink = sink + crc32_compute(buf.data(), buf.size()); });
    printf("crc32_compute        %8.1f MB/s\n", (1 << 20) / c * 1e9 / 1e6);

    evq_init();
    double e = ns_per_op(1000000, [&](long i) {
        evq_post(EVK_DEFERRED_CALLBACK, ObjectId{static_cast<int32_t>(i), nullptr}, 1, 2, 0, 0);
        int kind, a, b;
        ObjectId id;
        evq_pop(&kind, &id, &a, &b);
    });
    evq_free();
    printf("evq_post + evq_pop   %8.1f ns/pair\n", e);
    return 0;
}
