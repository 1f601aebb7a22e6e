// glimmerix-player: the player edition. Runs applets.
#include <cstdio>

int main(int, char**)
{
    std::puts("GlimmerixPlayer 10.0 [Linux] [64-bit]");
    std::puts("Usage: glimmerix-player <applet.gxa> [options]");
    return 0;
}
