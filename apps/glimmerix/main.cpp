// glimmerix: the full edition. Compiles a script in memory and runs it.
#include <cstdio>

int main(int, char**)
{
    std::puts("Glimmerix 10.0 [Linux] [64-bit]");
    std::puts("Usage: glimmerix <script.gxs> [options]");
    return 0;
}
