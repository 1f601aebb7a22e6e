// The timing rule both codec benchmark programs share: the median of repeated runs
// after two untimed ones (the first touches of fresh buffers cost page faults that
// vary widely on a shared machine).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

template <class F>
double median_ms(int runs, F&& f)
{
    std::vector<double> times;
    f();
    f();
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline std::vector<unsigned char> slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void report(const char* name, double ms) { std::printf("%s %.3f\n", name, ms); }
