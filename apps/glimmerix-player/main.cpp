// glimmerix-player: the player edition. Runs applets.
#include "startup/startup.h"

int main(int argc, char** argv)
{
    // Linux hands the arguments over as UTF-8 already.
    return startup_main(argc, argv);
}
